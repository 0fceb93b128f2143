#include "so/TqKCBSO/kcb_reader.h"

namespace opos::tqkcbso {

std::size_t FrameAssembler::feed(std::string_view bytes, std::deque<std::string>& frames) {
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    switch (held_.size()) {
      case 0:
        if (b == kEsc)
          held_.push_back(b);
        else
          ++dropped;
        break;
      case 1:
        if (static_cast<uint8_t>(b) > 4) {
          // Out of step: the rest of this read cannot be trusted.
          held_.clear();
          return dropped;
        }
        held_.push_back(b);
        break;
      case 2:
        held_.push_back(b);
        break;
      case 3:
        held_.push_back(b);
        if (held_[1] == 0) {
          frames.push_back(held_);
          held_.clear();
        }
        break;
      case 4:
        if (held_[1] == 3) {
          // The fifth byte of a setting report ends it and is not kept.
          frames.push_back(held_);
          held_.clear();
        } else {
          held_.push_back(b);
        }
        break;
      case 5:
        held_.push_back(b);
        if (held_[1] == 1) {
          frames.push_back(held_);
          held_.clear();
        }
        break;
      default:
        // Six bytes of a type that never completes: start again, dropping the rest of the read.
        held_.clear();
        return dropped;
    }
  }
  return dropped;
}

}  // namespace opos::tqkcbso
