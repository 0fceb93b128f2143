// The connection's two threads: the output thread, which feeds the pending list to the engine one
// record at a time and moves what comes back to the result list, and the delivery thread, which
// calls the Service Object's POIF through the connection's CExeToSO.
//
// Both wait on their objects only: the output thread on the engine's result event, its own wake
// events, a change of the power-fail and "_NotExist_" events and the next pulse of "_Resume_";
// the delivery thread on its event list and its window's messages together. An idle connection
// never wakes them.
#include <array>

#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/window/window.h"
#include "po/TqUPrt1PO/prt_doc.h"

namespace opos::tquprt1po {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;

// ---- The output thread -------------------------------------------------------------------------------

void CTqUPrt1PODoc::TakeIncoming() {
  EscpCmdPtr record;
  {
    std::lock_guard incoming(incoming_lock_);
    if (!incoming_.empty()) {
      record = std::move(incoming_.front());
      incoming_.pop_front();
    }
    if (incoming_.empty()) incoming_event_->reset();
  }
  if (!record) return;
  if (record->IsOutput()) LowerInFlight(1);
  if (IsHoldingFailure(*record)) SetErrorHold();
  {
    std::lock_guard results(results_lock_);
    results_.push_back(std::move(record));
  }
  SetConnectionEvent();
  bool next;
  {
    std::lock_guard pending(pending_lock_);
    std::lock_guard hold(hold_lock_);
    next = !pending_.empty() && !error_hold_ && in_flight_ == 0;
  }
  if (next && !ErrorHeld()) output_wake_->set();
}

void CTqUPrt1PODoc::Refuse(EscpCmdPtr record, int32_t code) {
  if (code >= 100003) {
    record->result = kFailure;
    record->extended = code;
  } else if (code <= 200) {
    record->result = code;
    record->extended = 0;
  } else {
    record->result = kExtended;
    record->extended = code;
  }
  if (IsHoldingFailure(*record)) SetErrorHold();
  {
    std::lock_guard results(results_lock_);
    results_.push_back(std::move(record));
  }
  SetConnectionEvent();
}

void CTqUPrt1PODoc::FeedPending() {
  CEscpComm* engine = engine_;
  if (!engine) return;
  EscpCmdPtr record;
  int32_t refused = 0;
  {
    std::lock_guard pending(pending_lock_);
    if (pending_.empty()) {
      output_wake_->reset();
      return;
    }
    CEscpCmd& head = *pending_.front();
    const int32_t gate = OutputGate(head.station, head.mode);
    const bool urgent = (head.mode & kModeUrgent) != 0;
    const bool held = ErrorHeld();
    const bool accepted = gate == 0 || gate == kOffline || (held && gate != kBusy) || urgent;
    if (accepted) {
      if (!urgent) {
        bool wait;
        {
          std::lock_guard hold(hold_lock_);
          wait = in_flight_ > 0 || error_hold_;
        }
        wait = wait || (head.record_class == kClassOutput && (head.mode & kModeAsync) && engine->ErrorHold());
        if (wait) {
          output_wake_->reset();  // what lets it go wakes the thread again
          return;
        }
      }
      record = std::move(pending_.front());
      pending_.pop_front();
    } else {
      record = std::move(pending_.front());
      pending_.pop_front();
      refused = gate;
      output_wake_->reset();
    }
  }
  if (refused != 0) {
    Refuse(std::move(record), refused);
    return;
  }
  record->result = 0;
  record->extended = 0;
  record->written = 0;
  record->remaining = record->length();
  {
    std::lock_guard hold(hold_lock_);
    ++in_flight_;
  }
  (void)engine->Enqueue(std::move(record));
  // An urgent record does not wait for the one in flight: what follows it is looked at at once.
  std::lock_guard pending(pending_lock_);
  if (!pending_.empty()) output_wake_->set();
}

void CTqUPrt1PODoc::FailFirstPending() {
  EscpCmdPtr record;
  {
    std::lock_guard pending(pending_lock_);
    std::lock_guard hold(hold_lock_);
    if (pending_.empty() || error_hold_ || in_flight_ > 0) return;
    record = std::move(pending_.front());
    pending_.pop_front();
  }
  Refuse(std::move(record), kNoHardware);
  // The rest meet the gate, which refuses them the same way while the hardware is missing.
  std::lock_guard pending(pending_lock_);
  if (!pending_.empty()) output_wake_->set();
}

uint32_t CTqUPrt1PODoc::OutputThread() {
  std::unique_lock run(output_run_);
  started_->set();
  bool power_seen = power_fail_->wait(0).acquired();
  bool not_exist_seen = not_exist_->wait(0).acquired();
  uint32_t resume_seen = resume_->change_count();
  while (!output_stop_) {
    psync::Event::Change resumed = resume_->changed_since(resume_seen);
    psync::Waitable* objects[] = {incoming_event_.get(),
                                  error_cleared_.get(),
                                  output_wake_.get(),
                                  &resumed,
                                  &power_fail_->change_from(power_seen),
                                  &not_exist_->change_from(not_exist_seen)};
    run.unlock();
    const psync::WaitResult r = psync::wait_any(objects, psync::kInfinite);
    run.lock();
    if (output_stop_) break;
    if (!r.acquired()) continue;
    resume_seen = resume_->change_count();
    power_seen = power_fail_->wait(0).acquired();
    not_exist_seen = not_exist_->wait(0).acquired();
    switch (r.index) {
      case 0:
        TakeIncoming();
        break;
      case 1:
        error_cleared_->reset();
        ClearErrorHold();
        FeedPending();
        break;
      case 2:
      case 3:
        FeedPending();
        break;
      default:
        if (power_seen || not_exist_seen) FailFirstPending();
        break;
    }
  }
  std::lock_guard incoming(incoming_lock_);
  incoming_.clear();
  return 0;
}

// ---- The delivery thread -----------------------------------------------------------------------------

void CTqUPrt1PODoc::ReportCallFailure(std::string_view call, const pc::CallError& outcome) {
  if (!event_source_.registered()) return;
  static constexpr const char* kEnglish[] = {"OLE Exception", "OLE Dispatch Exception", "Memory Exception",
                                             "MFC Exception", "Exception"};
  static constexpr const char* kJapanese[] = {"OLE例外", "OLEディスパッチ例外", "メモリ例外", "MFC例外", "例外"};
  const int kind = std::clamp(static_cast<int>(outcome.kind), 1, 5) - 1;
  std::string text = kEnglish[kind];
  if (japanese_) text = platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(kJapanese[kind]), 932).bytes;
  platform::eventlog::Report entry;
  entry.type = platform::eventlog::EventType::error;
  entry.id = MSG_CALL_FAILED;
  entry.strings = {source_port_, description_, std::string(call), text};
  if (outcome.code != 0)
    for (int i = 0; i < 4; ++i)
      entry.data += static_cast<char>((static_cast<uint32_t>(outcome.code) >> (8 * i)) & 0xFF);
  (void)event_source_.report(entry);
}

