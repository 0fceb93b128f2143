#include "so/TqKCBSO/kcb_reader.h"

namespace opos::tqkcbso {

namespace {

constexpr uint8_t kMaxType = 4;

bool IsType(char b) { return static_cast<uint8_t>(b) <= kMaxType; }

}  // namespace

void FrameAssembler::complete(std::deque<std::string>& frames) {
  frames.push_back(held_);
  // A last byte that is ESC may just as well lead the next frame (the frame before was cut one
  // byte short): the frame is listed as it came, and the ESC is held for what follows.
  const bool esc_last = held_.back() == kEsc;
  held_.clear();
  if (esc_last) held_.push_back(kEsc);
}

bool FrameAssembler::start(char b) {
  held_.clear();
  if (b != kEsc) return false;
  held_.push_back(b);
  return true;
}

std::size_t FrameAssembler::feed(std::string_view bytes, std::deque<std::string>& frames) {
  std::size_t dropped = 0;
  for (const char b : bytes) {
    // ESC and a type byte where data belongs: the frame held was cut short on the line and a new
    // one begins. The cut frame is discarded.
    if (held_.size() >= 3 && held_.back() == kEsc && IsType(b)) {
      held_.assign({kEsc, b});
      continue;
    }
    switch (held_.size()) {
      case 0:
        if (!start(b)) ++dropped;
        break;
      case 1:
        if (!IsType(b)) {
          // A lone ESC or an unknown type: only that ESC is discarded, since this byte may lead
          // the next frame.
          if (!start(b)) ++dropped;
          break;
        }
        held_.push_back(b);
        break;
      case 2:
        held_.push_back(b);
        break;
      case 3:
        held_.push_back(b);
        if (held_[1] == 0) complete(frames);
        break;
      case 4:
        if (held_[1] == 3) {
          // The fifth byte of a setting report ends it and is not kept; an ESC there leads the
          // next frame.
          complete(frames);
          if (b == kEsc) start(b);
        } else {
          held_.push_back(b);
        }
        break;
      case 5:
        held_.push_back(b);
        if (held_[1] == 1) complete(frames);
        break;
      default:
        // Six bytes of a type that never completes: it is discarded, and this byte may lead the
        // next frame.
        if (!start(b)) ++dropped;
        break;
    }
  }
  return dropped;
}

}  // namespace opos::tqkcbso
