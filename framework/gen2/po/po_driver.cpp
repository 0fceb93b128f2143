#include "framework/gen2/po/po_driver.h"

#include <algorithm>

namespace opos::gen2 {

const std::array<std::string_view, 18> CPODriver::kPrinterNames = {
    "GetPropertyNumber",
    "SetPropertyNumber",
    "GetPropertyString",
    "SetPropertyString",
    "OpenService",
    "Close",
    "Claim",
    "Release",
    "CheckHealth",
    "ClearInput",
    "ClearOutput",
    "DirectIO",
    "LogicalReset",
    "WritePort",
    "ReadPort",
    "GetOutputResult",
    "SOErrorResponse",
    "OpenDrawer",
};

const std::array<std::string_view, 20> CPODriver::kKeyboardNames = {
    "GetPropertyNumber",
    "SetPropertyNumber",
    "GetPropertyString",
    "SetPropertyString",
    "OpenService",
    "Close",
    "Claim",
    "Release",
    "CheckHealth",
    "ClearInput",
    "ClearOutput",
    "DirectIO",
    "LogicalReset",
    "WritePort",
    "ReadPort",
    "GetOutputResult",
    "SOErrorResponse",
    "Sound",
    "SoundImmediate",
    "GetHardwareRAS",
};

int32_t CPODriver::GetHardwareRAS(int32_t slot, std::span<char> buffer, int32_t operation, int32_t* length) {
  int32_t length_local = 0;
  int32_t* plength = length != nullptr ? length : &length_local;
  const std::size_t offered = std::min(static_cast<std::size_t>(std::max(*plength, 0)), buffer.size());
  platform::com::Bytes array(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offered));
  const int32_t code = CallCode("GetHardwareRAS", {platform::com::Variant(slot), platform::com::Variant(&array),
                                                   platform::com::Variant(operation), platform::com::Variant(plength)});
  if (code == 0 && ExceptionKind() == 0) {
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(*plength, 0)), buffer.size(), array.size()});
    std::copy_n(array.begin(), n, buffer.begin());
  }
  return code;
}

int32_t CPODriver::OpenDrawer(int32_t drawer) { return CallCode("OpenDrawer", {platform::com::Variant(drawer)}); }

}  // namespace opos::gen2
