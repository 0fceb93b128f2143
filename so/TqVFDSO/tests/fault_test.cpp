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
// Link faults: what a given-up row becomes

struct LinkFaultCase {
  const char* name;
  bool paced;  // a slow line, so that CTS can drop in the middle of a packet
  Values values;
  // Makes the line fail; the row written then is given up.
  std::function<void(sim::VfdDevice&, sim::Simulator&)> fail;
  // Makes the line good again.
  std::function<void(sim::VfdDevice&, sim::Simulator&)> mend;
};
std::ostream& operator<<(std::ostream& o, const LinkFaultCase& c) { return o << c.name; }

class VfdLinkFaults : public TqVFDSO, public ::testing::WithParamInterface<LinkFaultCase> {
 protected:
  void SetUp() override {
    TqVFDSO::SetUp();
    if (GetParam().paced) {
      vfd_.reset();
      sim::SimulatorOptions paced;
      paced.vport.pace = true;
      vfd_ = std::make_unique<sim::VfdSimulator>(vport_, sim::VfdGeometry{}, paced);
    }
  }
  // How often the host set the line up (each torn write switches flow control off and on).
  std::size_t Settings() {
    const auto rs = vfd_->recorder().records();
    return static_cast<std::size_t>(std::count_if(
        rs.begin(), rs.end(), [](const sim::Record& r) { return r.kind == sim::Record::Kind::Settings; }));
  }
};

// The ways the line fails and comes back.
struct Faults {
  static void CtsOff(sim::VfdDevice& d, sim::Simulator&) { d.set_cts(false); }
  static void CtsOn(sim::VfdDevice& d, sim::Simulator&) { d.set_cts(true); }
  static void Unplug(sim::VfdDevice&, sim::Simulator& s) { ASSERT_EQ(s.unplug(), 0u); }
  static void Replug(sim::VfdDevice&, sim::Simulator& s) { ASSERT_EQ(s.replug(), 0u); }
  static void CtsDropsAfterFiveBytes(sim::VfdDevice& d, sim::Simulator&) { d.drop_cts_after(5); }
};

const Values kQuickCts = {{"CTSWaitTimeout", "20"}, {"CTSWaitRetryCount", "2"}};
Values With(Values v, const Values& more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}
const Values kAnswering = {{"ResponseMode", "T"}};
const Values kSlowLine = {{"Port_Initialize_String", "1200,N,8,1"}, {"CTSWaitTimeout", "100"}};

TEST_P(VfdLinkFaults, ARowGivenUpGoesOutWithTheNextTextOnceTheLineIsGood) {
  const LinkFaultCase& c = GetParam();
  Configure(c.values);
  Start();
  vfd().clear_packets();
  const std::size_t settings = Settings();
  c.fail(vfd(), vfd_->sim());
  if (!c.paced) {
    ASSERT_TRUE(SoSeesCtsOff()) << "the Service Object sees the line fail";
  }
  ASSERT_EQ(ld().DisplayTextAt(0, 0, Bytes("FAULT 3"), 0), opos::kSuccess);
  Drain();  // the row has been given up
  if (c.paced) {
    // The torn write was purged and flow control switched off and on again.
    ASSERT_TRUE(WaitFor([&] { return Settings() >= settings + 2; }));
  }
  EXPECT_EQ(vfd().row_text(0), Blanks(20)) << "nothing reached the display yet";
  c.mend(vfd(), vfd_->sim());
  ASSERT_TRUE(WaitFor([&] { return ld().CheckHealth(opos::kHealthInternal) == opos::kSuccess; }));
  ASSERT_EQ(ld().DisplayTextAt(1, 0, Bytes("NEXT"), 0), opos::kSuccess);
  Drain();
  EXPECT_TRUE(Shows({Padded("FAULT 3"), Padded("NEXT")})) << "the row given up came with the next text";
  EXPECT_EQ(RowTexts(1).size(), 1u) << "and only once";
  EXPECT_EQ(ld().ReleaseDevice(), opos::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VfdLinkFaults,
    ::testing::Values(
        LinkFaultCase{"CtsHeldOff", false, kQuickCts, Faults::CtsOff, Faults::CtsOn},
        LinkFaultCase{"CtsHeldOffAnswering", false, With(kQuickCts, kAnswering), Faults::CtsOff, Faults::CtsOn},
        LinkFaultCase{"CtsDroppedInAPacket", true, kSlowLine, Faults::CtsDropsAfterFiveBytes, Faults::CtsOn},
        LinkFaultCase{"CtsDroppedInAPacketAnswering", true, With(kSlowLine, kAnswering), Faults::CtsDropsAfterFiveBytes,
                      Faults::CtsOn},
        LinkFaultCase{"UnpluggedAndBack", false, kQuickCts, Faults::Unplug, Faults::Replug},
        LinkFaultCase{"UnpluggedAndBackAnswering", false, With(kQuickCts, kAnswering), Faults::Unplug, Faults::Replug}),
    [](const ::testing::TestParamInfo<LinkFaultCase>& p) { return std::string(p.param.name); });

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
