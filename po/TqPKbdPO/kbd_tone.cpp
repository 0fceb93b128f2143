// The buzzer: the tone requests of the tone connections, queued and played one after the other
// by the tone thread with tone-on and tone-off frames, and handed back to their connections with
// a result.
//
// The thread sleeps without a time-out while nothing is playing and nothing waits; while a
// request plays it wakes at the request's own deadlines (a tone's start and end, the end of the
// request).
#include <algorithm>

#include "platform/clock/clock.h"
#include "po/TqPKbdPO/kbd_comm.h"

namespace opos::tqpkbdpo {

namespace psync = platform::sync;

namespace {

// The thread's look for a request that waits while it could not start (CTS off, the link down).
constexpr uint32_t kTonePollMs = 10;

uint64_t NonNegative(int32_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

}  // namespace

void CToneCtrl::ComputeTimes() {
  tone1_mode = tone1_duration <= 0 ? kNoTone : (tone1_pitch <= 0 || tone1_volume <= 0) ? kSilent : kAudible;
  tone2_mode = tone2_duration <= 0 ? kNoTone : (tone2_pitch <= 0 || tone2_volume <= 0) ? kSilent : kAudible;
  tone1_end = NonNegative(tone1_duration);
  tone2_start = tone1_end + NonNegative(inter_tone_wait);
  tone2_end = tone2_start + NonNegative(tone2_duration);
  cycle = tone2_end + NonNegative(inter_sound_wait);
  const uint64_t n = NonNegative(cycles);
  total = tone2_end * n + (n > 0 ? NonNegative(inter_sound_wait) * (n - 1) : 0);
}

std::unique_ptr<CToneCtrl> CToneCtrl::Copy() const {
  auto c = std::make_unique<CToneCtrl>(*this);
  c->data.clear();
  return c;
}

int32_t CRKbdComm::SubmitTone(std::unique_ptr<CToneCtrl> request, int32_t type, int32_t position) {
  std::lock_guard lock(tone_lock_);
  request->type = type;
  if (position < 0) {
    tone_queue_.push_back(std::move(request));
    if (type == CToneCtrl::kStop) {
      if (tone_clear_) tone_clear_->set();
    } else if (type == CToneCtrl::kImmediate) {
      if (tone_immediate_) tone_immediate_->set();
    } else if (tone_queued_) {
      tone_queued_->set();
    }
  } else {
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(position), tone_queue_.size());
    tone_queue_.insert(tone_queue_.begin() + static_cast<std::ptrdiff_t>(at), std::move(request));
    if (tone_inserted_) tone_inserted_->set();
  }
  if (buzzer_busy_) buzzer_busy_->set();
  return 0;
}

int32_t CRKbdComm::ToneQueueLength() const {
  std::lock_guard lock(tone_lock_);
  return static_cast<int32_t>(tone_queue_.size());
}

int32_t CRKbdComm::PlayTone(bool on, int32_t pitch, int32_t, int32_t volume, int32_t id) {
  if (!SlotPresent(kSlotBuzzer)) return opos::kIllegal;
  if (!IsLinkReady()) return opos::kFailure;
  last_tone_on_ = on;
  last_pitch_ = pitch;
  std::string frame;
  if (model_kind == 128) {
    frame = MakeFrame(13, kSlotBuzzer, 6);
    if (on) {
      const int32_t v = std::clamp(volume, 0, 100);
      const int32_t level = ((v + 32) / 33) * 64;
      const auto volume_byte = static_cast<char>(level >= 256 ? 255 : level);
      const auto pitch_byte = static_cast<char>(pitch / 10);
      frame[5] = static_cast<char>(0xFF);
      frame[6] = 0;
      frame[7] = pitch_byte;
      frame[8] = volume_byte;
      frame[9] = 0;
      frame[10] = pitch_byte;
      frame[11] = volume_byte;
    }
  } else {
    frame = on ? MakeFrame(8, kSlotBuzzer, 6, 4, PitchCode(pitch)) : MakeFrame(7, kSlotBuzzer, 6, 0);
  }
  return Write(id, std::move(frame));
}

void CRKbdComm::CompleteTone(std::unique_ptr<CToneCtrl> request, int32_t result, int32_t extended) {
  request->result = result;
  request->extended = extended;
  request->data.clear();
  std::lock_guard lock(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotBuzzer].present) return;
  std::vector<KbdConnection>& entries = slots_[kSlotBuzzer].entries;
  if (request->index < 0 || static_cast<std::size_t>(request->index) >= entries.size()) return;
  KbdConnection& e = entries[static_cast<std::size_t>(request->index)];
  if (!e.in_use || !e.queue || !e.lock) return;
  {
    std::lock_guard q(*e.lock);
    e.queue->push_back(std::move(request));
  }
  if (e.event) e.event->set();
}

