// CPOSPrinter: the property members, enabling and disabling with the Port Object, the setters
// that send printer commands, the receipt line settings of the first enabling and the
// statistics members.
#include <algorithm>
#include <string>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/registry/reg_uty.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;
namespace preg = platform::registry;
namespace psync = platform::sync;

namespace {

// Enabling waits this long for a printer that is missing or not answering, and then this long
// more for one that is offline.
constexpr uint32_t kEnableWaitMs = 7500;
constexpr uint32_t kOfflineWaitMs = 2000;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

}  // namespace

int32_t CPOSPrinter::NumberProperty(int32_t index) {
  switch (index) {
    case pidx::Claimed:
      return claimed_;
    case pidx::DeviceEnabled:
      return device_enabled_;
    case pidx::FreezeEvents:
      return queue_.FreezeEvents();
    case pidx::OutputID:
      return output_id_;
    case pidx::ResultCode:
      return result_code_;
    case pidx::ResultCodeExtended:
      return result_code_extended_;
    case pidx::ServiceObjectVersion:
      return 1009004;
    case pidx::State:
      return state_;
    case pidx::BinaryConversion:
      return conv_.mode;
    case pidx::PowerNotify:
      return power_notify_;
    case pidx::PowerState:
      return power_state_;
    case pidx::CapPowerReporting:
      return cap_power_reporting_;
    case pidx::CapStatisticsReporting:
    case pidx::CapUpdateStatistics:
      return 1;
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    case pidx::ptr::AsyncMode:
      return async_mode_;
    case pidx::ptr::CharacterSet:
      return character_set_;
    case pidx::ptr::CoverOpen:
      return cover_open_;
    case pidx::ptr::ErrorStation:
      return error_station_;
    case pidx::ptr::FlagWhenIdle:
      return flag_when_idle_;
    case pidx::ptr::MapMode:
      return map_mode_;
    case pidx::ptr::RecEmpty:
      return rec_empty_;
    case pidx::ptr::RecLetterQuality:
      return rec_letter_quality_;
    case pidx::ptr::RecLineChars:
      return rec_line_chars_;
    case pidx::ptr::RecLineHeight:
      return DotsToUnits(map_mode_, rec_line_height_);
    case pidx::ptr::RecLineSpacing:
      return DotsToUnits(map_mode_, rec_line_spacing_);
    case pidx::ptr::RecLinesToPaperCut:
      return rec_lines_to_paper_cut_;
    case pidx::ptr::RecLineWidth:
      return DotsToUnits(map_mode_, rec_line_width_);
    case pidx::ptr::RecNearEnd:
      return rec_near_end_;
    case pidx::ptr::RecSidewaysMaxChars:
      return rec_sideways_max_chars_;
    case pidx::ptr::RecSidewaysMaxLines:
      return rec_sideways_max_lines_;
    case pidx::ptr::ErrorLevel:
      return error_level_;
    case pidx::ptr::RotateSpecial:
      return rotate_special_;
    case 8037:  // CartridgeNotify
      return 0;
    default:
      if (index >= 8501 && index <= 8561) return caps_[index - 8501];
      return 0;  // the journal, slip, cartridge and page-mode values are all 0 here
  }
}

int32_t CPOSPrinter::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(method_trace_, "MGpN", 1, index);
  const int32_t value = NumberProperty(index);
  trace_.TraceLong(method_trace_, "mGpN", 1, value);
  return value;
}

BStr CPOSPrinter::GetPropertyString(int32_t index) {
  trace_.TraceLong(method_trace_, "MGpS", 1, index);
  std::string text;
  switch (index) {
    case pidx::CheckHealthText: {
      std::lock_guard lk(health_mu_);
      text = check_health_text_;
      break;
    }
    case pidx::DeviceDescription:
      text = "Orvanta Talmaro 1station POSPrinter";
      break;
    case pidx::DeviceName:
      text = "Talmaro 1station POSPrinter";
      break;
    case pidx::ServiceObjectDescription:
      text = "OPOS POSPrinter Service Object for the Talmaro receipt printer through its Port Object";
      break;
    case pidx::ptr::CharacterSetList:
      text = character_set_list_text_;
      break;
    case pidx::ptr::RecLineCharsList:
      text = rec_line_chars_list_text_;
      break;
    case pidx::ptr::ErrorString: {
      std::lock_guard lk(error_string_mu_);
      text = error_string_;
      break;
    }
    case pidx::ptr::RecBarCodeRotationList:
      text = rec_bar_code_rotation_list_;
      break;
    case pidx::ptr::RecBitmapRotationList:
      text = rec_bitmap_rotation_list_;
      break;
    case pidx::ptr::JrnLineCharsList:
    case pidx::ptr::SlpLineCharsList:
    case pidx::ptr::FontTypefaceList:
    case pidx::ptr::SlpBarCodeRotationList:
    case pidx::ptr::SlpBitmapRotationList:
      break;
    case pidx::ptr::PageModeArea:
      text = page_mode_area_;
      break;
    case pidx::ptr::PageModePrintArea:
      text = page_mode_print_area_;
      break;
    default:
      text = "[Error]";
  }
  trace_.TraceStr(method_trace_, "mGpS", text);
  return gen1::AnsiToBstr(text);
}

