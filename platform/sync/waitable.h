// The protocol between wait_any() and the objects it waits for. Mutexes and events implement it
// here; the window service's thread message queue implements it too, which gives the wait that
// also returns when a message arrives for the calling thread.
//
// A wait runs in rounds. Each round asks every object, lowest index first, to be taken at once
// (try_acquire). When none can be, each object names a 32-bit futex word and the value that
// means "nothing has changed" (arm), and the wait sleeps in the kernel until one of the words is
// woken or changes. An object must read its word before it looks at its state in try_acquire,
// so that a change between the look and the sleep ends the sleep at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::sync {

enum class WaitStatus {
  Signaled,   // the object at `index` was taken
  Abandoned,  // the mutex at `index` was taken; its previous owner died holding it
  Timeout,
  Failed,  // bad arguments or a broken object; `error` says which
};

struct WaitResult {
  WaitStatus status = WaitStatus::Failed;
  std::size_t index = 0;
  uint32_t error = 0;
  bool acquired() const { return status == WaitStatus::Signaled || status == WaitStatus::Abandoned; }
};

// One wait's private record of one object, kept across the rounds of that wait.
struct WaitSlot {
  uint32_t seen = 0;   // the futex word's value before the last look
  uint32_t start = 0;  // taken when the wait began (an event's pulse count)
};

enum class Acquired { No, Yes, Abandoned, Broken };

namespace detail {
class WaitEngine;
}

class Waitable {
 public:
  virtual ~Waitable() = default;

 protected:
  friend class detail::WaitEngine;
  // Once, as a wait begins.
  virtual void begin(WaitSlot& slot) { (void)slot; }
  // Takes the object without blocking when it can be had.
  virtual Acquired try_acquire(WaitSlot& slot) = 0;
  // The futex word to sleep on and the value that means "unchanged"; nullptr asks for another
  // round at once (the object became free while it was being armed).
  virtual uint32_t* arm(WaitSlot& slot, uint32_t& expected) = 0;
  // The kernel woke this wait through this object's word, but the wait did not take the object:
  // wake the next waiter in its place, since the kernel woke only one.
  virtual void pass_wake() {}
};

}  // namespace platform::sync
