// The receipt's unit conversions and sideways limits, and the fitting of line characters.
#include "so/TqUPrt1SO/units.h"

#include <gtest/gtest.h>

#include <limits>

namespace opos::tquprt1so {
namespace {

struct ConvRow {
  const char* name;
  bool to_units;
  int32_t map_mode, value, expected;
};

class Conversions : public ::testing::TestWithParam<ConvRow> {};

TEST_P(Conversions, Convert) {
  const ConvRow& r = GetParam();
  EXPECT_EQ(r.to_units ? DotsToUnits(r.map_mode, r.value) : UnitsToDots(r.map_mode, r.value), r.expected);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Units, Conversions,
    ::testing::Values(ConvRow{"metric_8_dots", true, 4, 8, 100}, ConvRow{"twips_8_dots", true, 2, 8, 56},
                      ConvRow{"english_1000", false, 3, 1000, 203}, ConvRow{"metric_24_dots", true, 4, 24, 300},
                      ConvRow{"twips_24_dots", true, 2, 24, 170}, ConvRow{"metric_100_units", false, 4, 100, 8},
                      ConvRow{"dots_as_is", true, 1, 384, 384}, ConvRow{"unknown_mode", true, 9, 10000, 1},
                      // Huge values saturate instead of wrapping.
                      ConvRow{"huge_dots_to_metric", true, 4, 2000000000, kMax},
                      ConvRow{"huge_negative_dots", true, 4, -2000000000, kMin},
                      ConvRow{"huge_units_unknown_mode", false, 9, 2000000000, kMax}),
    [](const ::testing::TestParamInfo<ConvRow>& row) { return std::string(row.param.name); });

TEST(Sideways, MaxLinesAndChars) {
  EXPECT_EQ(SidewaysMaxLines(true, 576, 30), 19);
  EXPECT_EQ(SidewaysMaxLines(true, 384, 24), 16);
  EXPECT_EQ(SidewaysMaxLines(false, 576, 30), 0);
  EXPECT_EQ(SidewaysMaxLines(true, 576, 0), 0);  // no spacing: no division by zero
  EXPECT_EQ(SidewaysMaxChars(true, 384, 0), 92);
  EXPECT_EQ(SidewaysMaxChars(true, 420, 2), 138);
  EXPECT_EQ(SidewaysMaxChars(true, 576, 1), 83);
  EXPECT_EQ(SidewaysMaxChars(true, 576, 3), 0);
  EXPECT_EQ(SidewaysMaxChars(false, 384, 0), 0);
}

TEST(LineChars, FitToTheList) {
  const std::vector<uint32_t> list{42, 48, 56};
  EXPECT_EQ(FitToList(list, 48).chars, 48);
  EXPECT_EQ(FitToList(list, 48).position, 1);
  EXPECT_EQ(FitToList(list, 56).position, 2);
  EXPECT_EQ(FitToList(list, 4).chars, 42);
  EXPECT_EQ(FitToList(list, 4).position, 0);
  EXPECT_EQ(FitToList(list, 50).chars, 56);
  EXPECT_EQ(FitToList({56}, 5).chars, 56);
}

}  // namespace
}  // namespace opos::tquprt1so
