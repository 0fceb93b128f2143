#include "sim/rkbdpo/rkbd_po_packets.h"

#include <bit>

namespace sim {

namespace {

// The record kinds of byte 2.
constexpr uint8_t kKindKeys = 1;
constexpr uint8_t kKindCard = 3;
constexpr uint8_t kKindTouch = 6;

std::string Record(uint8_t kind, const std::string& entries) {
  std::string r;
  r += '\x02';
  r += static_cast<char>((entries.size() + 6) & 0xFF);
  r += static_cast<char>(kind);
  r += std::string(2, '\0');
  r += entries;
  r += '\0';
  return r;
}

// `code` with the bit above its `bits` bits making the count of ones odd (or even).
char WithParity(uint32_t code, int bits, bool odd) {
  const bool ones_odd = std::popcount(code) % 2 != 0;
  if (ones_odd != odd) code |= 1u << bits;
  return static_cast<char>(code);
}

}  // namespace

std::string CardReadMessage(const std::vector<TrackBlock>& blocks) {
  std::string entries;
  for (const TrackBlock& b : blocks) {
    entries += static_cast<char>(b.id);
    entries += static_cast<char>(b.status);
    entries += static_cast<char>(b.length.value_or(static_cast<uint8_t>(b.characters.size())));
    entries += b.characters;
  }
  return Record(kKindCard, entries);
}

std::string IsoTrack1Characters(std::string_view text) {
  std::string out;
  for (char c : text) out += WithParity((static_cast<uint8_t>(c) - 0x20u) & 0x3F, 6, true);
  return out;
}

std::string IsoTrack23Characters(std::string_view text) {
  std::string out;
  for (char c : text) out += WithParity((static_cast<uint8_t>(c) - 0x30u) & 0x0F, 4, true);
  return out;
}

std::string JisTrackCharacters(std::string_view text) {
  std::string out;
  for (char c : text) out += WithParity(static_cast<uint8_t>(c) & 0x7Fu, 7, false);
  return out;
}

std::string KeyPacket(const std::vector<KeyEntry>& keys, bool one_row) {
  std::string entries;
  for (const KeyEntry& k : keys) {
    if (!one_row) entries += static_cast<char>(k.row);
    entries += static_cast<char>(k.column);
    entries += static_cast<char>(k.release ? 1 : 0);
  }
  return Record(kKindKeys, entries);
}

std::string TouchPacket(uint8_t flags, uint16_t x, uint16_t y) {
  std::string entry;
  entry += static_cast<char>(flags);
  entry += static_cast<char>(x & 0x7F);
  entry += static_cast<char>((x >> 7) & 0x7F);
  entry += static_cast<char>(y & 0x7F);
  entry += static_cast<char>((y >> 7) & 0x7F);
  return Record(kKindTouch, entry);
}

}  // namespace sim
