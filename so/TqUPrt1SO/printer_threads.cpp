// CPOSPrinter: the status thread with its own marshalled Port Object client, the results it
// collects, the status it turns into events, and the error handshake with the event queue.
#include <algorithm>
#include <thread>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;
namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;

namespace {

// The status thread looks at the printer again this often while a re-initialisation waits.
constexpr uint32_t kReinitLookMs = 100;

}  // namespace

void CPOSPrinter::SetState(int32_t state) {
  std::lock_guard lk(state_mu_);
  state_ = state;
}

void CPOSPrinter::QueueIdleIfFlagged() {
  std::lock_guard lk(state_mu_);
  if (flag_when_idle_) {
    flag_when_idle_ = 0;
    QueueStatusUpdate(kSueIdle);
  }
}

void CPOSPrinter::QueueStatusUpdate(int32_t status) {
  if (!device_enabled_) return;
  auto r = std::make_unique<gen2::CStatusEventRec>();
  r->Type = gen2::kStatusUpdateEvent;
  r->Value = status;
  queue_.QueueEvent(std::move(r));
}

void CPOSPrinter::QueueOutputError(int32_t result, int32_t extended) {
  auto r = std::make_unique<gen2::CErrorEventRec>();
  r->Type = gen2::kErrorEvent;
  r->Value = result;
  r->ResultCodeExtended = extended;
  r->ErrorLocus = kLocusOutput;
  r->ErrorResponse = kResponseRetry;
  queue_.QueueEvent(std::move(r));
}

void CPOSPrinter::QueueErrorResponse(int32_t response) {
  auto r = std::make_unique<gen2::CEventRec>();
  r->Type = 101;
  r->Value = response;
  link_.PushRecord(std::move(r));
}

CPOSPrinter::Kind* CPOSPrinter::KindOf(int32_t mode) {
  switch (mode & ~(0x100 | kModeJobEnd)) {
    case 1:
      return &kind_a_;
    case 2:
    case 18:
    case 34:
    case 50:
      return &kind_b_;
    case 8:
      return &kind_c_;
    case 64:
      return &kind_d_;
    case 128:
      return &kind_e_;
    default:
      return nullptr;
  }
}

void CPOSPrinter::ReleaseWaiters(int32_t kinds, int32_t extended) {
  const std::pair<int32_t, Kind*> order[] = {
      {0x02, &kind_b_}, {0x08, &kind_c_}, {0x80, &kind_e_}, {0x01, &kind_a_}, {0x40, &kind_d_}};
  for (auto [bit, kind] : order) {
    if (!(kinds & bit)) continue;
    std::lock_guard lk(kind->slot_mu);
    if (kind->waiting_id == 0) continue;
    kind->result = kFailure;
    kind->extended = extended;
    kind->arrived = true;
    kind->released = true;
    kind->done->set();
  }
}

CPOSPrinter::ReleasingCall::ReleasingCall(CPOSPrinter& printer) : printer_(printer) {
  std::lock_guard lk(printer_.releasing_mu_);
  ++printer_.releasing_calls_;
}

CPOSPrinter::ReleasingCall::~ReleasingCall() {
  {
    std::lock_guard lk(printer_.releasing_mu_);
    --printer_.releasing_calls_;
  }
  printer_.releasing_cv_.notify_all();
}

void CPOSPrinter::AwaitReleasingCalls() {
  std::unique_lock lk(releasing_mu_);
  releasing_cv_.wait(lk, [&] { return releasing_calls_ == 0; });
}

bool CPOSPrinter::SetErrorText(int32_t result, int32_t extended) {
  error_station_ = kReceipt;
  error_level_ = kErrorLevelRecoverable;
  last_error_code_ = extended;
  const bool ja = error_text_japanese_;
  const char* text = nullptr;
  int32_t level = kErrorLevelRecoverable;
  if (result == kFailure && (extended == 100003 || extended == 100020)) {
    text = ja ? "フェイタルエラー" : "Fatal Error";
    level = kErrorLevelFatal;
  } else if (result == kFailure && extended == 100004) {
    text = ja ? "カッターエラー" : "Cutter Error";
  } else if (result == kFailure && extended == 100006) {
    text = ja ? "ヘッド昇温" : "Head Hot";
  } else if (result == kExtended && extended == kExtCoverOpen) {
    text = ja ? "カバーオープン" : "Cover Open";
  } else if (result == kExtended && extended == kExtRecEmpty) {
    text = ja ? "用紙エンド" : "Paper End";
  }
  error_level_ = level;
  std::lock_guard lk(error_string_mu_);
  error_string_ = text ? text : "";
  return text != nullptr;
}

