// The drawer methods and the statistics as an application meets them: OpenDrawer with its tries
// and counts, CheckHealth's three levels, WaitForDrawerClose with the beeps the sound sink hears,
// the statistics methods' edge cases and the firmware methods.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sound/sound.h"
#include "so/TqCDrwSO/tests/cdrw_test_support.h"
#include "tests/support/child_process.h"

namespace cdrw_test {
namespace {

namespace pc = platform::com;
using Clock = std::chrono::steady_clock;

std::string Text(const BStr& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

// A statistic's value in a statistics document, or "<none>".
std::string ValueIn(const std::string& xml, const std::string& name) {
  const std::size_t at = xml.find("<Name>" + name + "</Name>");
  if (at == std::string::npos) return "<none>";
  const std::size_t from = xml.find("<Value>", at);
  const std::size_t to = xml.find("</Value>", from);
  if (from == std::string::npos || to == std::string::npos) return "<none>";
  return xml.substr(from + 7, to - from - 7);
}

// The event-log counter "DrawerOpenCount" as DirectIO 115 gives it in text; -1 when missing.
long long OpenCounter(opos::co::CashDrawer& d) {
  int32_t target = 1;
  BStr text;
  if (d.DirectIO(115, &target, &text) != opos::kSuccess) return -1;
  const std::string t = std::string(text.begin(), text.end());
  const std::string name = "DrawerOpenCount             ";
  if (t.rfind(name, 0) != 0) return -1;
  return std::atoll(t.substr(name.size(), 10).c_str());
}

std::string Statistic(opos::co::CashDrawer& d, const std::string& name) {
  BStr names(name.begin(), name.end());
  if (d.RetrieveStatistics(&names) != opos::kSuccess) return "<failed>";
  return ValueIn(Text(names), name);
}

class CdrwMethods : public CdrwTest {
 protected:
  void SetUp() override {
    CdrwTest::SetUp();
    platform::sound::set_sink([this](uint32_t f, uint32_t d) {
      {
        std::lock_guard lk(beep_mu_);
        beeps_.push_back({f, d, Clock::now()});
      }
      if (on_beep_) on_beep_();
    });
  }
  void TearDown() override {
    platform::sound::set_sink({});
    unsetenv("OPOS_CODEPAGE");
    CdrwTest::TearDown();
  }
  struct Beep {
    uint32_t frequency, duration;
    Clock::time_point at;
  };
  std::vector<Beep> Beeps() {
    std::lock_guard lk(beep_mu_);
    return beeps_;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Tones() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Beep& b : Beeps()) out.emplace_back(b.frequency, b.duration);
    return out;
  }
  std::size_t EntriesAtLevel(uint32_t id, const std::string& text) { return Logged(id, text); }

  std::mutex beep_mu_;
  std::vector<Beep> beeps_;
  std::function<void()> on_beep_;
};

// args: device. Opens and enables it as a listener and opens its drawer; exits with the result.
OPOS_CHILD_ROLE(open_the_drawer) {
  opos::co::CashDrawer d;
  if (d.Open(args.at(0)) != opos::kSuccess) return 250;
  d.SetDeviceEnabled(true);
  const int32_t rc = d.OpenDrawer();
  d.Close();
  return rc;
}

struct OpenRow {
  const char* name;
  Values values;                              // over the fixture's device key
  std::function<void(CdrwMethods&)> arrange;  // before OpenDrawer
  std::function<void(CdrwMethods&)> during;   // on a thread of its own, while OpenDrawer runs
  int32_t result;
  std::chrono::milliseconds at_least, below;  // how long OpenDrawer took
  const char* good;                           // DrawerGoodOpenCount after
  const char* failed;                         // DrawerFailedOpenCount after
  uint32_t entry;                             // an event-log entry with...
  const char* text;                           // ...this %3 (UTF-8), or none
  std::size_t entries = 1;                    // ...this many times
  const char* codepage = nullptr;
  bool open_first = false;  // the drawer reads open before the call
};

TEST_F(CdrwMethods, OpenDrawerTriesCountsAndReports) {
  const auto open_command = sim::cdrw_open_command(0);
  const auto power_fails_once_asked = [open_command](CdrwMethods& t) {
    if (t.unit().wait_command(open_command)) NamedEvent(kPowerFailEventName)->set();
  };
  const OpenRow rows[] = {
      {"the drawer opens after 50 ms",
       {},
       [](CdrwMethods& t) { t.unit().set_open_delay(50); },
       nullptr,
       opos::kSuccess,
       45ms,
       3000ms,
       "1",
       "0",
       0,
       nullptr},
      {"the drawer reads open already: no wait",
       {{"OpenDrawer_Timeout", "2000"}},
       [](CdrwMethods& t) {
         t.unit().open_drawer(0);
         t.unit().set_drawer_stuck(0, true);
       },
       nullptr,
       opos::kSuccess,
       0ms,
       1500ms,
       "1",
       "0",
       0,
       nullptr,
       1,
       nullptr,
       true},
      {"the drawer never opens",
       {{"OpenDrawer_Timeout", "300"}},
       [](CdrwMethods& t) { t.unit().set_drawer_stuck(0, true); },
       nullptr,
       opos::kFailure,
       290ms,
       3000ms,
       "0",
       "1",
       kMsgFailed,
       "Opening Drawer"},
      {"the power fails during the wait",
       {{"OpenDrawer_Timeout", "5000"}},
       [](CdrwMethods& t) { t.unit().set_drawer_stuck(0, true); },
       power_fails_once_asked,
       opos::kFailure,
       0ms,
       4000ms,
       "0",
       "1",
       kMsgFailed,
       "Opening Drawer"},
      {"the power fails during the wait, Japanese",
       {{"OpenDrawer_Timeout", "5000"}},
       [](CdrwMethods& t) { t.unit().set_drawer_stuck(0, true); },
       power_fails_once_asked,
       opos::kFailure,
       0ms,
       4000ms,
       "0",
       "1",
       kMsgFailed,
       "停電によりドロワオープン",
       1,
       "932"},
      {"every write fails: two tries",
       {},
       [](CdrwMethods& t) {
         t.unit().set_drawer_stuck(0, true);
         ASSERT_EQ(t.Unplug(), 0u);
       },
       nullptr,
       opos::kFailure,
       0ms,
       3000ms,
       "0",
       "1",
       kMsgFailed,
       "to sned command for drawer open",
       2},
  };
  for (const OpenRow& row : rows) {
    SCOPED_TRACE(row.name);
    NamedEvent(kPowerFailEventName)->reset();
    vport_ = UniqueVport();
    unit_ = std::make_unique<sim::CdrwSimulator>(vport_);
    MapPort("COM10", vport_);
    WriteDeviceKey(kDrawer1, row.values);
    if (row.codepage) setenv("OPOS_CODEPAGE", row.codepage, 1);
    (void)std::remove(log_path_.c_str());
    {
      Drawer d(kDrawer1);
      ASSERT_EQ(StartOwner(d), opos::kSuccess);
      ASSERT_EQ(d->ResetStatistics(u""), opos::kExtended);
      const std::string errors_before = Statistic(*d, "CommunicationErrorCount");
      row.arrange(*this);
      if (row.open_first) {
        ASSERT_TRUE(WaitFor([&] { return d->DrawerOpened(); }));
      }
      std::thread during;
      if (row.during) during = std::thread([&] { row.during(*this); });
      const auto start = Clock::now();
      EXPECT_EQ(d->OpenDrawer(), row.result);
      const auto took = Clock::now() - start;
      if (during.joinable()) during.join();
      EXPECT_GE(took, row.at_least);
      EXPECT_LT(took, row.below);
      EXPECT_EQ(Statistic(*d, "DrawerGoodOpenCount"), row.good);
      EXPECT_EQ(Statistic(*d, "DrawerFailedOpenCount"), row.failed);
      if (row.entry != 0) {
        EXPECT_EQ(Logged(row.entry, row.text), row.entries);
      }
      if (row.entries == 2) {
        EXPECT_EQ(Statistic(*d, "CommunicationErrorCount"), std::to_string(std::stoll(errors_before) + 2))
            << "each failed command counts once";
      }
      d->Close();
    }
    unsetenv("OPOS_CODEPAGE");
    unit().stop();
  }
  NamedEvent(kPowerFailEventName)->reset();
}

TEST_F(CdrwMethods, WithoutAPortOwnerOpenDrawerGives112AfterSendReadyTimeoutAndTriesOnce) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(StartOwner(owner), opos::kSuccess);
  WriteDeviceKey("Heir1", {{"Port", "COM12"}, {"SendReady_Timeout", "400"}});
  MapPort("COM12", UniqueVport());
  Drawer heir("Heir1");
  ASSERT_EQ(heir.Start(), opos::kSuccess);
  ASSERT_EQ(heir->ResetStatistics(u""), opos::kExtended);
  EXPECT_EQ(owner->Close(), opos::kSuccess);  // the heir cannot take the port over
  ASSERT_TRUE(WaitFor([&] { return Logged(kMsgFailed, "to open COM port") >= 1; }));
  unit().clear_commands();
  const auto start = Clock::now();
  EXPECT_EQ(heir->OpenDrawer(), opos::kTimeout);
  EXPECT_GE(Clock::now() - start, 390ms);
  EXPECT_LT(Clock::now() - start, 790ms) << "one try";
  EXPECT_EQ(Logged(kMsgTimeout, "to sned command for drawer open"), 1u);
  EXPECT_EQ(Statistic(*heir, "DrawerFailedOpenCount"), "1");
  EXPECT_TRUE(unit().command_bytes().empty());
}

TEST_F(CdrwMethods, AListenerOfAnotherProcessOpensItsDrawerThroughTheOwner) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(StartOwner(owner), opos::kSuccess);
  ASSERT_EQ(owner->ResetStatistics(u""), opos::kExtended);
  auto child = opos::test::Child::spawn("open_the_drawer", {kDrawer2});
  EXPECT_EQ(child.wait(), opos::kSuccess);
  EXPECT_TRUE(unit().drawer_open(1));
  EXPECT_FALSE(unit().drawer_open(0));
  EXPECT_EQ(Statistic(*owner, "DrawerGoodOpenCount"), "0") << "drawer 1 has a block of its own";
  Drawer two(kDrawer2);
  ASSERT_EQ(two.Open(), opos::kSuccess);
  EXPECT_TRUE(two->DrawerOpened());
  EXPECT_EQ(Statistic(*two, "DrawerGoodOpenCount"), "1") << "the other process's open, read here";
}

