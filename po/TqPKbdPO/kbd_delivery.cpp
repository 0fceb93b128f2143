// The connection's delivery thread: from the connection's queue to the Service Object.
//
// A key on its way from the keyboard (the engine dispatched its frame into the queue and set the
// queue event, kbd_frames.cpp):
//  1. The thread wakes on the queue event. It waits on that event and its own window messages
//     together, so an idle connection never wakes it.
//  2. It takes the first record off the queue under the queue lock. A reply (byte 3 nonzero)
//     goes into the reply buffer and sets "KestaPosPO_RAS_" + port; data goes to FireData.
//  3. FireData takes "KestaPosPO_CanInvoke_" + port, which the Service Object holds while it
//     waits for a reply of its own; when it must wait, it sets "KestaPosPO_Data_" + port, on
//     which the Service Object gives the mutex up. A record whose wait runs out stays at the
//     head of the queue and is tried again, so no key or card is lost; it goes only with
//     ClearInput, disabling or Close. A mutex left by a dead holder counts as obtained.
//  4. CExeToSO calls POData (0, kind, length, bytes) on the Service Object's callback object
//     and the thread goes on once the call has returned: one callback at a time, in order.
// The card reader's thread merges the tracks of one card into one record first (MsrDeliveryThread).
#include <algorithm>
#include <cstring>

#include "platform/window/window.h"
#include "po/TqPKbdPO/kbd_doc.h"

