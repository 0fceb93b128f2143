// The card data of the remote keyboard's MSR, as plain functions of their inputs (CMSR holds the
// locks around them):
//   - a card-read message of the Port Object, cut into its track blocks (SplitTrackBlocks);
//   - each block in the slot of its record, as a framed text (FrameTrack);
//   - at delivery, the framed text as the application's track property (ConvertTrack);
//   - the card fields parsed from the track texts (DecodeCard).
//
// A card-read message: a 5-byte header, up to three track blocks, a 1-byte trailer. A track
// block: its id (1 to 3 the ISO tracks, 4 the JIS-II track), its status (0 read, 1 no data,
// 2 LRC error, 3 parity error, 4 end-sentinel error, anything else the Port Object's own code),
// its length L and L characters. The Port Object has checked each track already; the framed text
// is start code, characters, end code 0x1F and an LRC byte of 0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/core/event_rec.h"

namespace opos::tqrkbdso {

// A data (Type 1) or error (Type 3) record of a card read. Value holds one byte a track, the
// length of its text (track 1 in bits 0-7 ... track 4 in bits 24-31); ResultCodeExtended one
// byte a track, its extended code.
struct CMsrEventRec : gen1::CTextEventRec {
  std::array<std::string, 4> Tracks;  // the framed texts of tracks 1 to 4
  int32_t ResultCode = 0;
  int32_t ResultCodeExtended = 0;
  int32_t ErrorLocus = 0;
  int32_t ErrorResponse = 0;
  // Whether queueing it raised DataCount, so that its delivery lowers the count exactly then.
  bool Counted = false;
};

// The byte of track `track` (1 to 4) in a record's Value or ResultCodeExtended.
int32_t TrackByte(int32_t word, int track);
// `word` with that byte ORed with `value`, kept to its byte.
int32_t OrTrackByte(int32_t word, int track, int32_t value);
// `word` with that byte set to `value`, kept to its byte (255 at most, so a long track never
// reads as absent or spills into the next track's byte).
int32_t SetTrackByte(int32_t word, int track, std::size_t value);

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

// The framed text of `characters` in `slot`: start code (0x45 in slot 1, 0x0B in 2 and 3), the
// characters, 0x1F, 0xFF.
std::string FrameTrack(int slot, std::string_view characters);

// The forms a framed track takes in its property.
enum class TrackForm {
  kSentinels,  // sentinels kept, LRC dropped, characters decoded
  kDecoded,    // sentinels and LRC dropped, characters decoded
  kFramed,     // as framed
  kRaw,        // sentinels and LRC dropped, character codes without parity
};
// The track property of `framed` on `track` (1 to 4) of a reader with `reader_tracks` (7, 3, 6
// or 10: track 1 carries the JIS-II track on 6 and 10).
std::string ConvertTrack(std::string_view framed, int track, int32_t reader_tracks, TrackForm form);
bool ReaderHasIsoTrack1(int32_t reader_tracks);

// The card fields the decoder fills.
struct CardFields {
  std::string AccountNumber, ExpirationDate, FirstName, MiddleInitial, ServiceCode, Suffix, Surname, Title,
      Track1DiscretionaryData, Track2DiscretionaryData;
};
// Parses the track properties. `track1`/`track2` are nothing when that track is not to be parsed;
// `wrap` puts a start character before and the end code after each (the properties then hold
// no sentinels), so that position 0 holds a start character either way.
CardFields DecodeCard(std::optional<std::string_view> track1, std::optional<std::string_view> track2, bool wrap);

}  // namespace opos::tqrkbdso
