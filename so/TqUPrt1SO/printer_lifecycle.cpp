// CPOSPrinter: construction, OpenService with the device key's values and the shared objects,
// Close, Claim, Release, CheckHealth, ClearOutput, DirectIO, COFreezeEvents, GetOpenResult.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;
namespace pc = platform::com;
namespace preg = platform::registry;
namespace psync = platform::sync;

namespace {

constexpr int32_t kOpenResultOk = 0;

std::unique_ptr<psync::Event> Unnamed(bool manual) { return std::move(psync::Event::create("", manual, false).object); }

std::string Trim(std::string s) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

CPOSPrinter::CPOSPrinter() : AutomationObject(&gen1::ThisModuleLock()), link_(&gen1::ThisModuleLock()) {
  for (Kind* k : {&kind_a_, &kind_b_, &kind_c_, &kind_d_, &kind_e_}) k->done = Unnamed(false);
}

CPOSPrinter::~CPOSPrinter() {
  if (opened_) Close();
}

int32_t CPOSPrinter::Finish(int32_t rc, gen2::TraceTag tag) {
  result_code_ = rc;
  trace_.TraceLong(method_trace_, tag, 2, rc, result_code_extended_);
  return rc;
}

bool CPOSPrinter::CreateHandles() {
  if (!events_.Open(port_)) return false;
  prt_change_ =
      std::move(psync::Event::create(common::PrinterObjectName("RurIvuPO_PrtChange_", port_), true, false).object);
  claim_ = std::move(psync::Claim::create(common::PrinterObjectName("RurIvuPO_Claim_", port_)).object);
  return prt_change_ && claim_;
}

void CPOSPrinter::CloseHandles() {
  events_.Close();
  claim_.reset();
  prt_change_.reset();
  connection_event_.reset();
}

void CPOSPrinter::ReadSettings(const preg::CRegUty& key) {
  port_ = key.ReadString("Port").value_or("\\\\.\\COM33");
  const int32_t timeout = key.ReadLongDefNeg("SetBitmap_Timeout");
  set_bitmap_timeout_ = timeout < 100 ? 15000 : timeout;
  model_ = key.ReadString("Model").value_or("KPS9DPR11");
  const std::optional<std::string> charset = key.ReadString("CapCharacterSet");
  cap_character_set_ = 11;
  if (charset) {
    if (charset->find("KANJI") != std::string::npos)
      cap_character_set_ = 11;
    else if (charset->find("KANA") != std::string::npos)
      cap_character_set_ = 10;
    else if (charset->find("ASCII") != std::string::npos)
      cap_character_set_ = 998;
  }
  if (model_.find("_KOREA") != std::string::npos) cap_character_set_ = 10;
  caps_[pidx::ptr::CapJrnPresent - 8501] = key.ReadBool("Present_Journal");
  caps_[pidx::ptr::CapRecPresent - 8501] = key.ReadBool("Present_Receipt");
  caps_[pidx::ptr::CapSlpPresent - 8501] = key.ReadBool("Present_Slip");
  trace_enable_ = key.ReadBoolDefTrue("Trace_Enable");
  trace_separate_ = key.ReadBool("Trace_Separate");
  trace_tick_ = key.ReadBool("Trace_Tick");
  error_disconnected_ = key.ReadBool("ErrorDisconnected");
}

void CPOSPrinter::ReadCapabilities(const preg::CRegUty& key) {
  caps_[pidx::ptr::CapConcurrentJrnRec - 8501] = key.ReadBool("Concurrent_Jrn_Rec");
  caps_[pidx::ptr::CapConcurrentJrnSlp - 8501] = key.ReadBool("Concurrent_Jrn_Slp");
  caps_[pidx::ptr::CapConcurrentRecSlp - 8501] = key.ReadBool("Concurrent_Rec_Slp");
  caps_[pidx::ptr::CapCoverSensor - 8501] = key.ReadBool("Sensor_CoverOpen");
  character_set_list_text_ = key.ReadString("CharacterSetList").value_or("998");
  character_set_list_.clear();
  preg::CRegUty::ParseNumberList(character_set_list_text_, character_set_list_);
  const uint32_t oem = platform::codepage::oem_code_page();
  default_character_set_ =
      std::find(character_set_list_.begin(), character_set_list_.end(), oem) != character_set_list_.end()
          ? static_cast<int32_t>(oem)
          : 998;
}

void CPOSPrinter::ReadReceiptCapabilities() {
  preg::CRegUty key;
  struct Row {
    const char* value;
    int32_t index;
  };
  static constexpr Row kRows[] = {
      {"Print_2Color", pidx::ptr::CapRec2Color},
      {"Print_Barcode", pidx::ptr::CapRecBarCode},
      {"Print_Bitmap", pidx::ptr::CapRecBitmap},
      {"Print_Bold", pidx::ptr::CapRecBold},
      {"Print_High", pidx::ptr::CapRecDhigh},
      {"Print_Wide", pidx::ptr::CapRecDwide},
      {"Print_Wide_High", pidx::ptr::CapRecDwideDhigh},
      {"Sensor_Paper_Empty", pidx::ptr::CapRecEmptySensor},
      {"Print_Italic", pidx::ptr::CapRecItalic},
      {"Rotate_Left90", pidx::ptr::CapRecLeft90},
      {"Sensor_Paper_NearEnd", pidx::ptr::CapRecNearEndSensor},
      {"Print_PaperCut", pidx::ptr::CapRecPapercut},
      {"Rotate_Right90", pidx::ptr::CapRecRight90},
      {"Rotate_180", pidx::ptr::CapRecRotate180},
      {"Print_Stamp", pidx::ptr::CapRecStamp},
      {"Print_Underline", pidx::ptr::CapRecUnderline},
  };
  const bool open = key.Open(preg::local_machine(), device_key_ + "\\Receipt", preg::kKeyRead) == 0;
  for (const Row& row : kRows) caps_[row.index - 8501] = open && key.ReadBool(row.value);
  rec_line_chars_list_text_ = open ? key.ReadString("Line_Chars_List").value_or("48") : "48";
  rec_bar_code_rotation_list_ = open ? key.ReadString("RotateList_BarCode").value_or("0") : "0";
  line_chars_list_.clear();
  preg::CRegUty::ParseNumberList(rec_line_chars_list_text_, line_chars_list_);
}

void CPOSPrinter::SetOpenDefaults() {
  // Every journal and slip capability but the presence flags is 0, and so are the cartridge,
  // colour, mark-feed, both-sides, mapping and page-mode capabilities.
  for (int32_t i = 8505; i <= 8514; ++i)
    if (i != pidx::ptr::CapJrnPresent) caps_[i - 8501] = 0;
  for (int32_t i = 8532; i <= 8547; ++i)
    if (i != pidx::ptr::CapSlpPresent) caps_[i - 8501] = 0;
  for (int32_t i = 8550; i <= 8561; ++i) caps_[i - 8501] = 0;
  caps_[pidx::ptr::CapCharacterSet - 8501] = cap_character_set_;
  caps_[pidx::ptr::CapTransaction - 8501] = 1;
  caps_[8553 - 8501] = 3;  // CapRecColor: primary and custom colour 1
  rec_bitmap_rotation_list_ = "0";
  cap_power_reporting_ = 1;
  map_mode_ = 1;
  rotate_special_ = 1;
  async_mode_ = 0;
  flag_when_idle_ = 0;
  error_level_ = 1;
  error_station_ = 0;
  {
    std::lock_guard lk(error_string_mu_);
    error_string_.clear();
  }
  receipt_font_index_ = 0;
  first_enable_pending_ = true;
  reinit_pending_ = true;
  long_normal_state_ = false;
}

// OpenService's undoing from a stage on: 3 the Port Object is open, 2 it was created, 1 the
// shared objects exist, 0 the delivery and the statistics are open.
void CPOSPrinter::UndoOpen(int stage) {
  if (stage >= 2) link_.Disconnect();
  if (stage >= 1) CloseHandles();
  co_.Detach();
  co_.DestroyWindow();
  ras_.Close();
  stat_.Close();
}

int32_t CPOSPrinter::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  result_code_extended_ = 0;
  if (opened_) {
    open_result_ = 451;
    return result_code_ = kIllegal;
  }
  po_gone_ = false;
  ForgetOutstanding();
  device_class_ = gen1::BstrToAnsi(device_class);
  logical_name_ = gen1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\POSPrinter\\" + logical_name_;
  {
    preg::CRegUty key;
    if (key.Open(preg::local_machine(), device_key_, preg::kKeyRead) != 0) {
      open_result_ = 403;
      return result_code_ = kNoExist;
    }
    ReadSettings(key);
    ReadCapabilities(key);
  }
  ReadReceiptCapabilities();
  SetOpenDefaults();
  language_index_ = platform::codepage::ansi_code_page() == 932 ? 0 : 1;

