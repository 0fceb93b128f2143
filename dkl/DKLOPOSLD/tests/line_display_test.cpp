// The DKL line display as an application meets it: registered from the module, opened through the
// LineDisplay Control Object on COM3, which the test's port map points at the display simulator's
// virtual port, with the registry of the test and a fast clock.
#include "co/line_display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/dkl_display.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
namespace ps = platform::serial;
using opos::co::BStr;
using namespace std::chrono_literals;

constexpr const char* kProgId = "DKLOPOSLD.so.1";
constexpr const char* kDevice = "DklDisplay";
const std::string kBlank(20, ' ');

std::string UniqueVport() {
  static std::atomic<int> n{0};
  return "dklld" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

BStr W(const std::string& s) { return BStr(s.begin(), s.end()); }
std::string Pad(const std::string& s) { return s + std::string(20 - std::min<std::size_t>(s.size(), 20), ' '); }

std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::vector<std::string> ThreadIds() {
  std::vector<std::string> ids;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ids.push_back(t.path().filename());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// How often the thread `id` of this process has gone to sleep and been woken so far; -1 once it
// has ended.
long long WakeUps(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.substr(line.find(':') + 1).c_str());
  return -1;
}

class Dkloposld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(display_.sim().error(), 0u);
    ASSERT_EQ(pc::register_server(DKLOPOSLD_PATH, false), pc::kOk);
    reg::Opened map = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    ASSERT_EQ(map.key.set_string("COM3", "vport:" + vport_), 0u);
    WriteKey(3, 19200);
    platform::clock::set_clock(&fast_);
  }
  void TearDown() override { platform::clock::set_clock(nullptr); }
  void WriteKey(uint32_t port, uint32_t baud) {
    reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + kDevice,
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", kProgId), 0u);
    ASSERT_EQ(k.key.set_dword("PortNumber", port), 0u);
    ASSERT_EQ(k.key.set_dword("Baudrate", baud), 0u);
  }
  // Opened, claimed and enabled, with what the claim sent forgotten.
  void Start() {
    ASSERT_EQ(ld_.Open(kDevice), opos::kSuccess);
    ASSERT_EQ(ld_.ClaimDevice(0), opos::kSuccess);
    ld_.SetDeviceEnabled(true);
    ASSERT_TRUE(ld_.DeviceEnabled());
    // The claim's commands and the blank device window.
    ASSERT_TRUE(display_.recorder().wait_host_bytes(5 + 2 * (4 + 20)));
  }
  sim::DklDisplayDevice& display() { return display_.display(); }
  std::string Sent() { return display_.recorder().bytes(sim::Record::Kind::HostData); }
  bool WaitRows(const std::string& row1, const std::string& row2) {
    return display().wait_screen([&](const sim::DklScreen& s) { return s.rows[0] == row1 && s.rows[1] == row2; });
  }
  std::string Row(int r) { return display().row_text(r); }
  // Waits until the process clock has run `ms`.
  static void Let(uint32_t ms) { platform::clock::sleep_ms(ms); }
  // The row's texts since the last clear, without repeats.
  static std::vector<std::string> Frames(const std::vector<std::pair<int, std::string>>& history, int row) {
    std::vector<std::string> out;
    for (const auto& [r, text] : history)
      if (r == row && (out.empty() || out.back() != text)) out.push_back(text);
    return out;
  }
  std::vector<std::string> Frames(int row) { return Frames(display().row_history(), row); }

  reg::TempRegistry registry_;
  platform::clock::ScaledClock fast_{20.0, platform::clock::tick_count()};
  std::string vport_ = UniqueVport();
  sim::DklDisplaySimulator display_{vport_};
  opos::co::LineDisplay ld_;  // last: it closes first
};

// ---- The Service Object ----------------------------------------------------------------------

