// A tone connection (kind 4): the tone properties, Sound and SoundImmediate, the results that
// come back (GetOutputResult, SOErrorResponse), ClearOutput, and its delivery thread, which moves
// the finished requests from the connection's queue to its output list and signals them with
// "RurIvuPO_Buzzer_" + port + "_" + index.
#include <algorithm>

#include "platform/window/window.h"
#include "po/TqPKbdPO/kbd_doc.h"

namespace opos::tqpkbdpo {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;

namespace {
// GetOutputResult's answer while no result waits.
constexpr int32_t kNoOutputResult = 199;
constexpr int32_t kResponseClear = 12;
}  // namespace

int32_t CTqPOSKbPODoc::QuantizePitch(int32_t hz) {
  if (hz <= 0) return 0;
  if (hz < 900) return 600;
  if (hz < 1800) return 1200;
  return 2400;
}

void CTqPOSKbPODoc::OpenTone() {
  tone_ = CToneCtrl{};
  tone_.connection = id_;
  tone_.slot = kKindTone;
  tone_.index = id_ & 0xFFFF;
  buzzer_event_ = std::move(
      psync::Event::create("RurIvuPO_Buzzer_" + suffix_ + "_" + std::to_string(id_ & 0xFFFF), true, false).object);
  if (buzzer_event_) buzzer_event_->reset();
}

void CTqPOSKbPODoc::CloseTone() {
  {
    std::lock_guard lock(output_lock_);
    outputs_.clear();
  }
  {
    std::lock_guard lock(error_lock_);
    errors_.clear();
  }
  buzzer_event_.reset();
}

int32_t CTqPOSKbPODoc::SetToneProperty(int32_t index, int32_t value) {
  switch (index) {
    case 14001:
      tone_.async_mode = value != 0 ? 1 : 0;
      break;
    case 14002:
      tone_.tone1_pitch = QuantizePitch(value);
      break;
    case 14003:
      tone_.tone1_volume = std::clamp(value, 0, 100);
      break;
    case 14004:
      tone_.tone1_duration = std::max(value, 0);
      break;
    case 14005:
      tone_.tone2_pitch = QuantizePitch(value);
      break;
    case 14006:
      tone_.tone2_volume = std::clamp(value, 0, 100);
      break;
    case 14007:
      tone_.tone2_duration = std::max(value, 0);
      break;
    case 14008:
      tone_.inter_tone_wait = std::max(value, 0);
      break;
    default:
      return kIllegal;
  }
  return 0;
}

int32_t CTqPOSKbPODoc::GetToneProperty(int32_t index) const {
  switch (index) {
    case 14001:
      return tone_.async_mode;
    case 14002:
      return tone_.tone1_pitch;
    case 14003:
      return tone_.tone1_volume;
    case 14004:
      return tone_.tone1_duration;
    case 14005:
      return tone_.tone2_pitch;
    case 14006:
      return tone_.tone2_volume;
    case 14007:
      return tone_.tone2_duration;
    case 14008:
      return tone_.inter_tone_wait;
    default:
      return 0;
  }
}

int32_t CTqPOSKbPODoc::QueueTone(int32_t type, int32_t cycles, int32_t wait, int32_t output_id, int32_t tag) {
  std::unique_ptr<CToneCtrl> copy = tone_.Copy();
  if (!copy) return kFailure;
  copy->cycles = cycles;
  copy->inter_sound_wait = wait;
  copy->type = type;
  copy->output_id = output_id;
  copy->tag = tag;
  if (type == CToneCtrl::kImmediate) copy->async_mode = 0;
  copy->endless = cycles == -1 ? 1 : 0;
  copy->ComputeTimes();
  if (copy->tone1_mode != CToneCtrl::kAudible && copy->tone2_mode != CToneCtrl::kAudible) return kIllegal;
  CRKbdComm* engine = engine_;
  if (engine->IsOffline()) return kNoHardware;
  return engine->SubmitTone(std::move(copy), type, -1);
}

int32_t CTqPOSKbPODoc::Sound(int32_t cycles, int32_t wait, int32_t output_id, int32_t tag) {
  Trace("MSnd", 2, cycles, wait);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "Sound");
  // Only a tone connection has a buzzer to sound and a list to take the result.
  if (kind_ != kKindTone) return SetResultCode(kIllegal, "Sound");
  if (wait < 0 || cycles < -1 || (cycles == -1 && tone_.async_mode == 0)) return SetResultCode(kIllegal, "Sound");
  const int32_t r = QueueTone(tone_.async_mode ? CToneCtrl::kAsync : CToneCtrl::kSync, cycles, wait, output_id, tag);
  Trace("mSnd", 1, r);
  return SetResultCode(r, "Sound");
}

