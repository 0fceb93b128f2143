// BuildVfdPacket: the frame of the packets that carry a display row, its attributes or the
// descriptors to a vacuum-fluorescent display, shared by the remote keyboard's display and the
// serial VFD.
//
//   offset 0       0x02
//          1       total length (payload + 7)
//          2       0x05 (display data)
//          3       0x00: the sequence number, for a sender that numbers its packets
//          4       command (5 text, 8 attributes)
//          5       parameter (a row counted from 1, or 4 for the descriptors), times 16 when shifted
//          6..     payload
//          last    0x00: the check byte, for a sender that fills it in
//
// The sender that numbers its packets fills byte 3 and the last byte itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace opos::common {

// The payload a packet can carry: its length byte must hold payload + 7.
inline constexpr std::size_t kMinVfdPayload = 1;
inline constexpr std::size_t kMaxVfdPayload = 117;
inline constexpr std::size_t kVfdPacketOverhead = 7;

// The packet for `payload`, or an empty string when the payload is empty or longer than
// kMaxVfdPayload (no packet is made).
std::string BuildVfdPacket(uint8_t command, bool shift, uint8_t parameter, std::string_view payload);

}  // namespace opos::common
