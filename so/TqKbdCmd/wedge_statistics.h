// The statistics document of the keyboard-wedge device objects (RetrieveStatistics of the
// Keylock and the POSKeyboard): the equipment of the PS/2 POS keyboard, its firmware numbers and
// the device key's InstallDate, with no statistics of its own to count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace opos::tqkbdcmd {

// `statistics` in: the names asked for (at most 511 characters are read; empty: all); out: the
// document. The model is "Type-" and the keyboard type in three digits, the firmware revision the
// firmware version in three; an InstallDate that is missing or empty is left out ("N/A").
void RetrieveWedgeStatistics(platform::com::BStr* statistics, std::string_view device_category, uint32_t fw_major,
                             uint32_t fw_minor, const std::string& device_key);

}  // namespace opos::tqkbdcmd