int32_t CTqPOSKbPODoc::SoundImmediate(int32_t tag) {
  Trace("MSnI", 1, tag);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "SoundImmediate");
  if (kind_ != kKindTone) return SetResultCode(kIllegal, "SoundImmediate");
  const int32_t r = QueueTone(CToneCtrl::kImmediate, 1, 0, 0, tag);
  Trace("mSnI", 1, r);
  return SetResultCode(r, "SoundImmediate");
}

int32_t CTqPOSKbPODoc::GetOutputResult(int32_t* type, int32_t* result, int32_t* extended, int32_t* output_id,
                                       int32_t* tag) {
  Trace("MGOR", 0);
  result_code_extended_ = 0;
  std::unique_ptr<CToneCtrl> entry;
  {
    std::lock_guard lock(output_lock_);
    if (!outputs_.empty()) {
      entry = std::move(outputs_.front());
      outputs_.pop_front();
    }
    if (outputs_.empty() && buzzer_event_) buzzer_event_->reset();
  }
  if (!entry) {
    for (int32_t* p : {type, result, extended, output_id, tag}) *p = 0;
    return SetResultCode(kNoOutputResult, "GetOutputResult");
  }
  *type = entry->type;
  *result = entry->result;
  *extended = entry->extended;
  *output_id = entry->output_id;
  *tag = entry->tag;
  const bool keep =
      entry->result != 0 && (entry->type & CToneCtrl::kAsync) && !(entry->result == kFailure && entry->extended == 300);
  if (keep) {
    // A failed asynchronous request waits for the Service Object's answer.
    std::lock_guard lock(error_lock_);
    errors_.push_back(std::move(entry));
  }
  Trace("mGOR", 1, 0);
  return SetResultCode(0, "GetOutputResult");
}

int32_t CTqPOSKbPODoc::SOErrorResponse(int32_t response, int32_t) {
  Trace("MERs", 1, response);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "SOErrorResponse");
  std::unique_lock lock(error_lock_);
  std::unique_ptr<CToneCtrl> entry;
  if (!errors_.empty()) {
    entry = std::move(errors_.front());
    errors_.pop_front();
  }
  if (response == kResponseClear || !entry) {
    lock.unlock();
    entry.reset();
    (void)ClearOutput();
    return SetResultCode(0, "SOErrorResponse");
  }
  if (kind_ != kKindTone) return SetResultCode(0, "SOErrorResponse");
  CRKbdComm* engine = engine_;
  if (engine->IsPowerFail() == 0 && !engine->IsLinkDown()) {
    const int32_t type = entry->type;
    lock.unlock();
    return SetResultCode(engine->SubmitTone(std::move(entry), type, 0), "SOErrorResponse");
  }
  // The keyboard cannot play it now: it comes back with its old result.
  {
    std::lock_guard q(queue_lock_);
    queue_.push_front(std::move(entry));
  }
  queue_event_->set();
  return SetResultCode(0, "SOErrorResponse");
}

int32_t CTqPOSKbPODoc::ClearToneOutput() {
  {
    std::lock_guard lock(output_lock_);
    std::erase_if(outputs_,
                  [](const std::unique_ptr<CToneCtrl>& e) { return (e->type & CToneCtrl::kAsync) && e->result != 0; });
    if (outputs_.empty() && buzzer_event_) buzzer_event_->reset();
  }
  {
    std::lock_guard lock(error_lock_);
    errors_.clear();
  }
  CRKbdComm* engine = engine_;
  (void)engine->SubmitTone(tone_.Copy(), CToneCtrl::kStop, -1);
  (void)engine->CancelOutput(id_);
  return 0;
}

uint32_t CTqPOSKbPODoc::ToneDeliveryThread() {
  pc::Ref<pc::Dispatch> poif = pc::unmarshal_and_release(std::move(callback_stream_));
  (void)exe_.Open(poif.get(), kToneDeliveryMask, trace_name_);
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
    if (auto* tone = dynamic_cast<CToneCtrl*>(record.get())) {
      if (!tone->data.empty()) {
        if (tone->data.size() >= 6 && tone->data[3] != 0) KeepReply(tone->data);
      } else {
        std::unique_ptr<CToneCtrl> finished(static_cast<CToneCtrl*>(record.release()));
        std::lock_guard lock(output_lock_);
        outputs_.push_back(std::move(finished));
        if (buzzer_event_) buzzer_event_->set();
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

}  // namespace opos::tqpkbdpo
