#include "platform/serial/marked_input.h"

namespace platform::serial::detail {

std::vector<MarkedInput::Piece> MarkedInput::feed(std::string_view bytes) {
  std::vector<Piece> out;
  auto data = [&](char c) {
    if (out.empty() || out.back().kind != Piece::Kind::Data) out.push_back({Piece::Kind::Data, {}});
    out.back().bytes += c;
  };
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Normal:
        if (b == 0xFF)
          state_ = State::Mark;
        else
          data(c);
        break;
      case State::Mark:
        if (b == 0xFF) {
          data(c);
          state_ = State::Normal;
        } else if (b == 0x00) {
          state_ = State::MarkZero;
        } else {
          // Not a mark after all (the driver never sends this): keep both bytes.
          data('\xFF');
          data(c);
          state_ = State::Normal;
        }
        break;
      case State::MarkZero:
        if (b == 0x00)
          out.push_back({Piece::Kind::Break, {}});
        else
          out.push_back({Piece::Kind::ErrorByte, std::string(1, c)});
        state_ = State::Normal;
        break;
    }
  }
  return out;
}

}  // namespace platform::serial::detail
