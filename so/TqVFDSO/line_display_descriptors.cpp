// The display's indicator segments (descriptors) and its user-defined characters.
#include <utility>

#include "framework/gen1/core/device.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "so/TqVFDSO/line_display.h"

namespace opos::tqvfdso {

namespace g1 = opos::gen1;

int32_t CLineDisplay::SetDescriptor(int32_t descriptor, int32_t attribute) {
  if (const int32_t rc = CheckReady(); rc != kSuccess) return SetResultCode(rc);
  if (!cap_descriptors_ || descriptor < 0 || descriptor >= settings_.DeviceDescriptors ||
      attribute < disp::kDescriptorOff || attribute > disp::kDescriptorBlink)
    return SetResultCode(kIllegal);
  VfdCommand c;
  c.type = VfdCommand::kSetDescriptor;
  c.descriptor = descriptor;
  c.attribute = attribute;
  return SetResultCode(QueueCommand(std::move(c)));
}

int32_t CLineDisplay::ClearDescriptors() {
  if (const int32_t rc = CheckReady(); rc != kSuccess) return SetResultCode(rc);
  if (!cap_descriptors_) return SetResultCode(kIllegal);
  VfdCommand c;
  c.type = VfdCommand::kClearDescriptors;
  return SetResultCode(QueueCommand(std::move(c)));
}

// A glyph goes out at once, forced, so that it is defined even while the display is dark; the
// display's answer is not read. Enabling is not needed.
int32_t CLineDisplay::DefineGlyph(int32_t code, const BStr& glyph) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (code < 0 || code > 255) return SetResultCode(kIllegal);
  std::string packet = GlyphPacket(static_cast<uint8_t>(code), PackGlyph(g1::BstrToAnsi(glyph)));
  int32_t rc;
  {
    std::lock_guard lk(display_.lock());
    rc = Send(packet, true);
  }
  return SetResultCode(rc == kSuccess ? kSuccess : kFailure);
}

}  // namespace opos::tqvfdso
