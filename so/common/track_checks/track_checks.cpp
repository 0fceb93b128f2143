#include "so/common/track_checks/track_checks.h"

#include <bit>

#include "opos/msr.h"
#include "opos/opos.h"

namespace opos::common {

namespace {

struct IsoFormat {
  uint8_t start;
  uint8_t character_mask;  // the bits a character may use, parity included
  uint8_t lrc_mask;
};

int32_t CheckIso(std::span<const uint8_t> b, const IsoFormat& f) {
  if (b.empty() || b[0] != f.start) return kExtendedMsrStart;
  if (b.size() < 2 || b[b.size() - 2] != 0x1F) return kExtendedMsrEnd;
  uint8_t lrc = 0;
  for (uint8_t c : b) {
    if ((c & ~f.character_mask) != 0 || std::popcount(c) % 2 == 0) return kExtendedMsrParity;
    lrc ^= c;
  }
  return (lrc & f.lrc_mask) != 0 ? kExtendedMsrLrc : kSuccess;
}

}  // namespace

int32_t CheckIsoTrack1(std::span<const uint8_t> track) { return CheckIso(track, {0x45, 0x7F, 0x3F}); }

int32_t CheckIsoTrack23(std::span<const uint8_t> track) { return CheckIso(track, {0x0B, 0x1F, 0x0F}); }

int32_t CheckJisTrack(std::span<const uint8_t> b) {
  if (b.empty() || b[0] != 0xFF) return kExtendedMsrStart;
  if (b.size() < 2 || b[b.size() - 2] != 0xFF) return kExtendedMsrEnd;
  uint8_t lrc = 0;
  for (uint8_t c : b.subspan(1)) {
    if (std::popcount(c) % 2 != 0) return kExtendedMsrParity;
    lrc ^= c;
  }
  return (lrc & 0x7F) != 0 ? kExtendedMsrLrc : kSuccess;
}

}  // namespace opos::common
