#include "framework/gen1/ras/conv_uty.h"

#include "platform/codepage/codepage.h"

namespace opos::gen1 {

namespace {

bool IsNibbleChar(char c) { return c >= 0x30 && c <= 0x3F; }
bool IsDecimalChar(char c) { return (c >= '0' && c <= '9') || c == ' '; }
unsigned LowBits(char c) { return static_cast<unsigned char>(c) & 0x0Fu; }

}  // namespace

int32_t CConvUty::Resolve(int32_t requested) const {
  const int32_t m = requested == kDefault ? mode : requested;
  return m == kNibble || m == kDecimal ? m : kNone;
}

std::string CConvUty::StringToBytes(std::string_view text, int32_t requested) const {
  const int32_t m = Resolve(requested);
  std::string out;
  if (m == kNibble) {
    std::size_t run = 0;
    while (run < text.size() && IsNibbleChar(text[run])) ++run;
    out.reserve(run / 2);
    for (std::size_t i = 0; i + 1 < run; i += 2) out += static_cast<char>(LowBits(text[i]) * 16 + LowBits(text[i + 1]));
  } else if (m == kDecimal) {
    std::size_t run = 0;
    while (run < text.size() && IsDecimalChar(text[run])) ++run;
    out.reserve(run / 3);
    for (std::size_t i = 0; i + 2 < run; i += 3)
      out += static_cast<char>((LowBits(text[i]) * 100 + LowBits(text[i + 1]) * 10 + LowBits(text[i + 2])) & 0xFFu);
  } else {
    out.assign(text);
  }
  return out;
}

std::string CConvUty::BytesToString(std::string_view bytes, int32_t requested) const {
  const int32_t m = Resolve(requested);
  if (m == kNone) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * (m == kNibble ? 2 : 3));
  for (char c : bytes) {
    const unsigned v = static_cast<unsigned char>(c);
    if (m == kNibble) {
      out += static_cast<char>(0x30 + (v >> 4));
      out += static_cast<char>(0x30 + (v & 0x0Fu));
    } else {
      out += static_cast<char>('0' + v / 100);
      out += static_cast<char>('0' + v / 10 % 10);
      out += static_cast<char>('0' + v % 10);
    }
  }
  return out;
}

std::string CConvUty::BstrToBytes(const platform::com::BStr* text, int32_t requested) const {
  if (text == nullptr || text->empty()) return {};
  const int32_t m = Resolve(requested);
  std::string converted = platform::codepage::bstr_to_bytes(*text);
  if (m == kNone) return converted;
  return StringToBytes(converted, m);
}

platform::com::BStr CConvUty::BytesToBstr(std::string_view bytes, int32_t requested) const {
  if (bytes.empty()) return {};
  return platform::codepage::to_utf16(BytesToString(bytes, requested)).text;
}

}  // namespace opos::gen1