  const std::string description = language_index_ == 1 ? " POSPrinter " : "POSプリンタ";
  if (const int32_t rc =
          ras_.Open(device_class_, logical_name_, description, port_, kEventSource, "", 0, {}, kEventSource);
      rc != kSuccess) {
    open_result_ = 454;
    return result_code_ = rc;
  }
  if (const int32_t rc = stat_.Open(device_class_, logical_name_, EquipmentStatistics(), UnifiedPosStatistics(),
                                    ManufacturerStatistics());
      rc != kSuccess) {
    ras_.Close();
    open_result_ = 455;
    return result_code_ = rc;
  }
  if (!co_.Open(control, 0x7D, logical_name_)) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    open_result_ = 452;
    return result_code_ = kNoService;
  }
  if (!CreateHandles()) {
    UndoOpen(1);
    open_result_ = 453;
    return result_code_ = kFailure;
  }
  trace_.SetTraceEnable(trace_enable_);
  trace_.SetTraceTick(trace_tick_);
  {
    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Open(logical_name_, trace_separate_ ? 2 : 1, trace_separate_ ? "ME" : "M", handles);
    if (!trace_separate_) event_trace_ = method_trace_;
  }
  trace_.TraceStr(method_trace_, "MOpn", logical_name_);
  const auto close_trace = [&] {
    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Close(method_trace_ == event_trace_ ? 1 : 2, handles);
    event_trace_ = gen2::kTraceNone;
  };

  if (const int32_t rc = link_.Create(); rc != kSuccess) {
    UndoOpen(1);
    open_result_ = 457;
    Finish(rc, "mOpn");
    close_trace();
    trace_.Unload();
    return rc;
  }
  if (const int32_t rc = link_.Open(device_class, device_name, common::kPrinterKindPrinter); rc != kSuccess) {
    UndoOpen(1);
    open_result_ = 458;
    Finish(rc, "mOpn");
    close_trace();
    return rc;
  }
  connection_number_ = link_.ConnectionNumber();
  // A result waits no longer than the Port Object's own time-outs allow, with room to spare.
  po_timeouts_ms_ = std::max(0, po_.GetPropertyNumber(107)) + std::max(0, po_.GetPropertyNumber(108));
  connection_event_ =
      std::move(psync::Event::create(
                    common::ConnectionEventName(common::kPrinterKindPrinter, port_, connection_number_), true, false)
                    .object);
  queue_.SetFreezeEvents(false);
  queue_.SetControlObjectFreeze(false);
  if (!connection_event_ || !queue_.Start() || !StartThreads()) {
    queue_.Stop();
    StopThreads();
    UndoOpen(3);
    open_result_ = 453;
    Finish(kFailure, "mOpn");
    close_trace();
    return kFailure;
  }

  SetState(kStateIdle);
  opened_ = true;
  closing_ = false;
  claimed_ = false;
  device_enabled_ = false;
  output_id_ = 1;
  conv_.mode = 0;
  power_notify_ = 0;
  cap_power_reporting_ = 1;
  power_state_ = kPowerUnknown;
  internal_power_ = kPowerOnline;
  power_online_ = true;
  printer_offline_ = true;
  error_pending_ = false;
  error_delivering_ = false;
  pending_error_count_ = 0;
  open_result_ = kOpenResultOk;
  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");
  result_code_extended_ = 0;
  Finish(kSuccess, "mOpn");
  co_.SetTrace(&trace_, event_trace_);
  return kSuccess;
}

