// The two number rules of the testers, in 16 and 32 bits, as one table.
#include "tools/testers/common/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using opos::testers::Bits;
using opos::testers::LeadingNumber;
using opos::testers::Number;
using opos::testers::WholeNumber;
using Kind = Number::Kind;

struct Row {
  const char* text;
  Bits bits;
  Kind leading;
  int32_t leading_value;
  Kind whole;
  int32_t whole_value;
};

std::string KindName(Kind k) { return k == Kind::kNumber ? "number" : k == Kind::kNone ? "none" : "too large"; }

TEST(NumberRules, LeadingAndWholeNumbers) {
  const Row rows[] = {
      {"7", Bits::k32, Kind::kNumber, 7, Kind::kNumber, 7},
      {" 2 ", Bits::k32, Kind::kNumber, 2, Kind::kNumber, 2},
      {"\t  12", Bits::k32, Kind::kNumber, 12, Kind::kNumber, 12},
      {"2.5", Bits::k32, Kind::kNumber, 2, Kind::kNumber, 2},  // a half goes to the even neighbour
      {"3.5", Bits::k32, Kind::kNumber, 4, Kind::kNumber, 4},
      {"-2.5", Bits::k32, Kind::kNumber, -2, Kind::kNumber, -2},
      {"2.51", Bits::k32, Kind::kNumber, 3, Kind::kNumber, 3},
      {".5", Bits::k32, Kind::kNumber, 0, Kind::kNumber, 0},
      {"+8", Bits::k32, Kind::kNumber, 8, Kind::kNumber, 8},
      {"1e3", Bits::k32, Kind::kNumber, 1000, Kind::kNumber, 1000},
      {"1e", Bits::k32, Kind::kNumber, 1, Kind::kNone, 0},
      {"x", Bits::k32, Kind::kNumber, 0, Kind::kNone, 0},
      {"", Bits::k32, Kind::kNumber, 0, Kind::kNone, 0},
      {"   ", Bits::k32, Kind::kNumber, 0, Kind::kNone, 0},
      {"-", Bits::k32, Kind::kNumber, 0, Kind::kNone, 0},
      {"12abc", Bits::k32, Kind::kNumber, 12, Kind::kNone, 0},
      {"Open MSR OK", Bits::k32, Kind::kNumber, 0, Kind::kNone, 0},
      {"1 2", Bits::k32, Kind::kNumber, 1, Kind::kNone, 0},
      {"2147483647", Bits::k32, Kind::kNumber, 2147483647, Kind::kNumber, 2147483647},
      {"-2147483648", Bits::k32, Kind::kNumber, -2147483647 - 1, Kind::kNumber, -2147483647 - 1},
      {"2147483648", Bits::k32, Kind::kTooLarge, 0, Kind::kTooLarge, 0},
      {"2147483647.5", Bits::k32, Kind::kTooLarge, 0, Kind::kTooLarge, 0},
      {"1e999", Bits::k32, Kind::kTooLarge, 0, Kind::kTooLarge, 0},
      {"32767", Bits::k16, Kind::kNumber, 32767, Kind::kNumber, 32767},
      {"-32768", Bits::k16, Kind::kNumber, -32768, Kind::kNumber, -32768},
      {"32768", Bits::k16, Kind::kTooLarge, 0, Kind::kTooLarge, 0},
      {"40000 rounds", Bits::k16, Kind::kTooLarge, 0, Kind::kNone, 0},
      {"-32768.5", Bits::k16, Kind::kNumber, -32768, Kind::kNumber, -32768},
      {"-32769", Bits::k16, Kind::kTooLarge, 0, Kind::kTooLarge, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("\"") + r.text + "\" in " + (r.bits == Bits::k16 ? "16" : "32") + " bits");
    const Number leading = LeadingNumber(r.text, r.bits);
    EXPECT_EQ(KindName(leading.kind), KindName(r.leading));
    if (leading.ok()) {
      EXPECT_EQ(leading.value, r.leading_value);
    }
    const Number whole = WholeNumber(r.text, r.bits);
    EXPECT_EQ(KindName(whole.kind), KindName(r.whole));
    if (whole.ok()) {
      EXPECT_EQ(whole.value, r.whole_value);
    }
  }
}

TEST(NumberRules, TheStandardTextOfANumberHasItsSignPosition) {
  EXPECT_EQ(opos::testers::SignedText(2001), " 2001");
  EXPECT_EQ(opos::testers::SignedText(0), " 0");
  EXPECT_EQ(opos::testers::SignedText(-5), "-5");
}

}  // namespace
