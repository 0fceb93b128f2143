// Private to platform/keyboard: the messages between the hosts and an injected keyboard.
//
// The keyboard end listens on a Unix-domain stream socket; each host connection first says what
// it is (Hello). A reader is told once it is the one that gets the keys (Reading); it then gets
// the key events, one per Keys message, and answers each with a Verdict in order. A commander sends Command bytes and
// gets an Ack for each, and reports the synthesized keys that reached the applications. Every message is a 4-byte
// little-endian length N, then N bytes: a type byte and its payload. A malformed frame breaks the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard/scan_codes.h"

namespace platform::keyboard::wire {

inline constexpr std::size_t kMaxPayload = 64;

enum class Type : uint8_t {
  Hello = 1,    // host -> keyboard: u8 role
  Keys = 2,     // keyboard -> reader: the 1..3 bytes of one key event
  Verdict = 3,  // reader -> keyboard: a key report (below)
  Command = 4,  // commander -> keyboard: u8 path, then 1 or 2 bytes
  Ack = 5,      // keyboard -> commander: u8 kTaken or kBusy
  Ready = 6,    // keyboard -> commander: bytes are taken again after kBusy
  Synth = 7,    // commander -> keyboard: a key report of a synthesized key that passed
  Reading = 8,  // keyboard -> reader: the keys typed from now on go to this reader
};

inline constexpr uint8_t kRoleReader = 1;
inline constexpr uint8_t kRoleCommander = 2;
inline constexpr uint8_t kTaken = 0;
inline constexpr uint8_t kBusy = 1;

// Key report payload: scan, prefix, flags, virtual key.
inline constexpr uint8_t kReportRelease = 0x01;
inline constexpr uint8_t kReportPassed = 0x02;
inline constexpr uint8_t kReportSynthesized = 0x04;

struct Message {
  Type type = Type::Hello;
  std::string payload{};
};

inline std::string encode(Type type, std::string_view payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size() + 1);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += static_cast<char>(type);
  out.append(payload);
  return out;
}

inline std::string report_payload(const Stroke& s, uint8_t vk, uint8_t flags) {
  return std::string{static_cast<char>(s.scan), static_cast<char>(s.prefix),
                     static_cast<char>(flags | (s.release ? kReportRelease : 0)), static_cast<char>(vk)};
}

// Cuts a byte stream into messages, whatever pieces it arrives in.
class Decoder {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  std::optional<Message> next() {
    if (broken_ || buffer_.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(buffer_[i])) << (8 * i);
    if (n == 0 || n > kMaxPayload + 1) {
      broken_ = true;
      return std::nullopt;
    }
    if (buffer_.size() < 4 + n) return std::nullopt;
    Message m{static_cast<Type>(static_cast<uint8_t>(buffer_[4])), buffer_.substr(5, n - 1)};
    buffer_.erase(0, 4 + n);
    return m;
  }
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  bool broken_ = false;
};

}  // namespace platform::keyboard::wire