int32_t CPOSPrinter::Close() {
  result_code_extended_ = 0;
  if (!opened_) return result_code_ = kClosed;
  // Busy only while a delivery runs on another thread; from inside the handler it closes.
  if (co_.DisableEvents() == 1) return result_code_ = kBusy;
  trace_.TraceLong(method_trace_, "MCls", 0);
  closing_ = true;
  if (claimed_) Release();
  // The status thread goes first: it calls the Port Object on a client of its own.
  StopThreads();
  link_.Disconnect();
  co_.Detach();
  queue_.Stop();
  co_.SetTrace(nullptr, gen2::kTraceNone);
  co_.DestroyWindow();
  CloseHandles();
  for (BitmapSlot& slot : bitmaps_) slot = BitmapSlot{};
  ras_.Close();
  stat_.Close();
  opened_ = false;
  closing_ = false;
  device_enabled_ = false;
  SetState(kStateClosed);
  Finish(kSuccess, "mCls");
  int32_t* handles[] = {&method_trace_, &event_trace_};
  trace_.Close(method_trace_ == event_trace_ ? 1 : 2, handles);
  event_trace_ = gen2::kTraceNone;
  return kSuccess;
}

void CPOSPrinter::LoadBitmapEntries() {
  preg::CRegUty key;
  if (key.Open(preg::local_machine(), device_key_ + "\\Receipt", preg::kKeyRead) != 0) return;
  for (int n = 1; n <= 20; ++n) {
    std::optional<std::string> text = key.ReadString("Bitmap_" + std::to_string(n));
    if (!text) continue;
    std::string value = *text;
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value = Trim(value);
    if (value.size() != 21) continue;
    BitmapSlot slot;
    slot.letter_quality = value[0] == 'T';
    unsigned long w = 0, h = 0, p = 0, l = 0;
    if (std::sscanf(value.c_str() + 2, "%4lx,%4lx,%4lx,%4lx", &w, &h, &p, &l) == 4) {
      slot.width = static_cast<int32_t>(w);
      slot.height = static_cast<int32_t>(h);
      slot.position = static_cast<int32_t>(p);
      slot.length = static_cast<int32_t>(l);
    }
    bitmaps_[n] = slot;
  }
}