void CTqUPrt1PODoc::Deliver(const CEscpCmd& r) {
  po::POEventRecord record;
  const char* call = nullptr;
  switch (r.record_class) {
    case 2:
      record.type = po::POEventRecord::kDirectIO;
      record.value1 = r.value2;
      record.value2 = r.value;
      record.text = r.data;
      call = "PODirectIO";
      trace_.TraceLong(trace_handle_, "EDio", 2, kind_ * 0x10000 + connection_number_, r.value);
      break;
    case 3:
      record.type = po::POEventRecord::kError;
      record.value1 = r.result;
      record.value2 = r.extended;
      record.value3 = r.value;
      record.value4 = r.value2;
      call = "POError";
      trace_.TraceLong(trace_handle_, "EErr", 2, r.result, r.extended);
      break;
    case 4:
      record.type = po::POEventRecord::kOutputComplete;
      record.value1 = r.value;
      call = "POOutputComplete";
      trace_.TraceLong(trace_handle_, "EOut", 1, r.value);
      break;
    case 5:
      record.type = po::POEventRecord::kStatusUpdate;
      record.value1 = r.value;
      call = "POStatusUpdate";
      trace_.TraceLong(trace_handle_, "ESup", 1, r.value);
      break;
    default:
      return;  // reply data reach the Service Object as stored strings and numbers
  }
  (void)exe_.Fire(record);
  trace_.TraceLong(trace_handle_, "eDio", 2, static_cast<int32_t>(record.outcome.kind), record.outcome.code);
  // A Service Object that failed (or died) does not stop the thread: the failure is reported.
  if (record.outcome) ReportCallFailure(call, record.outcome);
}

uint32_t CTqUPrt1PODoc::DeliveryThread() {
  std::unique_lock run(delivery_run_);
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kDeliveryMask, trace_name_);
  exe_.SetEnabled(device_enabled_ != 0);
  started_->set();
  while (!delivery_stop_) {
    psync::Waitable* objects[] = {event_wake_.get()};
    run.unlock();
    const psync::WaitResult r = pw::msg_wait_any(objects, psync::kInfinite);
    run.lock();
    if (delivery_stop_) break;
    if (!(r.acquired() && r.index == 0)) {
      po::PumpMessages();
      continue;
    }
    EscpCmdPtr record;
    {
      std::lock_guard events(events_lock_);
      if (!events_.empty()) {
        record = std::move(events_.front());
        events_.pop_front();
      }
      if (events_.empty()) event_wake_->reset();
    }
    if (record) Deliver(*record);
  }
  {
    std::lock_guard events(events_lock_);
    events_.clear();
  }
  exe_.DestroyWindow();
  poif.reset();  // the one reference this connection holds, let go once
  return 0;
}

}  // namespace opos::tquprt1po
