// The character substitution table by itself: the definitions grammar as a table of valid and
// malformed texts, the sorted table and its lookup, and the definitions file with its comment
// lines and, under code page 932, its ideographic spaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "opos/opos.h"
#include "so/TqPrtSO/directio/print_substitution.h"

namespace opos::tqprtso {
namespace {

using Pairs = std::map<int32_t, int32_t>;

Pairs Contents(const CharMapTable& table) {
  Pairs out;
  for (uint32_t e : table) out[static_cast<int32_t>(e & 0xFFFF)] = static_cast<int32_t>(e >> 16);
  return out;
}

struct GrammarCase {
  const char* name;
  std::string text;
  Pairs expected;
};
std::ostream& operator<<(std::ostream& o, const GrammarCase& c) { return o << c.name; }

class Definitions : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Definitions, FillTheTable) {
  const GrammarCase& c = GetParam();
  CharMapTable table;
  EXPECT_EQ(ParseCharMapText(table, c.text), kSuccess) << "definitions never fail";
  EXPECT_EQ(Contents(table), c.expected);
  for (const auto& [key, value] : c.expected) EXPECT_EQ(LookupCharMap(table, key), value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Definitions,
    ::testing::Values(
        GrammarCase{"TwoPairs", "0x41=0x42,0x43=0x44", {{0x41, 0x42}, {0x43, 0x44}}},
        GrammarCase{"ValueZeroRemovesTheKey", "0x41=0x42,0x43=0x44,0x41=0", {{0x43, 0x44}}},
        GrammarCase{"KeyZeroEmptiesTheTable", "0x41=0x42,0x0=1", {}},
        GrammarCase{"ADecimalValueNeedsThreeCharacters", "0x41=66", {}},
        GrammarCase{"AShortZeroStillRemoves", "0x41=0x42,0x43=0x44,0x43=00", {{0x41, 0x42}}},
        GrammarCase{"KeyZeroWithAnyValue", "0x41=0x42,0x0=0x1234", {}},
        GrammarCase{"ThreeDecimalCharacters", "0x41=066", {{0x41, 66}}},
        GrammarCase{"BlanksAroundTheEqualsSignRemoveTheKey", "0x41=0x42,0x41 = 0x42", {}},
        GrammarCase{"AKeyWithoutItsPrefix", "41=42", {}},
        GrammarCase{"ASemicolonEndsTheDefinitions", "0x41=0x42;0x43=0x44", {{0x41, 0x42}}},
        GrammarCase{"AnyOtherCharacterEndsThem", "0x41=0x42 # 0x43=0x44", {{0x41, 0x42}}},
        GrammarCase{"CapitalPrefixesAndDigits", "0X41=0X4a", {{0x41, 0x4A}}},
        GrammarCase{"AnItemWithoutEqualsSign", "0x41,0x43=0x44", {{0x43, 0x44}}},
        GrammarCase{"AnEmptyKey", "0x=0x44", {}}, GrammarCase{"AnEmptyValue", "0x41=", {}},
        GrammarCase{"AKeyAboveSixteenBits", "0x10041=0x42", {}},
        GrammarCase{"AValueAboveSixteenBits", "0x41=0x10042,0x43=70000", {}},
        GrammarCase{"ANegativeKey", "0x-41=0x42", {}},
        GrammarCase{"AValueIsReplaced", "0x41=0x42,0x41=0x43", {{0x41, 0x43}}},
        GrammarCase{"TabsAndBlanksAroundItems", "\t0x41=0x42 , 0x43=0x44\t", {{0x41, 0x42}, {0x43, 0x44}}},
        GrammarCase{"DoubleByteCodes", "0x8140=0x2020,0x82A0=0x82A2", {{0x8140, 0x2020}, {0x82A0, 0x82A2}}},
        GrammarCase{"NothingUsable", ",,=,0x", {}}),
    [](const ::testing::TestParamInfo<GrammarCase>& i) { return std::string(i.param.name); });

TEST(CharMapTable, StaysSortedAndAnswersMinusOneForNoEntry) {
  CharMapTable table;
  EXPECT_EQ(LookupCharMap(table, 0x41), -1) << "an empty table";
  (void)ParseCharMapText(table, "0x50=0x1,0x41=0x2,0x45=0x3,0x4A=0x4");
  ASSERT_EQ(table.size(), 4u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1] & 0xFFFF, table[i] & 0xFFFF);
  EXPECT_EQ(LookupCharMap(table, 0x45), 3);
  EXPECT_EQ(LookupCharMap(table, 0x46), -1);
  EXPECT_EQ(LookupCharMap(table, 0x10041), -1);
  EXPECT_EQ(SetCharMapEntry(table, 0x45, 0), kSuccess);
  EXPECT_EQ(LookupCharMap(table, 0x45), -1);
}

class CharMapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("charmap" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string File(const std::string& bytes) {
    const std::string path = (folder_ / "map.txt").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path folder_;
};

TEST_F(CharMapFiles, SkipCommentAndEqualsLines) {
  CharMapTable table;
  const std::string path = File("# 0x41=0x42\n  =0x43=0x44\n\n0x45=0x46, 0x47=0x48\r\n  0x49=0x4A  \n0x4B=0x4C");
  const CharMapFileResult r = LoadCharMapFile(table, path, false);
  EXPECT_EQ(r.Code, kSuccess);
  EXPECT_EQ(Contents(table), (Pairs{{0x45, 0x46}, {0x47, 0x48}, {0x49, 0x4A}, {0x4B, 0x4C}}));
}

TEST_F(CharMapFiles, IdeographicSpacesAreBlanksUnderCodePage932) {
  // An ideographic space on both sides of the line, and one between the items.
  const std::string line =
      "\x81\x40"
      "0x41=0x42,\x81\x40"
      "0x43=0x44\x81\x40\n";
  CharMapTable shift_jis;
  EXPECT_EQ(LoadCharMapFile(shift_jis, File(line), true).Code, kSuccess);
  EXPECT_EQ(Contents(shift_jis), (Pairs{{0x41, 0x42}, {0x43, 0x44}}));
  CharMapTable other;
  EXPECT_EQ(LoadCharMapFile(other, File(line), false).Code, kSuccess);
  EXPECT_TRUE(other.empty()) << "elsewhere the line begins with a character outside the grammar";
  // A trail byte 0x81 before an 0x40 is no ideographic space.
  CharMapTable trail;
  EXPECT_EQ(LoadCharMapFile(trail, File("0x41=0x42\x88\x81\x40\n"), true).Code, kSuccess);
  EXPECT_EQ(Contents(trail), (Pairs{{0x41, 0x42}}));
}

TEST_F(CharMapFiles, AMissingFileIs109AndADirectory111) {
  CharMapTable table;
  EXPECT_EQ(LoadCharMapFile(table, (folder_ / "none.txt").string(), false).Code, kNoExist);
  EXPECT_EQ(LoadCharMapFile(table, (folder_ / "no" / "path.txt").string(), false).Code, kNoExist);
  EXPECT_EQ(LoadCharMapFile(table, folder_.string(), false).Code, kFailure);
}

}  // namespace
}  // namespace opos::tqprtso
