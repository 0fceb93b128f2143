// The MSR's track data (for the MSR of TQPKBDSO, on its way): how a card frame of the keyboard's
// reader splits into track blocks, how each block is checked and mapped to its OPOS track, and
// how a stored track becomes its Track1Data .. Track4Data text. What the remote keyboard's MSR
// shares (the track checks, the MSRType readers) comes from so/common; what differs on this
// keyboard (the reader-status mapping, the behaviour below 1003, the JIS-II data in the track-1
// place, model 128's bare data) is here.
//
// A card frame, from its byte 5 on: up to three blocks, each a track id (1 to 3 ISO, 4 JIS-II),
// the reader's status and, with status 0, a length n and n bytes (start sentinel, data, end
// sentinel, LRC; model 128 sends the data alone).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace opos::tqpkbdso {

// Version_Behavior from which the newer rules hold (per-track codes, sentinels as asked).
inline constexpr int32_t kBehaviorNewer = 1003;

struct TrackSettings {
  int32_t ModelCode = 13;
  int32_t ReaderTracks = 10;  // 7 ISO123, 3 ISO12, 6 ISO23, 10 ISO2 and JIS-II
  int32_t TracksToRead = 7;   // bits: 1 track 1, 2 track 2, 4 track 3, 8 track 4
  int32_t Behavior = 1001;
};

// The error counters a read raises: bit 0 ISO1, 1 ISO2, 2 ISO3, 3 JIS2.
inline constexpr uint32_t kCountIso1 = 1, kCountIso2 = 2, kCountIso3 = 4, kCountJis2 = 8;

struct TrackRead {
  bool Any = false;                   // a block was left for a track asked for
  int32_t Value = 0;                  // the tracks' lengths, track 1 in the low byte
  int32_t Extended = 0;               // the tracks' error codes, track 1 in the low byte
  std::array<std::string, 4> Tracks;  // the stored bytes of tracks 1 to 4
  uint32_t Counters = 0;              // kCount... of the tracks in error
  bool Error() const { return Extended != 0; }
};

// The reader's own status of a block without data, as an extended code: model 128 1 → 111,
// 2 → 204, 3 → 203, 4 → 202; the others 1 → 202, 4 → 111; 0 → 111; any other value kept.
int32_t MapReaderStatus(int32_t model_code, int32_t status);

// Splits, maps and checks the blocks of `bytes` (the frame from its byte 5, its check byte
// left out). A block whose data would pass the end, or that the end cuts, ends the blocks there:
// nothing past the end is read.
TrackRead ParseTrackBlocks(std::string_view bytes, const TrackSettings& settings);

// The text of stored track `track` (1 to 4) below behaviour 1003: the LRC dropped, the
// sentinels kept, ISO track 1 (on readers 3 and 7) as (c & 0x3F) + 0x20, ISO tracks 2 and 3 as
// (c & 0x0F) | 0x30, JIS-II data (track 1 on readers 6 and 10, or track 4) with the first and
// last character unchanged and the others & 0x7F.
std::string DecodeTrackOld(int track, std::string_view stored, int32_t reader_tracks);
// From behaviour 1003: the sentinels kept (raw bytes 0 .. n-2) with `transmit_sentinels`, else
// the data alone (1 .. n-3); one character or less gives an empty text. `decode` (DecodeData)
// adds 0x20 to track 1's and 0x30 to tracks 2 and 3's characters; JIS-II data & 0x7F either way.
std::string DecodeTrack(int track, std::string_view stored, int32_t reader_tracks, bool transmit_sentinels,
                        bool decode);

}  // namespace opos::tqpkbdso
