#include "so/common/upc/upc.h"

#include <algorithm>
#include <string>

namespace opos::common {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<char> UpcECheckDigit(std::string_view d) {
  if (d.size() < 6 || !std::all_of(d.begin(), d.begin() + 6, IsDigit)) return std::nullopt;
  std::string a = "0";
  const char d6 = d[5];
  if (d6 <= '2')
    a += std::string{d[0], d[1], d6} + "0000" + std::string{d[2], d[3], d[4]};
  else if (d6 == '3')
    a += std::string{d[0], d[1], d[2]} + "00000" + std::string{d[3], d[4]};
  else if (d6 == '4')
    a += std::string{d[0], d[1], d[2], d[3]} + "00000" + std::string{d[4]};
  else
    a += std::string{d[0], d[1], d[2], d[3], d[4]} + "0000" + std::string{d6};
  int sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace opos::common
