// The checks of a framed magnetic track, as the keyboard-wedge MSR runs them.
#include "so/common/track_checks/track_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace cm = opos::common;

using Check = int32_t (*)(std::span<const uint8_t>);

struct CheckCase {
  const char* name;
  Check check;
  std::vector<uint8_t> track;
  int32_t expected;
};
void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class TrackCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TrackCheck, FindsTheFirstFault) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(c.check(c.track), c.expected);
}

// ISO track 1 framed: start 0x45, a character 0x61, end 0x1F, LRC 0x3B (the XOR of all four has
// its low six bits clear; every byte odd). Tracks 2 and 3: 0x0B, 0x01, 0x1F, 0x15. JIS-II: 0xFF,
// 0x41, 0xFF, 0xBE (every byte after the first even; the XOR from the second on, low seven bits
// clear).
INSTANTIATE_TEST_SUITE_P(
    Tracks, TrackCheck,
    ::testing::Values(CheckCase{"Iso1Good", cm::CheckIsoTrack1, {0x45, 0x61, 0x1F, 0x3B}, 0},
                      CheckCase{"Iso1StartSentinel", cm::CheckIsoTrack1, {0x44, 0x61, 0x1F, 0x3B}, 201},
                      CheckCase{"Iso1EndSentinel", cm::CheckIsoTrack1, {0x45, 0x61, 0x1E, 0x3B}, 202},
                      CheckCase{"Iso1EvenParity", cm::CheckIsoTrack1, {0x45, 0x21, 0x1F, 0x7B}, 203},
                      // Odd over all eight bits, but with bit 7 set: a parity fault all the same.
                      CheckCase{"Iso1Bit7Set", cm::CheckIsoTrack1, {0x45, 0xC1, 0x1F, 0x5B}, 203},
                      CheckCase{"Iso1Lrc", cm::CheckIsoTrack1, {0x45, 0x61, 0x1F, 0x0D}, 204},
                      CheckCase{"Iso1Empty", cm::CheckIsoTrack1, {}, 201},
                      CheckCase{"Iso1StartAlone", cm::CheckIsoTrack1, {0x45}, 202},
                      CheckCase{"Iso23Good", cm::CheckIsoTrack23, {0x0B, 0x01, 0x1F, 0x15}, 0},
                      CheckCase{"Iso23EvenLrcByte", cm::CheckIsoTrack23, {0x0B, 0x01, 0x1F, 0x14}, 203},
                      CheckCase{"Iso23Bit5Set", cm::CheckIsoTrack23, {0x0B, 0x23, 0x1F, 0x07}, 203},
                      CheckCase{"Iso23Lrc", cm::CheckIsoTrack23, {0x0B, 0x01, 0x1F, 0x02 | 0x10 | 0x04}, 204},
                      CheckCase{"Iso23StartSentinel", cm::CheckIsoTrack23, {0x45, 0x01, 0x1F, 0x15}, 201},
                      CheckCase{"JisGood", cm::CheckJisTrack, {0xFF, 0x41, 0xFF, 0xBE}, 0},
                      CheckCase{"JisStartSentinel", cm::CheckJisTrack, {0x7F, 0x41, 0xFF, 0xBE}, 201},
                      CheckCase{"JisEndSentinel", cm::CheckJisTrack, {0xFF, 0x41, 0xFE, 0xBE}, 202},
                      CheckCase{"JisOddParity", cm::CheckJisTrack, {0xFF, 0x43, 0xFF, 0xBC}, 203},
                      CheckCase{"JisLrc", cm::CheckJisTrack, {0xFF, 0x41, 0xFF, 0xBD}, 204}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

}  // namespace