namespace opos::tqpkbdpo {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;

namespace {

const char* ExceptionText(int32_t kind, bool english) {
  switch (kind) {
    case 1:
      return english ? "OLE Exception" : "OLE例外";
    case 2:
      return english ? "OLE Dispatch Exception" : "OLEディスパッチ例外";
    case 3:
      return english ? "Memory Exception" : "メモリ例外";
    case 4:
      return english ? "MFC Exception" : "MFC例外";
    default:
      return english ? "Exception" : "例外";
  }
}

int32_t Word(const std::string& frame, std::size_t from) {
  uint32_t w = 0;
  for (std::size_t i = 0; i < 4 && from + i < frame.size(); ++i)
    w |= static_cast<uint32_t>(static_cast<uint8_t>(frame[from + i])) << (8 * i);
  return static_cast<int32_t>(w);
}

}  // namespace

uint32_t CTqPOSKbPODoc::ConnectionThreadProc() {
  if (kind_ == kKindMsr) return MsrDeliveryThread();
  if (kind_ == kKindTone) return ToneDeliveryThread();
  return DeliveryThread();
}

bool CTqPOSKbPODoc::TakeFlushLocked() {
  if (!flush_) return false;
  flush_ = false;
  queue_.clear();
  return true;
}

void CTqPOSKbPODoc::KeepReply(const std::string& frame) {
  {
    std::lock_guard lock(reply_lock_);
    reply_.fill(0);
    const std::size_t n = std::min<std::size_t>({frame.size(), static_cast<uint8_t>(frame[1]), kReplySize});
    std::memcpy(reply_.data(), frame.data(), n);
  }
  ras_event_->set();
}

void CTqPOSKbPODoc::ApplyAutoDisable() {
  if (auto_disable_ && device_enabled_) (void)SetDeviceEnabled(0);
}

bool CTqPOSKbPODoc::FireData(int32_t length, const std::string& frame) {
  po::POEventRecord record;
  record.type = po::POEventRecord::kData;
  record.value1 = 0;
  record.value2 = kind_;
  record.value3 = length;
  record.bytes = frame;
  Trace("EDat", 3, kind_ | (length << 16), Word(frame, 0), Word(frame, 4));
  if (!exe_.IsOpen() || !exe_.Enabled()) {
    // Nothing is called; the window says it has seen the record all the same.
    (void)exe_.Fire(record);
    return true;
  }
  bool held = can_invoke_->wait(0).acquired();
  if (!held) {
    interrupt_->reset();
    if (stop_ || flush_ || !device_enabled_) return false;
    data_event_->set();
    psync::Waitable* objects[] = {can_invoke_.get(), interrupt_.get()};
    const uint32_t limit = 5u * static_cast<uint32_t>(settings_.Message_Interval);
    const psync::WaitResult r = psync::wait_any(objects, limit);
    held = r.acquired() && r.index == 0;
    if (!held) {
      Trace("eDat", 2, kind_ | (length << 16), Word(frame, 4));
      data_event_->reset();
      return false;
    }
  }
  (void)exe_.Fire(record);
  data_event_->reset();
  can_invoke_->release();
  const auto kind = static_cast<int32_t>(record.outcome.kind);
  Trace("eDat", 2, kind, record.outcome.code);
  if (kind != 0) ReportException("POData", kind, record.outcome.code);
  return true;
}

void CTqPOSKbPODoc::ReportException(const char* method, int32_t kind, int32_t code) {
  std::string data;
  if (code != 0) data.assign(reinterpret_cast<const char*>(&code), 4);
  (void)ReportEvent(platform::eventlog::EventType::error, kMsgDeliveryException, data,
                    {method, ExceptionText(kind, english_)});
}

int32_t CTqPOSKbPODoc::ReportEvent(platform::eventlog::EventType type, uint32_t id, std::string_view data,
                                   const std::vector<std::string>& extra) {
  if (!event_source_.registered()) return kFailure;
  platform::eventlog::Report entry;
  entry.type = type;
  entry.id = id;
  entry.strings = {settings_.Port, device_text_};
  entry.strings.insert(entry.strings.end(), extra.begin(), extra.end());
  entry.data = std::string(data);
  return event_source_.report(entry) == 0 ? 0 : kFailure;
}

uint32_t CTqPOSKbPODoc::DeliveryThread() {
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kind_ == kKindTone ? kToneDeliveryMask : kDeliveryMask, trace_name_);
  ready_->set();
  std::unique_lock stop(stop_lock_);
  while (!stop_) {
    stop.unlock();
    psync::Waitable* objects[] = {queue_event_.get()};
    const psync::WaitResult r = pw::msg_wait_any(objects, psync::kInfinite);
    stop.lock();
    if (stop_) break;
    if (!(r.acquired() && r.index == 0)) {
      po::PumpMessages();
      continue;
    }
    std::unique_ptr<KbdRecord> record;
    {
      std::lock_guard q(queue_lock_);
      if (TakeFlushLocked()) {
        flush_done_->set();
        queue_event_->reset();
        continue;
      }
      if (!queue_.empty()) {
        record = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (auto* f = dynamic_cast<KbdFrameRecord*>(record.get()); f && f->frame.size() >= 6) {
      const std::string& frame = f->frame;
      if (frame[3] != 0) {
        KeepReply(frame);
      } else {
        bool delivered = true;
        if (kind_ == kKindKeys || kind_ == kKindCdp || kind_ == kKindMdp) {
          stop.unlock();
          delivered = FireData(static_cast<uint8_t>(frame[1]), frame);
          stop.lock();
        }
        if (!delivered) {
          // Tried again after the wake-up that ended the wait, or after the next one.
          std::lock_guard q(queue_lock_);
          if (!flush_ && device_enabled_) queue_.push_front(std::move(record));
          queue_event_->set();
          continue;
        }
        ApplyAutoDisable();
      }
    }
    std::lock_guard q(queue_lock_);
    if (queue_.empty() && !flush_) queue_event_->reset();
  }
  stop.unlock();
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  exe_.DestroyWindow();
  poif = nullptr;
  return 0;
}

uint32_t CTqPOSKbPODoc::MsrDeliveryThread() {
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kDeliveryMask, trace_name_);
  ready_->set();
  std::string merged;  // the card collected so far; empty for none
  uint32_t collected = 0;
  const auto deliver = [&](std::unique_lock<std::mutex>& stop) {
    // The merged record's last byte is its own check byte; its length is carried whole, byte 1
    // keeping the low 8 bits.
    merged.back() = static_cast<char>(CRKbdComm::Checksum(std::string_view(merged).substr(0, merged.size() - 1)));
    bool delivered = false;
    while (!delivered) {
      stop.unlock();
      delivered = FireData(static_cast<int32_t>(merged.size()), merged);
      stop.lock();
      if (stop_ || flush_ || !device_enabled_) break;
    }
    merged.clear();
    collected = 0;
    ApplyAutoDisable();
  };
  std::unique_lock stop(stop_lock_);
  while (!stop_) {
    stop.unlock();
    const uint32_t wait = merged.empty() ? psync::kInfinite : static_cast<uint32_t>(settings_.InterTrack_Timeout);
    psync::Waitable* objects[] = {queue_event_.get()};
    const psync::WaitResult r = pw::msg_wait_any(objects, wait);
    stop.lock();
    if (stop_) break;
    const bool timed_out = r.status == psync::WaitStatus::Timeout;
    if (!timed_out && !(r.acquired() && r.index == 0)) {
      po::PumpMessages();
      continue;
    }
    std::unique_ptr<KbdRecord> record;
    {
      std::lock_guard q(queue_lock_);
      if (TakeFlushLocked()) {
        merged.clear();
        collected = 0;
        flush_done_->set();
        queue_event_->reset();
        continue;
      }
      if (!queue_.empty()) {
        record = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (!record) {
      if (timed_out && !merged.empty()) deliver(stop);
      std::lock_guard q(queue_lock_);
      if (queue_.empty() && !flush_) queue_event_->reset();
      continue;
    }
    auto* f = dynamic_cast<KbdFrameRecord*>(record.get());
    if (f && f->frame.size() >= 6 && f->frame[3] != 0) {
      KeepReply(f->frame);
    } else if (f && f->frame.size() >= 7 && f->frame[5] >= 1 && f->frame[5] <= 4) {
      const std::string& frame = f->frame;
      const uint32_t track = 1u << (frame[5] - 1);
      const std::size_t payload = frame.size() - 6;
      CRKbdComm* engine = engine_;
      const bool model_128 = engine && engine->model_kind == 128;
      if ((collected & track) || (!model_128 && track == 8 && merged.empty())) {
        if (merged.empty()) {
          merged = frame;
          collected = 0;
          deliver(stop);
          std::lock_guard q(queue_lock_);
          if (queue_.empty() && !flush_) queue_event_->reset();
          continue;
        }
        deliver(stop);
      }
      if (!merged.empty()) {
        // The track block (track number first) over the old last byte, and a new last byte.
        merged.resize(merged.size() - 1);
        merged.append(frame, 5, payload);
        merged.push_back('\0');
        merged[1] = static_cast<char>(merged.size() & 0xFF);
        collected |= track;
      } else {
        merged = frame;
        collected = track;
      }
    } else if (f) {
      Trace("EDtk", 2, static_cast<int32_t>(f->frame.size()), f->frame.size() > 5 ? f->frame[5] : -1);
    }
    std::lock_guard q(queue_lock_);
    if (queue_.empty() && !flush_) queue_event_->reset();
  }
  stop.unlock();
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  exe_.DestroyWindow();
  poif = nullptr;
  return 0;
}

}  // namespace opos::tqpkbdpo
