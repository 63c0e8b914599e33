// Hostile traffic against the reply queue, the station list and the update: floods of
// datagrams that nothing waits for, forged stations, and the references freed records
// leave behind.
#include <gtest/gtest.h>
