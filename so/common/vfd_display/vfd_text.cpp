#include "so/common/vfd_display/vfd_text.h"

#include <algorithm>
#include <cctype>

#include "opos/line_display.h"
#include "platform/codepage/codepage.h"

namespace opos::common {

namespace {

uint8_t U8(char c) { return static_cast<uint8_t>(c); }

// The full-width space of a double-byte code page.
std::string_view FullWidthSpace(int32_t code_page) {
  return code_page == kCharacterSetKorean ? std::string_view("\xA1\xA1", 2) : std::string_view("\x81\x40", 2);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

int32_t ConfiguredCharacterSet(int32_t value, uint32_t ansi_code_page, const std::vector<uint32_t>& allowed) {
  if (value > 100) return value;
  if (ansi_code_page != kCharacterSetShiftJis && ansi_code_page != kCharacterSetKorean) return kCharacterSetDefault;
  return std::binary_search(allowed.begin(), allowed.end(), ansi_code_page) ? static_cast<int32_t>(ansi_code_page)
                                                                            : kCharacterSetDefault;
}

int32_t CapCharacterSetFrom(const std::string* text, int32_t configured) {
  if (text) {
    // KANJI before KANA would not matter: the fourth letter tells them apart.
    if (StartsWithNoCase(*text, "KANJI")) return disp::kCapCharacterSetKanji;
    if (StartsWithNoCase(*text, "KANA")) return disp::kCapCharacterSetKana;
    if (StartsWithNoCase(*text, "ASCII") || StartsWithNoCase(*text, "HANGUL")) return disp::kCapCharacterSetAscii;
  }
  return configured == kCharacterSetShiftJis ? disp::kCapCharacterSetKana : disp::kCapCharacterSetAscii;
}

bool IsLeadByte(int32_t code_page, uint8_t b) {
  if (code_page == kCharacterSetShiftJis) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (code_page == kCharacterSetKorean) return b >= 0xA1 && b <= 0xFE;
  return false;
}

bool IsSecondByte(int32_t code_page, uint8_t b) {
  if (code_page == kCharacterSetShiftJis) return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
  if (code_page == kCharacterSetKorean) return b >= 0xA1 && b <= 0xFE;
  return false;
}

bool VfdCharacters::DoubleByte() const {
  return (CharacterSet == kCharacterSetShiftJis && CapCharacterSet == disp::kCapCharacterSetKanji) ||
         CharacterSet == kCharacterSetKorean;
}

bool VfdCharacters::IsLead(uint8_t b) const { return IsLeadByte(CharacterSet, b); }
bool VfdCharacters::IsSecond(uint8_t b) const { return IsSecondByte(CharacterSet, b); }

std::string BlankDoubleByte(std::string_view text, const VfdCharacters& characters) {
  std::string out(text);
  if (characters.CharacterSet != kCharacterSetShiftJis || characters.CapCharacterSet == disp::kCapCharacterSetKanji)
    return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!IsLeadByte(kCharacterSetShiftJis, U8(out[i]))) continue;
    out[i] = kBlank;
    if (i + 1 < out.size()) out[++i] = kBlank;
  }
  return out;
}

std::string MapToCodePage1252(std::string_view text, uint32_t from_code_page) {
  namespace cp = platform::codepage;
  const cp::WideText wide = cp::to_utf16(text, from_code_page);
  if (!wide) return std::string(text);
  cp::ByteText mapped = cp::from_utf16(wide.text, 1252, kBlank);
  if (!mapped) return std::string(text);
  return std::move(mapped.bytes);
}

std::string FitDoubleByte(std::string_view text, const VfdCharacters& characters, int32_t start_column,
                          int32_t columns) {
  if (!characters.DoubleByte()) return std::string(text);
  std::string in(text);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  // Bytes since the start of the line, the line's start column, blanks put in on this line.
  int64_t count = 0, start = start_column, blanks = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char b = in[i];
    if (b == kCR || b == kLF) {
      out += b;
      count = start = blanks = 0;
      continue;
    }
    if (!characters.IsLead(U8(b))) {
      out += b;
      ++count;
      continue;
    }
    if (i + 1 < in.size() && !characters.IsSecond(U8(in[i + 1]))) {
      const std::string_view space = FullWidthSpace(characters.CharacterSet);
      in[i] = space[0];
      in[i + 1] = space[1];
    }
    if (columns > 0 && (count + start + blanks + 1) % columns == 0) {
      out += kBlank;
      ++blanks;
    }
    out += in[i];
    ++count;
    // The second byte goes with it, unexamined.
    if (i + 1 < in.size()) {
      out += in[++i];
      ++count;
    }
  }
  return out;
}

VfdEscape ParseEscape(std::string_view rest) {
  VfdEscape none;
  if (rest.size() < 3 || rest[0] != kESC || rest[1] != '|') return none;
  const auto is = [&](std::string_view form) { return rest.substr(1, form.size()) == form; };
  if (is("|N")) return {VfdEscape::kNormal, 3};
  if (is("|kC")) return {VfdEscape::kBlink, 4};
  if (is("|rvC")) return {VfdEscape::kReverse, 5};
  if (rest[2] >= '0' && rest[2] <= '9') {
    // The "B" as the 4th, 5th or 6th byte of the sequence, within the text.
    for (std::size_t at = 3; at <= 5 && at < rest.size(); ++at)
      if (rest[at] == 'B') return {VfdEscape::kIgnored, at + 1};
  }
  return none;
}

std::string DisplayableRow(std::string_view row, const VfdCharacters& characters) {
  std::string out(row);
  if (!characters.DoubleByte()) return out;
  for (char& c : out) {
    const uint8_t b = U8(c);
    const bool shown = characters.CharacterSet == kCharacterSetKorean
                           ? (b >= 0x20 && b <= 0x7F) || (b >= 0xA1 && b <= 0xFE)
                           : b >= 0x20 && b <= 0xFC;
    if (!shown) c = kBlank;
  }
  return out;
}

}  // namespace opos::common
