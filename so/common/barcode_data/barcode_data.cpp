#include "so/common/barcode_data/barcode_data.h"

#include <algorithm>

namespace opos::common {

bool IsAllDigits(std::optional<std::string_view> text) {
  if (!text) return false;
  return std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace opos::common
