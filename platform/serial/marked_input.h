// Private to platform/serial: the terminal driver's marking of received errors (PARMRK).
//
// With PARMRK the driver passes a byte received with a parity or framing error as 0xFF 0x00 b,
// a break as 0xFF 0x00 0x00, and a real 0xFF byte doubled as 0xFF 0xFF. This decoder turns that
// stream back into data, error bytes and breaks, whatever pieces the reads cut it into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::serial::detail {

class MarkedInput {
 public:
  struct Piece {
    enum class Kind { Data, ErrorByte, Break };
    Kind kind = Kind::Data;
    std::string bytes{};  // Data: the bytes; ErrorByte: the one byte
    bool operator==(const Piece&) const = default;
  };

  std::vector<Piece> feed(std::string_view bytes);
  void reset() { state_ = State::Normal; }

 private:
  enum class State { Normal, Mark, MarkZero };
  State state_ = State::Normal;
};

}  // namespace platform::serial::detail