void CPOSPrinter::SetPropertyString(int32_t index, const BStr& value) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MSpS", 1, index);
  int32_t rc = kIllegal;
  if (index == pidx::ptr::PageModePrintArea)
    rc = gen1::BstrToAnsi(value) == page_mode_print_area_ ? kSuccess : kIllegal;
  Finish(rc, "mSpS");
}

void CPOSPrinter::SetPropertyNumber(int32_t index, int32_t value) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MSpN", 2, index, value);
  Finish(SetNumberProperty(index, value), "mSpN");
}

int32_t CPOSPrinter::SetNumberProperty(int32_t index, int32_t value) {
  const auto settable = [&](auto then) -> int32_t { return IsSettable() ? then() : result_code_.load(); };
  const auto compare = [](int32_t v, int32_t held) { return v == held ? kSuccess : kIllegal; };
  switch (index) {
    case pidx::DeviceEnabled:
      if (!claimed_) return kNotClaimed;
      return SetDeviceEnabled(value != 0);
    case pidx::FreezeEvents:
      // The queue wakes its thread when the freeze ends.
      queue_.SetFreezeEvents(value != 0);
      return kSuccess;
    case pidx::BinaryConversion:
      if (value < 0 || value > 2) return kIllegal;
      conv_.mode = value;
      return kSuccess;
    case pidx::PowerNotify:
      if (device_enabled_) return kIllegal;
      if (cap_power_reporting_ == 0) return value == 0 ? kSuccess : kIllegal;
      if (value != 0 && value != 1) return kIllegal;
      power_notify_ = value;
      return kSuccess;
    case pidx::ptr::AsyncMode:
      async_mode_ = value != 0;
      return kSuccess;
    case pidx::ptr::CharacterSet:
      return settable([&] { return SetCharacterSet(value); });
    case pidx::ptr::FlagWhenIdle: {
      std::lock_guard lk(state_mu_);
      if (value != 0 && state_ == kStateIdle && device_enabled_) {
        QueueStatusUpdate(kSueIdle);
        flag_when_idle_ = 0;
      } else {
        flag_when_idle_ = value != 0;
      }
      return kSuccess;
    }
    case pidx::ptr::JrnLetterQuality:
    case pidx::ptr::JrnLineHeight:
    case pidx::ptr::JrnLineSpacing:
    case pidx::ptr::RecLineHeight:
    case pidx::ptr::SlpLetterQuality:
    case pidx::ptr::SlpLineHeight:
    case pidx::ptr::SlpLineSpacing:
      return settable([] { return kSuccess; });
    case pidx::ptr::JrnLineChars:
    case pidx::ptr::SlpLineChars:
      return settable([] { return kIllegal; });
    case pidx::ptr::MapMode:
      if (value < 1 || value > 4) return kIllegal;
      map_mode_ = value;
      return kSuccess;
    case pidx::ptr::RecLetterQuality:
      return settable([&] { return SetRecLetterQuality(value); });
    case pidx::ptr::RecLineChars:
      return settable([&] { return SetRecLineChars(value); });
    case pidx::ptr::RecLineSpacing:
      return settable([&] { return SetRecLineSpacing(value); });
    case pidx::ptr::RotateSpecial:
      if (value != 1 && value != 257 && value != 258 && value != 259) return kIllegal;
      rotate_special_ = value;
      return kSuccess;
    case 8037:  // CartridgeNotify
    case 8039:  // JrnCurrentCartridge
    case 8041:  // RecCurrentCartridge
    case 8044:  // SlpCurrentCartridge
      return settable([&] { return compare(value, 0); });
    case 8045:  // MapCharacterSet
    case 8047:  // PageModeHorizontalPosition
    case 8048:  // PageModePrintDirection
    case 8049:  // PageModeStation
    case 8050:  // PageModeVerticalPosition
      return compare(value, 0);
    default:
      return kIllegal;
  }
}

