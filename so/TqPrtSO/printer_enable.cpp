// DeviceEnabled. The first enabling after OpenService reads the station settings and sets the
// character set, the journal's orientation and the paper properties; every enabling resets the
// transaction and rotation modes and the collected print data, waits out a printer's start-up
// window, and reports the power state when the application asked for it.
#include <algorithm>
#include <cstdint>

#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

int32_t CPOSPrinter::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) return kSuccess;
  return on ? Enable() : Disable();
}

int32_t CPOSPrinter::Enable() {
  config_in_progress_ = true;
  device_enabled_ = true;
  recovery_station_ = ptr::kJournalReceipt;
  insertion_mode_ = false;
  removal_mode_ = false;
  slip_timer_value_ = 0;
  if (error_pending_) {
    // The application has an output error to answer first.
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    config_in_progress_ = false;
    return kBusy;
  }
  if (first_enable_.exchange(false)) {
    const std::string_view key = device_key_;
    ReadStationSettings(key, Station::Journal, settings_, journal_, print_mode_, slp_chars_surplus_);
    ReadStationSettings(key, Station::Receipt, settings_, receipt_, print_mode_, slp_chars_surplus_);
    ReadStationSettings(key, Station::Slip, settings_, slip_, print_mode_, slp_chars_surplus_);
    character_set_ = settings_.DefaultCharacterSet;
    const int32_t cs = character_set_;
    dbcs_mode_ = cs == settings_.AsianDotCodePage && (cs == 932 || cs == 936 || cs == 949) &&
                 settings_.PrinterModel == kModelAsianDot;
    rotation_mode_[kJrn] = settings_.JournalInvert ? ptr::kRotate180 : ptr::kRotateNormal;
    if (settings_.JournalInvert)
      print_mode_.PrintModeByte |= kPrintModeUpsideDown;
    else
      print_mode_.PrintModeByte &= ~kPrintModeUpsideDown;
    cover_open_ = 0;
    jrn_empty_ = jrn_near_end_ = rec_empty_ = rec_near_end_ = slp_near_end_ = 0;
    slp_empty_ = settings_.PrinterKind == kDotImpact ? 1 : 0;
  }
  DropPrintState();
  status_refresh_active_ = false;
  WaitForStartupWindow();
  // Enabled: the delivery thread goes on with what was held for it.
  ResumeEventThread();
  return ClosingSteps(kSuccess);
}

int32_t CPOSPrinter::Disable() {
  config_in_progress_ = true;
  device_enabled_ = false;
  recovery_station_ = ptr::kJournalReceipt;
  insertion_mode_ = false;
  removal_mode_ = false;
  slip_timer_value_ = 0;
  return ClosingSteps(kSuccess);
}

int32_t CPOSPrinter::ClosingSteps(int32_t result) {
  if (!device_enabled_) {
    power_state_ = kPowerUnknown;
  } else if (cap_power_reporting_ != kPowerReportingNone && power_notify_ != kPowerNotifyDisabled) {
    power_state_ = kPowerOnline;
    QueueStatusEvent(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  config_in_progress_ = false;
  recovery_station_ = ptr::kJournalReceipt;
  return result;
}

// A printer switched on with its port takes commands only after its start-up window.
void CPOSPrinter::WaitForStartupWindow() {
  const uint64_t deadline = startup_deadline_;
  for (uint64_t now = tick_.Now(); now < deadline; now = tick_.Now())
    platform::clock::sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, UINT32_MAX)));
  startup_tick_ = 0;
  startup_deadline_ = 0;
}

}  // namespace opos::tqprtso
