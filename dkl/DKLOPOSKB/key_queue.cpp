#include "dkl/DKLOPOSKB/key_queue.h"

#include <algorithm>

namespace dkloposkb {

bool KeyQueue::Append(QueuedKey k) {
  if (keys_.size() >= kCapacity) {
    auto delivered = std::find_if(keys_.begin(), keys_.end(),
                                  [](const QueuedKey& q) { return q.state == QueuedKey::State::Delivered; });
    if (delivered == keys_.end()) return false;
    keys_.erase(delivered);
  }
  keys_.push_back(k);
  return true;
}

std::optional<QueuedKey> KeyQueue::TakePosted() {
  for (QueuedKey& q : keys_) {
    if (q.state != QueuedKey::State::Posted) continue;
    q.state = QueuedKey::State::Delivered;
    return q;
  }
  return std::nullopt;
}

bool KeyQueue::HasPosted() const {
  return std::any_of(keys_.begin(), keys_.end(),
                     [](const QueuedKey& q) { return q.state == QueuedKey::State::Posted; });
}

std::deque<QueuedKey> KeyQueue::TakeAll() {
  std::deque<QueuedKey> out;
  out.swap(keys_);
  return out;
}

}  // namespace dkloposkb
