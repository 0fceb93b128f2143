// The display model's records: the screen and the OPOS windows drawn into it, with the three
// copies a character passes on its way to the display:
//
//   window text    (window height x width)   what the application wrote, row after row
//     | CopyToViewport (where the marquee position points), or a marquee step
//   viewport text  (viewport height x width) what the window shows
//     | ComposeOnto (at the viewport's place on the display)
//   screen text    (DeviceRows x DeviceColumns) what the display should show
//     | the row sender: rows that differ from the shadow (what the display was sent) go out
//
// Each text buffer has an attribute buffer beside it: the text attribute in the low four bits
// (bit 0 blink, bit 1 reverse) and bit 7 marking the lead byte of a double-byte character.
//
// In double-byte mode a character cut in half at an edge shows as a blank: at the left and right
// edge of what a viewport takes from its window, and where a viewport is drawn over part of a
// character of the windows beneath it. Every such rule looks only at cells of the same row of its
// buffer; where the neighbour cell does not exist (column 0, the last column) it does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opos::common {

inline constexpr char kShadowText = 'x';
inline constexpr char kShadowAttribute = 3;
inline constexpr uint8_t kLeadByteMark = 0x80;
// Only these attribute bits reach the display.
inline constexpr uint8_t kAttributeMask = 0x0F;

struct VfdScreen {
  int32_t rows = 0;
  int32_t columns = 0;
  std::string text, attributes;               // what the windows compose
  std::string text_shadow, attribute_shadow;  // what the display was sent
  // Rows that go out at the next send whatever their shadows hold (a redraw).
  std::vector<bool> forced;

  // Blank text, attributes 0, and every row forced, so that the first send draws the display.
  void Allocate(int32_t rows, int32_t columns);
  void Free();
  // Every row goes out again at the next send.
  void ForceRedraw();
  bool Allocated() const { return rows > 0 && columns > 0; }
  std::size_t At(int32_t row, int32_t column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
  }
};

// One OPOS window: its own text and attributes, the viewport it shows them through, its marquee
// state, and its own copies of the properties that follow the current window.
struct VfdWindow {
  int32_t id = 0;
  int32_t viewport_row = 0, viewport_column = 0, viewport_height = 0, viewport_width = 0;
  int32_t window_height = 0, window_width = 0;
  std::string text, attributes;                    // window_height x window_width
  std::string viewport_text, viewport_attributes;  // viewport_height x viewport_width
  // The window cell at the viewport's top left, or the marquee's next row or column.
  int32_t marquee_row = 0, marquee_column = 0;
  bool restart = true;          // a new window: its first marquee starts from the beginning
  int32_t remembered_type = 0;  // the marquee type noted when a marquee starts or stops
  int32_t previous_type = 0;    // the type before the last change
  bool destroyed = false;
  bool busy = false;  // text is being written into it with pauses between the characters
  bool pending_switch = false;
  int32_t pending_window = 0;
  int32_t unit_timer = 0, repeat_timer = 0;  // ms, counted down by the refresh thread
  // The window's properties.
  int32_t Rows = 0, Columns = 0, CursorRow = 0, CursorColumn = 0, CursorUpdate = 1;
  int32_t MarqueeType = 0, MarqueeFormat = 0, MarqueeUnitWait = 0, MarqueeRepeatWait = 0, InterCharacterWait = 0;

  // A window with blank buffers of these sizes.
  VfdWindow(int32_t id, int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
            int32_t window_height, int32_t window_width);

  std::size_t At(int32_t row, int32_t column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(window_width) + static_cast<std::size_t>(column);
  }
  std::size_t ViewAt(int32_t row, int32_t column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(viewport_width) + static_cast<std::size_t>(column);
  }
  bool IsLead(int32_t row, int32_t column) const {
    return (static_cast<uint8_t>(attributes[At(row, column)]) & kLeadByteMark) != 0;
  }
  bool MarqueeRuns() const { return MarqueeType >= 1 && MarqueeType <= 4; }

  // Text and attributes blank.
  void ClearText();
  void ClearViewport();
  // Scrolls the window's text up one row (the last row blank).
  void ScrollUpOneRow();
  // The viewport shows the window from the marquee position.
  void CopyToViewport(bool double_byte);
  // The viewport drawn onto the screen at its place.
  void ComposeOnto(VfdScreen& screen, bool double_byte) const;
  // One marquee step, as the refresh thread runs it when neither timer is running. True when it
  // set a timer.
  bool MarqueeStep(bool double_byte);
};

}  // namespace opos::common
