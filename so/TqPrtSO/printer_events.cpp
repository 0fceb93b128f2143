// The printer's events: status changes, completed asynchronous output and output errors, queued by
// any thread and delivered by the event queue's thread in order, held while FreezeEvents or the
// Control Object's freeze is on and dropped while the device is unclaimed or being torn down.
//
// An output error goes out as follows. The link has held the failed job and everything queued
// behind it in RetryQueue and set ErrorPending (QueueAsyncError). The delivery thread
// resynchronises the printer (not after a time-out or a power failure, whose printer would not
// answer), sets State to error and the error properties from the record, and raises SOError.
// When the application's handler has returned, its ErrorResponse decides: retry puts the held
// records back at the head of SendQueue, clear drops the failed job's records and retries the
// rest, continue-input leaves everything held until ClearOutput or Release; any other answer
// retries. The frames still in flight when the error came are answered meanwhile: those taken are
// complete, the others join the held records in the order they were queued.
#include "opos/pos_printer.h"
#include "platform/thread/thread.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace g1 = opos::gen1;

void CPOSPrinter::Enqueue(std::unique_ptr<g1::CEventRec> record) { queue_.Queue(std::move(record)); }

void CPOSPrinter::QueueStatusEvent(int32_t status) {
  if (device_enabled_) QueueStatusUpdate(status);
}

void CPOSPrinter::QueueErrorEvent(int32_t station, int32_t result_code, int32_t extended, int32_t error_level) {
  auto r = std::make_unique<CPrinterErrorRec>();
  r->Type = g1::kErrorEvent;
  r->Value = result_code;
  r->ResultCodeExtended = extended;
  r->ErrorLocus = kLocusOutput;
  r->ErrorResponse = kResponseRetry;
  r->ErrorLevel = error_level;
  r->ErrorStation = station;
  Enqueue(std::move(r));
}

void CPOSPrinter::QueueAsyncError(int32_t station, int32_t result_code, int32_t extended, int32_t error_level) {
  SetState(kStateError);
  error_pending_ = true;
  ++pending_error_events_;
  QueueErrorEvent(station, result_code, extended, error_level);
}

void CPOSPrinter::ResumeEventThread() { queue_.Wake(); }

void CPOSPrinter::BeforeErrorDelivery(g1::CErrorEventRec& record) {
  platform::thread::sleep_ms(10);
  if (record.Value != kTimeout && record.Value != kNoHardware && !reset_in_progress_) {
    // The resynchronisation's own result must not show beside the error, nor overwrite a result
    // the application's thread got meanwhile.
    QuietResults quiet(*this);
    status_refresh_active_ = true;
    (void)ResyncPrinter();  // a printer that does not answer is reported by what follows
    status_refresh_active_ = false;
  }
  SetState(kStateError);
  if (auto* printer = dynamic_cast<CPrinterErrorRec*>(&record)) {
    error_level_ = printer->ErrorLevel;
    error_station_ = printer->ErrorStation;
    std::lock_guard lk(error_string_lock_);
    error_string_ = printer->ErrorString.value_or("");
  }
  error_pending_ = false;
}

void CPOSPrinter::AfterErrorDelivery(g1::CErrorEventRec& record) {
  QuietResults quiet(*this);
  // Errors queued behind this one keep the device in error until the application has them all.
  if (--pending_error_events_ > 0) {
    SetState(kStateError);
    error_pending_ = true;
  } else {
    pending_error_events_ = 0;
  }
  switch (record.ErrorResponse) {
    case kResponseClear:
      ClearHeldJob();
      break;
    case kResponseContinueInput:
      break;
    default:
      RetryHeldOutput();
      break;
  }
}

void CPOSPrinter::RetryHeldOutput() {
  if (reset_in_progress_) return;
  SetState(kStateBusy);
  purging_ = true;
  // What is in flight stays: the link reset below is answered after it, and what it finds not
  // answered joins the held output in its place.
  const JobRefs waiting = FlushSendQueue();
  purging_ = false;
  ReleaseWaiters(waiting, ptr::kExtDiscarded);
  if (reset_in_progress_) return;
  (void)ReopenPortIfRemoved();  // a printer still away fails the retry again
  retrying_held_ = true;
  ResyncPrinter();
  retrying_held_ = false;
  SetState(kStateBusy);
  {
    std::lock_guard send(SendQueue.Lock);
    std::lock_guard retry(RetryQueue.Lock);
    auto& held = RetryQueue.Records;
    SendQueue.Records.insert(SendQueue.Records.begin(), std::make_move_iterator(held.begin()),
                             std::make_move_iterator(held.end()));
    held.clear();
  }
  if (claimed_ && !closing_) WakeCommThread();
}

void CPOSPrinter::ClearHeldJob() {
  if (reset_in_progress_) return;
  bool others_held = false;
  {
    std::lock_guard lk(RetryQueue.Lock);
    auto& held = RetryQueue.Records;
    if (!held.empty()) {
      const int32_t job = held.front()->OutputId;
      while (!held.empty() && held.front()->OutputId == job) held.pop_front();
      others_held = !held.empty();
    }
  }
  if (reset_in_progress_) return;
  if (others_held) {
    RetryHeldOutput();
    return;
  }
  ResyncPrinter();
  if (claimed_ && !closing_) WakeCommThread();
}

}  // namespace opos::tqprtso
