// What the Service Object believes the display holds: the screen buffers and the OPOS windows
// that are drawn into them.
//
// The screen is DeviceRows x DeviceColumns cells of text and attribute bytes, row after row, with
// a shadow of each: what the display was last sent. A row goes out when it differs from its
// shadow; filling the shadows with 'x' and 3 makes every row differ, so the next send redraws
// the whole display.
//
// Attribute bytes hold the text attribute in the low four bits (bit 0 blink, bit 1 reverse) and
// mark the lead byte of a double-byte character with bit 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace opos::tqvfdso {

inline constexpr char kShadowText = 'x';
inline constexpr char kShadowAttribute = 3;
inline constexpr uint8_t kLeadByteMark = 0x80;

struct VfdScreen {
  int32_t rows = 0;
  int32_t columns = 0;
  std::string text, attributes;               // what the windows compose
  std::string text_shadow, attribute_shadow;  // what the display was sent

  // Blank text, attributes 0, and shadows that make the first send redraw every row.
  void Allocate(int32_t rows, int32_t columns);
  void Free();
  void ForceRedraw();
  bool Allocated() const { return rows > 0 && columns > 0; }
  std::size_t RowStart(int32_t row) const { return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns); }
};

// One OPOS window: its own text and attributes, the viewport it shows them through, and its own
// copies of the properties that follow the current window.
struct VfdWindow {
  int32_t id = 0;
  int32_t viewport_row = 0, viewport_column = 0, viewport_height = 0, viewport_width = 0;
  int32_t window_height = 0, window_width = 0;
  std::string text, attributes;                    // window_height x window_width
  std::string viewport_text, viewport_attributes;  // viewport_height x viewport_width
  int32_t marquee_row = 0, marquee_column = 0;
  bool restart = true;
  int32_t remembered_type = 0, previous_type = 0;
  bool destroyed = false;
  bool busy = false;
  bool pending_switch = false;
  int32_t pending_window = 0;
  int32_t unit_timer = 0, repeat_timer = 0;  // ms
  // The window's properties.
  int32_t Rows = 0, Columns = 0, CursorRow = 0, CursorColumn = 0;
  bool CursorUpdate = true;
  int32_t MarqueeType = 0, MarqueeFormat = 0, MarqueeUnitWait = 0, MarqueeRepeatWait = 0, InterCharacterWait = 0;

  // A window with blank buffers of these sizes.
  VfdWindow(int32_t id, int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
            int32_t window_height, int32_t window_width);
};

}  // namespace opos::tqvfdso