int32_t CPOSPrinter::Claim(int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return result_code_ = kClosed;
  trace_.TraceLong(method_trace_, "MClm", 1, timeout);
  if (!claimed_) {
    if (error_disconnected_ && !Signalled(events_.Cts.get())) return Finish(kNoHardware, "mClm");
    psync::Waitable* also[] = {events_.PowerFail.get()};
    const psync::WaitResult r = claim_->wait(timeout < 0 ? psync::kInfinite : static_cast<uint32_t>(timeout), also);
    // A claim its dead holder left counts as obtained: the claim is this object's now.
    if (r.acquired() && r.index == 0) {
      claimed_ = true;
    } else if (r.acquired()) {
      return Finish(kNoHardware, "mClm");
    } else {
      return Finish(kTimeout, "mClm");
    }
  }
  (void)po_.Claim();
  LoadBitmapEntries();
  return Finish(kSuccess, "mClm");
}

// The three output lists emptied (rotation, transaction, pending, each under its own lock) and
// the kinds of the synchronous jobs found in them; the rotation and transaction states normal.
int32_t CPOSPrinter::EmptyOutputLists() {
  int32_t kinds = 0;
  for (auto [mu, list] : {std::pair{&rotation_mu_, &rotation_list_}, std::pair{&transaction_mu_, &transaction_list_},
                          std::pair{&pending_mu_, &pending_list_}}) {
    std::lock_guard lk(*mu);
    for (const CommandRecord& r : *list)
      if (r.mode & kModeJobEnd) kinds |= r.mode;
    list->clear();
  }
  rotation_ = 1;
  transaction_state_ = 12;
  return kinds;
}

int32_t CPOSPrinter::Release() {
  result_code_extended_ = 0;
  if (!opened_) return result_code_ = kClosed;
  trace_.TraceLong(method_trace_, "MRls", 0);
  if (!claimed_) return Finish(kIllegal, "mRls");
  if (device_enabled_) (void)SetDeviceEnabled(false);
  const ReleasingCall releasing(*this);
  ReleaseWaiters(EmptyOutputLists(), 100021);
  ForgetOutstanding();
  queue_.Clear();
  error_pending_ = false;
  error_delivering_ = false;
  pending_error_count_ = 0;
  (void)po_.Release();
  claim_->release();
  claimed_ = false;
  return Finish(kSuccess, "mRls");
}

int32_t CPOSPrinter::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MChk", 1, level);
  if (!CheckOutputState()) return Finish(result_code_, "mChk");
  if (state_ == kStateBusy || error_pending_ || error_delivering_) return Finish(kBusy, "mChk");
  const auto text = [&](const char* t) {
    std::lock_guard lk(health_mu_);
    check_health_text_ = t;
  };
  switch (level) {
    case kHealthInternal: {
      const int32_t rc = po_.CheckHealth(1);
      text(rc == kSuccess ? "Internal HCheck: Successful" : "Internal HCheck: Fail");
      return Finish(rc, "mChk");
    }
    case kHealthExternal:
      text("External HCheck: Not Supported");
      return Finish(kIllegal, "mChk");
    case kHealthInteractive:
      text("Interactive HCheck: Not Supported");
      return Finish(kIllegal, "mChk");
    default:
      return Finish(kIllegal, "mChk");
  }
}

