#include "tools/TQPowerMgnt/manager.h"

#include <cmath>
#include <cstdio>

#include "platform/profile/profile.h"
#include "platform/shutdown/shutdown.h"

namespace opos::tqpowermgnt {

namespace {

constexpr const char* kSection = "TQPowerMgnt";
// The longest start delay waited (an hour).
constexpr double kMaxStartDelayMs = 3600.0 * 1000.0;

std::string Hex(int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(v));
  return text;
}

// A warning time as decimal text, for a setting's default.
std::string Decimal(int32_t v) { return std::to_string(v); }

int32_t Rounded(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
  return static_cast<int32_t>(r);
}

}  // namespace

PowerManager::PowerManager(Host& host, co::PowerControl& power, std::string settings, std::string folder)
    : host_(host),
      power_(power),
      settings_(std::move(settings)),
      folder_(std::move(folder)),
      trace_([this] { return Setting("DisplayTrace", "0"); }, [this](bool shown) { host_.ShowMainWindow(shown); }) {}

std::string PowerManager::Setting(const char* key, const std::string& fallback) const {
  platform::profile::FileState state = platform::profile::FileState::kRead;
  std::string value = platform::profile::read_value(settings_, kSection, key, fallback, &state);
  // Something other than a settings file at its path reads as none; said once, not at every read.
  if (const std::string why = platform::profile::refusal_text(state); !why.empty() && !refusal_logged_) {
    refusal_logged_ = true;
    LogAppEvent("Settings Not Read: " + settings_ + " " + why + ": every setting takes its default", kLogWarning);
  }
  return value;
}

void PowerManager::TraceAndLog(const std::string& text, int32_t type) {
  trace_.StatusList(text);
  LogAppEvent(text, type);
}

bool PowerManager::Start() {
  RegisterEventSource(folder_);
  LogAppEvent("Application Start", kLogInformation);
  const std::string delay = Setting("StartDelay", "0");
  LogAppEvent(" StartDelay = " + delay, kLogInformation);
  if (const double seconds = NumericValue(delay); seconds != 0) {
    const double ms = std::nearbyint(seconds * 1000.0);
    if (ms > kMaxStartDelayMs) {
      trace_.StatusList("StartDelay above 3600 seconds: waiting 3600 seconds");
      host_.WaitStartDelay(static_cast<uint32_t>(kMaxStartDelayMs));
    } else if (ms >= 1) {
      host_.WaitStartDelay(static_cast<uint32_t>(ms));
    }
  }
  host_.ShowMainWindow(NumericValue(Setting("DisplayTrace", "0")) == 1);
  trace_.Clear();
  if (NumericValue(Setting("Enabled", "0")) == 0) {
    LogAppEvent(" Application Not Enabled", kLogInformation);
    host_.EndProgram();
    return false;
  }
  const std::string timeout = Setting("TimeOut", "0");
  countdown_state_ = 0;
  countdown_ = 0;
  timeout_seconds_ = Rounded(NumericValue(timeout));
  StopTimer1();

  trace_.StatusList("Opening Power");
  if (const int32_t rc = power_.Open(power_control::kDefaultDevice); rc != 0) {
    const std::string text = "Open Failed Return Code = " + std::to_string(rc);
    TraceAndLog(text, kLogError);
    host_.MessageBox(text);
    host_.EndProgram();
    return false;
  }
  trace_.StatusList("Claiming Power");
  if (const int32_t rc = power_.ClaimDevice(2000); rc != 0) {
    const std::string text = "Claim Failed Return Code = " + std::to_string(rc);
    TraceAndLog(text, kLogError);
    host_.MessageBox(text);
    power_.Close();
    host_.EndProgram();
    return false;
  }
  trace_.StatusList("Enabling Power");
  power_.SetDeviceEnabled(true);
  TraceAndLog("Battery Backup Enabled & Timeout set to " + timeout + " seconds", kLogInformation);
  trace_.StatusList("Registry Settings BL = " + Decimal(power_.WarningBL()) + " FA = " + Decimal(power_.WarningFA()) +
                    " PF = " + Decimal(power_.WarningPF()));
  power_.SetWarningBL(NumericValue(Setting("HW_BatteryLowTimeout", Decimal(power_.WarningBL()))));
  power_.SetWarningFA(NumericValue(Setting("HW_FanAlarmTimeout", Decimal(power_.WarningFA()))));
  power_.SetWarningPF(NumericValue(Setting("HW_PowerFailTimeout", Decimal(power_.WarningPF()))));
  TraceAndLog("RunTime Settings BL=" + Decimal(power_.WarningBL()) + ", FA=" + Decimal(power_.WarningFA()) +
                  ", PF=" + Decimal(power_.WarningPF()),
              kLogInformation);
  trace_.StatusList("Inital Power Status");
  const int32_t status = power_.PowerStatus();
  TraceAndLog("Inital Power Status =  0x" + Hex(status), kLogInformation);
  trace_.StatusList("Setting Event Mask = 0x" + Hex(power_.EventMask()));
  in_handler_shutdown_ = false;
  StartupStatus(status);
  return true;
}

void PowerManager::StartCountdown(const std::string& status_text, int32_t countdown, const std::string& text) {
  status_text_ = status_text;
  countdown_ = countdown;
  timer1_ = true;
  host_.StartTimer1();
  host_.ShowStatusWindow(true);
  TraceAndLog(text, kLogWarning);
}

