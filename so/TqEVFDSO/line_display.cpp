// The class's shell, its properties and its window model.
#include "so/TqEVFDSO/line_display.h"

#include <algorithm>

#include "framework/gen1/core/so_module.h"
#include "opos/line_display.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"

namespace opos::tqevfdso {

namespace pc = platform::com;
namespace pclock = platform::clock;

namespace {

constexpr const char* kServiceObjectDescription =
    "OPOS LineDisplay Service Object for the Talmaro PnP customer display, Orvanta";

BStr Wide(const std::string& bytes) { return platform::codepage::to_utf16(bytes).text; }

}  // namespace

pc::ModuleLock& ThisModuleLock() {
  static pc::ModuleLock lock;
  return lock;
}

CLineDisplay::CLineDisplay() : AutomationObject(&ThisModuleLock()) {}

CLineDisplay::~CLineDisplay() {
  if (opened_) CloseService();
}

uint32_t CLineDisplay::Now() { return pclock::tick_count(); }

const pc::DispatchMap& CLineDisplay::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CLineDisplay::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CLineDisplay::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CLineDisplay::GetPropertyString>("GetPropertyString"),
      pc::method<&CLineDisplay::SetPropertyString>("SetPropertyString"),
      pc::method<&CLineDisplay::OpenService>("OpenService"),
      pc::method<&CLineDisplay::CloseService>("Close"),
      pc::method<&CLineDisplay::ClaimDevice>("Claim"),
      pc::method<&CLineDisplay::ReleaseDevice>("Release"),
      pc::method<&CLineDisplay::CheckHealth>("CheckHealth"),
      pc::method<&CLineDisplay::DirectIO>("DirectIO"),
      pc::method<&CLineDisplay::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CLineDisplay::ClearDescriptors>("ClearDescriptors"),
      pc::method<&CLineDisplay::ClearText>("ClearText"),
      pc::method<&CLineDisplay::CreateWindow>("CreateWindow"),
      pc::method<&CLineDisplay::DestroyWindow>("DestroyWindow"),
      pc::method<&CLineDisplay::DisplayText>("DisplayText"),
      pc::method<&CLineDisplay::DisplayTextAt>("DisplayTextAt"),
      pc::method<&CLineDisplay::RefreshWindow>("RefreshWindow"),
      pc::method<&CLineDisplay::ScrollText>("ScrollText"),
      pc::method<&CLineDisplay::SetDescriptor>("SetDescriptor"),
      pc::method<&CLineDisplay::GetOpenResult>("GetOpenResult"),
      pc::method<&CLineDisplay::CloseService>("CloseService"),
      pc::method<&CLineDisplay::ClaimDevice>("ClaimDevice"),
      pc::method<&CLineDisplay::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CLineDisplay::ResetStatistics>("ResetStatistics"),
      pc::method<&CLineDisplay::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CLineDisplay::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CLineDisplay::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CLineDisplay::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CLineDisplay::ReadCharacterAtCursor>("ReadCharacterAtCursor"),
      pc::method<&CLineDisplay::DefineGlyph>("DefineGlyph"),
      pc::method<&CLineDisplay::DisplayBitmap>("DisplayBitmap"),
      pc::method<&CLineDisplay::SetBitmap>("SetBitmap"),
  };
  return map;
}

// ---------------------------------------------------------------------------------------------
// Readiness and activity

bool CLineDisplay::CheckClaimedEnabled() {
  if (!claimed_) return SetResultCode(opos::kNotClaimed), false;
  if (!enabled_) return SetResultCode(opos::kDisabled), false;
  return true;
}

bool CLineDisplay::CheckReady() {
  if (!opened_) return SetResultCode(opos::kClosed), false;
  if (!claimed_) return SetResultCode(opos::kNotClaimed), false;
  if (!enabled_) return SetResultCode(opos::kDisabled), false;
  if (settings_.ErrorDisconnected && device_power_ != opos::kPowerOnline)
    return SetResultCode(opos::kNoHardware), false;
  return true;
}

void CLineDisplay::NoteActivity() {
  std::lock_guard lock(saver_lock_);
  const uint32_t now = Now();
  if (saver_active_) {
    saver_active_ = false;
    if (claimed_) SendBrightness(device_brightness_);
    dark_time_ += pclock::ticks_between(saver_start_, now);
  }
  last_activity_ = now;
  if (saver_wake_) saver_wake_->set();  // the saver's due time moved
}

// ---------------------------------------------------------------------------------------------
// Properties

