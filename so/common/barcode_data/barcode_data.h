// The data checks that the printers' bar-code commands share (TqPrtSO, TqUPrt1SO).
#pragma once

#include <optional>
#include <string_view>

namespace opos::common {

// False for no text; true when every character is a decimal digit (so also for an empty text).
bool IsAllDigits(std::optional<std::string_view> text);

}  // namespace opos::common
