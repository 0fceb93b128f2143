// Dots and map units, the thermal fonts and the sideways lines, as tables.
#include "so/TqPrtSO/settings/map_mode.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace opos::tqprtso {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct ConversionCase {
  const char* name;
  int32_t map_mode, kind;
  bool vertical;
  int32_t in;
  int32_t to_map_units;  // DotsToMapUnits(in)
  int32_t to_dots;       // MapUnitsToDots(in)
};
std::ostream& operator<<(std::ostream& o, const ConversionCase& c) { return o << c.name; }

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, TruncatesTowardZeroInSixtyFourBits) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(DotsToMapUnits(c.map_mode, c.kind, c.vertical, c.in), c.to_map_units);
  EXPECT_EQ(MapUnitsToDots(c.map_mode, c.kind, c.vertical, c.in), c.to_dots);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Conversion,
    ::testing::Values(ConversionCase{"DotsAreDots", 1, kThermal, true, 24, 24, 24},
                      ConversionCase{"ThermalTwipsLoseADotBack", 2, kThermal, true, 24, 170, 3},
                      ConversionCase{"ThermalTwipsOf170Are23Dots", 2, kThermal, false, 170, 1204, 23},
                      ConversionCase{"ThermalEnglish", 3, kThermal, true, 203, 998, 41},
                      ConversionCase{"ThermalMetric", 4, kThermal, false, 8, 100, 0},
                      ConversionCase{"DotVerticalTwips", 2, kDotImpact, true, 72, 1438, 3},
                      ConversionCase{"DotHorizontalEnglish", 3, kDotImpact, false, 150, 998, 22},
                      ConversionCase{"DotVerticalMetric", 4, kDotImpact, true, 10, 352, 0},
                      ConversionCase{"NegativeTruncatesTowardZero", 2, kThermal, true, -170, -1204, -23},
                      ConversionCase{"LargeMapUnitsDoNotWrap", 2, kThermal, true, 2000000000, kMax, 282222786},
                      ConversionCase{"LargeDotsHoldAtTheTop", 4, kDotImpact, true, 100000000, kMax, 2836879},
                      ConversionCase{"LargeNegativeHoldsAtTheBottom", 4, kDotImpact, true, kMin, kMin, -60921521},
                      ConversionCase{"UnknownMapModeIsOneToOne", 7, kThermal, true, 50, 50, 50}),
    [](const auto& row) { return std::string(row.param.name); });

struct FontCase {
  const char* name;
  int32_t version;
  FontBy mode;
  int32_t value;
  int32_t font_in, height_in, spacing_in;
  int32_t font, height, spacing;
};
std::ostream& operator<<(std::ostream& o, const FontCase& c) { return o << c.name; }

class Fonts : public ::testing::TestWithParam<FontCase> {};

TEST_P(Fonts, SelectFontGivesFontHeightAndSpacing) {
  const FontCase& c = GetParam();
  int32_t font = c.font_in, height = c.height_in, spacing = c.spacing_in;
  SelectFont(c.version, c.mode, c.value, font, height, spacing);
  EXPECT_EQ(font, c.font);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(spacing, c.spacing);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Fonts,
    ::testing::Values(
        // Version 1001 and lower: the spacing is the gap between lines.
        FontCase{"GapThirtyCharsIsFont0", 1001, FontBy::LineChars, 30, 2, 16, 4, 0, 28, 4},
        FontCase{"GapFortyTwoCharsIsFont3", 1001, FontBy::LineChars, 42, 0, 24, 2, 3, 26, 2},
        FontCase{"GapFortyEightCharsIsFont2", 1001, FontBy::LineChars, 48, 0, 24, 2, 2, 18, 2},
        FontCase{"GapOtherCharsChangeNothing", 1001, FontBy::LineChars, 35, 1, 20, 4, 1, 20, 4},
        FontCase{"GapHeight20OnFont0IsFont1", 1001, FontBy::Height, 20, 0, 24, 0, 1, 20, 4},
        FontCase{"GapHeight23IsRaisedTo24", 1001, FontBy::Height, 23, 1, 16, 0, 0, 24, 0},
        FontCase{"GapHeightIsClampedTo30", 1001, FontBy::Height, 99, 0, 24, 0, 0, 30, 6},
        FontCase{"GapHeightOnFont2IsCapped", 1001, FontBy::Height, 28, 2, 16, 0, 2, 22, 6},
        FontCase{"GapHeightOnFont3IsRaised", 1001, FontBy::Height, 16, 3, 24, 0, 3, 24, 0},
        FontCase{"GapSpacingIsClampedToSix", 1001, FontBy::Spacing, 10, 0, 24, 0, 0, 30, 6},
        FontCase{"GapSpacingOnFont1", 1001, FontBy::Spacing, 2, 1, 16, 0, 1, 18, 2},
        // Version 1002 and higher: the spacing is the line pitch.
        FontCase{"PitchThirtyCharsIsFont0", 1002, FontBy::LineChars, 32, 2, 16, 22, 0, 24, 30},
        FontCase{"PitchFortyFiveCharsIsFont2", 1003, FontBy::LineChars, 45, 0, 24, 30, 2, 16, 22},
        FontCase{"PitchHeight16OnFont0IsFont1", 1002, FontBy::Height, 16, 0, 24, 30, 1, 16, 22},
        FontCase{"PitchSameTargetChangesNothing", 1002, FontBy::Height, 22, 0, 24, 27, 0, 24, 27},
        FontCase{"PitchFont2StaysSixteen", 1002, FontBy::Height, 24, 2, 16, 20, 2, 16, 22},
        FontCase{"PitchFont3StaysTwentyFour", 1002, FontBy::Height, 10, 3, 24, 26, 3, 24, 30},
        FontCase{"PitchSpacingClampedForTallFont", 1002, FontBy::Spacing, 40, 3, 24, 30, 3, 24, 30},
        FontCase{"PitchSpacingClampedForSmallFont", 1002, FontBy::Spacing, 10, 1, 16, 22, 1, 16, 16}),
    [](const auto& row) { return std::string(row.param.name); });

struct SidewaysCase {
  const char* name;
  int32_t version, spacing, lines;
};
std::ostream& operator<<(std::ostream& o, const SidewaysCase& c) { return o << c.name; }

class Sideways : public ::testing::TestWithParam<SidewaysCase> {};

TEST_P(Sideways, LinesFollowTheSpacing) {
  EXPECT_EQ(SidewaysMaxLinesFor(GetParam().version, GetParam().spacing), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, Sideways,
                         ::testing::Values(SidewaysCase{"GapNone", 1001, 0, 15}, SidewaysCase{"GapOne", 1001, 1, 14},
                                           SidewaysCase{"GapFour", 1001, 4, 13}, SidewaysCase{"GapSix", 1001, 6, 12},
                                           SidewaysCase{"Pitch16", 1002, 16, 15}, SidewaysCase{"Pitch25", 1002, 25, 14},
                                           SidewaysCase{"Pitch20", 1003, 20, 13}, SidewaysCase{"Pitch28", 1002, 28, 13},
                                           SidewaysCase{"Pitch22", 1002, 22, 12},
                                           SidewaysCase{"Pitch30", 1002, 30, 12}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tqprtso
