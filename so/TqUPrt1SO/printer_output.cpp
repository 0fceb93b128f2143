// CPOSPrinter: the one road of every byte to the printer (SendToPort and its wait), the power
// and state gates, the templates of the job head and of the initialisation, the status word's
// first reading after enabling, and the event-log reports.
#include <algorithm>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;
namespace psync = platform::sync;
using platform::eventlog::EventType;

namespace {

// What a result waits beyond the Port Object's own command and offline time-outs.
constexpr uint32_t kResultMarginMs = 5000;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

const std::string kSelectPrinter = Bytes({0x1B, 0x3D, 0x01});

struct Report {
  int32_t code;
  int32_t extended;
  int level;
  EventType type;
  uint32_t id;
};

constexpr Report kReports[] = {
    {kSueCoverOpen, 0, 2, EventType::information, MSG_COVER_STATUS},
    {kSueRecEmpty, 0, 2, EventType::information, MSG_REC_EMPTY_STATUS},
    {kSueRecNearEmpty, 0, 2, EventType::information, MSG_REC_NEAR_END_STATUS},
    {kIllegal, 0, 2, EventType::information, MSG_ILLEGAL},
    {kNoHardware, 0, 1, EventType::error, MSG_POWER_OFF},
    {kOffline, 0, 1, EventType::error, MSG_OFFLINE},
    {kNoExist, 0, 1, EventType::warning, MSG_NO_OBJECT},
    {kTimeout, 0, 1, EventType::error, MSG_STATUS_TIMEOUT},
    {kFailure, 0, 1, EventType::error, MSG_EXECUTION_FAILED},
    {kFailure, 100003, 1, EventType::error, MSG_FATAL_ERROR},
    {kFailure, 100004, 1, EventType::error, MSG_CUTTER_ERROR},
    {kFailure, 100006, 1, EventType::warning, MSG_AUTO_RECOVERY},
    {kFailure, 100020, 1, EventType::error, MSG_WRITE_ERROR},
    {kExtended, kExtCoverOpen, 2, EventType::information, MSG_COVER_OPEN},
    {kExtended, kExtRecEmpty, 2, EventType::information, MSG_REC_EMPTY},
    {kExtended, kExtTooBig, 2, EventType::information, MSG_BITMAP_TOO_BIG},
    {kExtended, kExtBadFormat, 2, EventType::information, MSG_BITMAP_FORMAT},
};

}  // namespace

void CPOSPrinter::ReportEvent(int32_t code, int32_t extended, const uint32_t* status,
                              const std::vector<std::string>* strings) {
  const bool by_extended = code == kFailure || code == kExtended;
  const Report* row = nullptr;
  for (const Report& r : kReports)
    if (r.code == code && (!by_extended || r.extended == extended)) {
      row = &r;
      break;
    }
  if (!row) return;
  std::string data;
  if (status)
    for (int i = 0; i < 4; ++i) data += static_cast<char>((*status >> (8 * i)) & 0xFF);
  std::vector<std::string> inserts;
  if (strings)
    inserts = *strings;
  else if (row->id == MSG_EXECUTION_FAILED)
    inserts.push_back(language_index_ == 1 ? "request to POSPrinter" : "プリンタへの依頼");
  (void)ras_.Report(row->level, static_cast<uint16_t>(row->type), row->id, data, inserts);
}

bool CPOSPrinter::CheckOutputState() {
  if (!opened_) return (result_code_ = kClosed), false;
  if (!claimed_) return (result_code_ = kNotClaimed), false;
  if (!device_enabled_) return (result_code_ = kDisabled), false;
  if (error_disconnected_ && internal_power_ != kPowerOnline) return (result_code_ = kNoHardware), false;
  return true;
}

bool CPOSPrinter::IsSettable() {
  if (!claimed_) return (result_code_ = kNotClaimed), false;
  if (!device_enabled_) return (result_code_ = kDisabled), false;
  return true;
}

int32_t CPOSPrinter::NextOutputID() {
  int32_t id = output_id_.load() + 1;
  if (id == 0) id = 1;
  output_id_ = id;
  return id;
}

