// Update preparation: find the chosen station again, then ask it to accept the update.
#pragma once

#include "procedures/exchange.h"

int StartPreparation(Core& core, StationRecord* station);
int RefindHandler(Core& core, ExchangeEvent event);
int UpdateReplyHandler(Core& core, ExchangeEvent event);
