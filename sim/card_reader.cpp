#include "sim/card_reader.h"

#include <algorithm>
#include <bit>

namespace sim {

namespace {

// Make codes of the keypad digits 0..9 and of the letter keys A..F.
constexpr uint8_t kKeypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
constexpr uint8_t kLetters[6] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21};
constexpr char kEnterRelease = '\x9C';

struct Format {
  uint8_t data_mask;   // the data bits of a character
  uint8_t parity_bit;  // the bit that makes the parity
  bool odd;            // odd parity (ISO), else even over all eight bits (JIS-II)
  uint8_t start, end;  // the sentinels' data
  uint8_t offset;      // a text character's code is its value minus this
  std::size_t max;     // the bytes its identifier may carry
  bool lrc_skips_start;
};

Format FormatOf(uint8_t id) {
  switch (id) {
    case kTrackIso1:
      return {0x3F, 0x40, true, 0x05, 0x1F, 0x20, 79, false};
    case kTrackIso2:
      return {0x0F, 0x10, true, 0x0B, 0x0F, 0x30, 40, false};
    case kTrackIso3:
      return {0x0F, 0x10, true, 0x0B, 0x0F, 0x30, 107, false};
    default:
      return {0x7F, 0x80, false, 0x7F, 0x7F, 0x00, 72, true};
  }
}

uint8_t WithParity(const Format& f, uint8_t data) {
  data &= f.data_mask;
  const bool odd_now = std::popcount(data) % 2 == 1;
  return odd_now == f.odd ? data : static_cast<uint8_t>(data | f.parity_bit);
}

}  // namespace

char keypad_release(int digit) { return static_cast<char>(kKeypad[digit] | 0x80); }

std::string track_bytes(const CardTrack& track) {
  const Format f = FormatOf(track.id);
  std::string text = track.text;
  if (track.fault == TrackFault::Long && text.size() < f.max - 2)
    text.resize(f.max - 2, static_cast<char>(f.offset + 1));
  std::vector<uint8_t> data;
  data.push_back(track.fault == TrackFault::StartSentinel ? 0x01 : f.start);
  for (char c : text) data.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) - f.offset) & f.data_mask);
  data.push_back(track.fault == TrackFault::EndSentinel ? 0x00 : f.end);
  uint8_t lrc = 0;
  for (std::size_t i = f.lrc_skips_start ? 1 : 0; i < data.size(); ++i) lrc ^= data[i];
  if (track.fault == TrackFault::Lrc) lrc ^= 0x01;
  data.push_back(lrc);
  std::string out;
  for (uint8_t d : data) out += static_cast<char>(WithParity(f, d));
  if (track.fault == TrackFault::Parity) out[out.size() > 3 ? 1 : 0] ^= static_cast<char>(f.parity_bit);
  return out;
}

std::string card_record(const Card& card, uint8_t mask) {
  std::string record;
  for (const CardTrack& t : card) {
    if ((t.id & 0x0F & mask) == 0) continue;
    const std::string bytes = track_bytes(t);
    record += static_cast<char>(t.id);
    record += static_cast<char>(std::min<std::size_t>(bytes.size() * 2, 0xFF));
    record += bytes;
  }
  return record;
}

std::string swipe_keys(std::string_view record, SwipeHeader header) {
  std::string keys;
  switch (header) {
    case SwipeHeader::E090:
    case SwipeHeader::Keyboard:
      keys = "\xE0\x90";
      break;
    case SwipeHeader::E086:
      keys = "\xE0\x86";
      break;
    case SwipeHeader::Alt:
      keys = std::string("\x38") + keypad_release(1) + keypad_release(2) + keypad_release(9) + '\xB8';
      break;
  }
  const auto digit = [](int v) { return v < 10 ? keypad_release(v) : static_cast<char>(kLetters[v - 10] | 0x80); };
  for (char c : record) {
    const auto b = static_cast<uint8_t>(c);
    keys += digit(b >> 4);
    keys += digit(b & 0x0F);
  }
  keys += kEnterRelease;
  return keys;
}

std::size_t swipe_key_count(std::string_view record, SwipeHeader header) {
  return (header == SwipeHeader::Alt ? 5 : 1) + 2 * record.size() + 1;
}

void CardReader::command(uint8_t code) {
  if (code >= 0x60 && code <= 0x6F) {
    on_ = true;
    mask_ = static_cast<uint8_t>(code & 0x0F);
  } else if (code == 0x40) {
    on_ = false;
  } else if (code == 0x06) {
    mode_ = true;
  } else if (code == 0x05) {
    mode_ = false;
  }
}

bool parse_card_track(std::string_view word, CardTrack& track) {
  if (word.size() < 2 || word[1] != '=') return false;
  switch (word[0]) {
    case '1':
      track.id = kTrackIso1;
      break;
    case '2':
      track.id = kTrackIso2;
      break;
    case '3':
      track.id = kTrackIso3;
      break;
    case 'j':
      track.id = kTrackJis2;
      break;
    default:
      return false;
  }
  std::string_view text = word.substr(2);
  track.fault = TrackFault::None;
  if (const std::size_t bang = text.find('!'); bang != std::string_view::npos) {
    const std::string_view fault = text.substr(bang + 1);
    text = text.substr(0, bang);
    if (fault == "parity")
      track.fault = TrackFault::Parity;
    else if (fault == "lrc")
      track.fault = TrackFault::Lrc;
    else if (fault == "start")
      track.fault = TrackFault::StartSentinel;
    else if (fault == "end")
      track.fault = TrackFault::EndSentinel;
    else if (fault == "long")
      track.fault = TrackFault::Long;
    else
      return false;
  }
  track.text.assign(text);
  std::replace(track.text.begin(), track.text.end(), '_', ' ');
  return true;
}

}  // namespace sim
