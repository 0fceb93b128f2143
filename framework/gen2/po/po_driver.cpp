#include "framework/gen2/po/po_driver.h"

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

int32_t CPODriver::OpenDrawer(int32_t drawer) { return CallCode("OpenDrawer", {platform::com::Variant(drawer)}); }

}  // namespace opos::gen2