int32_t CLineDisplay::GetPropertyNumber(int32_t index) {
  Trace("MGpN", 1, index);
  WaitOutputIdle();
  NoteActivity();
  std::lock_guard lock(window_lock_);
  const DisplayWindow* w = current_;
  auto window = [&](int32_t DisplayWindow::*field) { return w ? w->*field : 0; };
  int32_t value = 0;
  switch (index) {
    case opos::pidx::Claimed:
      value = claimed_;
      break;
    case opos::pidx::DeviceEnabled:
      value = enabled_;
      break;
    case opos::pidx::FreezeEvents:
      value = queue_.FreezeEvents();
      break;
    case opos::pidx::ResultCode:
      value = result_;
      break;
    case opos::pidx::ResultCodeExtended:
      value = extended_;
      break;
    case opos::pidx::ServiceObjectVersion:
      value = kServiceObjectVersion;
      break;
    case opos::pidx::State:
      value = state_;
      break;
    case opos::pidx::BinaryConversion:
      value = conv_.mode;
      break;
    case opos::pidx::PowerNotify:
      value = power_notify_;
      break;
    case opos::pidx::PowerState:
      value = power_state_;
      break;
    case opos::pidx::CapPowerReporting:
      value = cap_power_reporting_;
      break;
    case opos::pidx::CapStatisticsReporting:
    case opos::pidx::CapUpdateStatistics:
      value = 1;
      break;
    case opos::pidx::disp::CharacterSet:
      value = character_set_;
      break;
    case opos::pidx::disp::Columns:
      value = window(&DisplayWindow::Columns);
      break;
    case opos::pidx::disp::CurrentWindow:
      value = w ? w->number : 0;
      break;
    case opos::pidx::disp::CursorColumn:
      value = window(&DisplayWindow::CursorColumn);
      break;
    case opos::pidx::disp::CursorRow:
      value = window(&DisplayWindow::CursorRow);
      break;
    case opos::pidx::disp::CursorUpdate:
      value = window(&DisplayWindow::CursorUpdate);
      break;
    case opos::pidx::disp::DeviceBrightness:
      value = device_brightness_;
      break;
    case opos::pidx::disp::DeviceColumns:
      value = settings_.DeviceColumns;
      break;
    case opos::pidx::disp::DeviceDescriptors:
      value = settings_.DeviceDescriptors;
      break;
    case opos::pidx::disp::DeviceRows:
      value = settings_.DeviceRows;
      break;
    case opos::pidx::disp::DeviceWindows:
      value = settings_.MaxWindows;
      break;
    case opos::pidx::disp::InterCharacterWait:
      value = window(&DisplayWindow::InterCharacterWait);
      break;
    case opos::pidx::disp::MarqueeRepeatWait:
      value = window(&DisplayWindow::MarqueeRepeatWait);
      break;
    case opos::pidx::disp::MarqueeType:
      value = window(&DisplayWindow::MarqueeType);
      break;
    case opos::pidx::disp::MarqueeUnitWait:
      value = window(&DisplayWindow::MarqueeUnitWait);
      break;
    case opos::pidx::disp::Rows:
      value = window(&DisplayWindow::Rows);
      break;
    case opos::pidx::disp::MarqueeFormat:
      value = window(&DisplayWindow::MarqueeFormat);
      break;
    case opos::pidx::disp::BlinkRate:
      value = settings_.Blink ? 300 : 0;
      break;
    case opos::pidx::disp::CapBlink:
      value = settings_.Blink ? 2 : 0;
      break;
    case opos::pidx::disp::CapBrightness:
      value = 1;
      break;
    case opos::pidx::disp::CapCharacterSet:
      value = settings_.CapCharacterSet;
      break;
    case opos::pidx::disp::CapDescriptors:
      value = cap_descriptors_;
      break;
    case opos::pidx::disp::CapHMarquee:
    case opos::pidx::disp::CapICharWait:
    case opos::pidx::disp::CapVMarquee:
      value = 1;
      break;
    case opos::pidx::disp::CapReverse:
      value = settings_.Reverse ? 2 : 0;
      break;
    default:
      value = 0;  // the later releases' values and anything unknown
  }
  Trace("mGpN", 1, value);
  return value;
}

