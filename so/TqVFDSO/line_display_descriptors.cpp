// The display's user-defined characters (its descriptor methods are CVfdLineDisplay's).

#include "framework/gen1/core/device.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "so/TqVFDSO/line_display.h"

namespace opos::tqvfdso {

namespace g1 = opos::gen1;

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