bool CPOSPrinter::ReadHeldOutput(gen2::CPODriver& client, int32_t* count) {
  *count = client.GetPropertyNumber(8101);
  return client.IsOpened() && client.ExceptionKind() == 0;
}

bool CPOSPrinter::NothingOutstanding(gen2::CPODriver& client) {
  int32_t held = 0;
  if (!ReadHeldOutput(client, &held)) {
    if (client.Disconnected()) FailOutstanding();
    return false;
  }
  return held == 0 && !HasOutstanding();
}

void CPOSPrinter::NoteOutstanding(int32_t id) {
  std::lock_guard lk(outstanding_mu_);
  outstanding_.push_back(id);
}

void CPOSPrinter::EndOutstanding(int32_t id) {
  std::lock_guard lk(outstanding_mu_);
  if (auto it = std::find(outstanding_.begin(), outstanding_.end(), id); it != outstanding_.end())
    outstanding_.erase(it);
}

void CPOSPrinter::ForgetOutstanding() {
  std::lock_guard lk(outstanding_mu_);
  outstanding_.clear();
}

bool CPOSPrinter::HasOutstanding() {
  std::lock_guard lk(outstanding_mu_);
  return !outstanding_.empty();
}

void CPOSPrinter::FailOutstanding() {
  std::deque<int32_t> failed;
  {
    std::lock_guard lk(outstanding_mu_);
    failed.swap(outstanding_);
  }
  if (failed.empty()) return;
  po_gone_ = true;
  // None of them can have printed after the Port Object went; what it finished before has come.
  for (std::size_t n = failed.size(); n > 0; --n) {
    SetState(kStateError);
    ++pending_error_count_;
    error_pending_ = true;
    if (SetErrorText(kFailure, 0)) ReportEvent(kFailure, 0, nullptr, nullptr);
    QueueOutputError(kFailure, 0);
  }
}

void CPOSPrinter::IdleStep(gen2::CPODriver& client) {
  if (!NothingOutstanding(client)) return;
  SetState(kStateIdle);
  QueueIdleIfFlagged();
}

void CPOSPrinter::HandleOutputResult() {
  int32_t m = 0, r = 0, x = 0, id = 0, station = 0;
  const int32_t ret = po_status_.GetOutputResult(&m, &r, &x, &id, &station);
  if (ret == kFailure && po_status_.Disconnected()) {
    FailOutstanding();
    return;
  }
  if (ret == 198) {
    if (!reinit_pending_ && !restore_pending_) {
      reinit_pending_ = true;
      restore_pending_ = false;
    }
    return;
  }
  if (ret != kSuccess) return;
  if ((m & kModeAsync) && (m & kModeKeep)) {
    if (r != kSuccess) {
      (void)po_status_.SOErrorResponse(524, 0);
      reinit_pending_ = true;
      SetState(kStateError);
    }
    restore_pending_ = false;
    return;
  }
  if (m & kModeAsync) {
    if (r == kSuccess || (r == kFailure && x == 100021)) {
      if (r != kSuccess || (m & kModeJobEnd)) EndOutstanding(id);
      if (r == kSuccess && (m & kModeJobEnd)) {
        error_level_ = kErrorLevelNone;
        {
          std::lock_guard lk(error_string_mu_);
          error_string_.clear();
        }
        auto done = std::make_unique<gen2::COutputEventRec>();
        done->Type = gen2::kOutputCompleteEvent;
        done->Value = id;
        queue_.QueueEvent(std::move(done));
      }
      IdleStep(po_status_);
      return;
    }
    SetState(kStateError);
    ++pending_error_count_;
    error_pending_ = true;
    if (SetErrorText(r, x)) {
      const uint32_t status = last_status_;
      ReportEvent(r, x, &status, nullptr);
    }
    QueueOutputError(r, x);
    return;
  }
  // A synchronous job: the result goes to the waiter of its kind, and only when it is the job
  // that waits; a late result of a job that gave up releases nobody.
  if (!(m & kModeKeep)) {
    error_level_ = kErrorLevelNone;
    {
      std::lock_guard lk(error_string_mu_);
      error_string_.clear();
    }
    if (r != kSuccess) ReportEvent(r, x, nullptr, nullptr);
  }
  Kind* kind = KindOf(m);
  if (!kind) return;
  std::lock_guard lk(kind->slot_mu);
  // A waiter already released (ClearOutput, Release: 111/100021) keeps that result.
  if (kind->waiting_id == 0 || kind->waiting_id != id || kind->arrived) return;
  kind->result = r;
  kind->extended = x;
  kind->arrived = true;
  kind->done->set();
}