int32_t CPOSPrinter::CheckPortPower() {
  if (gate_bypass_) return kSuccess;
  const bool not_exist = Signalled(events_.NotExist.get());
  const bool power_fail = Signalled(events_.PowerFail.get());
  const bool busy = Signalled(events_.Busy.get());
  if (!not_exist && !power_fail && !busy && Signalled(events_.Cts.get()) && !printer_offline_) {
    internal_power_ = kPowerOnline;
    power_online_ = true;
    if (device_enabled_ && cap_power_reporting_ != 0 && power_state_ != kPowerOnline && power_state_ != kPowerUnknown) {
      SetState(kStateIdle);
      power_state_ = kPowerOnline;
      if (power_notify_) QueueStatusUpdate(kPowerOnline);
    }
    return kSuccess;
  }
  internal_power_ = kPowerOffOffline;
  int32_t rc = kSuccess;
  if (power_online_ && device_enabled_) {
    if (cap_power_reporting_ != 0 && power_state_ == kPowerOnline) {
      SetState(kStateError);
      power_state_ = kPowerOffOffline;
      if (power_notify_) QueueStatusUpdate(kPowerOffOffline);
    }
    power_online_ = false;
    rc = (not_exist || power_fail) ? kNoHardware : kOffline;
  }
  platform::clock::sleep_ms(50);
  return rc;
}

int32_t CPOSPrinter::CheckReceiptReady(int32_t station) {
  if (station != kReceipt || !caps_[pidx::ptr::CapRecPresent - 8501]) return kIllegal;
  const int32_t rc = CheckPortPower();
  return rc == kOffline ? kSuccess : rc;
}

int32_t CPOSPrinter::CheckPrinterStatus(int32_t station, int32_t mode_byte) {
  int32_t code = 0;
  if (cover_open_)
    code = kExtCoverOpen;
  else if (head_hot_latched_)
    code = 100006;
  else if (cutter_error_latched_)
    code = 100004;
  else if (fatal_error_latched_)
    code = 100003;
  else {
    switch (station) {
      case 1:
      case 3:
      case 5:
        // The journal is never empty here; 3 and 5 go on to their other station.
        if (station == 3 && rec_empty_) code = kExtRecEmpty;
        break;
      case 2:
      case 6:
        if (rec_empty_) code = kExtRecEmpty;
        break;
      case 4:
        break;
      default:
        code = kIllegal;
    }
  }
  if (error_pending_) return kBusy;
  if (error_delivering_ && !(mode_byte & (0x01 | 0x08 | 0x80))) return kBusy;
  if (code >= 100003) {
    result_code_extended_ = code;
    return kFailure;
  }
  if (code >= 200) {
    result_code_extended_ = code;
    return kExtended;
  }
  if (Signalled(events_.NotExist.get())) return kOffline;
  return code;
}

void CPOSPrinter::ResetNormalState() { character_size_state_ = 0; }

std::string CPOSPrinter::NormalState() const {
  if (!long_normal_state_) return Bytes({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0x00, 0x1C, 0x21, 0x00});
  const int f = receipt_font_index_;
  const int s = f == 2 ? 1 : 0;
  return Bytes({0x1B, 0x61, 0x00, 0x1B, 0x21, s,    0x1D, 0x42, 0x00, 0x1C, 0x21, 0x00, 0x1B, 0x4D, f,
                0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, f,    0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x31});
}

CPOSPrinter::CodePage CPOSPrinter::CodePageOf(int32_t character_set) const {
  struct Row {
    int32_t set;
    uint8_t t, r, c;
  };
  static constexpr Row kRows[] = {
      {101, 255, 0, 0}, {437, 0, 0, 0},  {850, 2, 0, 0},   {852, 18, 0, 0},  {857, 8, 0, 0},
      {858, 19, 0, 0},  {860, 3, 0, 0},  {863, 4, 0, 0},   {864, 40, 0, 0},  {865, 5, 0, 0},
      {866, 17, 0, 0},  {874, 26, 0, 0}, {932, 1, 8, 0},   {936, 0, 0, 1},   {949, 0, 13, 1},
      {998, 0, 0, 0},   {999, 16, 0, 0}, {1252, 16, 0, 0}, {54936, 0, 0, 1},
  };
  for (const Row& row : kRows) {
    if (row.set != character_set) continue;
    const uint8_t kanji = row.set == 932 ? (cap_character_set_ == 11 ? 1 : 0) : row.c;
    return {character_set, row.t, row.r, kanji};
  }
  return {998, 0, 0, 0};
}

