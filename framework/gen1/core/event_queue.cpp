#include "framework/gen1/core/event_queue.h"

#include <algorithm>

namespace opos::gen1 {

namespace pt = platform::thread;

CEventQueue::~CEventQueue() {
  Stop();
  DeleteAll();
}

void CEventQueue::Queue(std::unique_ptr<CEventRec> record) {
  if (!record) return;
  if (record->Type == kDataEvent) {
    co_.IncDataCount();
    if (auto_disable_) owner_.AutoDisableDevice();
  }
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(record));
  }
  if (!freeze_ && !co_freeze_) Wake();
}

bool CEventQueue::InsertNoticeLocked(std::unique_ptr<CEventRec>& notice, bool needs_data_record) {
  if (queue_.empty() || co_.GetDataCount() <= 0) return false;
  auto first_data = std::find_if(queue_.begin(), queue_.end(),
                                 [](const std::unique_ptr<CEventRec>& r) { return r->Type == kDataEvent; });
  if (first_data == queue_.end() && needs_data_record) return false;
  queue_.insert(first_data, std::move(notice));
  return true;
}

void CEventQueue::QueueInputError(std::unique_ptr<CErrorEventRec> error) {
  if (!error) return;
  {
    std::lock_guard lk(mu_);
    auto notice = std::make_unique<CErrorEventRec>();
    notice->Type = kErrorEvent;
    notice->Value = kExtended;  // the error details follow
    notice->ErrorLocus = kLocusInputData;
    notice->ErrorResponse = kResponseContinueInput;
    std::unique_ptr<CEventRec> r = std::move(notice);
    InsertNoticeLocked(r, false);  // with no data record left, just before the error
    queue_.push_back(std::move(error));
  }
  if (!freeze_ && !co_freeze_) Wake();
}

bool CEventQueue::QueueInputDataNotice(std::unique_ptr<CEventRec> notice) {
  if (!notice) return false;
  bool inserted = false;
  {
    std::lock_guard lk(mu_);
    inserted = InsertNoticeLocked(notice, true);
  }
  if (inserted && !freeze_ && !co_freeze_) Wake();
  return inserted;
}

void CEventQueue::QueueEvent(std::unique_ptr<CEventRec> record) {
  if (!record) return;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(record));
  }
  if (!freeze_ && !co_freeze_) Wake();
}

void CEventQueue::QueueStatusUpdate(int32_t status) {
  if (!owner_.IsDeviceEnabled()) return;
  auto record = std::make_unique<CStatusEventRec>();
  record->Type = kStatusUpdateEvent;
  record->Value = status;
  QueueEvent(std::move(record));
}

void CEventQueue::Wake() {
  std::lock_guard lk(thread_mu_);
  if (thread_) thread_->resume();
}

void CEventQueue::SetFreezeEvents(bool on) {
  freeze_ = on;
  if (!on && !co_freeze_ && owner_.IsClaimed()) Wake();
}

void CEventQueue::SetControlObjectFreeze(bool on) {
  co_freeze_ = on;
  if (!on && !freeze_ && owner_.IsClaimed()) Wake();
}

void CEventQueue::SetDataEventEnabled(bool on) {
  data_event_enabled_ = on;
  if (on && owner_.IsClaimed()) Wake();
}

bool CEventQueue::Start() {
  std::lock_guard lk(thread_mu_);
  if (thread_) return true;
  stop_ = false;
  thread_ = std::make_unique<pt::Thread>([this] { return Run(); }, pt::Priority::Normal);
  return thread_ != nullptr;
}

void CEventQueue::Stop() {
  std::unique_ptr<pt::Thread> thread;
  {
    std::lock_guard lk(thread_mu_);
    thread = std::move(thread_);
  }
  if (!thread) return;
  // A delivery waiting for the window is given up (its record is dropped), so the thread can end
  // even when the releasing thread is the window's own.
  co_.SetEventsEnabled(false);
  stop_ = true;
  pt::stop_resume_loop(thread);
  co_.ResetDataCount();
}

bool CEventQueue::Running() const {
  std::lock_guard lk(thread_mu_);
  return thread_ != nullptr;
}

void CEventQueue::SetClosing(bool on) {
  closing_ = on;
  if (!on) Wake();
}

void CEventQueue::ClearInput() {
  {
    std::lock_guard lk(mu_);
    std::erase_if(queue_,
                  [](const std::unique_ptr<CEventRec>& r) { return r->Type == kDataEvent || r->Type == kErrorEvent; });
  }
  co_.ResetDataCount();
}

void CEventQueue::ClearOutputErrors() {
  std::lock_guard lk(mu_);
  std::erase_if(queue_, [](const std::unique_ptr<CEventRec>& r) { return r->Type == kErrorEvent; });
}

void CEventQueue::Clear() { DeleteAll(); }

std::size_t CEventQueue::Size() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

bool CEventQueue::Held() const {
  return closing_ || freeze_ || co_freeze_ || (owner_.HoldsWhileDisabled() && !owner_.IsDeviceEnabled());
}

std::deque<std::unique_ptr<CEventRec>>::iterator CEventQueue::Select() {
  const bool data_events = owner_.HasDataEvents();
  const bool output_events = owner_.HasOutputEvents();
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    const int32_t type = (*it)->Type;
    if (type == kStatusUpdateEvent || type == kDirectIOEvent) return it;
    if (output_events && (type == kOutputCompleteEvent || (type == kErrorEvent && !data_events))) return it;
    if (data_events && (type == kDataEvent || type == kErrorEvent)) {
      // Input waits for DataEventEnabled, and so does everything queued behind it.
      return data_event_enabled_ ? it : queue_.end();
    }
  }
  return queue_.end();
}

uint32_t CEventQueue::Run() {
  while (!stop_) {
    std::unique_lock lk(mu_);
    auto it = Held() ? queue_.end() : Select();
    if (it == queue_.end()) {
      lk.unlock();
      // A wake-up since the look above is kept by the thread, so this never sleeps through one.
      if (!stop_) pt::Thread::suspend_self();
      continue;
    }
    std::unique_ptr<CEventRec> record = std::move(*it);
    queue_.erase(it);
    lk.unlock();
    Dispatch(std::move(record));
  }
  DeleteAll();
  co_.ResetDataCount();
  return 0;
}

void CEventQueue::Dispatch(std::unique_ptr<CEventRec> record) {
  if (!owner_.IsClaimed() || closing_) return;  // dropped undelivered
  if (owner_.DeliverRecord(*record)) return;
  switch (record->Type) {
    case kDataEvent:
      if (auto* data = dynamic_cast<CDataEventRec*>(record.get())) {
        data_event_enabled_ = false;
        owner_.FillDataProperties(*data);
        co_.FireEvent(*data);
      }
      break;
    case kDirectIOEvent:
    case kOutputCompleteEvent:
    case kStatusUpdateEvent:
      co_.FireEvent(*record);
      break;
    case kErrorEvent:
      if (auto* error = dynamic_cast<CErrorEventRec*>(record.get())) {
        owner_.BeforeErrorDelivery(*error);
        co_.FireEvent(*error);
        owner_.AfterErrorDelivery(*error);
      }
      break;
    default:
      break;
  }
}

void CEventQueue::DeleteAll() {
  std::lock_guard lk(mu_);
  queue_.clear();
}

}  // namespace opos::gen1