void CRKbdComm::ToneOff() { (void)PlayTone(false, last_pitch_, 0, 0, static_cast<int32_t>(kToneOffId)); }

void CRKbdComm::EndCurrent(int32_t result, int32_t extended) {
  if (!current_) return;
  // An asynchronous request cut short holds the queue until the connection says what to do.
  if (result == opos::kNoHardware && (current_->type & CToneCtrl::kAsync)) hold_ = true;
  CompleteTone(std::move(current_), result, extended);
}

void CRKbdComm::ClearForImmediate(bool immediate) {
  hold_ = false;
  if (current_) ToneOff();
  std::unique_ptr<CToneCtrl> taken;
  std::vector<std::unique_ptr<CToneCtrl>> cancelled;
  bool more = false;
  {
    std::lock_guard lock(tone_lock_);
    if (current_) tone_queue_.push_front(std::move(current_));
    std::size_t found = tone_queue_.size();
    for (std::size_t i = tone_queue_.size(); i-- > 0;)
      if (tone_queue_[i]->type == CToneCtrl::kStop || tone_queue_[i]->type == CToneCtrl::kImmediate) {
        found = i;
        break;
      }
    const std::size_t cut = found == tone_queue_.size() ? found : found + 1;
    for (std::size_t i = 0; i < cut; ++i) {
      if (i == found)
        taken = std::move(tone_queue_[i]);
      else
        cancelled.push_back(std::move(tone_queue_[i]));
    }
    tone_queue_.erase(tone_queue_.begin(), tone_queue_.begin() + static_cast<std::ptrdiff_t>(cut));
    more = !tone_queue_.empty();
    if (immediate) {
      tone_immediate_->reset();
    } else {
      tone_clear_->reset();
      buzzer_busy_->reset();
    }
  }
  for (auto& c : cancelled) CompleteTone(std::move(c), opos::kFailure, 300);
  if (!taken) return;
  if (taken->type == CToneCtrl::kStop) {
    CompleteTone(std::move(taken), 0, 0);
    if (more) tone_queued_->set();
  } else {
    taken->state = 0;
    taken->cycles_played = 0;
    current_ = std::move(taken);
  }
}

void CRKbdComm::StartNext(bool inserted) {
  if (inserted) {
    hold_ = false;
    tone_inserted_->reset();
  }
  const bool offline = IsOffline();
  const bool cts = cts_->wait(0).acquired();
  if (current_ || hold_ || (!cts && !offline)) {
    tone_queued_->reset();
    return;
  }
  std::unique_ptr<CToneCtrl> next;
  {
    std::lock_guard lock(tone_lock_);
    if (tone_queue_.empty() || (IsLinkDown() && !offline)) {
      tone_queued_->reset();
      if (tone_queue_.empty()) buzzer_busy_->reset();
      return;
    }
    next = std::move(tone_queue_.front());
    tone_queue_.pop_front();
  }
  const bool playable =
      next->cycles != 0 && (next->tone1_mode == CToneCtrl::kAudible || next->tone2_mode == CToneCtrl::kAudible);
  next->state = playable ? 0 : 6;
  next->cycles_played = 0;
  done_at_ = 0;
  current_ = std::move(next);
}

uint32_t CRKbdComm::PlayCurrent() {
  if (IsOffline()) {
    EndCurrent(opos::kNoHardware, 0);
    buzzer_busy_->reset();
    return psync::kInfinite;
  }
  CToneCtrl& c = *current_;
  const uint64_t now = ticks_.Now();
  if (c.state == 0) {
    base_ = now;
    next_t1_ = now;
    end_t1_ = now + c.tone1_end;
    next_t2_ = now + c.tone2_start;
    end_t2_ = now + c.tone2_end;
    done_at_ = now + c.total;
    if (c.tone1_mode == CToneCtrl::kNoTone) c.state = 3;
  }
  const auto until = [&](uint64_t at) { return static_cast<uint32_t>(std::min<uint64_t>(at - now, 0xFFFFFFF0u)); };
  const bool waits = c.inter_tone_wait > 0 || c.inter_sound_wait > 0;
  for (;;) {
    switch (c.state) {
      case 0:
      case 1:
        if (now < next_t1_) return until(next_t1_);
        if (c.tone1_mode == CToneCtrl::kAudible)
          (void)PlayTone(true, c.tone1_pitch, c.tone1_duration, c.tone1_volume, c.connection);
        next_t1_ += c.cycle;
        c.state = c.tone1_mode != CToneCtrl::kNoTone ? 2 : 3;
        break;
      case 2:
        if (now < end_t1_) return until(end_t1_);
        if (c.tone1_mode == CToneCtrl::kAudible && (waits || c.tone2_mode == CToneCtrl::kSilent)) ToneOff();
        end_t1_ += c.cycle;
        c.state = 3;
        if (c.inter_tone_wait > 0) return now < next_t2_ ? until(next_t2_) : 0;
        break;
      case 3:
        if (now < next_t2_) return until(next_t2_);
        if (c.tone2_mode == CToneCtrl::kAudible)
          (void)PlayTone(true, c.tone2_pitch, c.tone2_duration, c.tone2_volume, c.connection);
        next_t2_ += c.cycle;
        c.state = c.tone2_mode != CToneCtrl::kNoTone ? 4 : 5;
        break;
      case 4:
        if (now < end_t2_) return until(end_t2_);
        if (c.tone2_mode == CToneCtrl::kAudible && (waits || c.tone1_mode == CToneCtrl::kSilent)) ToneOff();
        end_t2_ += c.cycle;
        c.state = 5;
        break;
      case 5:
        ++c.cycles_played;
        if (c.endless || c.cycles_played < c.cycles)
          c.state = c.tone1_mode != CToneCtrl::kNoTone ? 1 : 3;
        else
          c.state = 6;
        break;
      default: {
        if (now < done_at_) return until(done_at_);
        ToneOff();
        EndCurrent(0, 0);
        std::lock_guard lock(tone_lock_);
        if (tone_queue_.empty()) {
          tone_queued_->reset();
          buzzer_busy_->reset();
          return psync::kInfinite;
        }
        return 0;
      }
    }
  }
}

uint32_t CRKbdComm::ToneThread() {
  thread_started_->set();
  tone_power_seen_ = PowerFailed();
  tone_silent_seen_ = not_exist_->wait(0).acquired();
  hold_ = false;
  uint32_t timeout = psync::kInfinite;
  while (!tone_stop_) {
    psync::Waitable* objects[] = {tone_clear_.get(),
                                  tone_immediate_.get(),
                                  tone_queued_.get(),
                                  tone_inserted_.get(),
                                  tone_stop_event_.get(),
                                  &power_fail_->change_from(tone_power_seen_),
                                  &not_exist_->change_from(tone_silent_seen_),
                                  tone_reset_.get()};
    const psync::WaitResult r = psync::wait_any(objects, timeout);
    if (tone_stop_ || r.status == psync::WaitStatus::Failed) break;
    bool queued_pass = false;
    if (r.status == psync::WaitStatus::Timeout) {
      queued_pass = !current_ && !PowerFailed() && ToneQueueLength() > 0 && (link_up_ || IsOffline());
    } else {
      switch (r.index) {
        case 0:
        case 1:
          ClearForImmediate(r.index == 1);
          break;
        case 2:
        case 3:
          StartNext(r.index == 3);
          break;
        case 5:
        case 6: {
          const bool power = PowerFailed();
          const bool silent = not_exist_->wait(0).acquired();
          const bool began = (power && !tone_power_seen_) || (silent && !tone_silent_seen_);
          tone_power_seen_ = power;
          tone_silent_seen_ = silent;
          if (began) EndCurrent(opos::kNoHardware, 0);
          break;
        }
        case 7:
          EndCurrent(opos::kNoHardware, 0);
          buzzer_busy_->reset();
          tone_reset_->reset();
          break;
        default:
          break;
      }
    }
    if (queued_pass) StartNext(false);
    if (current_) {
      timeout = PlayCurrent();
    } else {
      // A request that could not start is looked at again shortly; with nothing waiting, or the
      // queue held, the thread sleeps until something happens.
      timeout = ToneQueueLength() > 0 && !hold_ && !PowerFailed() ? kTonePollMs : psync::kInfinite;
    }
  }
  current_.reset();
  std::lock_guard lock(tone_lock_);
  tone_queue_.clear();
  if (buzzer_busy_) buzzer_busy_->reset();
  return 0;
}

}  // namespace opos::tqpkbdpo
