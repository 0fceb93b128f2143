// The power manager's model against the power control, on co's scripted Service Object under the
// power-supply class (so that any status word can come), with a recording host and the
// recording power-off: the start-up's settings, the status events and the countdown's ticks.
#include "tools/TQPowerMgnt/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "co/power_control.h"
#include "co/testing/scripted_service_object.h"
#include "opos/power_supply_unit.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"
#include "platform/shutdown/shutdown.h"

namespace {

namespace tq = opos::tqpowermgnt;
namespace pidx = opos::pidx;
using opos::co::testing::ScriptedDevice;

struct RecordingHost final : tq::Host {
  void ShowMainWindow(bool shown) override { main_shown = shown; }
  void ShowStatusWindow(bool shown) override { status_shown = shown; }
  void SetStatusLabel(const std::string& text) override { labels.push_back(text); }
  void MessageBox(const std::string& text) override { boxes.push_back(text); }
  void StartTimer1() override {}
  void StopTimer1() override {}
  void WaitStartDelay(uint32_t ms) override { delays.push_back(ms); }
  void EndProgram() override { ended = true; }
  bool main_shown = false, status_shown = false, ended = false;
  std::vector<std::string> labels, boxes;
  std::vector<uint32_t> delays;
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    settings_ = registry_.folder() + "/TQPowerMgnt.INI";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    opos::co::testing::scripted_devices().reset();
    ASSERT_EQ(platform::com::register_server(POWER_PATH, false), platform::com::kOk);
    so_ = &opos::co::testing::install_scripted("TqPowerSupplyUnit", "DefaultPower");
    so_->set_number(pidx::psu::StatusMask, 0x0B1C);
    so_->set_number(pidx::psu::BatteryLowWarningTime, 45);
    so_->set_number(pidx::psu::FanAlarmWarningTime, 30);
    so_->set_number(pidx::psu::PowerFailWarningTime, 300);
  }
  void TearDown() override {
    manager_.reset();
    power_.reset();
    opos::co::testing::scripted_devices().reset();
    unsetenv("OPOS_EVENTLOG");
  }
  void Settings(const std::string& lines) {
    std::ofstream f(settings_, std::ios::trunc);
    f << "[TQPowerMgnt]\n" << lines;
  }
  // Starts the manager with the settings `lines` (Enabled=1 first) and the initial `status`.
  bool Start(const std::string& lines, int32_t status = 0) {
    Settings("Enabled=1\n" + lines);
    so_->set_number(pidx::psu::PowerStatus, status);
    power_ = std::make_unique<opos::co::PowerControl>();
    manager_ = std::make_unique<tq::PowerManager>(host_, *power_, settings_, "/opt/tq");
    power_->events().status_update = [this](int32_t s) { manager_->OnStatusUpdate(s); };
    return manager_->Start();
  }
  void Status(int32_t status) {
    so_->set_number(pidx::psu::PowerStatus, status);
    so_->fire_status_update(status);
    ASSERT_TRUE(opos::co::testing::pump_until_delivered(*so_));
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) manager_->Tick();
  }
  std::vector<std::string> Logged() const {
    std::vector<std::string> texts;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (!e.strings.empty()) texts.push_back(e.strings[0]);
    return texts;
  }
  bool WasLogged(const std::string& text) const {
    const auto all = Logged();
    return std::find(all.begin(), all.end(), "<<<<<<<<<<<<" + text + ">>>>>>>>>>>>") != all.end();
  }
  std::size_t TimesLogged(const std::string& text) const {
    const auto all = Logged();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), "<<<<<<<<<<<<" + text + ">>>>>>>>>>>>"));
  }
  bool Traced(const std::string& text) const {
    for (const std::string& l : manager_->Trace().Lines())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }

  platform::registry::TempRegistry registry_;
  std::string log_path_, settings_;
  ScriptedDevice* so_ = nullptr;
  RecordingHost host_;
  platform::shutdown::RecordingPowerOff power_off_;
  std::unique_ptr<opos::co::PowerControl> power_;
  std::unique_ptr<tq::PowerManager> manager_;
};

