// The serial VFD's packet protocol: what the Service Object sends, what the display answers, and
// the encodings inside the packets (glyph patterns, download lists).
//
// Packet (Service Object to display):
//   0 0x02   1 total length   2 unit (0x05 display data, 0x00 control)   3 sequence number
//   4 command   5 parameter   6.. data   last checksum (all bytes add up to 0 modulo 256)
// Rows, attributes and descriptors are framed by BuildVfdPacket (shared with the remote
// keyboard); the control forms are fixed. The writer fills in the sequence number, the length
// and the checksum as it sends.
//
// Reply (display to Service Object), read after a packet when one is wanted:
//   0 start   1 total length   2 unused   3 echo of the sequence number   4 status byte
//   5..length-2 the text of an information query   length-1 checksum
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace opos::tqvfdso {

// Units (byte 2).
inline constexpr uint8_t kUnitControl = 0x00;
inline constexpr uint8_t kUnitDisplay = 0x05;

// Commands (byte 4).
inline constexpr uint8_t kCmdDisplayOff = 0x00;     // control: the display goes dark
inline constexpr uint8_t kCmdAnsweringMode = 0x03;  // display: parameter 1 on, 0 off
inline constexpr uint8_t kCmdText = 0x05;           // display: a row's characters, or the "on" descriptors
inline constexpr uint8_t kCmdFirmware = 0x07;       // control: firmware revision query
inline constexpr uint8_t kCmdAttributes = 0x08;     // display: a row's attributes, or the "blink" descriptors
inline constexpr uint8_t kCmdDownload = 0x09;       // control: user-defined characters
inline constexpr uint8_t kCmdPowerOnTime = 0x2A;    // control: power-on time query
inline constexpr uint8_t kCmdSerialNumber = 0x2C;
inline constexpr uint8_t kCmdManufactureDate = 0x2D;
inline constexpr uint8_t kCmdModel = 0x2F;

// The parameter of the descriptor packets (rows are counted from 1).
inline constexpr uint8_t kDescriptorParameter = 4;

// The longest reply the Service Object reads.
inline constexpr std::size_t kReplySize = 20;

// The two's complement of the 8-bit sum of `bytes`.
uint8_t Checksum(std::string_view bytes);
// Byte 1 := the length, byte 3 := `sequence`, last byte := the checksum of the bytes before it.
// Packets shorter than 6 bytes are left alone.
void FinishPacket(std::string& packet, uint8_t sequence);

// The fixed control forms, with sequence and checksum still 0.
std::string ControlPacket(uint8_t command);  // 6 bytes: display off, information queries
std::string AnsweringModePacket(bool on);    // 7 bytes

// Sequence numbers: 1 at the start, each packet takes one, 255 is followed by 1.
class PacketSequence {
 public:
  uint8_t Next();
  void Reset() { next_ = 1; }
  uint8_t Peek() const { return next_; }

 private:
  uint8_t next_ = 1;
};

// What one read brought back, as an answer to the packet numbered `sequence`.
struct VfdReply {
  // At least five bytes, the sequence number echoed, and a length byte within what arrived.
  bool answered = false;
  // Byte 4, a blank (0x20) when fewer than five bytes arrived.
  uint8_t status = 0x20;
  // The bytes of this read, and nothing older.
  std::string bytes;
  // The text of an information query: bytes 5 to length - 2, up to a zero byte; nothing when the
  // reply was no answer or carries no text.
  std::optional<std::string> Text() const;
};
VfdReply ParseReply(std::string_view got, uint8_t sequence);

// User-defined characters of 5 x 9 dots. A glyph is nine dot rows, top first, one byte each, of
// which the low five bits count (bit 4 the leftmost dot); a glyph shorter than nine bytes has
// rows of 0 below. The display takes the 45 bits row after row, most significant first, from bit
// 14 of an 8-byte pattern.
inline constexpr std::size_t kGlyphRows = 9;
using GlyphPattern = std::array<uint8_t, 8>;
GlyphPattern PackGlyph(std::string_view rows);
// The download packet of one glyph at `code`: 16 bytes.
std::string GlyphPacket(uint8_t code, const GlyphPattern& pattern);

// A character download (DirectIO 1): the first character code, the count and 8 pattern bytes
// a character, in the display's format.
struct DownloadList {
  uint8_t first = 0;
  uint8_t count = 0;
  std::string patterns;
};
inline constexpr std::size_t kMaxDownloadNumberLength = 7;
inline constexpr uint8_t kMaxDownloadCount = 14;
// Numbers end at a blank, a comma and the end of the text (so ", " between two numbers gives an
// extra 0), each read as a decimal integer. Refused: a number longer than seven characters, a
// first code outside 0..255, a count (the second number's low four bits) outside 1..14, first +
// count beyond 256, fewer than 8 x count numbers after the first two.
std::optional<DownloadList> ParseDownloadList(std::string_view text);
// 0x02, 8 x count + 8, 0x00, sequence, 0x09, first, count, the patterns, checksum.
std::string DownloadPacket(const DownloadList& list);

}  // namespace opos::tqvfdso
