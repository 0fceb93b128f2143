// CPOSPrinter: sideways printing. While the receipt is turned left or right the print methods
// collect their lines; leaving the rotation measures them and lays them out as one ESC/POS
// page-mode page (ESC L, ESC W, ESC T ... FF), as long as the widest line and holding at most
// RecSidewaysMaxLines lines.
#include <algorithm>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;

namespace {

constexpr std::size_t kCommandBufferSize = 262144;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Thai combining marks (TIS-620): above and below vowels and the tone marks.
bool IsThaiMark(uint8_t b) { return b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE); }

}  // namespace

int32_t CPOSPrinter::ValidateRotation(int32_t station, int32_t rotation) const {
  if (rotation == kRotateNormal) return kSuccess;
  if (station != kReceipt) return kIllegal;
  switch (rotation) {
    case kRotateLeft90:
      return caps_[pidx::ptr::CapRecLeft90 - 8501] ? kSuccess : kIllegal;
    case kRotateRight90:
      return caps_[pidx::ptr::CapRecRight90 - 8501] ? kSuccess : kIllegal;
    case kRotate180:
      return caps_[pidx::ptr::CapRecRotate180 - 8501] ? kSuccess : kIllegal;
    default:
      return kIllegal;
  }
}

std::string CPOSPrinter::BuildSidewaysPage(int32_t station, int32_t rotation, std::string_view in) {
  const bool receipt = station == kReceipt;
  const int32_t line_width = receipt ? rec_line_width_.load() : 0;
  const int32_t spacing = receipt ? rec_line_spacing_.load() : 0;
  const int32_t top_feed = receipt ? sideways_top_feed_.load() : 0;
  const int32_t max_lines = receipt ? rec_sideways_max_lines_.load() : 0;
  const int32_t limit = !receipt ? 0 : (line_width == 384 || line_width == 420) ? 1104 : 831;
  const int32_t font = receipt_font_index_;
  const int32_t cell = !receipt ? 0 : font == 0 ? (line_width == 546 ? 13 : 12) : font == 1 ? 10 : 8;
  const bool thai = character_set_ == 874;

  std::string body;
  int32_t lines = 0, widest = 0;
  bool full = false;  // the page holds its lines: the rest is dropped
  std::string line;
  int32_t width = 0;
  uint8_t size = 0;  // GS ! state: high nibble width factor - 1
  const auto finish = [&](bool broken) {
    if (full) return;
    if (max_lines <= 0 || lines >= max_lines) {
      full = true;
      return;
    }
    if (broken) line += Bytes({0x1B, 0x64, 0x01});
    if (body.size() + line.size() <= kCommandBufferSize) body += line;
    ++lines;
    widest = std::max(widest, width);
    line.clear();
    width = 0;
  };
  const auto add_char = [&](std::size_t at, std::size_t count, int32_t cells) {
    const int32_t w = ((size >> 4) + 1) * cells * cell;
    if (width + w > limit && width > 0) finish(true);
    line.append(in.substr(at, count));
    width += w;
  };
  std::size_t i = 0;
  while (i < in.size() && !full) {
    const uint8_t c = static_cast<uint8_t>(in[i]);
    const auto at = [&](std::size_t k) -> uint8_t { return i + k < in.size() ? static_cast<uint8_t>(in[i + k]) : 0; };
    const auto take = [&](std::size_t n) {
      n = std::min(n, in.size() - i);
      line.append(in.substr(i, n));
      i += n;
    };
    if (c == 0x0A) {
      take(1);
      finish(false);
      continue;
    }
    if (c == 0x0D) {
      take(1);
      continue;
    }
    if (c == 0x1B) {
      const uint8_t s = at(1);
      if (s == '!') {
        const uint8_t n = at(2);
        if (!(n & 0x20)) size = static_cast<uint8_t>(size & 0x0F);
        if (!(n & 0x10)) size = static_cast<uint8_t>(size & 0xF0);
        take(3);
      } else if (s == '$' || s == '\\') {
        take(4);
      } else if (s == '-' || s == '3' || s == 'E' || s == 'J' || s == 'M' || s == 'a' || s == 'd') {
        take(3);
      } else {
        take(1);
      }
      continue;
    }
    if (c == 0x1C) {
      const uint8_t s = at(1);
      if (s == '!' || s == '-')
        take(3);
      else if (s == '(' && at(2) == 'A')
        take(7);
      else
        take(1);
      continue;
    }
    if (c == 0x1D) {
      const uint8_t s = at(1);
      if (s == '!') {
        size = at(2);
        take(3);
      } else if (s == 'B') {
        take(3);
      } else if (s == '\\') {
        take(4);
      } else if (s == '(' && at(2) == 'N') {
        take(7);
      } else if (s == '(' && at(2) == 'L') {
        const int number = at(8) - 0x30;
        if (number >= 1 && number <= 20) {
          const BitmapSlot& slot = bitmaps_[number];
          const int32_t w = (slot.width + 7) / 8 * 8;
          width += (slot.letter_quality ? w : 2 * w) + slot.position;
        }
        take(11);
      } else {
        take(1);
      }
      continue;
    }
    // A character.
    if (thai) {
      if (IsThaiMark(c)) {
        add_char(i, 1, 2);
        ++i;
        continue;
      }
      std::size_t n = 1;
      if (IsThaiMark(at(1))) {
        n = 2;
        if (IsThaiMark(at(2)) && at(2) != at(1)) n = 3;
      }
      add_char(i, n, n > 1 ? 2 : 1);
      i += n;
      continue;
    }
    if (IsLeadByte(c) && i + 1 < in.size()) {
      add_char(i, 2, 2);
      i += 2;
      continue;
    }
    add_char(i, 1, 1);
    ++i;
  }
  if (!full && !line.empty()) finish(false);
  if (!full && i < in.size()) full = true;
  sideways_dropped_ = sideways_dropped_ || full;
  if (widest == 0) return {};

  const int32_t height = 2 * widest;
  std::string page =
      Bytes({0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, line_width & 0xFF, (line_width >> 8) & 0xFF, height & 0xFF,
             (height >> 8) & 0xFF, 0x1B, 0x54, rotation == kRotateLeft90 ? 0x31 : 0x33, 0x1B, 0x33, spacing & 0xFF});
  if (top_feed != 0) page += Bytes({0x1B, 0x4A, top_feed & 0xFF});
  const std::string tail = Bytes({0x0C, 0x1B, 0x33, (2 * spacing) & 0xFF});
  // The tail always fits: it overwrites the end of a body that fills the buffer.
  const std::size_t room = kCommandBufferSize - page.size() - tail.size();
  if (body.size() > room) body.resize(room);
  return page + body + tail;
}

}  // namespace opos::tquprt1so
