// The card reader of the simulated PS/2 POS keyboard (pos_keyboard.h): the tracks of a card as
// its reader head reads them, the card record, and the key events a swipe types.
//
// A track: the start sentinel, the characters each with its parity bit, the end sentinel, the
// longitudinal check character (LRC). ISO track 1 has 6-bit characters with odd parity in bit 6
// (start '%' 0x45, end '?' 0x1F, a card text's characters 0x20..0x5F), ISO tracks 2 and 3 4-bit
// characters with odd parity in bit 4 (start ';' 0x0B, end '?' 0x1F, characters 0x30..0x3F), the
// JIS-II track 7-bit characters with even parity over all eight bits (start and end 0xFF). The
// LRC makes the exclusive OR of the characters' data bits 0 (on JIS-II from the second byte on).
//
// A card record: per track its identifier (81 ISO 1, 82 ISO 2, 84 ISO 3, 88 JIS-II), its length
// in hexadecimal digits (twice its bytes) and its bytes. The keyboard types it after a header,
// each byte as two released digit keys (0-9 on the keypad, A-F the letter keys), and ends it with
// the release of Enter.
//
// The reader: the keyboard commands 60 + track mask (01 ISO 1, 02 ISO 2, 04 ISO 3, 08 JIS-II)
// switch it on for those tracks, 40 off; a keyboard of type 2 or below types cards only after 06,
// which 05 undoes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// How a swipe begins.
enum class SwipeHeader {
  Keyboard,  // the keyboard's own: E0 90 on a keyboard of type 5 and above, else E0 86
  E090,      // the release alone of E0 10
  E086,      // the release alone of E0 06
  Alt,       // Alt down, keypad 1 2 9 (releases alone), Alt up
};

// What a spoiled track has wrong.
enum class TrackFault {
  None,
  Parity,         // the first character with the wrong parity
  Lrc,            // a wrong check character
  StartSentinel,  // no start sentinel
  EndSentinel,    // no end sentinel
  Long,           // one character more than its identifier may carry
};

inline constexpr uint8_t kTrackIso1 = 0x81;
inline constexpr uint8_t kTrackIso2 = 0x82;
inline constexpr uint8_t kTrackIso3 = 0x84;
inline constexpr uint8_t kTrackJis2 = 0x88;

struct CardTrack {
  uint8_t id = kTrackIso1;
  std::string text;  // the characters between the sentinels
  TrackFault fault = TrackFault::None;
};
using Card = std::vector<CardTrack>;

// The bytes the reader head reads from the track.
std::string track_bytes(const CardTrack& track);
// The record of the tracks of `card` whose bit is in `mask` (all of them for 0xFF).
std::string card_record(const Card& card, uint8_t mask);
// The key events of a swipe that carries `record` (SwipeHeader::Keyboard types E0 90), and how
// many events they are.
std::string swipe_keys(std::string_view record, SwipeHeader header);
std::size_t swipe_key_count(std::string_view record, SwipeHeader header);

// The release alone of the keypad digit 0..9, as the keyboard types the digits of its answers.
char keypad_release(int digit);

// The reader's state, as the keyboard's commands leave it.
class CardReader {
 public:
  void command(uint8_t code);
  bool on() const { return on_; }
  uint8_t mask() const { return mask_; }
  bool key_stream_mode() const { return mode_; }
  // Whether a keyboard of `type` reads a card now.
  bool reads(uint32_t type) const { return on_ && (type > 2 || mode_); }

 private:
  bool on_ = false;
  uint8_t mask_ = 0;
  bool mode_ = false;
};

// A card as "opos-sim keyboard" takes it on its standard input: tracks "1=", "2=", "3=" or
// "j=" and the text ('_' for a blank), each optionally followed by "!parity", "!lrc", "!start",
// "!end" or "!long". False for a word it does not know.
bool parse_card_track(std::string_view word, CardTrack& track);

}  // namespace sim
