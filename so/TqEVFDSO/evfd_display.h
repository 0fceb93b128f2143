// The PnP LineDisplay's display model and its device command set: the windows (`DisplayWindow`)
// with their viewports, the device planes and the shadow planes of what the display last took,
// the composition of viewports into the device planes with the double-byte rules, the row packets
// and the other commands, and the replies the display sends (STX text ETX).
//
// Planes are row-major byte arrays. An attribute byte holds the character attribute in bits 0..1
// (0 normal, 1 blink, 2 reverse, 3 blink and reverse) and the lead flag (bit 7) on the first byte
// of a double-byte character. Every copy here stays inside the planes it names, whatever the
// window's geometry or position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opos::tqevfdso {

inline constexpr uint8_t kLeadFlag = 0x80;
inline constexpr uint8_t kBlank = 0x20;
inline constexpr uint8_t kShadowText = 0x78;
inline constexpr uint8_t kShadowAttribute = 0x07;
// Rows are addressed by one digit, and a packet carries at most this many characters.
inline constexpr int kMaxAddressableRows = 9;
inline constexpr int kMaxRowCharacters = 64;
inline constexpr std::size_t kMaxPacket = 512;
inline constexpr std::size_t kReceiveBuffer = 256;

// Double-byte mode: KANJI with 932, or 936, 949 or 950.
bool DoubleByteMode(int32_t cap_character_set, int32_t character_set);
// A lead byte of the character set's double-byte characters (none for other sets).
bool IsLeadByte(int32_t character_set, uint8_t byte);

struct DisplayWindow {
  virtual ~DisplayWindow() = default;
  int32_t number = 0;
  int32_t viewport_row = 0, viewport_column = 0, viewport_height = 0, viewport_width = 0;
  int32_t window_rows = 0, window_columns = 0;
  std::vector<uint8_t> text, attributes;                    // window_rows x window_columns
  std::vector<uint8_t> viewport_text, viewport_attributes;  // viewport_height x viewport_width
  int32_t origin_row = 0, origin_column = 0;
  int32_t started = 1;
  int32_t remembered_type = 0;
  int32_t previous_type = 0;
  int32_t destroyed = 0;
  int32_t unit_countdown = 0, repeat_countdown = 0;
  uint32_t countdown_tick = 0;  // when the countdowns were last set or lowered
  // The window's property values.
  int32_t Rows = 0, Columns = 0, CursorRow = 0, CursorColumn = 0, CursorUpdate = 1, MarqueeType = 0, MarqueeFormat = 0,
          MarqueeUnitWait = 0, MarqueeRepeatWait = 0, InterCharacterWait = 0;

  // Blank text and viewport of the given geometry.
  void Shape(int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width, int32_t rows, int32_t columns);
};

// The composed display and the shadow of what the display took.
struct Planes {
  int rows = 0, columns = 0;
  std::vector<uint8_t> text, attributes, shadow_text, shadow_attributes;
  void Create(int rows, int columns);
  void Free();
  // Every row differs from the shadow, so that the next flush sends them all.
  void MarkAllChanged();
  bool RowChanged(int row) const;
};

// The composition (`dbcs`: double-byte mode).
void WindowToViewport(DisplayWindow& w, bool dbcs);
void ViewportToDevice(const DisplayWindow& w, Planes& planes, bool dbcs);

// Bytes below 0x20 and the set's unusable ones become blanks (KANJI 932: 0xFD..0xFF; 936, 949,
// 950: 0x80..0xA0 and 0xFF).
void MakeRowSendable(uint8_t* text, int count, int32_t cap_character_set, int32_t character_set);

// One row's packet: position (ESC [ r ; 1 H), then the characters, with attribute commands where
// the attribute changes when attributes are in use. Nothing for a count outside 1..64.
std::optional<std::string> BuildRowPacket(int row, int count, const uint8_t* text, const uint8_t* attributes,
                                          bool attributes_allowed);

// Sends every changed row through `write` (0: sent, the shadow row then follows).
void FlushRows(Planes& planes, int32_t cap_character_set, int32_t character_set, bool attributes_allowed,
               const std::function<int32_t(const std::string&)>& write);

// The other commands.
char BrightnessDigit(int32_t level);
std::string BrightnessCommand(int32_t level);
std::string DescriptorCommand(const uint8_t bits[3]);
// The character-set commands, empty when neither option is set.
std::string CharacterSetCommand(bool sbcs, bool mbcs, int32_t international, int32_t character_set);

// Information requests, in the order of their mask bits, and the powered-time clear.
struct DeviceRequest {
  const char* command;  // 5 bytes
  int32_t group, index;
  bool number;
  const char* checks;  // of "ADSXN", applied in that order
};
inline constexpr int kRequestCount = 6;
extern const DeviceRequest kRequests[kRequestCount];
extern const DeviceRequest kPoweredTimeClear;

// A reply after its checks: the text to store (a number as its decimal digits), or nothing when
// a check drops it.
std::optional<std::string> CheckReply(std::string_view reply, const char* checks);

// Takes the complete replies (STX text ETX, at least one byte) out of the buffer: bytes outside
// frames go, an unfinished frame stays at the start.
std::vector<std::string> ExtractReplies(std::string& buffer);

// ---- Text ----

// Removes ESC | digits B (at least one digit); every other byte stays. The new length.
std::size_t StripEscapes(std::string& text);
// On a single-byte Japanese display (CharacterSet 932 without KANJI) a double-byte character
// shows as two blanks.
void BlankDoubleByte(std::string& text, int32_t cap_character_set, int32_t character_set);
// A lead byte followed by a byte that cannot be its trail becomes the set's full-width blank.
void RepairPairs(std::string& text, int32_t character_set);

// Which attributes the display takes: 0 always, 1 with blink, 2 with reverse, 3 with both.
struct Attributes {
  bool blink = false, reverse = false, blink_reverse = false;
  bool Allowed(int32_t attribute) const {
    return attribute == 0 || (attribute == 1 && blink) || (attribute == 2 && reverse) ||
           (attribute == 3 && blink_reverse);
  }
};
// ESC|N, ESC|kC, ESC|rvC at the start of `text`: the bytes taken (0 for none), `attribute`
// changed as the display allows.
std::size_t ParseEscape(std::string_view text, int32_t& attribute, const Attributes& allowed);

// The text engine for one command in one window: the cursor, wrap, line feed, carriage return,
// the last row's scroll, the double-byte edge rules. Each Step takes one character (or one escape
// sequence) at `next`; every write stays inside the window's planes.
class TextWriter {
 public:
  TextWriter(bool dbcs, int32_t character_set, int32_t attribute, Attributes allowed)
      : dbcs_(dbcs), character_set_(character_set), attribute_(attribute), allowed_(allowed) {}
  // Under the window lock; false when the text is done.
  bool Step(DisplayWindow& w, std::string_view text, std::size_t& next);

 private:
  void ScrollUp(DisplayWindow& w);
  void Put(DisplayWindow& w, uint8_t byte, uint8_t attribute);
  bool dbcs_;
  int32_t character_set_;
  int32_t attribute_;
  Attributes allowed_;
  bool trail_expected_ = false;
};

}  // namespace opos::tqevfdso
