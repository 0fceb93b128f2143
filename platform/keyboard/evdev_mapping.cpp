#include "platform/keyboard/evdev_mapping.h"

#include <array>
#include <utility>

namespace platform::keyboard::evdev {

namespace {

// Key codes of the E0 keys and of the plain keys above the first 83, with their make codes.
struct CodeScan {
  uint16_t code;
  uint8_t prefix;
  uint8_t scan;
};
constexpr CodeScan kTable[] = {
    {86, 0, 0x56},     {87, 0, 0x57},     {88, 0, 0x58},     {96, 0xE0, 0x1C},  {97, 0xE0, 0x1D},  {98, 0xE0, 0x35},
    {99, 0xE0, 0x37},  {100, 0xE0, 0x38}, {102, 0xE0, 0x47}, {103, 0xE0, 0x48}, {104, 0xE0, 0x49}, {105, 0xE0, 0x4B},
    {106, 0xE0, 0x4D}, {107, 0xE0, 0x4F}, {108, 0xE0, 0x50}, {109, 0xE0, 0x51}, {110, 0xE0, 0x52}, {111, 0xE0, 0x53},
    {113, 0xE0, 0x20}, {114, 0xE0, 0x2E}, {115, 0xE0, 0x30}, {116, 0xE0, 0x5E}, {119, 0xE1, 0x45}, {125, 0xE0, 0x5B},
    {126, 0xE0, 0x5C}, {127, 0xE0, 0x5D}, {128, 0xE0, 0x68}, {140, 0xE0, 0x21}, {142, 0xE0, 0x5F}, {155, 0xE0, 0x6C},
    {156, 0xE0, 0x66}, {158, 0xE0, 0x6A}, {159, 0xE0, 0x69}, {163, 0xE0, 0x19}, {164, 0xE0, 0x22}, {165, 0xE0, 0x10},
    {166, 0xE0, 0x24}, {172, 0xE0, 0x32}, {173, 0xE0, 0x67}, {183, 0, 0x64},    {184, 0, 0x65},    {185, 0, 0x66},
    {186, 0, 0x67},    {187, 0, 0x68},    {188, 0, 0x69},    {189, 0, 0x6A},    {190, 0, 0x6B},    {191, 0, 0x6C},
    {192, 0, 0x6D},    {193, 0, 0x6E},    {194, 0, 0x76},    {217, 0xE0, 0x65},
};

}  // namespace

std::optional<Stroke> stroke_of_scan(uint32_t scan, bool release) {
  if (scan == 0 || scan > 0xFF || (scan & 0x7F) == 0) return std::nullopt;  // not a PS/2 driver's code
  return Stroke{static_cast<uint8_t>(scan & 0x7F), static_cast<uint8_t>((scan & 0x80) ? 0xE0 : 0), release};
}

std::optional<Stroke> stroke_of_code(uint16_t code, bool release) {
  if (code >= 1 && code <= 83) return Stroke{static_cast<uint8_t>(code), 0, release};
  for (const CodeScan& c : kTable)
    if (c.code == code) return Stroke{c.scan, c.prefix, release};
  return std::nullopt;
}

uint16_t code_of_stroke(const Stroke& s) {
  if (s.prefix == 0 && s.scan >= 1 && s.scan <= 83) return s.scan;
  for (const CodeScan& c : kTable)
    if (c.prefix == s.prefix && c.scan == s.scan) return c.code;
  return 0;
}

uint32_t scan_of_stroke(const Stroke& s) { return s.scan | (s.prefix == 0xE0 ? 0x80u : 0u); }

void FrameDecoder::flush_scan() {
  if (!scan_) return;
  if (auto s = stroke_of_scan(*scan_, true)) keys_.push_back({*s, 0});
  scan_.reset();
}

std::vector<Key> FrameDecoder::feed(uint16_t type, uint16_t code, int32_t value) {
  if (type == kEvSyn) {
    if (code == kSynDropped) {
      dropped_ = true;
      keys_.clear();
      scan_.reset();
      return {};
    }
    if (code != kSynReport) return {};
    if (std::exchange(dropped_, false)) return {};
    flush_scan();
    return std::exchange(keys_, {});
  }
  if (dropped_) return {};
  if (type == kEvMsc && code == kMscScan) {
    flush_scan();  // a scan code without its key event
    scan_ = static_cast<uint32_t>(value);
    return {};
  }
  if (type == kEvKey && value >= 0 && value <= 2) {
    const bool release = value == 0;
    std::optional<Stroke> s;
    // Pause and NumLock share a make code; the key code tells them apart.
    if (code == kKeyPause)
      s = Stroke{0x45, 0xE1, release};
    else if (scan_)
      s = stroke_of_scan(*scan_, release);
    if (!s) s = stroke_of_code(code, release);
    scan_.reset();
    if (s) keys_.push_back({*s, code});
  }
  return {};
}

}  // namespace platform::keyboard::evdev
