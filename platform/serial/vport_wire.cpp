#include "platform/serial/vport_wire.h"

namespace platform::serial::vport {

namespace {

// Whether a payload of `size` bytes fits the type.
bool payload_fits(Type type, std::size_t size) {
  switch (type) {
    case Type::Open:
      return size == 8;
    case Type::Hello:
      return size == 4;
    case Type::Refused:
      return size == 4;
    case Type::Data:
      return size >= 1 && size <= kMaxPayload;
    case Type::HostLines:
    case Type::DeviceLines:
    case Type::Break:
      return size == 1;
    case Type::Settings:
      return size == 7;
    case Type::LineError:
      return size == 4;
    case Type::Taken:
      return size == 0;
    case Type::Following:
      return size == 4;
  }
  return false;
}

}  // namespace

void append_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t read_u32(std::string_view b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string encode(Type type, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  append_u32(out, static_cast<uint32_t>(payload.size() + 1));
  out += static_cast<char>(type);
  out += payload;
  return out;
}

std::string encode_u8(Type type, uint8_t value) { return encode(type, std::string(1, static_cast<char>(value))); }

std::string encode_u32(Type type, uint32_t value) {
  std::string p;
  append_u32(p, value);
  return encode(type, p);
}

std::string encode_settings(const Settings& s) {
  std::string p;
  append_u32(p, s.baud);
  p += static_cast<char>(s.byte_size);
  p += static_cast<char>(s.parity);
  p += static_cast<char>(s.stop_bits);
  return encode(Type::Settings, p);
}

Settings decode_settings(std::string_view p) {
  Settings s;
  s.baud = read_u32(p, 0);
  s.byte_size = static_cast<uint8_t>(p[4]);
  s.parity = static_cast<uint8_t>(p[5]);
  s.stop_bits = static_cast<uint8_t>(p[6]);
  return s;
}

void Decoder::feed(std::string_view bytes) {
  if (broken_) return;
  // Drop what was consumed before growing, so the buffer holds at most one partial frame more.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Message> Decoder::next() {
  if (broken_) return std::nullopt;
  const std::size_t avail = buffer_.size() - start_;
  if (avail < 4) return std::nullopt;
  const uint32_t length = read_u32(buffer_, start_);
  if (length == 0 || length > kMaxPayload + 1) {
    broken_ = true;
    return std::nullopt;
  }
  // The type can be judged as soon as it is there, before the rest of a long frame arrives.
  if (avail >= 5) {
    const auto type = static_cast<Type>(static_cast<unsigned char>(buffer_[start_ + 4]));
    if (!payload_fits(type, length - 1)) {
      broken_ = true;
      return std::nullopt;
    }
  }
  if (avail < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  Message m;
  m.type = static_cast<Type>(static_cast<unsigned char>(buffer_[start_ + 4]));
  m.payload = buffer_.substr(start_ + 5, length - 1);
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return m;
}

}  // namespace platform::serial::vport
