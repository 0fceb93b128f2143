// The LineDisplay Control Object: the properties and methods of the OPOS LineDisplay class, each
// forwarded to the Service Object by name.
#pragma once

#include "co/control_object.h"
#include "opos/line_display.h"

namespace opos::co {

class LineDisplay : public ControlObject {
 public:
  LineDisplay() : ControlObject("LineDisplay") {}

  // --- Properties.
  int32_t CharacterSet() const { return GetPropertyNumber(pidx::CharacterSet); }
  void SetCharacterSet(int32_t v) { SetPropertyNumber(pidx::CharacterSet, v); }
  int32_t Columns() const { return GetPropertyNumber(pidx::Columns); }
  int32_t CurrentWindow() const { return GetPropertyNumber(pidx::CurrentWindow); }
  void SetCurrentWindow(int32_t v) { SetPropertyNumber(pidx::CurrentWindow, v); }
  int32_t CursorColumn() const { return GetPropertyNumber(pidx::CursorColumn); }
  void SetCursorColumn(int32_t v) { SetPropertyNumber(pidx::CursorColumn, v); }
  int32_t CursorRow() const { return GetPropertyNumber(pidx::CursorRow); }
  void SetCursorRow(int32_t v) { SetPropertyNumber(pidx::CursorRow, v); }
  bool CursorUpdate() const { return GetPropertyNumber(pidx::CursorUpdate) != 0; }
  void SetCursorUpdate(bool on) { SetPropertyNumber(pidx::CursorUpdate, on ? 1 : 0); }
  int32_t DeviceBrightness() const { return GetPropertyNumber(pidx::DeviceBrightness); }
  void SetDeviceBrightness(int32_t v) { SetPropertyNumber(pidx::DeviceBrightness, v); }
  int32_t DeviceColumns() const { return GetPropertyNumber(pidx::DeviceColumns); }
  int32_t DeviceDescriptors() const { return GetPropertyNumber(pidx::DeviceDescriptors); }
  int32_t DeviceRows() const { return GetPropertyNumber(pidx::DeviceRows); }
  int32_t DeviceWindows() const { return GetPropertyNumber(pidx::DeviceWindows); }
  int32_t InterCharacterWait() const { return GetPropertyNumber(pidx::InterCharacterWait); }
  void SetInterCharacterWait(int32_t ms) { SetPropertyNumber(pidx::InterCharacterWait, ms); }
  int32_t MarqueeFormat() const { return GetPropertyNumber(pidx::MarqueeFormat); }
  void SetMarqueeFormat(int32_t v) { SetPropertyNumber(pidx::MarqueeFormat, v); }
  int32_t MarqueeRepeatWait() const { return GetPropertyNumber(pidx::MarqueeRepeatWait); }
  void SetMarqueeRepeatWait(int32_t ms) { SetPropertyNumber(pidx::MarqueeRepeatWait, ms); }
  int32_t MarqueeType() const { return GetPropertyNumber(pidx::MarqueeType); }
  void SetMarqueeType(int32_t v) { SetPropertyNumber(pidx::MarqueeType, v); }
  int32_t MarqueeUnitWait() const { return GetPropertyNumber(pidx::MarqueeUnitWait); }
  void SetMarqueeUnitWait(int32_t ms) { SetPropertyNumber(pidx::MarqueeUnitWait, ms); }
  int32_t Rows() const { return GetPropertyNumber(pidx::Rows); }
  int32_t BlinkRate() const { return GetPropertyNumber(pidx::BlinkRate); }
  void SetBlinkRate(int32_t ms) { SetPropertyNumber(pidx::BlinkRate, ms); }
  int32_t CursorType() const { return GetPropertyNumber(pidx::CursorType); }
  void SetCursorType(int32_t v) { SetPropertyNumber(pidx::CursorType, v); }
  int32_t GlyphHeight() const { return GetPropertyNumber(pidx::GlyphHeight); }
  int32_t GlyphWidth() const { return GetPropertyNumber(pidx::GlyphWidth); }
  bool MapCharacterSet() const { return GetPropertyNumber(pidx::MapCharacterSet) != 0; }
  void SetMapCharacterSet(bool on) { SetPropertyNumber(pidx::MapCharacterSet, on ? 1 : 0); }
  int32_t MaximumX() const { return GetPropertyNumber(pidx::MaximumX); }
  int32_t MaximumY() const { return GetPropertyNumber(pidx::MaximumY); }
  int32_t ScreenMode() const { return GetPropertyNumber(pidx::ScreenMode); }
  void SetScreenMode(int32_t v) { SetPropertyNumber(pidx::ScreenMode, v); }
  BStr CharacterSetList() const { return GetPropertyString(pidx::CharacterSetList); }
  BStr CustomGlyphList() const { return GetPropertyString(pidx::CustomGlyphList); }
  BStr ScreenModeList() const { return GetPropertyString(pidx::ScreenModeList); }