// What the four command-sending setters share once the value differs: the power gate, no error
// under way, the setter output lock, and the command after ESC = 1 as a setter job.
int32_t CPOSPrinter::SendSetterCommand(const std::string& command) {
  if (const int32_t rc = CheckPortPower(); rc == kNoHardware || rc == kOffline) return rc;
  if (error_pending_ || error_delivering_) return kFailure;
  if (!lock_f_.try_lock()) return kFailure;
  const int32_t rc = SendToPort(kReceipt, kModeCommand, Bytes({0x1B, 0x3D, 0x01}) + command, false, false);
  lock_f_.unlock();
  return rc;
}

int32_t CPOSPrinter::SetCharacterSet(int32_t value) {
  if (character_set_list_.empty() || value <= 100 ||
      std::find(character_set_list_.begin(), character_set_list_.end(), static_cast<uint32_t>(value)) ==
          character_set_list_.end())
    return kIllegal;
  if (value == character_set_) return kSuccess;
  const CodePage cp = CodePageOf(value);
  const int32_t rc =
      SendSetterCommand(Bytes({0x1B, 0x74, cp.table, 0x1B, 0x52, cp.international, 0x1C, 0x43, cp.kanji}));
  if (rc == kSuccess) character_set_ = cp.set;
  return rc;
}

int32_t CPOSPrinter::SetRecLetterQuality(int32_t value) {
  const int32_t v = value != 0;
  if (v == rec_letter_quality_) return kSuccess;
  const int32_t rc = SendSetterCommand(Bytes({0x1D, 0x62, v}));
  if (rc == kSuccess) rec_letter_quality_ = v;
  return rc;
}

int32_t CPOSPrinter::SetRecLineChars(int32_t value) {
  if (!caps_[pidx::ptr::CapRecPresent - 8501] || line_chars_list_.empty() || value <= 0) return kIllegal;
  int32_t chosen = 0, position = 0;
  const int32_t n = static_cast<int32_t>(line_chars_list_.size());
  if (value <= static_cast<int64_t>(line_chars_list_.front())) {
    chosen = static_cast<int32_t>(line_chars_list_.front());
  } else if (value >= static_cast<int64_t>(line_chars_list_.back())) {
    chosen = static_cast<int32_t>(line_chars_list_.back());
    position = n - 1;
  } else {
    for (int32_t i = 0; i < n; ++i)
      if (static_cast<int64_t>(line_chars_list_[i]) >= value) {
        chosen = static_cast<int32_t>(line_chars_list_[i]);
        position = i;
        break;
      }
  }
  if (chosen == rec_line_chars_) return kSuccess;
  if (position <= 2) {
    receipt_font_index_ = position;
    rec_line_height_ = position == 2 ? 16 : 24;
  }
  bool raised = false;
  if (rec_line_spacing_ < rec_line_height_) {
    rec_line_spacing_ = rec_line_height_ + 6;
    raised = true;
  }
  const int f = receipt_font_index_;
  const int32_t rc = SendSetterCommand(Bytes({0x1B, 0x4D, f, 0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, f}));
  if (rc == kSuccess) {
    rec_line_chars_ = chosen;
    rec_sideways_max_chars_ = SidewaysMaxChars(
        caps_[pidx::ptr::CapRecLeft90 - 8501] || caps_[pidx::ptr::CapRecRight90 - 8501], rec_line_width_, f);
    if (raised) RecomputeSpacingValues();
  }
  return rc;
}

void CPOSPrinter::RecomputeSpacingValues() {
  const bool rotates = caps_[pidx::ptr::CapRecLeft90 - 8501] || caps_[pidx::ptr::CapRecRight90 - 8501];
  int32_t lines = SidewaysMaxLines(rotates, rec_line_width_, rec_line_spacing_);
  if (rec_line_width_ == 384 && rec_line_spacing_ == 24 && rec_line_height_ == 24) {
    --lines;
    sideways_top_feed_ = 12;
  } else {
    sideways_top_feed_ = 0;
  }
  rec_sideways_max_lines_ = rotates ? lines : 0;
  rec_lines_to_paper_cut_ = rec_line_spacing_ > 0 ? (96 + rec_line_spacing_ - 1) / rec_line_spacing_ : 0;
}

int32_t CPOSPrinter::SetRecLineSpacing(int32_t value) {
  int32_t dots = UnitsToDots(map_mode_, value);
  if (dots < rec_line_height_) dots = rec_line_height_;
  if (dots > 127) dots = 127;
  if (dots == rec_line_spacing_) return kSuccess;
  const int32_t rc = SendSetterCommand(Bytes({0x1B, 0x33, (dots * 2) & 0xFF}));
  if (rc == kSuccess) {
    rec_line_spacing_ = dots;
    RecomputeSpacingValues();
  }
  return rc;
}

