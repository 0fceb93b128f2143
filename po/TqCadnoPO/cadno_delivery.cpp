// The connection's delivery thread: from the connection's queue to the Service Object.
//
// A scanner label on its way from the line (the engine routed it into the queue and set the
// queue event, cadno_lines.cpp):
//  1. The thread wakes on the queue event. It waits on that event and on its own window messages
//     together, so a message for its window is handled as it comes and an idle connection never
//     wakes the thread.
//  2. It takes the first message off the queue under the queue lock and hands it to FireData,
//     which fills a POEventRecord and gives it to the connection's CExeToSO.
//  3. CExeToSO calls POData on the Service Object's callback object (in the Service Object's
//     process) while the connection is enabled, and the thread goes on once the call has
//     returned: one callback at a time, in order.
// A scale reply goes into the connection's reply list instead, signalled by the connection's named
// event, until the Scale fetches it with ReadPort. A lost line is reported once, by the first
// enabled connection of each slot: a POError for the scanner, an empty reply for the scale. The
// message that arrives while the engine asks for a device reset runs the reset here instead.
#include "platform/window/window.h"
#include "po/TqCadnoPO/cadno_doc.h"

namespace opos::tqcadnopo {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;

uint32_t CTqCadnoPODoc::ConnectionThreadProc() {
  switch (slot_) {
    case kSlotScanner:
      return ScannerThread();
    case kSlotScale:
      return ScaleThread();
    default:
      return 0;
  }
}

bool CTqCadnoPODoc::WaitWake() {
  psync::Waitable* objects[] = {queue_event_.get()};
  const psync::WaitResult r = pw::msg_wait_any(objects, psync::kInfinite);
  return r.acquired() && r.index == 0;
}

void CTqCadnoPODoc::ResetQueueEventIfIdle() {
  // Reset first, then look: whatever asked for the thread before the reset is seen here, and
  // whatever asks after it sets the event again. A flush request or a reported loss is never lost.
  queue_event_->reset();
  bool more;
  {
    std::lock_guard q(queue_lock_);
    more = !queue_.empty() || flush_request_;
  }
  if (CCadnoComm* engine = engine_; !more && engine) more = engine->PortLossPending(id_);
  if (more) queue_event_->set();
}

void CTqCadnoPODoc::FireData(const CadnoMessage& message) {
  po::POEventRecord record;
  record.type = po::POEventRecord::kData;
  record.value1 = 0;
  record.value2 = slot_;
  record.value3 = message.length;
  record.bytes = message.bytes;
  trace_.TraceLong(trace_handle_, "EDat", 1, message.length * 65536 + slot_);
  // The outcome of the call is not kept: nothing waits for the Service Object's answer.
  (void)exe_.Fire(record);
  trace_.TraceLong(trace_handle_, "eDat", 0);
}

void CTqCadnoPODoc::FireError() {
  po::POEventRecord record;
  record.type = po::POEventRecord::kError;
  record.value1 = kFailure;
  record.value2 = 0;
  record.value3 = kLocusInput;
  record.value4 = kResponseClear;
  trace_.TraceLong(trace_handle_, "EErr", 1, kFailure);
  (void)exe_.Fire(record);
  trace_.TraceLong(trace_handle_, "eErr", 0);
}

uint32_t CTqCadnoPODoc::ScannerThread() {
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kDeliveryMask, connection_name_);
  started_->set();
  std::unique_lock delivery(delivery_lock_);
  while (!stop_) {
    delivery.unlock();
    const bool queued = WaitWake();
    delivery.lock();
    if (stop_) break;
    if (!queued) {
      po::PumpMessages();
      continue;
    }
    CCadnoComm* engine = engine_;
    if (!engine) {
      ResetQueueEventIfIdle();
      continue;
    }
    if (engine->TakeLineLoss(id_)) {
      FireError();
      ResetQueueEventIfIdle();
      continue;
    }
    std::unique_ptr<CadnoMessage> message;
    {
      std::unique_lock q(queue_lock_);
      if (flush_request_) {
        flush_request_ = false;
        queue_.clear();
        queue_event_->reset();
        q.unlock();
        flush_done_->set();
        continue;
      }
      if (!queue_.empty()) {
        message = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (message) {
      if (engine->reset_request) {
        const int32_t r = engine->ResetDevice(id_, device_enabled_ != 0);
        reset_done_->set();
        if (r != 0) FireError();
        engine->reset_request = false;
      } else {
        FireData(*message);
      }
    }
    ResetQueueEventIfIdle();
  }
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  exe_.DestroyWindow();
  poif.reset();
  return 0;
}

uint32_t CTqCadnoPODoc::ScaleThread() {
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kDeliveryMask, connection_name_);
  started_->set();
  const auto add_reply = [&](std::unique_ptr<CadnoMessage> reply) {
    {
      std::lock_guard r(reply_lock_);
      replies_.push_back(std::move(reply));
    }
    if (connection_event_) connection_event_->set();
  };
  std::unique_lock delivery(delivery_lock_);
  while (!stop_) {
    delivery.unlock();
    const bool queued = WaitWake();
    delivery.lock();
    if (stop_) break;
    if (!queued) {
      po::PumpMessages();
      continue;
    }
    CCadnoComm* engine = engine_;
    if (!engine) {
      ResetQueueEventIfIdle();
      continue;
    }
    bool cts_was_on = false;
    if (engine->TakeLineLoss(id_, &cts_was_on)) {
      // No callback: an empty reply tells ReadPort whether CTS was on when the line went.
      auto lost = std::make_unique<CadnoMessage>();
      lost->slot = kSlotScale;
      lost->label_type = cts_was_on ? 1 : 0;
      add_reply(std::move(lost));
      ResetQueueEventIfIdle();
      continue;
    }
    std::unique_ptr<CadnoMessage> message;
    {
      std::unique_lock q(queue_lock_);
      if (flush_request_) {
        flush_request_ = false;
        queue_.clear();
        queue_event_->reset();
        q.unlock();
        {
          std::lock_guard r(reply_lock_);
          replies_.clear();
        }
        // ClearInput returns at flush_done: the event that announced the replies is down by then.
        if (connection_event_) connection_event_->reset();
        flush_done_->set();
        continue;
      }
      if (!queue_.empty()) {
        message = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (message) {
      if (engine->reset_request) {
        (void)engine->ResetDevice(id_, false);
        reset_done_->set();
        engine->reset_request = false;
      } else {
        // Off before the reply is announced: the Scale, woken by it, enables the connection again
        // (for a reply that makes no event, or from the application's handler), and a disabling
        // that came behind that would undo it.
        if (auto_disable_ && device_enabled_) (void)SetDeviceEnabled(0);
        add_reply(std::move(message));
      }
    }
    ResetQueueEventIfIdle();
  }
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  exe_.DestroyWindow();
  poif.reset();
  return 0;
}

}  // namespace opos::tqcadnopo