  // --- Capabilities.
  int32_t CapBlink() const { return GetPropertyNumber(pidx::CapBlink); }
  bool CapBrightness() const { return GetPropertyNumber(pidx::CapBrightness) != 0; }
  int32_t CapCharacterSet() const { return GetPropertyNumber(pidx::CapCharacterSet); }
  bool CapDescriptors() const { return GetPropertyNumber(pidx::CapDescriptors) != 0; }
  bool CapHMarquee() const { return GetPropertyNumber(pidx::CapHMarquee) != 0; }
  bool CapICharWait() const { return GetPropertyNumber(pidx::CapICharWait) != 0; }
  bool CapVMarquee() const { return GetPropertyNumber(pidx::CapVMarquee) != 0; }
  bool CapBlinkRate() const { return GetPropertyNumber(pidx::CapBlinkRate) != 0; }
  int32_t CapCursorType() const { return GetPropertyNumber(pidx::CapCursorType); }
  bool CapCustomGlyph() const { return GetPropertyNumber(pidx::CapCustomGlyph) != 0; }
  int32_t CapReadBack() const { return GetPropertyNumber(pidx::CapReadBack); }
  int32_t CapReverse() const { return GetPropertyNumber(pidx::CapReverse); }
  int32_t CapBitmap() const { return GetPropertyNumber(pidx::CapBitmap); }
  bool CapMapCharacterSet() const { return GetPropertyNumber(pidx::CapMapCharacterSet) != 0; }
  bool CapScreenMode() const { return GetPropertyNumber(pidx::CapScreenMode) != 0; }

  // --- Methods.
  int32_t ClearDescriptors() { return Call("ClearDescriptors", {}); }
  int32_t ClearText() { return Call("ClearText", {}); }
  // A window with its viewport at `viewport_row`, `viewport_column` of the display; it becomes
  // the current window.
  int32_t CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
                       int32_t window_height, int32_t window_width) {
    return Call("CreateWindow", {Variant(viewport_row), Variant(viewport_column), Variant(viewport_height),
                                 Variant(viewport_width), Variant(window_height), Variant(window_width)});
  }
  int32_t DestroyWindow() { return Call("DestroyWindow", {}); }
  int32_t DisplayText(const BStr& data, int32_t attribute) {
    return Call("DisplayText", {Variant(data), Variant(attribute)});
  }
  int32_t DisplayTextAt(int32_t row, int32_t column, const BStr& data, int32_t attribute) {
    return Call("DisplayTextAt", {Variant(row), Variant(column), Variant(data), Variant(attribute)});
  }
  int32_t RefreshWindow(int32_t window) { return Call("RefreshWindow", {Variant(window)}); }
  int32_t ScrollText(int32_t direction, int32_t units) {
    return Call("ScrollText", {Variant(direction), Variant(units)});
  }
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute) {
    return Call("SetDescriptor", {Variant(descriptor), Variant(attribute)});
  }
  // `glyph` holds the dot rows as bytes, one character unit per byte.
  int32_t DefineGlyph(int32_t code, const BStr& glyph) { return Call("DefineGlyph", {Variant(code), Variant(glyph)}); }
  // The character is passed by value: a display without read-back answers without one.
  int32_t ReadCharacterAtCursor(int32_t character) { return Call("ReadCharacterAtCursor", {Variant(character)}); }
  int32_t DisplayBitmap(const BStr& file, int32_t width, int32_t align_x, int32_t align_y) {
    return Call("DisplayBitmap", {Variant(file), Variant(width), Variant(align_x), Variant(align_y)});
  }
  int32_t SetBitmap(int32_t bitmap_number, const BStr& file, int32_t width, int32_t align_x, int32_t align_y) {
    return Call("SetBitmap",
                {Variant(bitmap_number), Variant(file), Variant(width), Variant(align_x), Variant(align_y)});
  }
};

}  // namespace opos::co