int32_t CPOSPrinter::ReadReceiptLineSettings() {
  preg::CRegUty key;
  const bool open = key.Open(preg::local_machine(), device_key_ + "\\Receipt", preg::kKeyRead) == 0;
  const auto number = [&](const char* name) { return open ? key.ReadLong(name) : 0; };
  int32_t chars = number("Line_Chars");
  rec_line_chars_ = chars;
  if (chars != 0) {
    // The value's text must occur in the list's text; a plain substring search.
    if (rec_line_chars_list_text_.find(std::to_string(chars)) == std::string::npos) return kFailure;
  } else if (caps_[pidx::ptr::CapRecPresent - 8501]) {
    chars = 48;
  }
  const FittedChars fitted = FitToList(line_chars_list_, chars);
  rec_line_chars_ = fitted.chars;
  if (fitted.position >= 0 && fitted.position <= 2) receipt_font_index_ = fitted.position;
  rec_line_height_ = number("Line_Height");
  rec_line_spacing_ = number("Line_Spacing");
  rec_line_width_ = number("Line_Width");
  rec_letter_quality_ = number("Print_Letter_Quality");
  rec_sideways_max_lines_ = number("Sideways_MaxLines");
  rec_sideways_max_chars_ = number("Sideways_MaxChars");
  rec_lines_to_paper_cut_ = number("Line_PaperCut");
  return kSuccess;
}

int32_t CPOSPrinter::SetDeviceEnabled(bool on) {
  if (on == device_enabled_) return kSuccess;
  return on ? EnableDevice() : DisableDevice();
}

int32_t CPOSPrinter::EnableDevice() {
  // 1: the printer missing or not answering: wait for it, not longer than 7.5 s.
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    if (Signalled(events_.PowerFail.get())) return kNoHardware;
    const bool missing = Signalled(events_.NotExist.get());
    const bool busy = Signalled(events_.Busy.get());
    if (!missing && !busy) break;
    const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
    if (spent >= kEnableWaitMs) {
      if (missing) return kNoHardware;
      break;
    }
    psync::Waitable* changes[] = {events_.PowerFail.get(), &events_.NotExist->change_from(missing),
                                  &events_.Busy->change_from(busy)};
    (void)psync::wait_any(changes, kEnableWaitMs - spent);
  }
  if (error_disconnected_ && !Signalled(events_.Cts.get())) return kNoHardware;
  if (po_.GetPropertyNumber(103) == 0) return kNoHardware;
  if (const int32_t rc = po_.SetPropertyNumber(pidx::DeviceEnabled, 1); rc != kSuccess) return rc;
  status_reported_ = 0;
  device_enabled_ = true;
  co_.SetEventsEnabled(true);
  if (!lock_f_.try_lock()) {
    (void)po_.SetPropertyNumber(pidx::DeviceEnabled, 0);
    device_enabled_ = false;
    co_.SetEventsEnabled(false);
    power_state_ = kPowerUnknown;
    return kFailure;
  }
  if (first_enable_pending_) {
    first_enable_pending_ = false;
    (void)ReadReceiptLineSettings();
    SelectCodePage(default_character_set_);
    error_text_japanese_ = default_character_set_ == 932;
    long_normal_state_ = true;
  }
  reinit_pending_ = true;
  if (!error_pending_ && !error_delivering_) {
    transaction_state_ = 12;
    rotation_ = 1;
    (void)EmptyOutputLists();
    if (!Signalled(events_.Busy.get()) && InitializePrinter(false) == kSuccess) {
      reinit_pending_ = false;
      restore_pending_ = false;
    }
  }
  ReadPrinterStatus();
  lock_f_.unlock();
  // The printer's own statistics, while it can answer.
  if (!printer_offline_ && !Signalled(events_.Busy.get()) && RequestPrinterInfo() == kSuccess)
    (void)RefreshPrinterStatistics();
  queue_.Wake();
  if (cap_power_reporting_ != 0) {
    power_online_ = true;
    power_state_ = kPowerOnline;
    if (power_notify_ && CheckPortPower() == kSuccess) QueueStatusUpdate(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  // 13: an offline printer gets 2 s more to come online; a power failure meanwhile ends it.
  const uint32_t wait_start = platform::clock::tick_count();
  for (;;) {
    if (Signalled(events_.PowerFail.get())) {
      (void)po_.SetPropertyNumber(pidx::DeviceEnabled, 0);
      device_enabled_ = false;
      co_.SetEventsEnabled(false);
      power_state_ = kPowerUnknown;
      return kNoHardware;
    }
    const uint32_t count = prt_change_->change_count();
    const uint32_t word = static_cast<uint32_t>(po_.GetPropertyNumber(8102));
    if ((word & 0x93) == 0x10) printer_offline_ = (word & 0x08) != 0;
    if (!printer_offline_) break;
    const uint32_t spent = platform::clock::ticks_between(wait_start, platform::clock::tick_count());
    if (spent >= kOfflineWaitMs) break;
    auto changed = prt_change_->changed_since(count);
    psync::Waitable* changes[] = {events_.PowerFail.get(), &changed};
    (void)psync::wait_any(changes, kOfflineWaitMs - spent);
  }
  result_code_extended_ = 0;
  return kSuccess;
}

int32_t CPOSPrinter::DisableDevice() {
  (void)po_.GetPropertyNumber(103);
  const int32_t rc = po_.SetPropertyNumber(pidx::DeviceEnabled, 0);
  status_reported_ = 0;
  device_enabled_ = false;
  co_.SetEventsEnabled(false);
  power_state_ = kPowerUnknown;
  if (rc == kSuccess) result_code_extended_ = 0;
  return rc;
}

int32_t CPOSPrinter::StatisticsChange(int32_t kind, const BStr& list) {
  if (!CheckOutputState()) return result_code_;
  std::span<const gen2::StatItem> items;
  const int32_t parsed = stat_.ParseStatisticsList(kind, &list, items);
  const int32_t parsed_extended = stat_.ExtendedResult();
  result_code_extended_ = parsed_extended;
  if (parsed != kSuccess && parsed != kExtended) return parsed;
  const auto table = [](int32_t group) {
    return group == gen2::kStatEquipment    ? EquipmentStatistics()
           : group == gen2::kStatUnifiedPos ? UnifiedPosStatistics()
                                            : ManufacturerStatistics();
  };
  std::size_t failed = 0;
  for (const gen2::StatItem& item : items) {
    const gen2::StatDefinition& d = table(item.Group)[static_cast<std::size_t>(item.Index)];
    int32_t rc = kIllegal;
    if (d.Support == gen2::kStatByService && d.Type == gen2::kStatCounter) {
      if (kind == gen2::CDevStat::kUpdate)
        rc = stat_.SetCounter(item.Group, item.Index, item.Number);
      else if (d.Default[0] != '\0')
        rc = stat_.SetCounter(item.Group, item.Index, std::stoll(d.Default));
    } else if (d.Support == gen2::kStatByService) {
      rc = stat_.SetString(item.Group, item.Index, kind == gen2::CDevStat::kUpdate ? item.Text : d.Default);
    } else if (d.Type == gen2::kStatCounter && item.Group == gen2::kStatManufacturer) {
      // The printer's own resettable counters are reset in the printer.
      rc = ResetPrinterCounter(kind, item.Index, item.Number, d.Default);
    }
    if (rc != kSuccess) ++failed;
  }
  if (failed == items.size()) {
    result_code_extended_ = 0;
    return kIllegal;
  }
  if (failed > 0) {
    result_code_extended_ = kExtendedStatisticsError;
    return kExtended;
  }
  result_code_extended_ = parsed_extended;
  return parsed;
}

int32_t CPOSPrinter::ResetStatistics(const BStr& names) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MRss", 0);
  return Finish(StatisticsChange(gen2::CDevStat::kReset, names), "mRss");
}

int32_t CPOSPrinter::UpdateStatistics(const BStr& pairs) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MUds", 0);
  return Finish(StatisticsChange(gen2::CDevStat::kUpdate, pairs), "mUds");
}

int32_t CPOSPrinter::RetrieveStatistics(BStr* statistics) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MRts", 0);
  if (!opened_) return Finish(kClosed, "mRts");
  std::span<const gen2::StatItem> items;
  if (const int32_t rc = stat_.ParseStatisticsList(gen2::CDevStat::kRetrieve, statistics, items); rc != kSuccess) {
    result_code_extended_ = stat_.ExtendedResult();
    return Finish(rc, "mRts");
  }
  result_code_extended_ = stat_.ExtendedResult();
  // The printer's own values are refreshed only while enabled; until then they are not fresh.
  const bool stale = !device_enabled_;
  if (!stale && RequestPrinterInfo() == kSuccess) (void)RefreshPrinterStatistics();
  const int32_t rc = stat_.RetrieveStatistics(items, statistics);
  if (stale) result_code_extended_ = 400;
  return Finish(rc, "mRts");
}

}  // namespace opos::tquprt1so
