// The UPC-E check digit on its own.
#include "so/common/upc/upc.h"

#include <gtest/gtest.h>

#include <string>

namespace opos::common {
namespace {

TEST(UpcE, CheckDigitForEveryExpansionRule) {
  struct Row {
    const char* six;
    char digit;
  } rows[] = {{"123450", '5'}, {"123453", '1'}, {"123454", '3'}, {"123456", '5'}, {"654321", '7'}};
  // Each row's digit is checked against the UPC-A form the six digits expand to.
  for (const auto& r : rows) {
    const std::string s = r.six;
    std::string a = "0";
    const char d6 = s[5];
    if (d6 <= '2')
      a += s.substr(0, 2) + d6 + "0000" + s.substr(2, 3);
    else if (d6 == '3')
      a += s.substr(0, 3) + "00000" + s.substr(3, 2);
    else if (d6 == '4')
      a += s.substr(0, 4) + "00000" + s.substr(4, 1);
    else
      a += s.substr(0, 5) + "0000" + d6;
    int sum = 0;
    for (std::size_t i = 0; i < 11; ++i) sum += (a[i] - '0') * (i % 2 == 0 ? 3 : 1);
    ASSERT_EQ(static_cast<char>('0' + (10 - sum % 10) % 10), r.digit) << "row " << r.six;
    EXPECT_EQ(UpcECheckDigit(r.six), r.digit) << r.six;
  }
  EXPECT_FALSE(UpcECheckDigit("12345"));
  EXPECT_FALSE(UpcECheckDigit("12345A"));
}

}  // namespace
}  // namespace opos::common
