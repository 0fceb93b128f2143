// The serial VFD through the LineDisplay Control Object when its line fails and when the
// application asks for too much: text sent while CTS is held off, dropped in the middle of a
// packet or the display unplugged is shown once the line is good again; windows, pauses and the
// waits they make are bounded, and ClearText, ReleaseDevice and Close end a running pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "so/TqVFDSO/tests/vfd_fixture.h"

namespace opos::tqvfdso::testing {
namespace {

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
std::string Padded(const std::string& s) { return s + Blanks(20 - s.size()); }

// ---------------------------------------------------------------------------------------------
// Bounds: window sizes and pauses

using Clock = std::chrono::steady_clock;
const Values kTwoWindows = {{"MaxWindows", "2"}};

struct WindowSizeCase {
  const char* name;
  int32_t window_height, window_width;  // over a 2 x 20 viewport at 0, 0
  int32_t result;
};
std::ostream& operator<<(std::ostream& o, const WindowSizeCase& c) { return o << c.name; }

class VfdWindowSizes : public TqVFDSO, public ::testing::WithParamInterface<WindowSizeCase> {};

TEST_P(VfdWindowSizes, AreBoundedAt1024RowsOrColumns) {
  const WindowSizeCase& c = GetParam();
  Configure(kTwoWindows);
  Start();
  const auto start = Clock::now();
  EXPECT_EQ(ld().CreateWindow(0, 0, 2, 20, c.window_height, c.window_width), c.result);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(ld().CurrentWindow(), c.result == opos::kSuccess ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, VfdWindowSizes,
                         ::testing::Values(WindowSizeCase{"AThousandMillionColumns", 2, 1000000000, opos::kIllegal},
                                           WindowSizeCase{"TenMillionColumns", 2, 10000000, opos::kIllegal},
                                           WindowSizeCase{"AHundredThousandRows", 100000, 20, opos::kIllegal},
                                           WindowSizeCase{"OneColumnTooMany", 2, 1025, opos::kIllegal},
                                           WindowSizeCase{"OneRowTooMany", 1025, 20, opos::kIllegal},
                                           WindowSizeCase{"The1024ColumnsTaken", 2, 1024, opos::kSuccess},
                                           WindowSizeCase{"The1024RowsTaken", 1024, 20, opos::kSuccess}),
                         [](const ::testing::TestParamInfo<WindowSizeCase>& p) { return std::string(p.param.name); });

struct PauseCase {
  const char* name;
  // Ends the text being written with 5 s pauses; its result.
  std::function<int32_t(opos::co::LineDisplay&)> end;
  int32_t result;
  std::vector<std::string> shown;  // empty: not looked at (the display was released)
};
std::ostream& operator<<(std::ostream& o, const PauseCase& c) { return o << c.name; }

class VfdPauses : public TqVFDSO, public ::testing::WithParamInterface<PauseCase> {};

TEST_F(TqVFDSO, APauseBeyondFiveSecondsIsRefused) {
  Start();
  for (int32_t ms : {INT_MAX, 5001}) {
    ld().SetInterCharacterWait(ms);
    EXPECT_EQ(ld().ResultCode(), opos::kIllegal) << ms;
    EXPECT_EQ(ld().InterCharacterWait(), 0) << ms;
  }
  ld().SetInterCharacterWait(5000);
  EXPECT_EQ(ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(ld().InterCharacterWait(), 5000);
}

TEST_P(VfdPauses, EndTheRunningPause) {
  const PauseCase& c = GetParam();
  Start();
  ld().SetInterCharacterWait(5000);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ASSERT_EQ(ld().DisplayText(Bytes("ABCDEF"), 0), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_screen([](const sim::VfdScreen& s) { return s.text[0].substr(0, 1) == "A"; }));
  const auto start = Clock::now();
  EXPECT_EQ(c.end(ld()), c.result);
  EXPECT_LT(Clock::now() - start, 2500ms) << "the call did not wait for the pauses";
  if (!c.shown.empty()) {
    EXPECT_TRUE(Shows(c.shown));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VfdPauses,
    ::testing::Values(
        PauseCase{"ClearText",
                  [](opos::co::LineDisplay& d) { return d.ClearText(); },
                  opos::kSuccess,
                  {Blanks(20), Blanks(20)}},
        PauseCase{"ClearTextThenMoreText",
                  [](opos::co::LineDisplay& d) {
                    const int32_t rc = d.ClearText();
                    d.SetInterCharacterWait(0);
                    return rc == opos::kSuccess ? d.DisplayText(Bytes("AFTER"), 0) : rc;
                  },
                  opos::kSuccess,
                  {Padded("AFTER"), Blanks(20)}},
        PauseCase{"ReleaseDevice", [](opos::co::LineDisplay& d) { return d.ReleaseDevice(); }, opos::kSuccess, {}},
        PauseCase{"Close", [](opos::co::LineDisplay& d) { return d.Close(); }, opos::kSuccess, {}}),
    [](const ::testing::TestParamInfo<PauseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace opos::tqvfdso::testing
