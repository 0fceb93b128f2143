#include "tools/testers/common/numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace opos::testers {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the number `text` begins with (0 for none): a sign, digits, a decimal point with
// digits, and an exponent when digits follow its letter.
std::size_t NumberLength(std::string_view text) {
  std::size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t first = j;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j > first) i = j;
  }
  return i;
}

Number Rounded(std::string_view number, Bits bits) {
  std::string s(number);
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  if (!s.empty() && s.front() == '.') s.insert(0, "0");
  if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)end;
  const double limit = bits == Bits::k16 ? 32768.0 : 2147483648.0;
  if (ec == std::errc::result_out_of_range) return {Number::Kind::kTooLarge, 0};
  if (ec != std::errc()) return {Number::Kind::kNone, 0};
  const double r = std::nearbyint(v);  // the default rounding: to nearest, a half to even
  if (r >= limit || r < -limit) return {Number::Kind::kTooLarge, 0};
  return {Number::Kind::kNumber, static_cast<int32_t>(r)};
}

}  // namespace

Number LeadingNumber(std::string_view text, Bits bits) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  const std::size_t n = NumberLength(text);
  if (n == 0) return {Number::Kind::kNumber, 0};
  return Rounded(text.substr(0, n), bits);
}

Number WholeNumber(std::string_view text, Bits bits) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const std::size_t n = NumberLength(text);
  if (n == 0 || n != text.size()) return {Number::Kind::kNone, 0};
  return Rounded(text, bits);
}

std::string SignedText(int32_t value) { return (value >= 0 ? " " : "") + std::to_string(value); }

}  // namespace opos::testers
