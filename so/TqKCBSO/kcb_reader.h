// Frame assembly for the control board's replies. Every reply is led by ESC and its second byte
// is its type: 0 firmware version (4 bytes), 1 status (6 bytes), 3 setting report (5 bytes on the
// line, the first 4 kept). Types 2 and 4 exist on the line but are never completed; a type above 4
// means the assembler lost step.
//
// A bad frame (a lone ESC, an unknown type, six bytes of type 2 or 4, a frame cut short by bytes
// lost on the line) is discarded and the scan goes on at the next ESC of the same read, so that
// the good frame after it is not lost. A frame is taken as cut short when ESC and a type byte
// (0 to 4) stand where its data belongs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace opos::tqkcbso {

inline constexpr char kEsc = '\x1B';
inline constexpr std::size_t kMaxFrame = 6;
// Bytes asked of the port per read: the longest frame.
inline constexpr uint32_t kReadChunk = 6;

// The frame state survives between reads, so a frame may span several reads.
class FrameAssembler {
 public:
  // Scans one read and appends every frame it completes to `frames`, oldest first. Returns the
  // number of bytes dropped before an ESC (the caller may count them as out of sync).
  std::size_t feed(std::string_view bytes, std::deque<std::string>& frames);
  void reset() { held_.clear(); }
  std::size_t held() const { return held_.size(); }

 private:
  void complete(std::deque<std::string>& frames);
  // Drops what is held; holds `b` when it is ESC, and says so.
  bool start(char b);

  std::string held_;
};

}  // namespace opos::tqkcbso