void CPOSPrinter::ProcessStatusChange(gen2::CPODriver& client) {
  const uint32_t word = static_cast<uint32_t>(client.GetPropertyNumber(8102));
  const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF;
  if ((b0 & 0x93) != 0x10) return;
  std::lock_guard lk(status_mu_);
  last_status_ = word;
  printer_offline_ = (b0 & 0x08) != 0;
  if (caps_[pidx::ptr::CapCoverSensor - 8501]) {
    const bool open = (b0 & 0x38) == 0x38;
    if (open != cover_open_) {
      cover_open_ = open;
      if (open) {
        stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatReceiptCoverOpenCount);
        ReportEvent(kSueCoverOpen, 0, &word, nullptr);
      }
      QueueStatusUpdate(open ? kSueCoverOpen : kSueCoverOk);
      status_reported_ |= 1;
    }
  }
  if (!cover_open_) {
    bool restored = false;
    bool reported_empty = false;
    if (caps_[pidx::ptr::CapRecEmptySensor - 8501]) {
      const bool empty = (b0 & 0x18) == 0x18 && (b2 & 0x08) != 0;
      if (empty != rec_empty_) {
        rec_empty_ = empty;
        if (empty) {
          QueueStatusUpdate(kSueRecEmpty);
          ReportEvent(kSueRecEmpty, 0, &word, nullptr);
          status_reported_ |= 2;
          reported_empty = true;
        } else {
          restored = true;
        }
      }
    }
    if (caps_[pidx::ptr::CapRecNearEndSensor - 8501]) {
      const bool near = (b0 & 0x10) != 0 && (b2 & 0x02) != 0;
      if (near != rec_near_end_) {
        rec_near_end_ = near;
        if (near && !reported_empty) {
          QueueStatusUpdate(kSueRecNearEmpty);
          ReportEvent(kSueRecNearEmpty, 0, &word, nullptr);
          status_reported_ |= 2;
        } else {
          restored = true;
        }
      }
    }
    if (!rec_empty_ && !rec_near_end_ && restored) {
      QueueStatusUpdate(kSueRecPaperOk);
      status_reported_ |= 2;
    }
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
  const int32_t code = last_error_code_;
  if ((code == 100006 && head_hot_latched_) || ((code == 100020 || code == 100003) && fatal_error_latched_) ||
      (code == 100004 && cutter_error_latched_) || (code == kExtCoverOpen && cover_open_) ||
      (code == kExtRecEmpty && rec_empty_))
    return;
  last_error_code_ = 0;
  error_level_ = kErrorLevelNone;
  {
    std::lock_guard ek(error_string_mu_);
    error_string_.clear();
  }
  std::lock_guard sk(state_mu_);
  if (state_ == kStateError) state_ = kStateIdle;
}

void CPOSPrinter::TakePortObjectRecord() {
  std::unique_ptr<gen2::CEventRec> record = link_.TakeRecord();
  if (!record) return;
  switch (record->Type) {
    case gen2::kDirectIOEvent:
      if (NothingOutstanding(po_status_)) SetState(kStateIdle);
      queue_.QueueEvent(std::move(record));
      return;
    case 101:
      (void)po_status_.SOErrorResponse(record->Value, 0);
      return;
    default:
      return;  // data, errors, completions and status of the Port Object's callbacks: unseen
  }
}

