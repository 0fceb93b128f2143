#include "so/common/vfd_packet/vfd_packet.h"

namespace opos::common {

std::string BuildVfdPacket(uint8_t command, bool shift, uint8_t parameter, std::string_view payload) {
  if (payload.size() < kMinVfdPayload || payload.size() > kMaxVfdPayload) return {};
  std::string packet;
  packet.reserve(payload.size() + kVfdPacketOverhead);
  packet += '\x02';
  packet += static_cast<char>(payload.size() + kVfdPacketOverhead);
  packet += '\x05';
  packet += '\x00';
  packet += static_cast<char>(command);
  packet += static_cast<char>(shift ? static_cast<uint8_t>(parameter << 4) : parameter);
  packet += payload;
  packet += '\x00';
  return packet;
}

}  // namespace opos::common
