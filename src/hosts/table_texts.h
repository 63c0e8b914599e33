// The text table of the hosts without string resources, and a test's way to have every
// text worded alike (a front end must not tell outcomes apart by their wording).
#pragma once

// nullptr: the table's own texts again.
void WordEveryTextAs(const char* text);
