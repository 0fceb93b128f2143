// The keys the POS keyboard recorded and the application has not taken: at most 256, in the
// order they came, each with its event type and whether its data event went out already.
//
// A key is held (the AutoDisable path: it waits for data events to be enabled again), posted (its
// data event goes out at the owning thread's next pump) or delivered. The queue never grows past
// 256: a delivered key gives way first; with 256 undelivered keys a new key is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace dkloposkb {

struct QueuedKey {
  enum class State { Held, Posted, Delivered };
  uint8_t key = 0;
  int32_t type = 1;  // 1 down, 2 up
  State state = State::Held;
};

class KeyQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  // False when the key was dropped (256 undelivered keys).
  bool Append(QueuedKey k);
  // The oldest posted key, now marked delivered.
  std::optional<QueuedKey> TakePosted();
  bool HasPosted() const;
  // Everything, for a replay, which leaves the queue empty.
  std::deque<QueuedKey> TakeAll();
  void Clear() { keys_.clear(); }
  std::size_t size() const { return keys_.size(); }

 private:
  std::deque<QueuedKey> keys_;
};

}  // namespace dkloposkb
