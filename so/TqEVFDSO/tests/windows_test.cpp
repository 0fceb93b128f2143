// The window, scroll and descriptor methods through the Control Object against the simulator:
// the window limit and the collector, the geometry checks, the lowest free number, scrolling by
// text and by origin, the descriptors, the methods this display does not support, and an idle
// display with windows that sleeps until something changes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "so/TqEVFDSO/tests/evfd_fixture.h"

namespace opos::tqevfdso::testing {

namespace {

std::string Pad(const std::string& s, std::size_t n = 20) { return s + std::string(n - std::min(n, s.size()), ' '); }

struct WindowCase {
  const char* name;
  Values values;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class Windows : public Evfd, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, FollowTheirRules) {
  Values values = {{"MaxWindows", "2"}, {"MarqueeRefreshInterval", "40"}};
  values.insert(values.end(), GetParam().values.begin(), GetParam().values.end());
  Configure(values);
  StartSim();
  Start();
  GetParam().run(*this);
}

void TheLimitAndTheCollector(Evfd& f) {
  EXPECT_EQ(f.ld().CreateWindow(0, 0, 1, 10, 1, 10), opos::kSuccess);
  EXPECT_EQ(f.ld().CurrentWindow(), 1);
  EXPECT_EQ(f.ld().CreateWindow(0, 10, 1, 10, 1, 10), opos::kSuccess);
  EXPECT_EQ(f.ld().CurrentWindow(), 2);
  EXPECT_EQ(f.ld().CreateWindow(1, 0, 1, 10, 1, 10), opos::kIllegal);  // after the collector found nothing
  // Window 2 destroyed but still visible: it still counts.
  ASSERT_EQ(f.ld().DestroyWindow(), opos::kSuccess);
  EXPECT_EQ(f.ld().CurrentWindow(), 0);
  f.ld().SetCurrentWindow(2);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  EXPECT_EQ(f.ld().CreateWindow(1, 0, 1, 10, 1, 10), opos::kIllegal);
  // Window 0 over everything covers it: the collector frees it, and its number is free again.
  EXPECT_EQ(f.ld().RefreshWindow(0), opos::kSuccess);
  EXPECT_EQ(f.ld().CreateWindow(1, 0, 1, 10, 1, 10), opos::kSuccess);
  EXPECT_EQ(f.ld().CurrentWindow(), 2);
}

void Geometry(Evfd& f) {
  EXPECT_EQ(f.ld().CreateWindow(0, 0, 1, 10, 3, 40), opos::kIllegal);   // taller and wider
  EXPECT_EQ(f.ld().CreateWindow(1, 15, 1, 10, 1, 10), opos::kIllegal);  // 15 + 10 > 20
  EXPECT_EQ(f.ld().CreateWindow(2, 0, 1, 10, 1, 10), opos::kIllegal);
  EXPECT_EQ(f.ld().CreateWindow(0, 0, 0, 10, 1, 10), opos::kIllegal);
  EXPECT_EQ(f.ld().CreateWindow(0, 0, 2, 10, 1, 10), opos::kIllegal);  // viewport above its window
  EXPECT_EQ(f.ld().CreateWindow(0, 0, 1, 10, 1, 40), opos::kSuccess);  // wider: horizontal scrolling
  EXPECT_EQ(f.ld().Rows(), 1);
  EXPECT_EQ(f.ld().Columns(), 40);
}

void ScrollingMovesTheTextOrTheOrigin(Evfd& f) {
  // A 2-row window in a 2-row viewport: the text itself moves; five rows up clears it.
  f.ld().DisplayText(Wide("top\nbottom"), 0);
  ASSERT_TRUE(f.Shows(2, Pad("bottom")));
  EXPECT_EQ(f.ld().ScrollText(1, 1), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("bottom")));
  EXPECT_EQ(f.ld().ScrollText(1, 5), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("")));
  EXPECT_EQ(f.ld().ScrollText(3, 0), opos::kSuccess);  // only repaints
  EXPECT_EQ(f.ld().ScrollText(5, 1), opos::kIllegal);
  EXPECT_EQ(f.ld().ScrollText(1, -1), opos::kIllegal);
  // A 10-row window in a 2-row viewport: the origin moves.
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 2, 20, 10, 20), opos::kSuccess);
  for (int r = 0; r < 10; ++r) f.ld().DisplayTextAt(r, 0, Wide("line " + std::to_string(r)), 0);
  EXPECT_EQ(f.ld().ScrollText(1, 5), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("line 5")));
  EXPECT_TRUE(f.Shows(2, Pad("line 6")));
  EXPECT_EQ(f.ld().ScrollText(1, 50), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("line 8")));
  EXPECT_EQ(f.ld().ScrollText(2, 3), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("line 5")));
  f.ld().SetInterCharacterWait(10);
  EXPECT_EQ(f.ld().ScrollText(1, 1), opos::kIllegal);
}