TEST_F(ManagerTest, StartUpReadsItsSettings) {
  ASSERT_TRUE(Start("StartDelay=2.5\nDisplayTrace=1.0\nTimeOut=abc\nHW_FanAlarmTimeout=\n", 2048));
  EXPECT_EQ(host_.delays, (std::vector<uint32_t>{2500}));
  EXPECT_TRUE(host_.main_shown);
  EXPECT_EQ(manager_->TimeOutSeconds(), 0);
  EXPECT_TRUE(WasLogged("Battery Backup Enabled & Timeout set to abc seconds"));
  EXPECT_TRUE(WasLogged(" StartDelay = 2.5"));
  EXPECT_EQ(power_->WarningFA(), 0) << "an empty value writes 0";
  EXPECT_EQ(power_->WarningBL(), 45) << "a missing key writes the control's own value back";
  EXPECT_TRUE(Traced("Inital Power Status =  0x800"));
  EXPECT_TRUE(Traced("Registry Settings BL = 45 FA = 30 PF = 300"));
  EXPECT_TRUE(WasLogged("RunTime Settings BL=45, FA=0, PF=300"));
  EXPECT_TRUE(WasLogged("Battery Type = Full Backup"));
  EXPECT_FALSE(manager_->Timer1Running());
}

TEST_F(ManagerTest, DisplayTraceOtherThanOneHidesAndANotEnabledProgramEnds) {
  ASSERT_TRUE(Start("DisplayTrace=2\nStartDelay=0\n"));
  EXPECT_FALSE(host_.main_shown);
  EXPECT_TRUE(host_.delays.empty());
  EXPECT_TRUE(manager_->Trace().Lines().empty());
  manager_->Terminate();
  EXPECT_TRUE(WasLogged("Application Terminated"));

  Settings("Enabled=0\n");
  tq::PowerManager off(host_, *power_, settings_, "/opt/tq");
  EXPECT_FALSE(off.Start());
  EXPECT_TRUE(host_.ended);
  EXPECT_TRUE(WasLogged(" Application Not Enabled"));
}

TEST_F(ManagerTest, APowerFailureCountsDownAndShowsItsStatus) {
  ASSERT_TRUE(Start("TimeOut=45\nShowStatus=1\n"));
  Status(0x0008);
  EXPECT_EQ(manager_->CountdownState(), 1);
  EXPECT_EQ(manager_->Countdown(), 45);
  EXPECT_TRUE(host_.status_shown);
  EXPECT_TRUE(WasLogged("Power Fail Timer Enabled"));
  Ticks(5);
  EXPECT_TRUE(host_.labels.empty()) << "45 is no multiple of 10";
  Ticks(1);
  ASSERT_FALSE(host_.labels.empty());
  EXPECT_EQ(host_.labels.front(), "Operating on Battery - Shutdown in 40 Seconds");
  Ticks(38);
  EXPECT_EQ(power_off_.requests(), 0);
  Ticks(1);
  EXPECT_EQ(power_off_.requests(), 1) << "on the 45th tick";
  EXPECT_EQ(host_.labels,
            (std::vector<std::string>{
                "Operating on Battery - Shutdown in 40 Seconds", "Operating on Battery - Shutdown in 30 Seconds",
                "Operating on Battery - Shutdown in 20 Seconds", "Operating on Battery - Shutdown in 10 Seconds"}));
  EXPECT_TRUE(WasLogged("Timed Out - Windows Power Off Requested"));
  EXPECT_TRUE(WasLogged("Power Off Failed: recorded, not carried out")) << "the platform did not power off";
  EXPECT_FALSE(manager_->Timer1Running());
}