int32_t CPOSPrinter::ClearOutput() {
  result_code_extended_ = 0;
  if (!opened_) return result_code_ = kClosed;
  trace_.TraceLong(method_trace_, "MCot", 0);
  if (!claimed_) return Finish(kNotClaimed, "mCot");
  const ReleasingCall releasing(*this);
  ReleaseWaiters(EmptyOutputLists(), 100021);
  ForgetOutstanding();
  queue_.ClearOutputErrors();
  error_pending_ = false;
  error_delivering_ = false;
  pending_error_count_ = 0;
  if (kind_a_.lock.try_lock()) {
    (void)po_.ClearOutput();
    kind_a_.lock.unlock();
  }
  if (device_enabled_) {
    // Printer selected, then the recovery commands that drop what the printer still holds.
    static const std::string kRecovery("\x1B\x3D\x01\x10\x05\x02\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08", 16);
    (void)SendToPort(kReceipt, kModeKindA, kRecovery, false, false);
  }
  if (restore_pending_) {
    reinit_pending_ = true;
    restore_pending_ = false;
  }
  result_code_extended_ = 0;
  SetState(kStateIdle);
  QueueIdleIfFlagged();
  return Finish(kSuccess, "mCot");
}

int32_t CPOSPrinter::ResetPrinter(int32_t* data, BStr* string) {
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (const int32_t rc = CheckPortPower(); rc != kSuccess) return rc;
  if (error_pending_ && !error_delivering_) return kFailure;
  if (!lock_f_.try_lock()) return kFailure;
  gate_bypass_ = true;
  SetState(kStateBusy);
  int32_t rc = po_.DirectIO(100, data, string);
  SetState(kStateIdle);
  if (rc == kSuccess && device_enabled_) {
    reinit_pending_ = true;
    restore_pending_ = false;
    for (int i = 0; i < 100; ++i) {
      if (Signalled(events_.Busy.get())) {
        // Busy while the printer restarts: wait for its end, not longer than one step.
        psync::Waitable* cleared[] = {&events_.Busy->cleared()};
        (void)psync::wait_any(cleared, 50);
        continue;
      }
      platform::clock::sleep_ms(2000);
      if (InitializePrinter(false) == kSuccess) {
        reinit_pending_ = false;
        restore_pending_ = true;
        break;
      }
    }
  }
  if (rc == kSuccess && reinit_pending_) {
    const uint32_t word = static_cast<uint32_t>(po_.GetPropertyNumber(8102));
    const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF;
    if ((b0 & 0x93) == 0x10) {
      head_hot_latched_ = (b0 & 0x30) == 0x10 && (b1 & 0x4C) == 0x40;
      fatal_error_latched_ = (b0 & 0x18) == 0x18 && (b1 & 0x20) != 0;
    }
    if (head_hot_latched_ || fatal_error_latched_) {
      SetState(kStateError);
      rc = kNoHardware;
    } else {
      rc = kSuccess;
    }
    result_code_extended_ = 0;
  }
  lock_f_.unlock();
  gate_bypass_ = false;
  return rc;
}

int32_t CPOSPrinter::RawDirectIO(int32_t command, BStr* string) {
  if (!CheckOutputState()) return result_code_;
  if (!string || string->empty() || (*string)[0] == 0) return kIllegal;
  std::string bytes = conv_.BstrToBytes(string);
  if (bytes.empty()) return kIllegal;
  if (command == 5) {
    std::string hex;
    for (char c : bytes) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t run = hex.find_first_not_of("0123456789ABCDEF");
    hex = hex.substr(0, run == std::string::npos ? hex.size() : run);
    if (hex.size() < 2) return kIllegal;
    std::string out;
    const auto value = [](char c) { return c < 'A' ? c - 48 : c - 55; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    bytes = out;
  }
  switch (command) {
    case 0:
    case 5: {
      if (const int32_t rc = CheckPrinterStatus(kReceipt, kModeSync); rc != kSuccess) return rc;
      return SendToPort(kReceipt, 0x100 | kModeSync, bytes, false, false);
    }
    case 1: {
      if (const int32_t rc = CheckPrinterStatus(kReceipt, 0x100 | kModeImmediate); rc != kSuccess) return rc;
      return SendToPort(kReceipt, 0x100 | kModeImmediate, bytes, false, false);
    }
    default:
      return SendToPort(kReceipt, 0x100 | kModeKindE, bytes, false, false);
  }
}

int32_t CPOSPrinter::DirectIO(int32_t command, int32_t* data, BStr* string) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MDio", 2, command, data ? *data : 0);
  if (command >= gen1::CTqRAS::kSetEventLogLevel && command <= gen1::CTqRAS::kSaveCounters) {
    const int32_t rc = ras_.DirectIO(command, data, string, conv_.mode);
    result_code_extended_ = ras_.ExtendedResult();
    if (opened_) SetState(kStateIdle);
    return Finish(rc, "mDio");
  }
  if (!opened_) return Finish(kClosed, "mDio");
  switch (command) {
    case 0:
    case 1:
    case 2:
    case 5:
      return Finish(RawDirectIO(command, string), "mDio");
    case 100: {
      int32_t scratch = 0;
      BStr none;
      return Finish(ResetPrinter(data ? data : &scratch, string ? string : &none), "mDio");
    }
    default:
      return Finish(kIllegal, "mDio");
  }
}

