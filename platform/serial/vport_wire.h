// Private to platform/serial: the messages between the two ends of a virtual port.
//
// A virtual port is a Unix-domain stream socket; the device end listens, each host open is one
// connection. Every message is framed as a 4-byte little-endian length N, then N bytes: a type
// byte and its payload. A frame that breaks these rules (a length of 0 or beyond the limit, an
// unknown type, a payload of the wrong size) breaks the connection: the receiving end drops it,
// and a host sees its device as removed.
//
// On a paced port the host sends its bytes one Data message of one byte at a time and waits for
// the device end's Taken before the next: the device end answers Taken once its device has had
// the byte, behind any line change the byte caused, so that the host knows of the change (a CTS
// drop) before it sends on, however late its own thread runs. The other way, each piece of the
// device's paced bytes is followed by Following, how many are still to come: a host read then
// does not take the gap of a late device thread for the pause that ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::serial::vport {

inline constexpr uint16_t kVersion = 2;  // 2: paced bytes are answered with Taken, and announced with Following
inline constexpr std::size_t kMaxPayload = 65536;

enum class Type : uint8_t {
  Open = 1,         // host -> device: access u32, share mode u32
  Hello = 2,        // device -> host: version u16, flags u8 (kPaced), modem lines u8
  Refused = 3,      // device -> host: error u32
  Data = 4,         // both ways: 1 to kMaxPayload bytes
  HostLines = 5,    // host -> device: u8, kDtr | kRts
  DeviceLines = 6,  // device -> host: u8, the kMs* bits
  Break = 7,        // host -> device: u8 on/off; device -> host: u8 1, a break was received
  Settings = 8,     // host -> device: baud u32, data bits u8, parity u8, stop bits u8
  LineError = 9,    // device -> host: kCe* bits u32
  Taken = 10,       // device -> host, paced ports: the device has had one Data message; no payload
  Following = 11,   // device -> host, paced ports: u32, the device's bytes still to come after this
};

inline constexpr uint8_t kPaced = 0x01;
inline constexpr uint8_t kDtr = 0x01;
inline constexpr uint8_t kRts = 0x02;

struct Message {
  Type type = Type::Data;
  std::string payload{};
};

std::string encode(Type type, std::string_view payload);
std::string encode_u8(Type type, uint8_t value);
std::string encode_u32(Type type, uint32_t value);

uint32_t read_u32(std::string_view bytes, std::size_t at);
void append_u32(std::string& out, uint32_t value);

struct Settings {
  uint32_t baud = 0;
  uint8_t byte_size = 0;
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
};
std::string encode_settings(const Settings& s);
Settings decode_settings(std::string_view payload);  // payload already checked by the decoder

// Cuts a byte stream into messages, whatever pieces it arrives in.
class Decoder {
 public:
  void feed(std::string_view bytes);
  // The next whole message, if one has arrived; none once the stream is broken.
  std::optional<Message> next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace platform::serial::vport
