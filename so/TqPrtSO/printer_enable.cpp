// DeviceEnabled. Enabling waits out the printer's start-up time after a power return or a
// power-on, resynchronises the link (a hard reset when that fails), sets a thermal printer's
// station and print modes, probes the narrow pitch and the printer's counters once, and reports
// the power state when the application asked for it. The first enabling after OpenService also
// reads the station settings and sets the character set, the journal's orientation and the paper
// properties; every enabling resets the transaction and rotation modes and the collected print
// data. Disabling sends the slip station's close when the printer said its cover was open.
#include <algorithm>
#include <cstdint>

#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

uint8_t AsianCodePageByte(int32_t character_set) {
  switch (character_set) {
    case 874:
      return 0x10;
    case 936:
      return 0x40;
    case 949:
      return 0x80;
    default:
      return 0x00;
  }
}

int32_t CPOSPrinter::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) return kSuccess;
  return on ? Enable() : Disable();
}

int32_t CPOSPrinter::Enable() {
  if (CheckPowerFail() != kSuccess) {
    // Within the printer's start-up time after the power returned: wait for its end once.
    WaitForPowerReturn();
    if (const int32_t rc = CheckPowerFail(); rc != kSuccess) {
      device_enabled_ = false;
      power_state_ = kPowerUnknown;
      return rc;
    }
    startup_tick_ = 0;
    startup_deadline_ = 0;
  }
  (void)ReopenPortIfRemoved();  // a printer still away fails the start-up commands
  config_in_progress_ = true;
  device_enabled_ = true;
  SetRecoveryStation(ptr::kJournalReceipt);
  print_state_.insertion_mode = false;
  print_state_.removal_mode = false;
  slip_timer_value_ = 0;
  std::unique_lock config(config_mutex_, std::defer_lock);
  if (error_pending_ || !config.try_lock()) {
    // The application has an output error to answer first, or a setter is at work.
    device_enabled_ = false;
    CancelStatusPolls();
    power_state_ = kPowerUnknown;
    config_in_progress_ = false;
    return kBusy;
  }
  if (first_enable_.exchange(false)) {
    const std::string_view key = device_key_;
    // A station whose Line_Chars its list does not hold keeps what it read; the others go on.
    (void)ReadStationSettings(key, Station::Journal, settings_, journal_, print_mode_, slp_chars_surplus_);
    (void)ReadStationSettings(key, Station::Receipt, settings_, receipt_, print_mode_, slp_chars_surplus_);
    (void)ReadStationSettings(key, Station::Slip, settings_, slip_, print_mode_, slp_chars_surplus_);
    character_set_ = settings_.DefaultCharacterSet;
    const int32_t cs = character_set_;
    print_state_.dbcs_mode = cs == settings_.AsianDotCodePage && (cs == 932 || cs == 936 || cs == 949) &&
                             settings_.PrinterModel == kModelAsianDot;
    print_state_.rotation_mode[kJrn] = settings_.JournalInvert ? ptr::kRotate180 : ptr::kRotateNormal;
    if (settings_.JournalInvert)
      print_mode_.PrintModeByte |= kPrintModeUpsideDown;
    else
      print_mode_.PrintModeByte &= ~kPrintModeUpsideDown;
    sensors_.cover_open = 0;
    sensors_.jrn_empty = sensors_.jrn_near_end = sensors_.rec_empty = sensors_.rec_near_end = sensors_.slp_near_end = 0;
    sensors_.slp_empty = settings_.PrinterKind == kDotImpact ? 1 : 0;
  }
  DropPrintState();
  WakeCommThread();
  status_refresh_active_ = false;
  WaitForStartupWindow();

  initialising_ = true;
  int32_t result = ResyncPrinter();
  initialising_ = false;
  if (result == kFailure && result_code_extended_ != ptr::kExtDiscarded)
    result = ResetPrinter();
  else if (settings_.PrinterKind == kThermal)
    result = InitialiseThermal(result);
  result = ProbeNarrowPitch(result);
  result = ProbeHwCounters(result);

  device_enabled_ = result == kSuccess;
  config.unlock();
  ResumeEventThread();
  if (settings_.Slip.Present) ResumeSlipMonitor();
  return ClosingSteps(result);
}

int32_t CPOSPrinter::Disable() {
  if (CheckPowerFail() != kSuccess) {
    // Nothing can reach the printer: the device is off, and the polls stay where they are.
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    return kSuccess;
  }
  config_in_progress_ = true;
  device_enabled_ = false;
  SetRecoveryStation(ptr::kJournalReceipt);
  print_state_.insertion_mode = false;
  print_state_.removal_mode = false;
  slip_timer_value_ = 0;
  if (settings_.Slip.Present) ResumeSlipMonitor();  // it goes back to sleep
  return ClosingSteps(kSuccess);
}

