// The ToneIndicator's output rules that stand on their own: the identifiers of asynchronous
// tones, how long the caller of a synchronous tone waits for its end, and the hand-over of that
// end from the output thread, which fetches it from the Port Object, to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/sync/sync.h"

namespace opos::tqrkbdso {

// The identifier after `id`: the next 32-bit value (wrapping), never 0.
int32_t NextOutputID(int32_t id);

// The tone pair as the application set it. Nothing checks the ranges: a negative time counts as 0.
struct ToneTimes {
  int32_t Tone1Duration = 0;
  int32_t Tone2Duration = 0;
  int32_t InterToneWait = 0;
};
// How long a Sound may take before its caller gives up: the tone's own length (`cycles` times
// both tones, the wait between them and the wait after them) plus `command_timeout`. Cycles
// that give no length (0, or negative: until cleared) leave the time-out alone.
uint64_t SoundWaitBound(const ToneTimes& tone, int32_t cycles, int32_t inter_sound_wait, int32_t command_timeout);
// The same for a SoundImmediate: the pair once, plus `command_timeout`.
uint64_t SoundImmediateWaitBound(const ToneTimes& tone, int32_t command_timeout);

// How a synchronous tone ended, as the Port Object reports it.
struct OutputOutcome {
  int32_t Result = 0;
  int32_t ResultCodeExtended = 0;
};

// One kind of synchronous request (Sound or SoundImmediate): the caller waits for its done
// event, and the outcome travels with that event, so that nothing else (the ResultCode of a
// later call among them) is touched by an outcome that comes late. The Port Object reports the
// accepted requests of a kind in order, so an outcome that comes while a request whose caller
// gave up is still owed belongs to that request and is dropped.
class COutcomeWaiter {
 public:
  COutcomeWaiter();
  // False when the done event could not be made.
  bool IsValid() const { return done_ != nullptr; }

  // Before the request goes out: its outcome may come before the Port Object's call returns.
  void Arm();
  // The Port Object refused the request: no outcome comes for it.
  void Disarm();
  // Waits up to `bound_ms` (64 bits) for the outcome; nullopt when it did not come in time.
  std::optional<OutputOutcome> Wait(uint64_t bound_ms);
  // The output thread: the next outcome of this kind. False when it was dropped (it belongs to
  // a request whose caller gave up, or nobody waits).
  bool Deliver(const OutputOutcome& outcome);
  // ClearOutput: what the Port Object still owed is cancelled and will not come.
  void Forget();

 private:
  std::mutex mu_;
  std::unique_ptr<platform::sync::Event> done_;
  bool waiting_ = false;
  std::optional<OutputOutcome> outcome_;
  uint64_t owed_ = 0;  // outcomes still to come for requests whose callers gave up
};

}  // namespace opos::tqrkbdso
