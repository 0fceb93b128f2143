// The deliverable's event-log messages (source "TqPrtSO"), English and Japanese: the printer's
// status changes, the link's failures and the refusals of the print methods.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqprtso {

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqprtso
