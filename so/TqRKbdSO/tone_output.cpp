#include "so/TqRKbdSO/tone_output.h"

#include <algorithm>
#include <utility>

namespace opos::tqrkbdso {

namespace psync = platform::sync;

int32_t NextOutputID(int32_t id) {
  uint32_t next = static_cast<uint32_t>(id) + 1u;
  if (next == 0) ++next;
  return static_cast<int32_t>(next);
}

namespace {

uint64_t Time(int32_t ms) { return static_cast<uint64_t>(std::max(ms, 0)); }

}  // namespace

// Four times below 2^31 and cycles below 2^31 stay below 2^64, and so does the time-out on top.
uint64_t SoundWaitBound(const ToneTimes& tone, int32_t cycles, int32_t inter_sound_wait, int32_t command_timeout) {
  uint64_t length = 0;
  if (cycles > 0) {
    const uint64_t cycle =
        Time(tone.Tone1Duration) + Time(tone.InterToneWait) + Time(tone.Tone2Duration) + Time(inter_sound_wait);
    length = static_cast<uint64_t>(cycles) * cycle;
  }
  return length + Time(command_timeout);
}

uint64_t SoundImmediateWaitBound(const ToneTimes& tone, int32_t command_timeout) {
  return Time(tone.Tone1Duration) + Time(tone.InterToneWait) + Time(tone.Tone2Duration) + Time(command_timeout);
}

COutcomeWaiter::COutcomeWaiter() : done_(std::move(psync::Event::create("", true, false).object)) {}

void COutcomeWaiter::Arm() {
  std::lock_guard lk(mu_);
  outcome_.reset();
  waiting_ = true;
  if (done_) done_->reset();
}

void COutcomeWaiter::Disarm() {
  std::lock_guard lk(mu_);
  waiting_ = false;
  outcome_.reset();
}

std::optional<OutputOutcome> COutcomeWaiter::Wait(uint64_t bound_ms) {
  // A single wait takes at most a 32-bit count, and its largest value means "no limit".
  constexpr uint64_t kLongestWait = psync::kInfinite - 1u;
  uint64_t left = bound_ms;
  while (done_) {
    const uint64_t chunk = std::min(left, kLongestWait);
    if (done_->wait(static_cast<uint32_t>(chunk)).acquired()) break;
    left -= chunk;
    if (left == 0) break;
  }
  std::lock_guard lk(mu_);
  waiting_ = false;
  // An outcome that came with the time-out is still this request's.
  if (outcome_) return std::exchange(outcome_, std::nullopt);
  ++owed_;
  return std::nullopt;
}

bool COutcomeWaiter::Deliver(const OutputOutcome& outcome) {
  std::lock_guard lk(mu_);
  if (owed_ > 0) {
    --owed_;
    return false;
  }
  if (!waiting_ || outcome_) return false;
  outcome_ = outcome;
  if (done_) done_->set();
  return true;
}

void COutcomeWaiter::Forget() {
  std::lock_guard lk(mu_);
  owed_ = 0;
}

}  // namespace opos::tqrkbdso