int32_t CPOSPrinter::COFreezeEvents(bool freeze) {
  trace_.TraceLong(method_trace_, "MCFz", 1, freeze);
  // The queue wakes its thread when the freeze ends.
  queue_.SetControlObjectFreeze(freeze);
  trace_.TraceLong(method_trace_, "mCFz", 1, 0);
  return kSuccess;
}

int32_t CPOSPrinter::GetOpenResult() {
  trace_.TraceLong(method_trace_, "MOpR", 0);
  trace_.TraceLong(method_trace_, "mOpR", 1, open_result_);
  return open_result_;
}

const pc::DispatchMap& CPOSPrinter::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CPOSPrinter::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CPOSPrinter::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CPOSPrinter::GetPropertyString>("GetPropertyString"),
      pc::method<&CPOSPrinter::SetPropertyString>("SetPropertyString"),
      pc::method<&CPOSPrinter::OpenService>("OpenService"),
      pc::method<&CPOSPrinter::Close>("Close"),
      pc::method<&CPOSPrinter::Claim>("Claim"),
      pc::method<&CPOSPrinter::Release>("Release"),
      pc::method<&CPOSPrinter::CheckHealth>("CheckHealth"),
      pc::method<&CPOSPrinter::ClearOutput>("ClearOutput"),
      pc::method<&CPOSPrinter::DirectIO>("DirectIO"),
      pc::method<&CPOSPrinter::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CPOSPrinter::PrintNormal>("PrintNormal"),
      pc::method<&CPOSPrinter::PrintTwoNormal>("PrintTwoNormal"),
      pc::method<&CPOSPrinter::PrintImmediate>("PrintImmediate"),
      pc::method<&CPOSPrinter::BeginInsertion>("BeginInsertion"),
      pc::method<&CPOSPrinter::EndInsertion>("EndInsertion"),
      pc::method<&CPOSPrinter::BeginRemoval>("BeginRemoval"),
      pc::method<&CPOSPrinter::EndRemoval>("EndRemoval"),
      pc::method<&CPOSPrinter::CutPaper>("CutPaper"),
      pc::method<&CPOSPrinter::RotatePrint>("RotatePrint"),
      pc::method<&CPOSPrinter::PrintBarCode>("PrintBarCode"),
      pc::method<&CPOSPrinter::PrintBitmap>("PrintBitmap"),
      pc::method<&CPOSPrinter::SetBitmap>("SetBitmap"),
      pc::method<&CPOSPrinter::SetLogo>("SetLogo"),
      pc::method<&CPOSPrinter::TransactionPrint>("TransactionPrint"),
      pc::method<&CPOSPrinter::ValidateData>("ValidateData"),
      pc::method<&CPOSPrinter::Close>("CloseService"),
      pc::method<&CPOSPrinter::Claim>("ClaimDevice"),
      pc::method<&CPOSPrinter::Release>("ReleaseDevice"),
      pc::method<&CPOSPrinter::GetOpenResult>("GetOpenResult"),
      pc::method<&CPOSPrinter::ResetStatistics>("ResetStatistics"),
      pc::method<&CPOSPrinter::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CPOSPrinter::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CPOSPrinter::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CPOSPrinter::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CPOSPrinter::ChangePrintSide>("ChangePrintSide"),
      pc::method<&CPOSPrinter::MarkFeed>("MarkFeed"),
      pc::method<&CPOSPrinter::ClearPrintArea>("ClearPrintArea"),
      pc::method<&CPOSPrinter::PageModePrint>("PageModePrint"),
  };
  return map;
}

}  // namespace opos::tquprt1so
