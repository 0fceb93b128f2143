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
  int32_t CharacterSet() const { return GetPropertyNumber(pidx::disp::CharacterSet); }
  void SetCharacterSet(int32_t v) { SetPropertyNumber(pidx::disp::CharacterSet, v); }
  int32_t Columns() const { return GetPropertyNumber(pidx::disp::Columns); }
  int32_t CurrentWindow() const { return GetPropertyNumber(pidx::disp::CurrentWindow); }
  void SetCurrentWindow(int32_t v) { SetPropertyNumber(pidx::disp::CurrentWindow, v); }
  int32_t CursorColumn() const { return GetPropertyNumber(pidx::disp::CursorColumn); }
  void SetCursorColumn(int32_t v) { SetPropertyNumber(pidx::disp::CursorColumn, v); }
  int32_t CursorRow() const { return GetPropertyNumber(pidx::disp::CursorRow); }
  void SetCursorRow(int32_t v) { SetPropertyNumber(pidx::disp::CursorRow, v); }
  bool CursorUpdate() const { return GetPropertyNumber(pidx::disp::CursorUpdate) != 0; }
  void SetCursorUpdate(bool on) { SetPropertyNumber(pidx::disp::CursorUpdate, on ? 1 : 0); }
  int32_t DeviceBrightness() const { return GetPropertyNumber(pidx::disp::DeviceBrightness); }
  void SetDeviceBrightness(int32_t v) { SetPropertyNumber(pidx::disp::DeviceBrightness, v); }
  int32_t DeviceColumns() const { return GetPropertyNumber(pidx::disp::DeviceColumns); }
  int32_t DeviceDescriptors() const { return GetPropertyNumber(pidx::disp::DeviceDescriptors); }
  int32_t DeviceRows() const { return GetPropertyNumber(pidx::disp::DeviceRows); }
  int32_t DeviceWindows() const { return GetPropertyNumber(pidx::disp::DeviceWindows); }
  int32_t InterCharacterWait() const { return GetPropertyNumber(pidx::disp::InterCharacterWait); }
  void SetInterCharacterWait(int32_t ms) { SetPropertyNumber(pidx::disp::InterCharacterWait, ms); }
  int32_t MarqueeFormat() const { return GetPropertyNumber(pidx::disp::MarqueeFormat); }
  void SetMarqueeFormat(int32_t v) { SetPropertyNumber(pidx::disp::MarqueeFormat, v); }
  int32_t MarqueeRepeatWait() const { return GetPropertyNumber(pidx::disp::MarqueeRepeatWait); }
  void SetMarqueeRepeatWait(int32_t ms) { SetPropertyNumber(pidx::disp::MarqueeRepeatWait, ms); }
  int32_t MarqueeType() const { return GetPropertyNumber(pidx::disp::MarqueeType); }
  void SetMarqueeType(int32_t v) { SetPropertyNumber(pidx::disp::MarqueeType, v); }
  int32_t MarqueeUnitWait() const { return GetPropertyNumber(pidx::disp::MarqueeUnitWait); }
  void SetMarqueeUnitWait(int32_t ms) { SetPropertyNumber(pidx::disp::MarqueeUnitWait, ms); }
  int32_t Rows() const { return GetPropertyNumber(pidx::disp::Rows); }
  int32_t BlinkRate() const { return GetPropertyNumber(pidx::disp::BlinkRate); }
  void SetBlinkRate(int32_t ms) { SetPropertyNumber(pidx::disp::BlinkRate, ms); }
  int32_t CursorType() const { return GetPropertyNumber(pidx::disp::CursorType); }
  void SetCursorType(int32_t v) { SetPropertyNumber(pidx::disp::CursorType, v); }
  int32_t GlyphHeight() const { return GetPropertyNumber(pidx::disp::GlyphHeight); }
  int32_t GlyphWidth() const { return GetPropertyNumber(pidx::disp::GlyphWidth); }
  bool MapCharacterSet() const { return GetPropertyNumber(pidx::disp::MapCharacterSet) != 0; }
  void SetMapCharacterSet(bool on) { SetPropertyNumber(pidx::disp::MapCharacterSet, on ? 1 : 0); }
  int32_t MaximumX() const { return GetPropertyNumber(pidx::disp::MaximumX); }
  int32_t MaximumY() const { return GetPropertyNumber(pidx::disp::MaximumY); }
  int32_t ScreenMode() const { return GetPropertyNumber(pidx::disp::ScreenMode); }
  void SetScreenMode(int32_t v) { SetPropertyNumber(pidx::disp::ScreenMode, v); }
  BStr CharacterSetList() const { return GetPropertyString(pidx::disp::CharacterSetList); }
  BStr CustomGlyphList() const { return GetPropertyString(pidx::disp::CustomGlyphList); }
  BStr ScreenModeList() const { return GetPropertyString(pidx::disp::ScreenModeList); }

  // --- Capabilities.
  int32_t CapBlink() const { return GetPropertyNumber(pidx::disp::CapBlink); }
  bool CapBrightness() const { return GetPropertyNumber(pidx::disp::CapBrightness) != 0; }
  int32_t CapCharacterSet() const { return GetPropertyNumber(pidx::disp::CapCharacterSet); }
  bool CapDescriptors() const { return GetPropertyNumber(pidx::disp::CapDescriptors) != 0; }
  bool CapHMarquee() const { return GetPropertyNumber(pidx::disp::CapHMarquee) != 0; }
  bool CapICharWait() const { return GetPropertyNumber(pidx::disp::CapICharWait) != 0; }
  bool CapVMarquee() const { return GetPropertyNumber(pidx::disp::CapVMarquee) != 0; }
  bool CapBlinkRate() const { return GetPropertyNumber(pidx::disp::CapBlinkRate) != 0; }
  int32_t CapCursorType() const { return GetPropertyNumber(pidx::disp::CapCursorType); }
  bool CapCustomGlyph() const { return GetPropertyNumber(pidx::disp::CapCustomGlyph) != 0; }
  int32_t CapReadBack() const { return GetPropertyNumber(pidx::disp::CapReadBack); }
  int32_t CapReverse() const { return GetPropertyNumber(pidx::disp::CapReverse); }
  int32_t CapBitmap() const { return GetPropertyNumber(pidx::disp::CapBitmap); }
  bool CapMapCharacterSet() const { return GetPropertyNumber(pidx::disp::CapMapCharacterSet) != 0; }
  bool CapScreenMode() const { return GetPropertyNumber(pidx::disp::CapScreenMode) != 0; }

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