void PowerManager::StopTimer1() {
  timer1_ = false;
  host_.StopTimer1();
}

void PowerManager::Shutdown() {
  if (in_handler_shutdown_) {
    // Asked for once already in this handler or tick: not sent again.
    TraceAndLog("Windows Power Off already requested", kLogWarning);
    return;
  }
  in_handler_shutdown_ = true;
  // No privilege to take here: the installation's command carries its own.
  power_.Close();
  ++power_offs_;
  const platform::shutdown::Result r = platform::shutdown::power_off();
  if (r.outcome != platform::shutdown::Outcome::kStarted) TraceAndLog("Power Off Failed: " + r.detail, kLogError);
}

void PowerManager::StartupStatus(int32_t status) {
  struct Bit {
    int32_t bit;
    const char* text;
    bool message_box;
  };
  TraceAndLog((status & 0x0800) ? "Battery Type = Full Backup" : "Battery Type = Partial Backup", kLogInformation);
  const auto note = [&](const char* text, bool box) {
    TraceAndLog(text, kLogInformation);
    if (box) host_.MessageBox(text);
  };
  if (status & 0x0001) note("CPU Fan Alarm", true);
  if (status & 0x0002) {
    note("Fan/Temp Alarm", false);
    StartCountdown("Fan Alarm", timeout_seconds_, "Timer Enabled");
  }
  if (status & 0x0004) note("Dump Switch Activated", true);
  if (status & 0x0008) {
    note("Power Fail", false);
    StartCountdown("Operating on Battery", timeout_seconds_, "Timer Enabled");
  }
  if (status & 0x0010) {
    if (status & 0x0008) {
      TraceAndLog("Battery Low - Windows Power Off Requested", kLogWarning);
      StopTimer1();
      Shutdown();
    } else {
      note("Backup Battery Needs Replacing", true);
    }
  }
  if (status & 0x0020) note("CRAM Battery Low", true);
  if (status & 0x0040) note("Charger Low", true);
  if (status & 0x0080) note("EXT Fan Alarm", true);
  if (status & 0x0100) {
    TraceAndLog("Shutdown Warning - Windows Power Off Requested", kLogWarning);
    StopTimer1();
    Shutdown();
  }
  if (status & 0x0200) note("Soft Dump Requested", false);
  if (status & 0x0400) note("PWR Fan Alarm", false);
  if (status & 0x1000) note("Partial Backup Battery Low", false);
  if (status & 0x4000) note("Full Backup Battery Low", false);
}

void PowerManager::OnStatusUpdate(int32_t status) {
  in_handler_shutdown_ = false;
  trace_.StatusList("StatusUpdateEvent Status = 0x" + Hex(status));
  LogAppEvent("Status Update Status = 0x" + Hex(status), kLogWarning);
  if (status & 0x0008) {
    status_text_ = "Operating on Battery";
    if (!timer1_) {
      countdown_state_ = 1;
      StartCountdown("Operating on Battery", timeout_seconds_, "Power Fail Timer Enabled");
    } else if (countdown_state_ == 2) {
      if (!(status & 0x0002) || timeout_seconds_ < countdown_) countdown_ = timeout_seconds_;
    }
  } else if (status & 0x0002) {
    status_text_ = "FAN Alarm";
    if (!timer1_) {
      const int32_t fa = power_.WarningFA() - 60;
      countdown_state_ = 2;
      StartCountdown("FAN Alarm", fa < 1 ? 60 : fa, "FAN Alarm Timer Enabled");
    }
  } else {
    host_.ShowStatusWindow(false);
    countdown_state_ = 0;
    if (timer1_) {
      StopTimer1();
      status_text_.clear();
      TraceAndLog("Timer Disabled", kLogWarning);
    }
  }
  if (status & 0x0100) {
    TraceAndLog("Shutdown Warning - Windows Power Off Requested", kLogWarning);
    StopTimer1();
    Shutdown();
  }
  if (status & 0x0010) {
    if (status & 0x0008) {
      TraceAndLog("Battery Low - Windows Power Off Requested", kLogWarning);
      StopTimer1();
      Shutdown();
    } else {
      TraceAndLog("Battery Needs to be Replaced", kLogWarning);
    }
  }
  power_.SetDeviceEnabled(true);
}

void PowerManager::Tick() {
  in_handler_shutdown_ = false;
  if (countdown_ > 0) {
    if (NumericValue(Setting("ShowStatus", "0")) == 1 && countdown_ % 10 == 0)
      host_.SetStatusLabel(status_text_ + " - Shutdown in " + std::to_string(countdown_) + " Seconds");
    if (--countdown_ == 0) {
      TraceAndLog("Timed Out - Windows Power Off Requested", kLogWarning);
      StopTimer1();
      Shutdown();
    }
    if (power_.PowerStatus() & 0x0010) {
      TraceAndLog("Battery Low - Windows Power Off Requested", kLogWarning);
      StopTimer1();
      Shutdown();
    }
  } else {
    StopTimer1();
    trace_.StatusList("Timer Disabled");
    host_.ShowStatusWindow(false);
  }
}

void PowerManager::Terminate() {
  TraceAndLog("Application Terminated", kLogInformation);
  power_.Close();
}

}  // namespace opos::tqpowermgnt