uint32_t CPOSPrinter::StatusThread(std::unique_ptr<pc::InterfaceStream> stream) {
  pc::Ref<pc::Dispatch> object = pc::unmarshal_and_release(std::move(stream));
  po_status_.AttachDispatch(object.get(), false);
  // A Port Object process that died sets none of the events below: the end of its connection
  // is waited for beside them, once (it stays ended); an event nobody sets then takes its place.
  const std::unique_ptr<psync::Event> never = std::move(psync::Event::create("", true, false).object);
  psync::Waitable* po_end = pc::disconnection(object.get());
  if (!po_end) po_end = never.get();
  // NotExist, the power failure and Busy stay set while their condition lasts: the thread waits
  // for their changes, so a condition that lasts never wakes it again.
  bool not_exist_seen = Signalled(events_.NotExist.get());
  bool power_seen = Signalled(events_.PowerFail.get());
  bool busy_seen = Signalled(events_.Busy.get());
  for (;;) {
    {
      std::lock_guard lk(status_run_mu_);
      if (status_stop_) break;
    }
    psync::Waitable* objects[] = {prt_change_.get(),
                                  connection_event_.get(),
                                  link_.QueueEvent(),
                                  &events_.NotExist->change_from(not_exist_seen),
                                  &events_.PowerFail->change_from(power_seen),
                                  &events_.Busy->change_from(busy_seen),
                                  po_end};
    // The status word needs no look of its own (every change of it sets PrtChange); only a
    // re-initialisation that waits for the printer looks again after a while.
    const bool reinit_waits = device_enabled_ && reinit_pending_;
    const uint32_t look = reinit_waits ? kReinitLookMs : psync::kInfinite;
    const psync::WaitResult r = pw::msg_wait_any(objects, look);
    {
      std::lock_guard lk(status_run_mu_);
      if (status_stop_) break;
    }
    if (r.acquired() && r.index == std::size(objects)) {
      pw::Message msg;
      while (pw::peek_message(msg, pw::Remove::Yes)) pw::dispatch_message(msg);
      continue;
    }
    if (r.acquired()) {
      switch (r.index) {
        case 0:
        case 1:
          if (r.index == 0) prt_change_->reset();
          if (device_enabled_) ProcessStatusChange(po_status_);
          // The printer's first status after it was gone tells that it is back.
          if (r.index == 0 && internal_power_ != kPowerOnline) (void)CheckPortPower();
          if (r.index == 1) HandleOutputResult();
          break;
        case 2:
          TakePortObjectRecord();
          break;
        case 3:
        case 4:
          not_exist_seen = Signalled(events_.NotExist.get());
          power_seen = Signalled(events_.PowerFail.get());
          if (CheckPortPower() != kSuccess) {
            reinit_pending_ = true;
            restore_pending_ = false;
            SetState(kStateError);
          }
          break;
        case 5:
          busy_seen = Signalled(events_.Busy.get());
          (void)CheckPortPower();
          break;
        case 6:
          // The Port Object is gone: each job it accepted ends in an error event, in order.
          FailOutstanding();
          po_end = never.get();
          break;
        default:
          break;
      }
      if (r.index != 5) continue;
    }
    // A look at the printer: initialise it again when it is back and nothing else is under way.
    if (!device_enabled_ || !reinit_pending_ || gate_bypass_ || error_pending_ || error_delivering_) continue;
    if (Signalled(events_.Busy.get()) || CheckPortPower() != kSuccess) continue;
    if (!lock_f_.try_lock()) continue;
    if (InitializePrinter(true) == kSuccess) {
      reinit_pending_ = false;
      restore_pending_ = true;
      SetState(kStateIdle);
    }
    lock_f_.unlock();
  }
  link_.ClearQueue();
  po_status_.DetachDispatch();
  return 0;
}

bool CPOSPrinter::StartThreads() {
  status_stop_ = false;
  // The status client gets the main client's identifiers here, before its thread runs.
  po_status_.CopyBindings(po_);
  try {
    auto stream = pc::marshal_inter_thread(po_.GetDispatch());
    auto holder = std::make_shared<std::unique_ptr<pc::InterfaceStream>>(std::move(stream));
    status_thread_ =
        std::make_unique<platform::thread::Thread>([this, holder] { return StatusThread(std::move(*holder)); });
  } catch (const std::exception&) {
    status_thread_.reset();
    return false;
  }
  status_thread_->resume();
  return true;
}

void CPOSPrinter::StopThreads() {
  {
    std::lock_guard lk(status_run_mu_);
    status_stop_ = true;
  }
  if (link_.QueueEvent()) link_.QueueEvent()->set();
  if (gen2::IsValidThread(status_thread_)) gen2::StopWorkerThread(status_thread_);
  status_thread_.reset();
}

void CPOSPrinter::BeforeErrorDelivery(gen2::CErrorEventRec&) {
  SetState(kStateError);
  error_delivering_ = true;
  error_pending_ = false;
}

void CPOSPrinter::AfterErrorDelivery(gen2::CErrorEventRec& record) {
  if (--pending_error_count_ > 0) {
    SetState(kStateError);
    error_pending_ = true;
  } else {
    pending_error_count_ = 0;
  }
  error_delivering_ = false;
  if (record.ErrorResponse == kResponseClear) {
    int32_t kinds = 0;
    {
      std::lock_guard lk(pending_mu_);
      for (auto it = pending_list_.begin(); it != pending_list_.end();) {
        if ((it->mode & kModeAsync) && !(it->mode & kModeKeep)) {
          if (it->mode & kModeJobEnd) kinds |= it->mode;
          it = pending_list_.erase(it);
        } else {
          ++it;
        }
      }
    }
    ReleaseWaiters(kinds, 100021);
    ForgetOutstanding();  // the Port Object drops every asynchronous job with the clear
    queue_.ClearOutputErrors();
    error_delivering_ = false;
    error_pending_ = false;
    pending_error_count_ = 0;
    QueueErrorResponse(kResponseClear);
    SetState(kStateIdle);
    QueueIdleIfFlagged();
    return;
  }
  // Nothing is written again without the Port Object: the device stays in error.
  SetState(po_gone_ ? kStateError : kStateBusy);
  QueueErrorResponse(record.ErrorResponse);
}

}  // namespace opos::tquprt1so
