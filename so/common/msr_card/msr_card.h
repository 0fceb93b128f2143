// The card data of an MSR device object, which the remote keyboard's MSR (TQRKBDSO) and the
// keyboard wedge's MSR (TQMSRSO) share: each finds its cards its own way (a Port Object's
// messages, a key stream) and hands each read on as a CMsrEventRec; from there on one set of rules
// holds, in this library:
//   - the card record, a data or an error record with the stored bytes of each track;
//   - at delivery, each stored track as the application's track property (ConvertTrack), in the
//     form that DecodeData and SentinelMode choose;
//   - the card fields parsed from the track properties (DecodeCard);
//   - CMsrCard: the properties that steer these steps and hold their results, the queueing rule
//     of DataCount, and the data and error steps of the event thread.
// Where the two MSRs differ, MsrCardRules names the difference.
//
// A stored track: start sentinel, the characters with their parity bits, end sentinel, LRC. The
// remote keyboard frames what its Port Object checked (its LRC byte is always 0xFF); the wedge
// keeps the bytes its reader head read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/core/event_rec.h"

namespace opos::common {

// A data (Type 1) or error (Type 3) record of a card read. Value holds one byte a track, the
// length of its stored bytes (track 1 in bits 0-7 ... track 4 in bits 24-31); after the track step
// the lengths of the track properties. ResultCodeExtended holds one byte a track, its extended code.
struct CMsrEventRec : gen1::CTextEventRec {
  std::array<std::string, 4> Tracks;  // the stored bytes of tracks 1 to 4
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

// The data of the read-error event (0xC0000072): the word's four bytes, little-endian; the word
// is the per-track codes, or kNoTrackRead when no track asked for was read.
inline constexpr int32_t kNoTrackRead = 0x6F000000;
std::string ReadErrorData(int32_t extended);

// The tracks a reader head has (ReaderTrackMask): 1 ISO track 1, 2 ISO track 2, 4 ISO track 3,
// 8 JIS-II. Readers 6 and 10 carry the JIS-II track in slot 1, reader 11 in slot 3.
bool ReaderHasIsoTrack1(int32_t reader_tracks);

// The reader an MSRType names (a prefix, case not minded, the first that matches): "ISO12JIS2"
// (only where `knows_iso12jis2`) 11, "ISO123" 7, "ISO12" 3, "ISO23" 6, anything else 10.
struct MsrReader {
  int32_t Tracks = 10;
  int32_t CapISO = 1, CapJISOne = 1, CapJISTwo = 1;
};
MsrReader ReaderOf(std::string_view msr_type, bool knows_iso12jis2);

// The forms a stored track takes in its property.
enum class TrackForm {
  kSentinels,  // sentinels kept, LRC dropped, characters decoded
  kDecoded,    // sentinels and LRC dropped, characters decoded
  kStored,     // the stored bytes unchanged
  kRaw,        // sentinels and LRC dropped, character codes without parity
};
// The track property of `stored` in slot `track` (1 to 4) of a reader with `reader_tracks`.
// ISO track 1 characters decode as (c & 0x3F) + 0x20, ISO tracks 2 and 3 as (c & 0x0F) + 0x30,
// JIS-II characters as c & 0x7F (its sentinels stay as they are in kSentinels).
std::string ConvertTrack(std::string_view stored, int track, int32_t reader_tracks, TrackForm form);

// The card fields the decoder fills.
struct CardFields {
  std::string AccountNumber, ExpirationDate, FirstName, MiddleInitial, ServiceCode, Suffix, Surname, Title,
      Track1DiscretionaryData, Track2DiscretionaryData;
};
// Where the decoders of the two MSRs part.
struct DecodeRules {
  // The last position the '^' after a track-1 account number may hold.
  std::size_t Track1CaretLast = 22;
  // The last position the separator after a track-2 account number may hold, and which
  // characters separate.
  std::size_t Track2SeparatorLast = 21;
  std::string_view Track2Separators = "=";
  // Track 2's account number replaces track 1's (else only fills it when track 1 gave none).
  bool Track2AccountReplaces = false;
};
// Parses the track properties. `track1`/`track2` are nothing when that track is not to be parsed;
// `wrap` puts a start character before and the end code after each (the properties then hold
// no sentinels), so that position 0 holds a start character either way. No scan leaves the text.
CardFields DecodeCard(std::optional<std::string_view> track1, std::optional<std::string_view> track2, bool wrap,
                      const DecodeRules& rules = {});

// What else differs between the MSRs that share CMsrCard.
struct MsrCardRules {
  DecodeRules Decode;
  // ParseDecodeData switches DecodeData on for any nonzero value (else only for exactly 1).
  bool ParseOnAnyNonzero = false;
  // Setting TransmitSentinels leaves ResultCode as it was (else it answers 0).
  bool TransmitSentinelsKeepsResult = false;
};

class CMsrCard {
 public:
  explicit CMsrCard(const MsrCardRules& rules) : rules_(rules) {}
  CMsrCard(const CMsrCard&) = delete;
  CMsrCard& operator=(const CMsrCard&) = delete;

