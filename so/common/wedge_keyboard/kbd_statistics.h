// The UnifiedPOS statistics document of a keyboard-wedge device: the two statistics every one of
// them names without a value, and the keyboard as its equipment (its type as the model, its
// firmware version as the revision, the PS/2 interface, the installation date of the device key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace opos::tqkbdcmd {

// `request` (nullptr: everything) as RetrieveStatistics takes it; the document, which the
// builder also keeps under `device_key`\Stat.
platform::com::BStr KeyboardStatistics(const platform::com::BStr* request, std::string_view device_category,
                                       uint32_t keyboard_type, uint32_t firmware_version,
                                       const std::string& device_key);

}  // namespace opos::tqkbdcmd
