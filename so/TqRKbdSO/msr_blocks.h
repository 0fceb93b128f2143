// The remote keyboard's card-read message, cut into its track blocks, and each block in the slot
// of its record as a stored track (start code, characters, end code 0x1F and an LRC byte of 0xFF):
// what the MSR's record step makes of the Port Object's data before the shared card rules
// (msr_card.h) take over.
//
// A card-read message: a 5-byte header, up to three track blocks, a 1-byte trailer. A track
// block: its id (1 to 3 the ISO tracks, 4 the JIS-II track), its status (0 read, 1 no data,
// 2 LRC error, 3 parity error, 4 end-sentinel error, anything else the Port Object's own code),
// its length L and L characters. The Port Object has checked each track already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opos::tqrkbdso {

struct TrackBlock {
  uint8_t Id = 0;
  uint8_t Status = 0;
  std::string_view Data;  // empty unless the status is 0
};
// The blocks of a message's content (the bytes after the header, without the trailer): at most
// three, and a block only when its head and its characters lie within the content. A status-0
// block without characters becomes status 1 (an empty track); a block whose status is 1 is
// dropped; a block in error keeps no characters.
std::vector<TrackBlock> SplitTrackBlocks(std::string_view content);

// Where a block's track goes: its record slot (the JIS-II track travels as track 1), its
// TracksToRead bit and its error counter. Nothing for an unknown id.
struct TrackSlot {
  int Slot;
  int32_t Bit;
  int32_t Counter;
};
std::optional<TrackSlot> SlotOf(uint8_t id);

// The stored track of `characters` in `slot`: start code (0x45 in slot 1, 0x0B in 2 and 3), the
// characters, 0x1F, 0xFF.
std::string FrameTrack(int slot, std::string_view characters);

}  // namespace opos::tqrkbdso
