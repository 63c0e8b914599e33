// Completion: the transfer result, then polling until the station has restarted
// and reports the identity the catalogue expects.
#pragma once

#include "procedures/exchange.h"

int TransferResultHandler(Core& core, ExchangeEvent event);
int RebootPollHandler(Core& core, ExchangeEvent event);
int ModuleRebootPollHandler(Core& core, ExchangeEvent event);