void CLineDisplay::SetPropertyNumber(int32_t index, int32_t value) {
  Trace("MSpN", 2, index, value);
  SetResultCode(opos::kSuccess);
  extended_ = 0;
  NoteActivity();
  auto ready = [&] { return CheckClaimedEnabled(); };
  auto window_field = [&](int32_t DisplayWindow::*field, bool check) {
    std::lock_guard lock(window_lock_);
    if (!current_ || (check && value < 0)) return SetResultCode(opos::kIllegal);
    current_->*field = value;
    return 0;
  };
  switch (index) {
    case opos::pidx::DeviceEnabled:
      if (!claimed_)
        SetResultCode(opos::kNotClaimed);
      else
        SetResultCode(SetDeviceEnabled(value != 0));
      break;
    case opos::pidx::FreezeEvents:
      SetResultCode(SetFreezeEvents(value != 0));
      break;
    case opos::pidx::BinaryConversion:
      SetResultCode(SetBinaryConversion(value));
      break;
    case opos::pidx::PowerNotify:
      SetResultCode(enabled_ ? opos::kIllegal : SetPowerNotify(value));
      break;
    case opos::pidx::disp::CharacterSet:
      if (ready()) SetResultCode(SetCharacterSetRule(value));
      break;
    case opos::pidx::disp::CurrentWindow:
      if (ready()) SetResultCode(SetCurrentWindowRule(value));
      break;
    case opos::pidx::disp::CursorColumn:
    case opos::pidx::disp::CursorRow: {
      if (!ready()) break;
      WaitOutputIdle();
      std::lock_guard lock(window_lock_);
      if (!current_ || current_->destroyed) {
        SetResultCode(opos::kIllegal);
        break;
      }
      const bool row = index == opos::pidx::disp::CursorRow;
      const int32_t limit = row ? current_->window_rows - 1 : current_->window_columns;
      if (value < 0 || value > limit) {
        SetResultCode(opos::kIllegal);
        break;
      }
      (row ? current_->CursorRow : current_->CursorColumn) = value;
      break;
    }
    case opos::pidx::disp::CursorUpdate: {
      if (!ready()) break;
      std::lock_guard lock(window_lock_);
      if (!current_ || current_->destroyed)
        SetResultCode(opos::kIllegal);
      else
        current_->CursorUpdate = value;
      break;
    }
    case opos::pidx::disp::DeviceBrightness:
      if (ready()) SetResultCode(SetDeviceBrightnessRule(value));
      break;
    case opos::pidx::disp::InterCharacterWait:
      if (ready()) window_field(&DisplayWindow::InterCharacterWait, true);
      break;
    case opos::pidx::disp::MarqueeRepeatWait:
      if (ready()) window_field(&DisplayWindow::MarqueeRepeatWait, true);
      break;
    case opos::pidx::disp::MarqueeUnitWait:
      if (ready()) window_field(&DisplayWindow::MarqueeUnitWait, true);
      break;
    case opos::pidx::disp::MarqueeType:
      if (ready()) SetResultCode(SetMarqueeTypeRule(value));
      break;
    case opos::pidx::disp::MarqueeFormat: {
      if (!ready()) break;
      std::lock_guard lock(window_lock_);
      if (!current_ || current_->number == 0 || (value != 0 && value != 1))
        SetResultCode(opos::kIllegal);
      else
        current_->MarqueeFormat = value;
      break;
    }
    case opos::pidx::disp::BlinkRate:
      SetResultCode(value == (settings_.Blink ? 300 : 0) ? opos::kSuccess : opos::kIllegal);
      break;
    case opos::pidx::disp::CursorType:
    case opos::pidx::disp::MapCharacterSet:
    case opos::pidx::disp::ScreenMode:
      SetResultCode(value == 0 ? opos::kSuccess : opos::kIllegal);
      break;
    default:
      SetResultCode(opos::kIllegal);
  }
  Trace("mSpN", 2, result_, extended_);
}

BStr CLineDisplay::GetPropertyString(int32_t index) {
  Trace("MGpS", 1, index);
  NoteActivity();
  std::string text;
  switch (index) {
    case opos::pidx::CheckHealthText:
      text = check_health_text_;
      break;
    case opos::pidx::DeviceDescription:
      text = "Orvanta Talmaro LineDisplay";
      break;
    case opos::pidx::DeviceName:
      text = "Talmaro LineDisplay";
      break;
    case opos::pidx::ServiceObjectDescription:
      text = kServiceObjectDescription;
      break;
    case opos::pidx::disp::CharacterSetList:
      text = settings_.CharacterSetList;
      break;
    case opos::pidx::disp::CustomGlyphList:
    case opos::pidx::disp::ScreenModeList:
      break;
    default:
      text = "[Error]";
  }
  trace_.TraceStr(trace_handle_, "mGpS", text);
  return Wide(text);
}

void CLineDisplay::SetPropertyString(int32_t, const BStr&) { NoteActivity(); }

// ---------------------------------------------------------------------------------------------
// Rules

int32_t CLineDisplay::SetCharacterSetRule(int32_t value) {
  if (settings_.CharacterSets.empty() || value <= 100) return opos::kIllegal;
  const bool listed = std::find(settings_.CharacterSets.begin(), settings_.CharacterSets.end(),
                                static_cast<uint32_t>(value)) != settings_.CharacterSets.end();
  if (listed && value != character_set_) {
    character_set_ = value;
    SendCharacterSet();
    RefreshSoon();  // the windows are composed again in the new set
  }
  return opos::kSuccess;  // a number not in the list leaves the set as it is
}