  // OpenService: the reader, SentinelMode as the settings give it, and the properties as an open
  // leaves them (DecodeData and ParseDecodeData on, TracksToRead 7, ErrorReportingType card,
  // TransmitSentinels 0, CapTransmitSentinels 1).
  void Open(const MsrReader& reader, bool sentinel_mode);
  int32_t ReaderTracks() const { return reader_tracks_; }
  bool SentinelMode() const { return sentinel_mode_; }
  int32_t TracksToRead() const;
  void StoreTracksToRead(int32_t value);

  // The MSR's number properties; nothing for an index that is none of them.
  std::optional<int32_t> PropertyNumber(int32_t index);
  // Its setters: the result code, or nothing to leave ResultCode as it was. DecodeData,
  // ParseDecodeData and TracksToRead want a claimed (103) and enabled (105) device; what
  // TracksToRead takes is the class's own rule. Any other index: 106.
  std::optional<int32_t> SetPropertyNumber(int32_t index, int32_t value, bool claimed, bool enabled,
                                           const std::function<int32_t(int32_t)>& set_tracks_to_read);
  // The card fields and track properties, as 8-bit text; nothing for another index.
  std::optional<std::string> PropertyString(int32_t index) const;
  // Every card field and track property emptied.
  void ClearInputProperties();

  // --- Queueing (the input side).
  // An error step may be preparing its record: every queueing waits for it.
  void WaitForErrorStep();
  // Whether the record counts in DataCount: a data record, or an error record that carries a
  // track while SentinelMode is on. Marks it so.
  bool Count(CMsrEventRec& record) const;
  // The notice put in front of reads still waiting when a read in error is queued: 114, locus
  // input data, response continue input.
  static std::unique_ptr<CMsrEventRec> InputDataNotice();

  // --- Delivery (the event thread).
  struct Delivery {
    gen1::CDllToCO& co;
    gen1::CEventQueue& queue;
    std::atomic<int32_t>& state;
    std::function<void()> clear_input;  // the class's ClearInput
  };
  // The data or error step for a card record; false for any other record.
  bool Deliver(gen1::CEventRec& record, const Delivery& d);
  // An error event and the recovery its locus and the application's answer decide.
  static void DeliverError(gen1::CErrorEventRec& error, const Delivery& d);

 private:
  // Under mu_.
  void TrackStepLocked(CMsrEventRec& record);
  void DecodeLocked(const CMsrEventRec& record);
  void EmptyParsedLocked() { fields_ = {}; }
  void DataStep(CMsrEventRec& record, const Delivery& d);
  void ErrorStep(CMsrEventRec& record, const Delivery& d);

  const MsrCardRules rules_;
  int32_t reader_tracks_ = 10;
  int32_t cap_iso_ = 0, cap_jis_one_ = 0, cap_jis_two_ = 0, cap_transmit_sentinels_ = 0;

  // With SentinelMode the track properties keep their sentinels and an error record that carries
  // a track counts in DataCount. Reading or writing TransmitSentinels puts it in line.
  std::atomic<bool> sentinel_mode_{false};
  std::atomic<int32_t> transmit_sentinels_{0};

  // The card data and the settings that steer it, with the delivery thread.
  mutable std::mutex mu_;
  bool decode_data_ = true;
  int32_t parse_decode_data_ = 0;
  int32_t tracks_to_read_ = 7;
  std::array<std::string, 4> track_data_;
  CardFields fields_;

  // ErrorReportingType; an error step holds the lock while it prepares its record.
  std::mutex ert_mu_;
  std::atomic<int32_t> error_reporting_type_{0};
};

}  // namespace opos::common
