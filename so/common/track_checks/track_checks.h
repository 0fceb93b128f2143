// The checks of one framed magnetic track (start sentinel, characters, end sentinel, LRC) as it
// comes from a reader that leaves the checking to its Service Object. The remote keyboard checks
// its tracks itself; the keyboard-wedge MSR links these.
//
// Each answers 0, or the extended code of the first fault found: 201 start sentinel, 202 end
// sentinel (the byte before the LRC), 203 parity (or a bit above the character's), 204 LRC.
// A track too short to hold its sentinels fails on the first one missing.
#pragma once

#include <cstdint>
#include <span>

namespace opos::common {

// ISO track 1: 7-bit characters (six data bits and odd parity in bit 6), bit 7 clear; start 0x45,
// end 0x1F; the XOR of all bytes has its low six bits clear.
int32_t CheckIsoTrack1(std::span<const uint8_t> track);
// ISO tracks 2 and 3: 5-bit characters (four data bits and odd parity in bit 4), bits 5 to 7
// clear; start 0x0B, end 0x1F; the XOR of all bytes has its low four bits clear.
int32_t CheckIsoTrack23(std::span<const uint8_t> track);
// The JIS-II track: 8-bit characters with even parity over all eight bits; start and end 0xFF;
// parity and the XOR (low seven bits) from the second byte to the last.
int32_t CheckJisTrack(std::span<const uint8_t> track);

}  // namespace opos::common