std::string CPOSPrinter::StatePrefix() {
  // Built per call from the current values: the status thread and the methods never share it.
  const CodePage cp = CodePageOf(character_set_);
  const int spacing = (rec_line_spacing_ * 2) & 0xFF;
  return Bytes({0x1B,
                0x74,
                cp.table,
                0x1B,
                0x52,
                cp.international,
                0x1C,
                0x43,
                cp.kanji,
                0x1B,
                0x33,
                spacing,
                0x1B,
                0x7B,
                rotation_ == kRotate180 ? 1 : 0,
                0x1B,
                0x63,
                0x34,
                0xFC,
                0x1D,
                0x4C,
                0x00,
                0x00,
                0x1D,
                0x62,
                rec_letter_quality_ & 0xFF});
}

int32_t CPOSPrinter::InitializePrinter(bool after_recovery) {
  ResetNormalState();
  const std::string bytes = kSelectPrinter + NormalState() + StatePrefix();
  return SendToPort(kReceipt, after_recovery ? (kModeAsync | kModeKeep) : kModeCommand, bytes, false, after_recovery);
}

int32_t CPOSPrinter::SendToPort(int32_t station, int32_t mode, std::string_view data, bool with_head,
                                bool second_client) {
  if (const int32_t rc = CheckPortPower(); rc != kSuccess && rc != kOffline) return rc;
  SetState(kStateBusy);
  if (!(mode & (kModeSideways | kModeTransaction))) mode |= kModeJobEnd;
  Kind* kind = KindOf(mode);
  std::unique_lock<std::mutex> held;
  int32_t id = 0;
  const int32_t k = mode & ~(0x100 | kModeJobEnd);
  if (kind) {
    // Setter commands never overlap (the setter output lock); the other kinds refuse a second
    // job while one waits.
    if (kind != &kind_d_) {
      held = std::unique_lock<std::mutex>(kind->lock, std::try_to_lock);
      if (!held.owns_lock()) return kBusy;
    }
    id = ++sync_id_;
    if (id <= 0) id = sync_id_ = 1;
    std::lock_guard lk(kind->slot_mu);
    kind->waiting_id = id;
    kind->arrived = false;
    kind->released = false;
    kind->done->reset();
  } else if (k == kModeAsync) {
    id = NextOutputID();
  } else if (k == (kModeAsync | kModeSideways) || k == (kModeAsync | kModeTransaction) ||
             k == (kModeAsync | kModeSideways | kModeTransaction)) {
    id = current_record_id_;  // a record of a flushed job: the job's one id
  } else {
    id = 0;
  }
  std::string block;
  if (with_head) {
    ResetNormalState();
    block = kSelectPrinter + NormalState();
    if (send_state_prefix_.exchange(false)) block += StatePrefix();
    block.append(data);
    data = block;
  }
  // An asynchronous job counts as under way from before the Port Object can finish it.
  const bool tracked = !kind && id != 0 && (mode & kModeAsync) && !(mode & kModeKeep) && (mode & kModeJobEnd);
  if (tracked) NoteOutstanding(id);
  gen2::CPODriver& client = second_client ? po_status_ : po_;
  const int32_t sent = client.WritePort(1, static_cast<int32_t>(data.size()), data, id, mode, station);
  if (tracked && sent != kSuccess) EndOutstanding(id);
  if (!kind) return sent;
  return WaitOutputResult(*kind, id, sent, held);
}

