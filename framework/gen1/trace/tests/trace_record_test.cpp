#include "framework/gen1/trace/trace_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "framework/gen1/trace/tests/trace_test_support.h"

namespace opos::gen1 {
namespace {

// Only a literal is known text; run-time text of any kind is not, and a bare pointer does not
// convert at all (its length and origin are unknown).
static_assert(TraceText("OpenService").known());
static_assert(!TraceText(std::string_view("OpenService")).known());
static_assert(!std::is_convertible_v<const char*, TraceText>);
static_assert(!std::is_convertible_v<const char*, TraceTag>);
static_assert(!std::is_convertible_v<std::string_view, TraceTag>);

std::string bytes(std::string_view s) { return std::string(s); }

// The clock stands at 09:05:07.34, which stamps as 09 05 07 34.
class TraceRecordTest : public ::testing::Test {
 protected:
  test::FixedClock clock_{2024, 3, 7, 9, 5, 7, 340};
};

TEST_F(TraceRecordTest, LongRecords) {
  struct Row {
    const char* name;
    int count;
    bool stamp;
    std::string expected;
  };
  const Row rows[] = {
      {"three words, no room for a stamp", 3, true, bytes({"MDio\1\0\0\0\2\0\0\0\3\0\0\0", 16})},
      {"one word stamped", 1, true, bytes({"MDio\1\0\0\0\0\0\0\0\x09\x05\x07\x34", 16})},
      {"one word unstamped", 1, false, bytes({"MDio\1\0\0\0", 8})},
      {"no word unstamped", 0, false, "MDio"},
      {"a count above 3 counts as 3", 7, false, bytes({"MDio\1\0\0\0\2\0\0\0\3\0\0\0", 16})},
      {"a negative count counts as 0", -1, false, "MDio"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MakeLongRecord("MDio", row.count, 1, 2, 3, row.stamp).view(), row.expected) << row.name;
  }
}

TEST_F(TraceRecordTest, NegativeWordsAreLittleEndianTwosComplement) {
  EXPECT_EQ(MakeLongRecord("mClm", 1, -1, 0, 0, false).view(), bytes({"mClm\xFF\xFF\xFF\xFF", 8}));
}

TEST_F(TraceRecordTest, TextRecords) {
  struct Row {
    const char* name;
    TraceRecord record;
    std::string expected;
  };
  const Row rows[] = {
      {"an 11-character literal: padded to 12, no stamp", MakeStrRecord("MOpn", "OpenService", 0, 0, 0, 0, true),
       bytes({"MOpnOpenService\0", 16})},
      {"a 5-character literal: 12 bytes, then the stamp", MakeStrRecord("MOpn", "Close", 0, 0, 0, 0, true),
       bytes({"MOpnClos"
              "e\0\0\0\x09\x05\x07\x34",
              16})},
      {"a 5-character literal unstamped", MakeStrRecord("MOpn", "Close", 0, 0, 0, 0, false),
       bytes({"MOpnClose\0\0\0", 12})},
      {"a word and a long literal cut to what fits", MakeStrRecord("MGpS", "DeviceDescription", 1, 7, 0, 0, true),
       bytes({"MGpS\7\0\0\0DeviceDe", 16})},
      {"run-time text is masked", MakeStrRecord("EDio", std::string_view("4111"), 0, 0, 0, 0, false),
       bytes({"EDio****", 8})},
      {"an empty text", MakeStrRecord("EDio", "", 2, 1, 2, 0, false), bytes({"EDio\1\0\0\0\2\0\0\0", 12})},
      {"a plain run-time text as it is", MakeStrRecord("EDio", TraceText::Plain("Dio 7"), 1, 9, 0, 0, false),
       bytes({"EDio\x09\0\0\0Dio 7\0\0\0", 16})},
  };
  for (const Row& row : rows) EXPECT_EQ(row.record.view(), row.expected) << row.name;
}

TEST_F(TraceRecordTest, PortRecordsKeepTheLengthAndMaskTheBytes) {
  struct Row {
    const char* name;
    std::string data;
    bool stamp;
    std::string expected;
  };
  const Row rows[] = {
      {"empty, stamped", "", true, bytes({"PWrt\0\0\0\0\0\0\0\0\x09\x05\x07\x34", 16})},
      {"three bytes, stamped", "abc", true, bytes({"PWrt\3\0\0\0***\0\x09\x05\x07\x34", 16})},
      {"four bytes, stamped", "abcd", true, bytes({"PWrt\4\0\0\0****\x09\x05\x07\x34", 16})},
      {"six bytes, no room for a stamp", "abcdef", true, bytes({"PWrt\6\0\0\0******\0\0", 16})},
      {"twenty bytes: eight masks, the full count", std::string(20, 'x'), true, bytes({"PWrt\x14\0\0\0********", 16})},
      {"three bytes unstamped", "abc", false, bytes({"PWrt\3\0\0\0***\0\0\0\0\0", 16})},
  };
  for (const Row& row : rows) EXPECT_EQ(MakePortRecord("PWrt", row.data, row.stamp).view(), row.expected) << row.name;
}

TEST_F(TraceRecordTest, TwoLineRecords) {
  EXPECT_EQ(MakeTwoLineRecord("MDsp", 2, "Hello", "Hi").view(), bytes({"MDsp\2\0\0\0HellHi\0\0", 16}));
  EXPECT_EQ(MakeTwoLineRecord("MDsp", 2, std::string("PIN 1234"), std::string_view("12")).view(),
            bytes({"MDsp\2\0\0\0******\0\0", 16}));
}

}  // namespace
}  // namespace opos::gen1