std::string DefaultOf(const std::string& key) {
  reg::Opened k = reg::classes_root().open(key, reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value("");
  return v ? v.data.substr(0, v.data.find('\0')) : "<no value>";
}

TEST_F(Dkloposld, RegistrationWritesBothProgIdsWithCurVer) {
  EXPECT_EQ(DefaultOf("DKLOPOSLD.so.1\\CLSID"), "{BA380B6D-0CC9-4B40-A468-925279870DCA}");
  EXPECT_EQ(DefaultOf("DKLOPOSLD.so\\CLSID"), "{BA380B6D-0CC9-4B40-A468-925279870DCA}");
  EXPECT_EQ(DefaultOf("DKLOPOSLD.so\\CurVer"), "DKLOPOSLD.so.1");
  EXPECT_EQ(DefaultOf("CLSID\\{BA380B6D-0CC9-4B40-A468-925279870DCA}\\VersionIndependentProgID"), "DKLOPOSLD.so");
  EXPECT_EQ(DefaultOf("CLSID\\{BA380B6D-0CC9-4B40-A468-925279870DCA}\\TypeLib"),
            "{2AEF0A17-C8D2-4774-A5E9-BF9AF1D4178A}");
}

TEST_F(Dkloposld, PortNumberAndBaudrateOpenTheComPortAt8N1) {
  struct Case {
    uint32_t baud, expected;
  };
  for (const Case& c : {Case{19200, 19200}, Case{38400, 38400}, Case{4800, 9600}}) {
    SCOPED_TRACE(c.baud);
    WriteKey(3, c.baud);
    display_.recorder().clear();
    opos::co::LineDisplay ld;
    ASSERT_EQ(ld.Open(kDevice), opos::kSuccess);
    ASSERT_EQ(ld.ClaimDevice(0), opos::kSuccess);
    EXPECT_TRUE(display_.recorder().wait_for([&](const std::vector<sim::Record>& records) {
      for (const auto& r : records)
        if (r.kind == sim::Record::Kind::Settings && r.settings.baud == c.expected && r.settings.byte_size == 8 &&
            r.settings.parity == ps::kNoParity && r.settings.stop_bits == ps::kOneStopBit)
          return true;
      return false;
    }));
    EXPECT_EQ(ld.Close(), opos::kSuccess);
  }
}

TEST_F(Dkloposld, TheClaimResetsTheDisplayAndShowsTheBlankDeviceWindow) {
  ASSERT_EQ(ld_.Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld_.ClaimDevice(0), opos::kSuccess);
  const std::string expected = std::string("\x1B@\x0C\x1B\x11") + "\x1Bl\x01\x01" + kBlank + "\x1Bl\x01\x02" + kBlank;
  ASSERT_TRUE(display_.recorder().wait_host_bytes(expected.size()));
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(display().screen().resets, 1);
}

TEST_F(Dkloposld, APortNumberOutsideOneToEightOpensNoPort) {
  for (uint32_t port : {0u, 9u}) {
    WriteKey(port, 9600);
    opos::co::LineDisplay ld;
    EXPECT_EQ(ld.Open(kDevice), opos::kDisabled);
  }
  EXPECT_TRUE(display_.recorder().records().empty());  // COM3 was never opened
}

TEST_F(Dkloposld, AnOpenServiceThatCannotHaveThePortLeavesItForTheNext) {
  ps::OpenResult holder = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(holder);
  {
    opos::co::LineDisplay ld;
    EXPECT_EQ(ld.Open(kDevice), opos::kDisabled);
  }
  holder.port.reset();
  EXPECT_EQ(ld_.Open(kDevice), opos::kSuccess);
}

TEST_F(Dkloposld, PropertiesAndTheirCodes) {
  Start();
  struct Case {
    int32_t index, value, rc, rcex;
  };
  const Case cases[] = {
      {opos::pidx::ServiceObjectVersion, 1007001, 0, 0},
      {opos::pidx::disp::CurrentWindow, 106, 106, -1},
      {opos::pidx::disp::DeviceRows, 2, 0, 0},
      {opos::pidx::disp::DeviceWindows, 2, 0, 0},
      {opos::pidx::disp::DeviceColumns, 20, 0, 0},
      {opos::pidx::disp::Columns, 20, 0, 0},
      {opos::pidx::disp::Rows, 2, 0, 0},
      {opos::pidx::disp::CharacterSet, 998, 0, 0},
      {opos::pidx::disp::CursorType, 8, 0, 0},
      {opos::pidx::disp::CapBrightness, 1, 0, 0},
      {opos::pidx::disp::CapHMarquee, 1, 0, 0},
      {opos::pidx::disp::CapCharacterSet, 998, 0, 0},
      {opos::pidx::disp::CapCursorType, 8, 0, 0},
      {opos::pidx::disp::CapBlink, 0, 0, 0},
      {opos::pidx::disp::InterCharacterWait, 106, 106, -1},
      {opos::pidx::disp::BlinkRate, 106, 106, -1},
      {opos::pidx::DataEventEnabled, 106, 106, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ld_.SetCursorUpdate(true);  // codes 0
    EXPECT_EQ(ld_.GetPropertyNumber(c.index), c.value);
    EXPECT_EQ(ld_.ResultCode(), c.rc);
    EXPECT_EQ(ld_.ResultCodeExtended(), c.rcex);
  }
  EXPECT_EQ(ld_.CharacterSetList(), u"858,998");
  EXPECT_EQ(ld_.ScreenModeList(), u"2x20");
  EXPECT_EQ(ld_.DeviceDescription(), u"DKL OPOS Line Display");
  EXPECT_EQ(ld_.ClearDescriptors(), opos::kIllegal);
  EXPECT_EQ(ld_.ResultCodeExtended(), -1);
  EXPECT_EQ(ld_.DisplayBitmap(u"x.bmp", 0, 0, 0), opos::kIllegal);
  EXPECT_EQ(ld_.ReadCharacterAtCursor(0), opos::kIllegal);
  EXPECT_EQ(ld_.CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(ld_.CheckHealthText(), u"Line Display CHealth INTERNAL: Successful");
  EXPECT_EQ(ld_.CheckHealth(opos::kHealthExternal), opos::kIllegal);
  ld_.SetDeviceEnabled(false);
  EXPECT_EQ(ld_.DisplayText(u"x", 0), opos::kDisabled);
  EXPECT_EQ(ld_.ResultCodeExtended(), -1);
}

TEST_F(Dkloposld, BrightnessSteps) {
  ASSERT_EQ(ld_.Open(kDevice), opos::kSuccess);
  ld_.SetDeviceBrightness(50);
  EXPECT_EQ(ld_.ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(ld_.ResultCodeExtended(), 0);
  ASSERT_EQ(ld_.ClaimDevice(0), opos::kSuccess);
  ld_.SetDeviceEnabled(true);
  struct Case {
    int32_t set, stored, rc;
  };
  for (const Case& c : {Case{50, 50, 0}, Case{40, 50, 0}, Case{0, 25, 0}, Case{37, 25, 0}, Case{64, 75, 0},
                        Case{88, 100, 0}, Case{101, 100, 106}, Case{-1, 100, 106}}) {
    SCOPED_TRACE(c.set);
    ld_.SetDeviceBrightness(c.set);
    EXPECT_EQ(ld_.ResultCode(), c.rc);
    EXPECT_EQ(ld_.DeviceBrightness(), c.stored);
  }
}

TEST_F(Dkloposld, MarqueeTypeOnTheDeviceWindowIsRefusedWith111) {
  Start();
  ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
  EXPECT_EQ(ld_.ResultCode(), opos::kFailure);
  EXPECT_EQ(ld_.MarqueeType(), 0);
}

TEST_F(Dkloposld, DirectIoWritesItsTextAsItIsAndNumbersItsEvents) {
  std::vector<int32_t> numbers;
  ld_.events().direct_io = [&](int32_t n, int32_t*, BStr*) { numbers.push_back(n); };
  ASSERT_EQ(ld_.Open(kDevice), opos::kSuccess);  // neither claimed nor enabled
  display_.recorder().clear();
  for (int i = 0; i < 2; ++i) {
    int32_t data = 0;
    BStr text = u"\x1B@X";
    EXPECT_EQ(ld_.DirectIO(0, &data, &text), opos::kSuccess);
  }
  ASSERT_TRUE(display_.recorder().wait_host_bytes(6));
  EXPECT_EQ(Sent(), "\x1B@X\x1B@X");
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
}

TEST_F(Dkloposld, CursorTypeSendsItsCommand) {
  Start();
  display_.recorder().clear();
  ld_.SetCursorType(0);
  EXPECT_EQ(ld_.ResultCode(), opos::kSuccess);
  ld_.SetCursorType(4);
  ld_.SetCursorType(2);
  EXPECT_EQ(ld_.ResultCode(), opos::kIllegal);
  EXPECT_EQ(ld_.CursorType(), 4);
  ASSERT_TRUE(display_.recorder().wait_host_bytes(6));
  EXPECT_EQ(Sent(), std::string("\x1B_\x00\x1B_\x01", 6));
}

// ---- Windows and text ------------------------------------------------------------------------

struct ScreenCase {
  const char* name;
  std::function<void(opos::co::LineDisplay&)> calls;
  std::string row1, row2;
};

class DkloposldScreens : public Dkloposld, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(DkloposldScreens, CallsLeaveTheScreen) {
  Start();
  GetParam().calls(ld_);
  EXPECT_TRUE(WaitRows(GetParam().row1, GetParam().row2)) << "|" << Row(0) << "|" << Row(1) << "|";
}

using LD = opos::co::LineDisplay;
const ScreenCase kScreens[] = {
    {"TwentyFiveCharactersWrap",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ABCDEFGHIJKLMNOPQRSTUVWXY", 0), opos::kSuccess);
       EXPECT_EQ(ld.CursorColumn(), 5);
       EXPECT_EQ(ld.CursorRow(), 1);
     },
     "ABCDEFGHIJKLMNOPQRST", Pad("UVWXY")},
    {"TwelveCharactersInATenWideRowShiftLeft",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 10, 1, 10), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(u"ABCDEFGHIJKL", 0), opos::kSuccess);
     },
     Pad("CDEFGHIJKL"), kBlank},
    {"AThirdRowLosesTheFirst",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(W(std::string(20, 'A') + std::string(20, 'B') + "CCC"), 0), opos::kSuccess);
     },
     std::string(20, 'B'), Pad("CCC")},
    {"DisplayTextAtPlacesTheCursorFirst",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayTextAt(1, 15, u"12345", 0), opos::kSuccess);
       EXPECT_EQ(ld.DisplayTextAt(2, 0, u"x", 0), opos::kIllegal);
       EXPECT_EQ(ld.DisplayText(u"x", opos::disp::kTextBlink), opos::kIllegal);
     },
     kBlank, std::string(15, ' ') + "12345"},
    {"ATextLongerThan1023CharactersWrapsAndScrolls",
     [](LD& ld) {
       std::string text;
       for (int i = 0; i < 60; ++i) text += std::string(20, static_cast<char>('a' + i % 26));
       EXPECT_EQ(ld.DisplayText(W(text), 0), opos::kSuccess);
     },
     std::string(20, 'g'), std::string(20, 'h')},
    {"ScrollUpInAWindowAsHighAsItsViewportStopsAtItsLimit",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ROW1                ROW2", 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollUp, 5), opos::kSuccess);  // two rows move, then nothing
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollDown, 2), opos::kSuccess);
     },
     Pad("ROW1"), Pad("ROW2")},
    {"ScrollDownInAWindowAsHighAsItsViewport",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ROW1                ROW2", 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollDown, 1), opos::kSuccess);
     },
     kBlank, Pad("ROW1")},
    {"ScrollLeftInAWindowAsWideAsItsViewport",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ABC", 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollLeft, 2), opos::kSuccess);
     },
     Pad("C"), kBlank},
    {"ScrollLeftStopsAtTheLimit",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ABC", 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollLeft, 25), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollRight, 20), opos::kSuccess);  // back where it started
     },
     Pad("ABC"), kBlank},
    {"ScrollUpInAWindowHigherThanItsViewportComesRound",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 3, 20), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(W(Pad("ONE") + Pad("TWO") + "THREE"), 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollUp, 2), opos::kSuccess);  // TWO, THREE
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollUp, 1), opos::kSuccess);  // the limit: the text comes in below
     },
     kBlank, kBlank},
    {"ScrollUpInAWindowHigherThanItsViewport",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 3, 20), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(W(Pad("ONE") + Pad("TWO") + "THREE"), 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollUp, 2), opos::kSuccess);
     },
     Pad("THREE"), kBlank},
    {"ScrollUpInAWindowHigherThanItsViewportRoundAgain",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 3, 20), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(W(Pad("ONE") + Pad("TWO") + "THREE"), 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollUp, 4), opos::kSuccess);
     },
     Pad("ONE"), kBlank},
    {"ScrollDownInAWindowHigherThanItsViewportReturnsToItsOrigin",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 3, 20), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(W(Pad("ONE") + Pad("TWO") + "THREE"), 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(opos::disp::kScrollDown, 3), opos::kSuccess);
     },
     Pad("ONE"), kBlank},
    {"ScrollTextRefusesAnUnknownDirection",
     [](LD& ld) {
       EXPECT_EQ(ld.DisplayText(u"ABC", 0), opos::kSuccess);
       EXPECT_EQ(ld.ScrollText(5, 1), opos::kIllegal);
     },
     Pad("ABC"), kBlank},
    {"AThirdCreateWindowIsRefused",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
       EXPECT_EQ(ld.CurrentWindow(), 1);
       EXPECT_EQ(ld.CreateWindow(1, 0, 1, 20, 1, 20), opos::kSuccess);
       EXPECT_EQ(ld.CurrentWindow(), 2);
       EXPECT_EQ(ld.CreateWindow(1, 0, 1, 20, 1, 20), opos::kIllegal);
       EXPECT_EQ(ld.CreateWindow(0, 0, 1, 20, 16, 20), opos::kIllegal);  // checked as well when one is free
       EXPECT_EQ(ld.DisplayText(u"second", 0), opos::kSuccess);
       EXPECT_EQ(ld.DestroyWindow(), opos::kSuccess);
       EXPECT_EQ(ld.CurrentWindow(), 106);  // the device window
       EXPECT_EQ(ld.CreateWindow(0, 5, 1, 5, 1, 10), opos::kSuccess);
       EXPECT_EQ(ld.CurrentWindow(), 2);
       EXPECT_EQ(ld.CreateWindow(0, 6, 1, 5, 1, 10), opos::kIllegal);  // both exist again
     },
     kBlank, Pad("second")},
    {"AViewportBeyondTheDisplaysLastColumnShowsNothing",
     [](LD& ld) {
       EXPECT_EQ(ld.CreateWindow(0, 30, 1, 10, 1, 40), opos::kSuccess);
       EXPECT_EQ(ld.DisplayText(u"far away", 0), opos::kSuccess);
       EXPECT_EQ(ld.RefreshWindow(1), opos::kSuccess);
       EXPECT_EQ(ld.RefreshWindow(3), opos::kIllegal);
     },
     kBlank, kBlank},
};