int32_t CPOSPrinter::WaitOutputResult(Kind& kind, int32_t id, int32_t send_result, std::unique_lock<std::mutex>& held) {
  const auto forget = [&] {
    std::lock_guard lk(kind.slot_mu);
    if (kind.waiting_id == id) kind.waiting_id = 0;
  };
  int32_t rc = send_result;
  if (send_result != kSuccess) {
    forget();
    if (send_result == kFailure || send_result == kExtended) result_code_extended_ = po_.GetPropertyNumber(7);
    ProcessStatusChange(po_);
  } else {
    const uint32_t bound = static_cast<uint32_t>(po_timeouts_ms_) + kResultMarginMs;
    const psync::WaitResult w = kind.done->wait(bound);
    bool arrived = false, released = false;
    int32_t result = 0, extended = 0;
    {
      std::lock_guard lk(kind.slot_mu);
      arrived = kind.arrived && kind.waiting_id == id;
      released = arrived && kind.released;
      result = kind.result;
      extended = kind.extended;
      kind.waiting_id = 0;
      kind.arrived = false;
      kind.released = false;
    }
    if (released) {
      // The kind goes first, so that the releasing call may still use it (the Port Object's clear,
      // the recovery commands), and the Port Object is asked before the wait, not after it, when a
      // Close whose release this was goes on to let the Port Object go. The releasing call bounds
      // the wait.
      if (held.owns_lock()) held.unlock();
      const bool idle = NothingOutstanding(po_);
      AwaitReleasingCalls();
      result_code_extended_ = extended;
      if (idle) SetState(kStateIdle);
      return result;
    }
    if (!w.acquired() || !arrived) {
      // No result within the Port Object's own time-outs: it is gone, or its answer never comes.
      result_code_extended_ = 0;
      if (po_.Disconnected()) {
        SetState(kStateError);
        return kFailure;
      }
      stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrorCount);
      rc = kTimeout;
    } else {
      rc = result;
      result_code_extended_ = extended;
      if (rc == kTimeout) {
        stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrorCount);
      } else if (rc != kSuccess && rc != kBusy && !(rc == kFailure && extended == 100021)) {
        SetState(kStateError);
        return rc;
      }
    }
  }
  if (NothingOutstanding(po_)) SetState(kStateIdle);
  return rc;
}

void CPOSPrinter::ReadPrinterStatus() {
  const uint32_t word = static_cast<uint32_t>(po_.GetPropertyNumber(8102));
  const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF;
  if ((b0 & 0x93) != 0x10) return;
  std::lock_guard lk(status_mu_);
  last_status_ = word;
  if (caps_[pidx::ptr::CapCoverSensor - 8501]) {
    const bool open = (b0 & 0x38) == 0x38;
    if (open != cover_open_ || !(status_reported_ & 1)) {
      cover_open_ = open;
      if (open) ReportEvent(kSueCoverOpen, 0, &word, nullptr);
      QueueStatusUpdate(open ? kSueCoverOpen : kSueCoverOk);
      status_reported_ |= 1;
    }
  } else {
    cover_open_ = false;
  }
  bool just_empty = false;
  if (caps_[pidx::ptr::CapRecEmptySensor - 8501]) {
    const bool empty = (b0 & 0x18) == 0x18 && (b2 & 0x08) != 0;
    if (empty != rec_empty_) {
      rec_empty_ = empty;
      if (empty) {
        QueueStatusUpdate(kSueRecEmpty);
        ReportEvent(kSueRecEmpty, 0, &word, nullptr);
        status_reported_ |= 2;
        just_empty = true;
      }
    }
  } else {
    rec_empty_ = false;
  }
  if (caps_[pidx::ptr::CapRecNearEndSensor - 8501]) {
    const bool near = (b2 & 0x02) != 0;
    if (near != rec_near_end_) {
      rec_near_end_ = near;
      if (near && !just_empty) {
        QueueStatusUpdate(kSueRecNearEmpty);
        ReportEvent(kSueRecNearEmpty, 0, &word, nullptr);
        status_reported_ |= 2;
      }
    }
  } else {
    rec_near_end_ = false;
  }
  const bool sensors = caps_[pidx::ptr::CapRecEmptySensor - 8501] || caps_[pidx::ptr::CapRecNearEndSensor - 8501];
  if (sensors && !rec_empty_ && !rec_near_end_ && !(status_reported_ & 2)) {
    QueueStatusUpdate(kSueRecPaperOk);
    status_reported_ |= 2;
  }
  const bool head_hot = (b0 & 0x30) == 0x10 && (b1 & 0x4C) == 0x40;
  const bool cutter = (b0 & 0x18) == 0x18 && (b1 & 0x08) != 0;
  const bool fatal = (b0 & 0x18) == 0x18 && (b1 & 0x20) != 0;
  if (head_hot && !head_hot_latched_) {
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatMaximumTempReachedCount);
    ReportEvent(kFailure, 100006, &word, nullptr);
  }
  if (cutter && !cutter_error_latched_) {
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatPrinterFaultCount);
    ReportEvent(kFailure, 100004, &word, nullptr);
  }
  if (fatal && !fatal_error_latched_) {
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatPrinterFaultCount);
    ReportEvent(kFailure, 100003, &word, nullptr);
  }
  head_hot_latched_ = head_hot;
  cutter_error_latched_ = cutter;
  fatal_error_latched_ = fatal;
  printer_offline_ = (b0 & 0x08) != 0;
}

}  // namespace opos::tquprt1so
