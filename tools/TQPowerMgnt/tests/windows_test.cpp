// The power manager on its windows: the two forms, Timer2 holding the start until it fires once,
// Timer1 ticking the countdown into lblStatus until the power-off, the trace box shown in Text1,
// the message boxes titled with the program's name and the main window's close box ending it.
// The window host is the scripted host, whose clock the test moves on.
#include "tools/TQPowerMgnt/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "co/power_control.h"
#include "co/testing/scripted_service_object.h"
#include "opos/power_supply_unit.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"
#include "platform/shutdown/shutdown.h"
#include "tools/ui/host.h"

namespace {

namespace tq = opos::tqpowermgnt;
namespace pidx = opos::pidx;
using namespace std::chrono_literals;

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    settings_ = registry_.folder() + "/TQPowerMgnt.INI";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    opos::co::testing::scripted_devices().reset();
    ASSERT_EQ(platform::com::register_server(POWER_PATH, false), platform::com::kOk);
    so_ = &opos::co::testing::install_scripted("TqPowerSupplyUnit", "DefaultPower");
    so_->set_number(pidx::psu::FanAlarmWarningTime, 30);
    host_.set_on_unexpected([](const std::string& d) { ADD_FAILURE() << "unexpected dialog: " << d; });
  }
  void TearDown() override {
    manager_.reset();
    windows_.reset();
    power_.reset();
    opos::co::testing::scripted_devices().reset();
    unsetenv("OPOS_EVENTLOG");
  }
  bool Start(const std::string& lines, int32_t status = 0) {
    const bool enabled_given = lines.find("Enabled=") != std::string::npos;
    std::ofstream(settings_, std::ios::trunc) << "[TQPowerMgnt]\n" << (enabled_given ? "" : "Enabled=1\n") << lines;
    so_->set_number(pidx::psu::PowerStatus, status);
    power_ = std::make_unique<opos::co::PowerControl>();
    windows_ = std::make_unique<tq::WindowHost>(
        host_, main_, status_,
        [this](opos::ui::Form& f, bool shown) { (&f == &main_ ? main_seen_ : status_seen_) = shown; },
        [this] { ended_ = true; });
    manager_ = std::make_unique<tq::PowerManager>(*windows_, *power_, settings_, "/opt/tq");
    windows_->Attach(*manager_);
    power_->events().status_update = [this](int32_t s) { manager_->OnStatusUpdate(s); };
    return manager_->Start();
  }
  void Status(int32_t status) {
    so_->set_number(pidx::psu::PowerStatus, status);
    so_->fire_status_update(status);
    ASSERT_TRUE(opos::co::testing::pump_until_delivered(*so_));
  }
  bool Logged(const std::string& text) const {
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (!e.strings.empty() && e.strings[0] == "<<<<<<<<<<<<" + text + ">>>>>>>>>>>>") return true;
    return false;
  }
  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  platform::registry::TempRegistry registry_;
  std::string log_path_, settings_;
  opos::co::testing::ScriptedDevice* so_ = nullptr;
  opos::ui::ScriptedHost host_;
  platform::shutdown::RecordingPowerOff power_off_;
  tq::MainWindow main_;
  tq::StatusWindow status_;
  bool main_seen_ = false, status_seen_ = false, ended_ = false;
  std::unique_ptr<opos::co::PowerControl> power_;
  std::unique_ptr<tq::WindowHost> windows_;
  std::unique_ptr<tq::PowerManager> manager_;
};

TEST_F(WindowsTest, TheFormsAreLaidOutInTwips) {
  EXPECT_EQ(main_.caption(), "TQPowerMgnt");
  EXPECT_EQ(main_.width(), 509);
  EXPECT_EQ(main_["Text1"].text(), "Text1");
  EXPECT_TRUE(main_["Text1"].multi_line());
  EXPECT_EQ(main_["Text1"].rect(), opos::ui::Twips(240, 240, 7092, 4212));
  EXPECT_EQ(status_.caption(), "Shutdown Sequence Active");
  EXPECT_EQ(status_["lblStatus"].text(), "");
  EXPECT_EQ(status_["lblStatus"].rect(), opos::ui::Twips(240, 120, 3735, 615));
}

TEST_F(WindowsTest, Timer2HoldsTheStartAndTimer1CountsDownToThePowerOff) {
  ASSERT_TRUE(Start("StartDelay=2.5\nDisplayTrace=1\nTimeOut=20\nShowStatus=1\n"));
  EXPECT_EQ(host_.now(), 2500ms) << "Timer2 fired once before the control was opened";
  EXPECT_EQ(host_.running_timers(), 0u);
  EXPECT_TRUE(main_seen_);
  EXPECT_NE(main_["Text1"].text().find("  - Opening Power\r\n"), std::string::npos);
  EXPECT_EQ(main_["Text1"].text().find("Text1"), std::string::npos) << "the design text is gone";

  Status(0x0008);
  EXPECT_TRUE(status_seen_);
  EXPECT_EQ(host_.running_timers(), 1u);
  host_.Advance(1000ms);
  EXPECT_EQ(status_["lblStatus"].text(), "Operating on Battery - Shutdown in 20 Seconds");
  host_.Advance(18000ms);
  EXPECT_EQ(power_off_.requests(), 0);
  host_.Advance(1000ms);
  EXPECT_EQ(power_off_.requests(), 1);
  EXPECT_EQ(host_.running_timers(), 0u) << "Timer1 stopped at the power-off";
  EXPECT_TRUE(EndsWith(main_["Text1"].text(), "  - Power Off Failed: recorded, not carried out\r\n"));
  EXPECT_TRUE(Logged("Timed Out - Windows Power Off Requested"));
}

TEST_F(WindowsTest, AStatusOfZeroStopsTimer1AndHidesTheStatusWindow) {
  ASSERT_TRUE(Start("TimeOut=60\n"));
  EXPECT_FALSE(main_seen_);
  Status(0x0008);
  ASSERT_EQ(host_.running_timers(), 1u);
  host_.Advance(5000ms);
  Status(0);
  EXPECT_EQ(host_.running_timers(), 0u);
  EXPECT_FALSE(status_seen_);
  EXPECT_TRUE(Logged("Timer Disabled"));
  EXPECT_EQ(main_["Text1"].text(), "") << "DisplayTrace 0 keeps the trace empty";
}

TEST_F(WindowsTest, MessageBoxesCarryTheProgramsNameAndTheCloseBoxEndsIt) {
  host_.ExpectMessage("CPU Fan Alarm", "TQPowerMgnt");
  ASSERT_TRUE(Start("", 0x0001));
  EXPECT_TRUE(host_.pending().empty());
  bool terminated = false;
  main_.SetOnClose([&] {
    manager_->Terminate();
    terminated = true;
  });
  main_.CloseRequested();
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(main_.closed());
  EXPECT_TRUE(Logged("Application Terminated"));
}

TEST_F(WindowsTest, ANotEnabledProgramEndsThroughTheHost) {
  EXPECT_FALSE(Start("Enabled=0\n"));
  EXPECT_TRUE(ended_);
  EXPECT_TRUE(windows_->ended());
  EXPECT_TRUE(Logged(" Application Not Enabled"));
}

}  // namespace
