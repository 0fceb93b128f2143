// The data records the remote-keyboard Port Object sends through POData, built for the tests and
// the benchmarks: card-read messages for the MSR connection and key and touch packets for the
// POSKeyboard connection.
//
//   po.FirePOData(3, 0, 0, n, sim::CardReadMessage({{2, 0, sim::IsoTrack23Characters("4111=2512")}}));
//   po.FirePOData(1, 0, 0, n, sim::KeyPacket({{4, 8}}));       // row 4, column 8 pressed
//
// Every record: byte 0 0x02, byte 1 the record's length, byte 2 its kind, two bytes 0, the
// entries, a last byte 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// One track of a card read: its id (1 to 3 the ISO tracks, 4 the JIS-II track), its status (0
// read, 1 no data, 2 LRC, 3 parity, 4 end sentinel, or a code of the Port Object's own) and the
// reader's characters. `length` stands for a block that claims another length than it carries.
struct TrackBlock {
  TrackBlock(uint8_t id_, uint8_t status_, std::string characters_ = {}, std::optional<uint8_t> length_ = {})
      : id(id_), status(status_), characters(std::move(characters_)), length(length_) {}
  uint8_t id;
  uint8_t status;
  std::string characters;
  std::optional<uint8_t> length;
};
std::string CardReadMessage(const std::vector<TrackBlock>& blocks);

// Track characters as the reader codes them, with their parity bits: ISO track 1 takes the
// characters from ' ' to '_' (six bits, odd parity in bit 6), ISO tracks 2 and 3 those from '0'
// to '?' (four bits, odd parity in bit 4), the JIS-II track 7-bit characters (even parity in
// bit 7). The text is without start and end sentinels.
std::string IsoTrack1Characters(std::string_view text);
std::string IsoTrack23Characters(std::string_view text);
std::string JisTrackCharacters(std::string_view text);

// One key of a key packet: pressed, or released.
struct KeyEntry {
  KeyEntry(uint8_t row_, uint8_t column_, bool release_ = false) : row(row_), column(column_), release(release_) {}
  uint8_t row;
  uint8_t column;
  bool release;
};
// Three bytes a key {row, column, release}; with `one_row` (the one-row keyboard, model 128)
// two bytes {column, release}.
std::string KeyPacket(const std::vector<KeyEntry>& keys, bool one_row = false);
// A touch of the panel at (x, y), 14 bits each: {flags, x low, x high, y low, y high}, 7 bits
// each. Flags: bit 7 a valid touch, bit 1 a release.
inline constexpr uint8_t kTouchValid = 0x80;
inline constexpr uint8_t kTouchRelease = 0x02;
std::string TouchPacket(uint8_t flags, uint16_t x, uint16_t y);

}  // namespace sim