TEST_F(CdrwMethods, CheckHealthLevelsAndTheirTexts) {
  Drawer d(kDrawer1);
  ASSERT_EQ(StartOwner(d), opos::kSuccess);
  ASSERT_EQ(d->ResetStatistics(u""), opos::kExtended);
  const long long opened_before = OpenCounter(*d);
  EXPECT_EQ(d->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(d->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_TRUE(unit().command_bytes().size() == 2) << "the internal check sends nothing";
  EXPECT_EQ(d->CheckHealth(2), opos::kSuccess);
  EXPECT_EQ(Text(d->CheckHealthText()), "External HCheck: Successful, CD Opened");
  EXPECT_TRUE(unit().drawer_open(0));
  EXPECT_EQ(Statistic(*d, "DrawerGoodOpenCount"), "1");
  EXPECT_EQ(OpenCounter(*d), opened_before + 1) << "the event-log counter DrawerOpenCount";
  EXPECT_EQ(d->CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(d->CheckHealthText()), "Interactive HCheck: Not Supported");
  EXPECT_EQ(d->CheckHealth(9), opos::kIllegal);
  EXPECT_EQ(Text(d->CheckHealthText()), "Interactive HCheck: Not Supported") << "unchanged";

  unit().close_drawer(0);
  ASSERT_TRUE(WaitFor([&] { return !d->DrawerOpened(); }));
  unit().set_drawer_stuck(0, true);
  WriteDeviceKey(kDrawer1, {{"OpenDrawer_Timeout", "300"}});
  EXPECT_EQ(d->Close(), opos::kSuccess);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(d->CheckHealth(2), opos::kFailure);
  EXPECT_EQ(Text(d->CheckHealthText()), "External HCheck: Failed, See ResultCode");
  EXPECT_EQ(Statistic(*d, "DrawerFailedOpenCount"), "1");
}

// args: device, ready event. Claims the device and holds it until killed.
OPOS_CHILD_ROLE(hold_the_claim) {
  opos::co::CashDrawer d;
  if (d.Open(args.at(0)) != opos::kSuccess || d.ClaimDevice(5000) != opos::kSuccess) return 2;
  auto ready = psync::Event::open(args.at(1));
  if (!ready) return 3;
  ready->set();
  for (;;) pump_until([] { return false; }, 1000);
}

TEST_F(CdrwMethods, WhileAnotherObjectHoldsTheClaimTheMethodsGive102) {
  const std::string ready_name = "cdrw methods claim " + std::to_string(getpid());
  auto ready = NamedEvent(ready_name);
  auto child = opos::test::Child::spawn("hold_the_claim", {kDrawer1, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(d->CheckHealth(1), opos::kClaimed);
  EXPECT_EQ(d->OpenDrawer(), opos::kClaimed);
  EXPECT_EQ(d->WaitForDrawerClose(100, 1000, 10, 100), opos::kClaimed);
  EXPECT_EQ(d->ResetStatistics(u""), opos::kClaimed);
  EXPECT_EQ(d->UpdateStatistics(u"SerialNumber=1"), opos::kClaimed);
  BStr all;
  EXPECT_EQ(d->RetrieveStatistics(&all), opos::kSuccess) << "retrieving needs no claim";
  int32_t compared = 0;
  EXPECT_EQ(d->CompareFirmwareVersion(u"f", &compared), opos::kNotClaimed);
  EXPECT_EQ(compared, 5);
  child.kill();
}

TEST_F(CdrwMethods, WaitForDrawerCloseBeepsAfterEachWaitUntilTheDrawerCloses) {
  Drawer d(kDrawer1);
  ASSERT_EQ(StartOwner(d), opos::kSuccess);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->WaitForDrawerClose(200, 1000, 30, 100), opos::kSuccess);
  EXPECT_TRUE(Beeps().empty()) << "a shut drawer: no beep at all";

  unit().open_drawer(0);
  ASSERT_TRUE(WaitFor([&] { return d->DrawerOpened(); }));
  // Someone shuts the drawer after the second beep.
  on_beep_ = [this] {
    if (Beeps().size() == 2) unit().close_drawer(0);
  };
  const auto start = Clock::now();
  EXPECT_EQ(d->WaitForDrawerClose(200, 1000, 30, 100), opos::kSuccess);
  on_beep_ = nullptr;
  const auto beeps = Beeps();
  ASSERT_EQ(Tones(), (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 30}, {1000, 30}, {0, 0}}));
  EXPECT_GE(beeps[0].at - start, 195ms) << "the first beep only after the first wait";
  EXPECT_GE(beeps[1].at - beeps[0].at, 95ms) << "then one after every beep delay";
  EXPECT_FALSE(d->DrawerOpened());
}

TEST_F(CdrwMethods, WaitForDrawerCloseEndsWith111WhenThePowerFails) {
  Drawer d(kDrawer1);
  ASSERT_EQ(StartOwner(d), opos::kSuccess);
  d->SetDeviceEnabled(true);
  unit().open_drawer(0);
  ASSERT_TRUE(WaitFor([&] { return d->DrawerOpened(); }));
  auto power_fail = NamedEvent(kPowerFailEventName);
  on_beep_ = [&] { power_fail->set(); };
  EXPECT_EQ(d->WaitForDrawerClose(50, 800, 10, 5000), opos::kFailure);
  on_beep_ = nullptr;
  power_fail->reset();
  EXPECT_EQ(Tones(), (std::vector<std::pair<uint32_t, uint32_t>>{{800, 10}, {0, 0}}));
  EXPECT_TRUE(d->DrawerOpened());
}

TEST_F(CdrwMethods, MethodsOnAClosedOrDisabledDevice) {
  Drawer d(kDrawer1);
  EXPECT_EQ(d->Call("OpenDrawer", {}), opos::kClosed);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  EXPECT_EQ(d->OpenDrawer(), opos::kDisabled);
  EXPECT_EQ(d->WaitForDrawerClose(100, 1000, 10, 100), opos::kDisabled);
  EXPECT_EQ(d->CheckHealth(2), opos::kDisabled);
  EXPECT_EQ(d->ResetStatistics(u""), opos::kDisabled);
  EXPECT_EQ(d->UpdateStatistics(u"SerialNumber=1"), opos::kDisabled);
  int32_t compared = 0;
  EXPECT_EQ(d->CompareFirmwareVersion(u"f", &compared), opos::kNotClaimed);
  EXPECT_EQ(d->UpdateFirmware(u"f"), opos::kNotClaimed);
  ASSERT_EQ(d->ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(d->CompareFirmwareVersion(u"f", &compared), opos::kDisabled);
  EXPECT_EQ(d->UpdateFirmware(u"f"), opos::kDisabled);
  d->SetDeviceEnabled(true);
  compared = 0;
  EXPECT_EQ(d->CompareFirmwareVersion(u"f", &compared), opos::kIllegal);
  EXPECT_EQ(compared, 5) << "comparison not possible";
  EXPECT_EQ(d->UpdateFirmware(u"f"), opos::kIllegal);
  EXPECT_TRUE(Beeps().empty());
}

TEST_F(CdrwMethods, StatisticsEdgeCases) {
  Drawer d(kDrawer1);
  ASSERT_EQ(StartOwner(d), opos::kSuccess);
  ASSERT_EQ(d->ResetStatistics(u""), opos::kExtended);
  d->SetDeviceEnabled(false);
  BStr all;
  EXPECT_EQ(d->RetrieveStatistics(&all), opos::kSuccess);
  EXPECT_EQ(d->ResultCodeExtended(), 400) << "retrieved while disabled";
  EXPECT_EQ(ValueIn(Text(all), "DrawerGoodOpenCount"), "0");
  EXPECT_NE(Text(all).find("<Interface>Other</Interface>"), std::string::npos);
  EXPECT_EQ(ValueIn(Text(all), "HoursPoweredCount"), "0");
  d->SetDeviceEnabled(true);
  ASSERT_EQ(d->UpdateStatistics(u"DrawerGoodOpenCount=7,SerialNumber=ABC"), opos::kSuccess);
  BStr updated;
  ASSERT_EQ(d->RetrieveStatistics(&updated), opos::kSuccess);
  EXPECT_NE(Text(updated).find("<SerialNumber>ABC</SerialNumber>"), std::string::npos);

  struct Row {
    const char* name;
    bool reset;
    std::u16string list;
    int32_t result, extended;
    const char* good;  // DrawerGoodOpenCount after
  };
  const Row rows[] = {
      {"HoursPoweredCount alone cannot be reset", true, u"HoursPoweredCount", opos::kIllegal, 0, "7"},
      {"with DrawerGoodOpenCount: the first is reset, the second dropped", true,
       u"DrawerGoodOpenCount,HoursPoweredCount", opos::kExtended, opos::kExtendedStatisticsError, "0"},
      {"an update of a counter", false, u"DrawerGoodOpenCount=12", opos::kSuccess, 0, "12"},
      {"HoursPoweredCount cannot be updated", false, u"HoursPoweredCount=3", opos::kIllegal, 0, "12"},
      {"an empty list resets the nine resettable ones", true, u"", opos::kExtended, opos::kExtendedStatisticsError,
       "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BStr list(row.list.begin(), row.list.end());
    EXPECT_EQ(row.reset ? d->ResetStatistics(list) : d->UpdateStatistics(list), row.result);
    EXPECT_EQ(d->ResultCodeExtended(), row.extended);
    EXPECT_EQ(Statistic(*d, "DrawerGoodOpenCount"), row.good);
  }
  BStr after;
  ASSERT_EQ(d->RetrieveStatistics(&after), opos::kSuccess);
  EXPECT_EQ(d->ResultCodeExtended(), 0);
  EXPECT_EQ(Text(after).find("SerialNumber"), std::string::npos) << "reset to empty, which the document leaves out";
  EXPECT_EQ(Text(after).find("<InstallationDate>"), Text(after).find("<InstallationDate>2"));
}

}  // namespace
}  // namespace cdrw_test