TEST_F(ManagerTest, AFanAlarmCountsDownFromItsWarningTime) {
  struct Row {
    int32_t warning_fa;
    int32_t countdown;
  };
  for (const Row& r : {Row{30, 60}, Row{300, 240}}) {
    so_->set_number(pidx::psu::FanAlarmWarningTime, r.warning_fa);
    ASSERT_TRUE(Start("TimeOut=120\nHW_FanAlarmTimeout=" + std::to_string(r.warning_fa) + "\n"));
    Status(0x0002);
    EXPECT_EQ(manager_->CountdownState(), 2);
    EXPECT_EQ(manager_->Countdown(), r.countdown) << r.warning_fa;
    EXPECT_TRUE(WasLogged("FAN Alarm Timer Enabled"));
    power_->Close();
  }
}

TEST_F(ManagerTest, APowerFailureDuringAFanAlarmShortensTheCountdown) {
  so_->set_number(pidx::psu::FanAlarmWarningTime, 260);
  ASSERT_TRUE(Start("TimeOut=120\nHW_FanAlarmTimeout=260\n"));
  Status(0x0002);
  ASSERT_EQ(manager_->Countdown(), 200);
  Status(0x000A);
  EXPECT_EQ(manager_->Countdown(), 120);
  Status(0x0008);
  EXPECT_EQ(manager_->Countdown(), 120);
  Ticks(20);
  ASSERT_EQ(manager_->Countdown(), 100);
  Status(0x000A);
  EXPECT_EQ(manager_->Countdown(), 100) << "the fan alarm still on: the smaller stays";
  Status(0x0008);
  EXPECT_EQ(manager_->Countdown(), 120);
  EXPECT_EQ(manager_->CountdownState(), 2);
  Status(0);
  EXPECT_FALSE(manager_->Timer1Running());
  EXPECT_FALSE(host_.status_shown);
  EXPECT_TRUE(WasLogged("Timer Disabled"));
  EXPECT_EQ(power_off_.requests(), 0);
}

TEST_F(ManagerTest, ABatteryLowDuringAFanAlarmPowersOffAtTheNextTick) {
  ASSERT_TRUE(Start("TimeOut=120\n"));
  Status(0x0002);
  Status(0x0012);
  EXPECT_TRUE(WasLogged("Battery Needs to be Replaced"));
  EXPECT_TRUE(manager_->Timer1Running());
  EXPECT_EQ(power_off_.requests(), 0);
  Ticks(1);
  EXPECT_EQ(power_off_.requests(), 1) << "the tick tests bit 0x0010 alone";
  EXPECT_TRUE(WasLogged("Battery Low - Windows Power Off Requested"));
}

TEST_F(ManagerTest, AShutdownWarningWithABatteryLowAsksOnce) {
  ASSERT_TRUE(Start("TimeOut=120\n"));
  Status(0x0118);
  EXPECT_TRUE(WasLogged("Shutdown Warning - Windows Power Off Requested"));
  EXPECT_TRUE(WasLogged("Battery Low - Windows Power Off Requested"));
  EXPECT_EQ(power_off_.requests(), 1) << "a second request in one handler is not sent again";
  EXPECT_EQ(TimesLogged("Windows Power Off already requested"), 1u);
  EXPECT_EQ(power_->State(), opos::kStateClosed) << "closed before the power-off";
}

TEST_F(ManagerTest, AStatusOfZeroWhileIdleOnlyHidesTheStatusWindow) {
  ASSERT_TRUE(Start("TimeOut=120\n"));
  host_.status_shown = true;
  const std::size_t before = Logged().size();
  Status(0);
  EXPECT_FALSE(host_.status_shown);
  const std::vector<std::string> all = Logged();
  ASSERT_EQ(all.size(), before + 1) << "nothing beyond the status itself";
  EXPECT_EQ(all.back(), "<<<<<<<<<<<<Status Update Status = 0x0>>>>>>>>>>>>");
  EXPECT_FALSE(manager_->Timer1Running());
  EXPECT_EQ(power_off_.requests(), 0);
}

}  // namespace