void ClearTextAndRefreshWindowZero(Evfd& f) {
  f.ld().DisplayText(Wide("under"), 0);
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 5, 1, 5), opos::kSuccess);
  f.ld().DisplayText(Wide("OVER!"), 0);
  ASSERT_TRUE(f.Shows(1, Pad("OVER!")));
  EXPECT_EQ(f.ld().RefreshWindow(0), opos::kSuccess);  // window 0 current and on top
  EXPECT_EQ(f.ld().CurrentWindow(), 0);
  EXPECT_TRUE(f.Shows(1, Pad("under")));
  EXPECT_EQ(f.ld().ClearText(), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, Pad("")));
  EXPECT_EQ(f.ld().CursorColumn(), 0);
  EXPECT_EQ(f.ld().RefreshWindow(7), opos::kIllegal);
}

void Descriptors(Evfd& f) {
  auto sent = [&](auto&& call, const std::string& bytes) {
    EXPECT_EQ(f.Sim("clear"), "clear");
    EXPECT_EQ(call(), opos::kSuccess);
    EXPECT_EQ(f.Sim("wait-bytes " + std::to_string(bytes.size())), "bytes " + Hex(bytes));
  };
  sent([&] { return f.ld().SetDescriptor(19, 1); }, testing::Descriptors(0, 0, 0x10));  // bit 4 of the third byte
  sent([&] { return f.ld().SetDescriptor(0, 1); }, testing::Descriptors(0x80, 0, 0x10));
  EXPECT_EQ(f.ld().SetDescriptor(20, 1), opos::kIllegal);
  EXPECT_EQ(f.ld().SetDescriptor(0, 2), opos::kIllegal);
  sent([&] { return f.ld().ClearDescriptors(); }, testing::Descriptors(0, 0, 0));
}

void NoDescriptors(Evfd& f) {
  EXPECT_EQ(f.ld().SetDescriptor(0, 1), opos::kIllegal);
  EXPECT_EQ(f.ld().ClearDescriptors(), opos::kIllegal);
  EXPECT_EQ(f.ld().DestroyWindow(), opos::kIllegal);  // window 0
}

INSTANTIATE_TEST_SUITE_P(
    Table, Windows,
    ::testing::Values(WindowCase{"max_windows_2_and_the_collector", {}, TheLimitAndTheCollector},
                      WindowCase{"geometry", {}, Geometry},
                      WindowCase{"scrolling_moves_the_text_or_the_origin", {}, ScrollingMovesTheTextOrTheOrigin},
                      WindowCase{"clear_text_and_refresh_window_0", {}, ClearTextAndRefreshWindowZero},
                      WindowCase{"descriptors", {}, Descriptors},
                      WindowCase{"no_descriptors", {{"DeviceDescriptors", "0"}}, NoDescriptors}),
    [](const auto& row) { return std::string(row.param.name); });

// How often this process's other threads have been switched out so far: every wait that ended
// counts once (this thread, which only sleeps meanwhile, is left out).
long long OtherThreadsSwitches() {
  long long total = 0;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
  }
  return total;
}

// With windows and no marquee, nothing wakes while nothing changes: fifty refresh periods go by
// with fewer wake-ups than periods, and a change is still drawn at once.
TEST_F(Evfd, AnIdleDisplayWithWindowsWaitsForAChange) {
  Configure({{"MaxWindows", "2"}, {"MarqueeRefreshInterval", "80"}});
  StartSim();
  Start();
  ASSERT_EQ(ld().DisplayText(Wide("idle"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows(1, Pad("idle")));
  const long long before = OtherThreadsSwitches();
  std::this_thread::sleep_for(clock_.real_duration(50 * 80));
  EXPECT_LT(OtherThreadsSwitches() - before, 10) << "the threads woke while nothing changed";
  ASSERT_EQ(ld().DisplayTextAt(1, 0, Wide("changed"), 0), opos::kSuccess);
  EXPECT_TRUE(Shows(2, Pad("changed")));
}

TEST_F(Evfd, WithoutWindowsCreateWindowIs106AndTheUnsupportedMethodsCheckReadinessFirst) {
  Configure({});
  StartSim();
  // A device object that is not open.
  platform::com::DispatchDriver so;
  ASSERT_EQ(so.create_dispatch(kProgId), platform::com::kOk);
  platform::com::DispId id = 0;
  ASSERT_EQ(so.get_id("CompareFirmwareVersion", &id), platform::com::kOk);
  int32_t result = 0;
  platform::com::Variant rc;
  (void)so.invoke(id, platform::com::InvokeKind::Method,
                  {platform::com::Variant(Wide("fw.bin")), platform::com::Variant(&result)}, &rc);
  int32_t code = 0;
  ASSERT_TRUE(rc.to_i4(&code));
  EXPECT_EQ(code, opos::kClosed);
  EXPECT_EQ(result, 5);
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().UpdateFirmware(Wide("fw.bin")), opos::kNotClaimed);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().CreateWindow(0, 0, 1, 10, 1, 10), opos::kIllegal);
  EXPECT_EQ(ld().DefineGlyph(1, Wide("x")), opos::kIllegal);
  EXPECT_EQ(ld().DisplayBitmap(Wide("a.bmp"), 0, 0, 0), opos::kIllegal);
  EXPECT_EQ(ld().SetBitmap(1, Wide("a.bmp"), 0, 0, 0), opos::kIllegal);
  EXPECT_EQ(ld().ReadCharacterAtCursor(0), opos::kIllegal);
}

}  // namespace

}  // namespace opos::tqevfdso::testing