int32_t CLineDisplay::SetCurrentWindowRule(int32_t value) {
  WaitOutputIdle();
  return SelectWindow(value, false);
}

int32_t CLineDisplay::SetDeviceBrightnessRule(int32_t value) {
  if (value < 0 || value > 100) return opos::kIllegal;
  if (value == device_brightness_) return opos::kSuccess;
  WaitOutputIdle();
  pclock::sleep_ms(700);
  const int32_t old = device_brightness_.exchange(value);
  SendBrightness(value);
  std::lock_guard lock(saver_lock_);
  const uint32_t now = Now();
  if (value == 0 && old > 0) dim_start_ = now;
  if (value > 0 && old == 0) dark_time_ += pclock::ticks_between(dim_start_, now);
  return opos::kSuccess;
}

int32_t CLineDisplay::SetMarqueeTypeRule(int32_t value) {
  std::unique_lock lock(window_lock_);
  if (!current_ || (current_->number == 0 && opened_)) return opos::kIllegal;
  const int32_t old = current_->MarqueeType;
  if (value == old) return opos::kSuccess;
  if (value > 5 || value < 0) return opos::kIllegal;
  const bool running = value >= 1 && value <= 4;
  const bool was_running = old >= 1 && old <= 4;
  if (running && !was_running && active_marquees_ >= settings_.ActiveMarqueeWindowsLimit) return opos::kIllegal;
  lock.unlock();
  WaitOutputIdle();
  lock.lock();
  if (!current_) return opos::kIllegal;
  if (const int32_t rc = ApplyMarqueeType(*current_, value); rc != 0) return rc;
  if (was_running && !running) active_marquees_ = std::max(active_marquees_ - 1, 0);
  if (!was_running && running) active_marquees_ = std::min(active_marquees_ + 1, settings_.ActiveMarqueeWindowsLimit);
  RefreshSoon();
  return opos::kSuccess;
}

int32_t CLineDisplay::ApplyMarqueeType(DisplayWindow& w, int32_t v) {
  if (w.number == 0 && opened_) return opos::kIllegal;
  if (v < 0 || v > 5) return opos::kIllegal;
  if (v >= 1 && v <= 4) {
    if (w.started == 1 || w.MarqueeType != w.remembered_type) {
      w.origin_row = v == 2 ? w.window_rows - 1 : 0;
      w.origin_column = v == 4 ? w.window_columns - 1 : 0;
      w.started = 0;
      w.remembered_type = w.previous_type = w.MarqueeType;
      w.MarqueeType = v;
    }
  } else {
    if (w.MarqueeType >= 1 && w.MarqueeType <= 4) w.remembered_type = w.MarqueeType;
    w.previous_type = w.MarqueeType;
    w.MarqueeType = v;
  }
  return opos::kSuccess;
}

// ---------------------------------------------------------------------------------------------
// Windows

int32_t CLineDisplay::NewWindow(int32_t* number, int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width,
                                int32_t rows, int32_t columns) {
  auto w = std::make_unique<DisplayWindow>();
  {
    std::lock_guard lock(window_lock_);
    int32_t n = 0;
    if (next_window_number_ == 0) {
      n = next_window_number_++;
    } else {
      n = next_window_number_;
      // Destroyed records still waiting for the collector keep their numbers.
      searching_numbers_ = true;
      for (int32_t k = 0; k < next_window_number_; ++k) {
        if (!FindWindow(k, nullptr, nullptr)) {
          n = k;
          break;
        }
      }
      searching_numbers_ = false;
      if (n == next_window_number_) ++next_window_number_;
    }
    w->number = n;
    w->Shape(vp_row, vp_column, vp_height, vp_width, rows, columns);
    w->Rows = rows;
    w->Columns = columns;
    *number = n;
    current_ = w.get();
    windows_.push_back(std::move(w));
  }
  if (collector_wake_) collector_wake_->set();
  RefreshSoon();  // the new window covers its viewport from the next pass
  return 0;
}

bool CLineDisplay::FindWindow(int32_t number, DisplayWindow** record, std::size_t* position) {
  std::lock_guard lock(window_lock_);
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    DisplayWindow* w = windows_[i].get();
    if (w->number != number) continue;
    if (w->destroyed && !searching_numbers_ && !closing_windows_) continue;
    if (record) *record = w;
    if (position) *position = i;
    return true;
  }
  return false;
}

int32_t CLineDisplay::SelectWindow(int32_t number, bool reapply_marquee) {
  std::lock_guard lock(window_lock_);
  DisplayWindow* w = nullptr;
  if (!FindWindow(number, &w, nullptr)) return opos::kIllegal;
  current_ = w;
  if (reapply_marquee && number != 0) ApplyMarqueeType(*w, w->MarqueeType);
  RefreshSoon();
  return opos::kSuccess;
}

}  // namespace opos::tqevfdso
