// The records the trace facility hands to the outside trace library: blocks of at most 16 bytes,
// little-endian, that start with a four-character tag.
//
//   TraceLong  tag, up to three 32-bit words; with a time stamp where no third word is sent
//   TraceStr   tag, up to three words, then as much of the text as fits in 16 bytes, padded
//              with zeros to a multiple of 4; with a time stamp when the record ends by byte 12
//   TracePort  tag, the full byte count, up to 8 data bytes (masked, or in clear where the
//              device asks for it); with a time stamp for 4 bytes or fewer (TraceMem writes the
//              same record under the tag "TMem", always masked)
//   Trace2Line tag, the station, the first 4 characters of each line
//
// A time stamp is the local time in packed BCD over bytes 12 to 15: hour, minute, second,
// hundredths; it is written only when the caller asks for it.
//
// Card tracks, PINs and keys travel through these same calls (the MSR traces its track blocks,
// port traces see what goes over the wire, keyboard hooks see every key), and the library keeps
// what it is given in memory and in files. So data bytes are never put into a record in clear,
// and neither is a run-time text unless its caller says it carries no card or key data: masked
// bytes are replaced by '*', one per byte, and only their lengths remain. A text written into
// the program as a string literal (a method name, say) is recorded as it is, and so is a
// run-time text passed as TraceText::Plain (a file name, print data, a direct-I/O event's text);
// any other run-time text is masked, so a caller has to choose to show one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace opos::gen1 {

// A trace handle that names no stream.
inline constexpr int32_t kTraceNone = -2;

inline constexpr std::size_t kTraceRecordSize = 16;
// What stands in a record for each byte of run-time data.
inline constexpr char kTraceMask = '*';

// A four-character tag, written as a string literal ("MOpn", "eDat").
class TraceTag {
 public:
  template <std::size_t N>
  consteval TraceTag(const char (&tag)[N]) {  // NOLINT(google-explicit-constructor)
    static_assert(N == 5, "a trace tag has four characters");
    for (std::size_t i = 0; i < 4; ++i) chars_[i] = tag[i];
  }
  constexpr std::string_view view() const { return std::string_view(chars_.data(), chars_.size()); }

 private:
  std::array<char, 4> chars_{};
};

// The text of a trace record. A string literal, and a run-time text passed as Plain, are
// recorded as they are; any other text known only at run time (std::string, std::string_view)
// is recorded masked. A char array filled at run time does not compile as a literal; pass it as
// a std::string_view. A TraceText refers to the caller's characters: use it only as an argument.
class TraceText {
 public:
  template <std::size_t N>
  consteval TraceText(const char (&literal)[N])  // NOLINT(google-explicit-constructor)
      : text_(literal, std::char_traits<char>::length(literal)), known_(true) {}
  constexpr TraceText(std::string_view runtime_text) : text_(runtime_text) {}  // NOLINT
  TraceText(const std::string& runtime_text) : text_(runtime_text) {}          // NOLINT
  // A run-time text that carries no card or key data: recorded as it is.
  static constexpr TraceText Plain(std::string_view text) {
    TraceText t(text);
    t.known_ = true;
    return t;
  }

  constexpr std::size_t size() const { return text_.size(); }
  // True for a literal of the program or a plain text, which may be recorded in clear.
  constexpr bool known() const { return known_; }
  // The first `n` characters as they may go into a record.
  std::string recorded(std::size_t n) const;

 private:
  std::string_view text_;
  bool known_ = false;
};

// One record, ready for the library: `length` bytes of `bytes`.
struct TraceRecord {
  std::array<char, kTraceRecordSize> bytes{};
  int32_t length = 0;
  std::string_view view() const { return std::string_view(bytes.data(), static_cast<std::size_t>(length)); }
};

// The record builders. `stamp` asks for the local time (platform::clock) where the record leaves
// room for it. A count outside 0 to 3 is taken as the nearest of them.
TraceRecord MakeLongRecord(TraceTag tag, int count, int32_t word1, int32_t word2, int32_t word3, bool stamp);
TraceRecord MakeStrRecord(TraceTag tag, const TraceText& text, int count, int32_t word1, int32_t word2, int32_t word3,
                          bool stamp);
// `in_clear` puts the data bytes in as they are (a port that carries no card or key data).
TraceRecord MakePortRecord(TraceTag tag, std::string_view data, bool stamp, bool in_clear = false);
TraceRecord MakeTwoLineRecord(TraceTag tag, int32_t station, const TraceText& line1, const TraceText& line2);

}  // namespace opos::gen1