INSTANTIATE_TEST_SUITE_P(Screens, DkloposldScreens, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& c) { return std::string(c.param.name); });

TEST_F(Dkloposld, AViewportAtColumn30SendsNothing) {
  Start();
  ASSERT_EQ(ld_.CreateWindow(0, 30, 1, 10, 1, 40), opos::kSuccess);
  display_.recorder().clear();
  ASSERT_EQ(ld_.DisplayText(u"far away", 0), opos::kSuccess);
  ld_.SetCursorType(0);  // a write that does reach the display, after
  ASSERT_TRUE(display_.recorder().wait_host_bytes(3));
  EXPECT_EQ(Sent(), std::string("\x1B_\x00", 3));
}

// ---- Marquees ------------------------------------------------------------------------------

const std::string kForty = "0123456789ABCDEFGHIJabcdefghijKLMNOPQRST";

class DkloposldMarquee : public Dkloposld {
 protected:
  void SetUp() override {
    Dkloposld::SetUp();
    Start();
    ASSERT_EQ(ld_.CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
    ASSERT_EQ(ld_.DisplayText(W(kForty), 0), opos::kSuccess);
    ld_.SetMarqueeUnitWait(40);
    ld_.SetMarqueeRepeatWait(200);
  }
  // Waits until the first row has shown `n` more frames.
  bool Moves(std::size_t n = 3) {
    const std::size_t before = display().row_history().size();
    return display().wait_history([&](const auto& history) { return history.size() >= before + n; }, 10s);
  }
};

// The frames of a left marquee over the 40-character text in a 20-wide viewport.
std::vector<std::string> LeftFrames(bool place) {
  std::vector<std::string> frames{kBlank};
  if (!place) {
    for (int k = 1; k <= 40; ++k) {
      const int first = std::max(0, k - 20);
      frames.push_back(std::string(static_cast<std::size_t>(std::max(0, 20 - k)), ' ') +
                       kForty.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(k - first)));
    }
  } else {
    for (int k = 1; k <= 20; ++k)
      frames.push_back(std::string(static_cast<std::size_t>(20 - k), ' ') +
                       kForty.substr(static_cast<std::size_t>(20 - k), static_cast<std::size_t>(k)));
    for (int m = 1; m <= 20; ++m) frames.push_back(kForty.substr(static_cast<std::size_t>(m), 20));
  }
  return frames;
}

