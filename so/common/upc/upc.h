// The UPC-E check digit: a scanner that sends six UPC-E digits leaves it to its Service Object.
#pragma once

#include <optional>
#include <string_view>

namespace opos::common {

// The check digit of the UPC-A number (number system 0) that the first six digits of the label
// stand for under the standard UPC-E zero suppression; none when the label does not begin with
// six decimal digits.
std::optional<char> UpcECheckDigit(std::string_view six_digits);

}  // namespace opos::common
