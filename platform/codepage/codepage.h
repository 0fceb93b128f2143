// Code pages: which ANSI and OEM code page the system runs with, and text conversions between
// those pages and UTF-16.
//
// The ANSI code page decides the language of messages and device descriptions (932 means
// Japanese) and how 8-bit text of the device objects turns into wide text and back. It comes from
// OPOS_CODEPAGE when that holds a supported ANSI code page number (e.g. 932 or 1252), else from
// the locale (LC_ALL, LC_CTYPE, LANG: ja_JP gives 932, zh_CN 936, ko_KR 949, zh_TW 950, th_TH
// 874), else 1252. The OEM code page is the ANSI one for the double-byte pages and 874, else 437.
// Both are read afresh on every call, so a test may change the setting between calls.
//
// Conversions behave the way callers of the system's own conversion calls rely on:
// - bytes to UTF-16: every byte of a single-byte page converts; a byte the page leaves
//   undefined becomes the unit of the same value (0x81 in 1252 becomes U+0081), so any byte
//   string survives the trip to UTF-16 and back. In a double-byte page a sequence that does not
//   convert becomes U+FFFD; a lead byte takes the next byte with it when that is 0x40 or above.
// - UTF-16 to bytes: a character without a mapping becomes the default character ('?' unless
//   the caller gives another) and still counts as one byte; a surrogate pair is one character;
//   a lone surrogate has no mapping.
// Errors are the system's numbers: 87 for a code page that is not supported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::codepage {

// Code page selectors and numbers.
inline constexpr uint32_t kCpAcp = 0;    // the ANSI code page of the system
inline constexpr uint32_t kCpOemCp = 1;  // the OEM code page of the system
inline constexpr uint32_t kCpUtf8 = 65001;

inline constexpr uint32_t kErrorInvalidParameter = 87;

// `GetACP` and `GetOEMCP`.
uint32_t ansi_code_page();
uint32_t oem_code_page();

// True for a code page the conversions accept (after resolving kCpAcp and kCpOemCp): 437, 850,
// 874, 932, 936, 949, 950, 1250 to 1258 and 65001.
bool is_valid_code_page(uint32_t code_page);

// True for 932, 936, 949 and 950 (after resolving kCpAcp and kCpOemCp).
bool is_double_byte(uint32_t code_page);

// `IsDBCSLeadByteEx`: whether `byte` starts a two-byte character in `code_page` (932: 0x81-0x9F
// and 0xE0-0xFC; 936, 949, 950: 0x81-0xFE; never in a single-byte page).
bool is_lead_byte(uint32_t code_page, uint8_t byte);
// `IsDBCSLeadByte`: the same in the ANSI code page.
inline bool is_lead_byte(uint8_t byte) { return is_lead_byte(kCpAcp, byte); }

struct WideText {
  std::u16string text;
  uint32_t error = 0;
  explicit operator bool() const { return error == 0; }
};

struct ByteText {
  std::string bytes;
  bool used_default = false;  // some character had no mapping and became the default character
  uint32_t error = 0;
  explicit operator bool() const { return error == 0; }
};

// `MultiByteToWideChar`: the text's length in UTF-16 units is `text.size()`.
WideText to_utf16(std::string_view bytes, uint32_t code_page = kCpAcp);

// `WideCharToMultiByte`. `default_char` stands in for a character without a mapping; in UTF-8
// (which maps every character) a lone surrogate becomes U+FFFD instead.
ByteText from_utf16(std::u16string_view text, uint32_t code_page = kCpAcp, char default_char = '?');

// The rule for a BSTR handed to a device object: every unit up to 0xFF becomes the byte of the
// same value (a BSTR may carry binary data, which must arrive unchanged); the other characters go
// through the ANSI code page, with '?' for one that has no mapping.
std::string bstr_to_bytes(std::u16string_view bstr);

// UTF-8 helpers for text that leaves the system (logs, files): invalid input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace platform::codepage