TEST_F(DkloposldMarquee, LeftMarqueeRunsOneThreadHoldsResumesAndEnds) {
  const std::size_t before = Threads();
  ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
  EXPECT_EQ(ld_.ResultCode(), opos::kSuccess);
  ld_.SetMarqueeType(opos::disp::kMarqueeLeft);  // set twice: still one thread
  EXPECT_EQ(ld_.MarqueeType(), opos::disp::kMarqueeLeft);
  EXPECT_EQ(Threads(), before + 1);
  EXPECT_TRUE(Moves());
  EXPECT_EQ(ld_.DisplayText(u"meanwhile", 0), opos::kIllegal);

  // Held: the screen stands still over several unit waits.
  ld_.SetMarqueeType(opos::disp::kMarqueeNone);
  EXPECT_EQ(ld_.ResultCode(), opos::kSuccess);
  const std::size_t held = display().row_history().size();
  Let(10 * 40);
  EXPECT_EQ(display().row_history().size(), held);
  EXPECT_EQ(Threads(), before + 1);

  ld_.SetMarqueeType(opos::disp::kMarqueeLeft);  // resumes the same thread
  EXPECT_TRUE(Moves());
  EXPECT_EQ(Threads(), before + 1);

  ld_.SetMarqueeType(opos::disp::kMarqueeUp);  // the viewport is as high as the window
  EXPECT_EQ(ld_.ResultCode(), opos::kFailure);
  EXPECT_EQ(ld_.MarqueeType(), opos::disp::kMarqueeLeft);
  EXPECT_TRUE(Moves());

  ld_.SetMarqueeType(opos::disp::kMarqueeInit);  // ends it
  EXPECT_EQ(ld_.ResultCode(), opos::kSuccess);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (Threads() > before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Threads(), before);
  EXPECT_EQ(ld_.DisplayText(u"after", 0), opos::kSuccess);
}