int32_t CPOSPrinter::ClosingSteps(int32_t result) {
  // A dot-impact printer that reported its cover open releases the slip station.
  if (settings_.PrinterKind == kDotImpact && (last_reply_ & 0x20) && CheckPowerFail() == kSuccess && !error_pending_ &&
      !printer_reset_seen_ && claimed_)
    (void)SendCommand(ptr::kSlip, cmd::kSlipClose, CommandKind::Sync);  // its outcome changes nothing here
  if (!device_enabled_) {
    CancelStatusPolls();
    power_state_ = kPowerUnknown;
  } else if (cap_power_reporting_ != kPowerReportingNone && power_notify_ != kPowerNotifyDisabled) {
    power_state_ = kPowerOnline;
    QueueStatusEvent(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  config_in_progress_ = false;
  SetRecoveryStation(ptr::kJournalReceipt);
  return result;
}

// A printer switched on with its port, reset or given its power back takes commands only after
// its start-up time.
void CPOSPrinter::WaitForStartupWindow() {
  const uint64_t deadline = startup_deadline_;
  if (deadline == 0) return;  // no window open
  for (uint64_t now = tick_.Now(); now <= deadline; now = tick_.Now())
    platform::clock::sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(deadline - now + 1, UINT32_MAX)));
  startup_tick_ = 0;
  startup_deadline_ = 0;
}

int32_t CPOSPrinter::InitialiseThermal(int32_t result) {
  if (result == kSuccess && settings_.Journal.Present)
    result = SendStationMode(ptr::kJournal, journal_.Font, journal_.FontTypeCopy, journal_.LetterQuality != 0,
                             journal_.LineSpacing);
  if (result == kSuccess) {
    const int32_t mode = pitch_probe_done_ ? print_mode_.PrintModeByte : print_mode_.PrintModeByte & 0x01;
    result = SendCommandParam(ptr::kJournal, cmd::kPrintMode, CommandKind::Config, static_cast<uint8_t>(mode));
  }
  if (result == kSuccess && settings_.Receipt.Present)
    result = SendStationMode(ptr::kReceipt, receipt_.Font, receipt_.FontTypeCopy, receipt_.LetterQuality != 0,
                             receipt_.LineSpacing);
  if (result == kSuccess && settings_.PrinterModel == kModelAsianThermal) {
    result = SendCommandParam(0, cmd::kCharacterSet, CommandKind::Config, AsianCodePageByte(character_set_));
    // The printer numbers afresh after a character-set command.
    sequence_counter_ = 0;
  }
  return result;
}

int32_t CPOSPrinter::SendStationMode(int32_t station, int32_t font, int32_t font_type, bool letter_quality,
                                     int32_t spacing) {
  const int32_t gap = settings_.VersionBehavior <= 1001 ? spacing : spacing <= 20 ? spacing - 16 : spacing - 24;
  const uint8_t mode = static_cast<uint8_t>((station == ptr::kJournal ? 0x80 : 0) | (letter_quality ? 0x40 : 0) |
                                            ((font & 0x03) << 4) | (font_type == 1 ? 0x08 : 0) | (gap & 0x07));
  return SendCommandParam(station, cmd::kStationMode, CommandKind::Config, mode);
}

// ------------------------------------------------------------------------------------------
// The narrow pitch

void CPOSPrinter::NarrowStationLists(Station station) {
  StationCapabilities& caps = settings_.Caps(station);
  StationSettings& st = Settings(station);
  auto& values = caps.LineCharsValues;
  values.erase(std::remove_if(values.begin(), values.end(), [](uint32_t v) { return v == 32 || v == 42 || v == 48; }),
               values.end());
  if (values.empty()) values = {30, 40, 45};
  caps.LineCharsList = "30,40,45";
  if (st.LineChars == 31 || st.LineChars == 32)
    st.LineChars = 30;
  else if (st.LineChars == 41 || st.LineChars == 42)
    st.LineChars = 40;
  else if (st.LineChars > 45)
    st.LineChars = 45;
}

int32_t CPOSPrinter::ProbeNarrowPitch(int32_t result) {
  if (result != kSuccess) return result;
  if (pitch_probe_done_ || settings_.PrinterModel != kModelThermal) return kSuccess;
  const auto& rec = settings_.Receipt.LineCharsValues;
  if (std::none_of(rec.begin(), rec.end(), [](uint32_t v) { return v == 32 || v == 42 || v == 48; })) return kSuccess;
  suppress_error_log_ = true;
  const int32_t rc = SendCommandParam(ptr::kReceipt, cmd::kPrintMode, CommandKind::Config,
                                      static_cast<uint8_t>(print_mode_.PrintModeByte | kPrintModeNarrowPitch));
  suppress_error_log_ = false;
  if (rc == kSuccess) {
    if (print_mode_.PrintModeByte & kPrintModeNarrowPitch) {
      pitch_probe_done_ = true;
      return kSuccess;
    }
    // The printer takes the narrow pitch; the mode goes back to what the stations use now.
    const int32_t back = SendCommandParam(ptr::kReceipt, cmd::kPrintMode, CommandKind::Config,
                                          static_cast<uint8_t>(print_mode_.PrintModeByte));
    pitch_probe_done_ = true;
    return back;
  }
  if (rc == kNoHardware || rc == kTimeout || rc == kBusy ||
      (rc == kFailure && result_code_extended_ == ptr::kExtDiscarded))
    return rc;
  // The printer refuses the narrow pitch: 32, 42 and 48 characters a line are gone.
  pitch_probe_done_ = true;
  print_mode_.PrintModeByte &= kPrintModeUpsideDown;
  settings_.AltAnkFont = false;
  if (settings_.Receipt.Present) NarrowStationLists(Station::Receipt);
  if (settings_.Journal.Present) NarrowStationLists(Station::Journal);
  result_code_extended_ = 0;
  return kSuccess;
}

}  // namespace opos::tqprtso