// Held (MarqueeType 0), a marquee's thread sleeps until the type changes: over a long hold on the
// fast clock it wakes no more than its last step takes (a poll every 20 ms, or 10 ms in the left
// walk, would wake it hundreds of times); it resumes in its own direction, and another direction
// ends it.
TEST_F(DkloposldMarquee, AHeldMarqueeSleepsUntilItsTypeChanges) {
  for (int format : {opos::disp::kMarqueePlace, opos::disp::kMarqueeWalk}) {
    SCOPED_TRACE(format == opos::disp::kMarqueeWalk ? "the left walk" : "the left place");
    const std::vector<std::string> before = ThreadIds();
    ld_.SetMarqueeFormat(format);
    ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
    ASSERT_TRUE(Moves());
    std::vector<std::string> started;
    const std::vector<std::string> now = ThreadIds();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "one marquee thread";
    const std::string marquee = started[0];

    ld_.SetMarqueeType(opos::disp::kMarqueeNone);
    const long long held = WakeUps(marquee);
    Let(5000);  // 125 unit waits
    EXPECT_LE(WakeUps(marquee) - held, 5) << "the held marquee woke without a change of its type";

    ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
    EXPECT_TRUE(Moves()) << "it resumes";
    EXPECT_GE(WakeUps(marquee), 0) << "the same thread";

    ld_.SetMarqueeType(opos::disp::kMarqueeNone);
    ld_.SetMarqueeType(opos::disp::kMarqueeRight);  // another direction: the held thread ends
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (WakeUps(marquee) >= 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_LT(WakeUps(marquee), 0) << "the held left marquee ended";
    EXPECT_TRUE(Moves()) << "the right marquee runs";
    ld_.SetMarqueeType(opos::disp::kMarqueeInit);
    ld_.SetMarqueeType(opos::disp::kMarqueeNone);
  }
}

TEST_F(DkloposldMarquee, AfterCloseServiceNothingMoreReachesThePortAndNoThreadIsLeft) {
  const std::size_t before = Threads();
  ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
  EXPECT_TRUE(Moves());
  ASSERT_EQ(ld_.ReleaseDevice(), opos::kSuccess);
  EXPECT_TRUE(Moves());  // a release leaves it running
  ASSERT_EQ(ld_.Close(), opos::kSuccess);
  EXPECT_LE(Threads(), before);
  const std::size_t sent = Sent().size();
  Let(20 * 40);
  EXPECT_EQ(Sent().size(), sent);
}

TEST_F(DkloposldMarquee, WalkAndPlaceStepByStep) {
  for (int format : {opos::disp::kMarqueeWalk, opos::disp::kMarqueePlace}) {
    SCOPED_TRACE(format);
    ld_.SetMarqueeFormat(format);
    display().clear_history();
    ld_.SetMarqueeType(opos::disp::kMarqueeLeft);
    const std::vector<std::string> expected = LeftFrames(format == opos::disp::kMarqueePlace);
    // The pass is compared from its first step on: the blank it starts from may be what the row
    // already showed, which then sends nothing new, and the first frames may still be those of
    // the window before the marquee began.
    const auto from_first_step = [&](std::vector<std::string> frames) {
      auto start = std::find(frames.begin(), frames.end(), expected[1]);
      frames.erase(frames.begin(), start);
      return frames;
    };
    ASSERT_TRUE(display().wait_history(
        [&](const auto& history) { return from_first_step(Frames(history, 0)).size() >= expected.size() - 1; }, 20s));
    ld_.SetMarqueeType(opos::disp::kMarqueeInit);
    std::vector<std::string> frames = from_first_step(Frames(0));
    frames.resize(std::min(frames.size(), expected.size() - 1));
    EXPECT_EQ(frames, std::vector<std::string>(expected.begin() + 1, expected.end()));
    ld_.SetMarqueeType(opos::disp::kMarqueeNone);
  }
}

}  // namespace
