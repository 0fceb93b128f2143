#include <iconv.h>

#include <bit>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/codepage/codepage.h"

namespace platform::codepage {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool is_ansi_page(uint32_t cp) {
  return cp == 874 || cp == 932 || cp == 936 || cp == 949 || cp == 950 || (cp >= 1250 && cp <= 1258);
}

uint32_t ansi_page_of_locale() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && *value != '\0') break;
  }
  if (value == nullptr) return 1252;
  // language[_territory][.codeset][@modifier]
  std::string_view locale(value);
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::string_view language = locale.substr(0, locale.find('_'));
  const std::string_view territory =
      locale.find('_') == std::string_view::npos ? std::string_view{} : locale.substr(locale.find('_') + 1);
  if (language == "ja") return 932;
  if (language == "ko") return 949;
  if (language == "th") return 874;
  if (language == "zh") return (territory == "TW" || territory == "HK" || territory == "MO") ? 950 : 936;
  return 1252;
}

uint32_t resolve(uint32_t cp) {
  if (cp == kCpAcp) return ansi_code_page();
  if (cp == kCpOemCp) return oem_code_page();
  return cp;
}

std::string iconv_name(uint32_t cp) { return cp == kCpUtf8 ? "UTF-8" : "CP" + std::to_string(cp); }

// Opening and closing descriptors load and unload the C library's conversion modules; they are
// made one at a time, so that the loader's own bookkeeping is ordered for every thread (and for
// the thread checker, which cannot see the loader's lock).
std::mutex& IconvOpenLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

// One conversion descriptor for the length of one call; a descriptor is not shared between
// threads, and opening one costs little against the text the callers convert.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) {
    std::lock_guard lk(IconvOpenLock());
    cd_ = iconv_open(to.c_str(), from.c_str());
  }
  ~Iconv() {
    if (!ok()) return;
    std::lock_guard lk(IconvOpenLock());
    iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in + in_left) as it can, appending to `out`. Returns 0 when all
  // input was consumed, else the errno that stopped it (EILSEQ or EINVAL) with `in` at the
  // sequence that did not convert.
  int run(const char*& in, size_t& in_left, std::string& out) {
    while (in_left > 0) {
      char buffer[1024];
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      char* in_ptr = const_cast<char*>(in);
      const size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      const int err = errno;
      in = in_ptr;
      out.append(buffer, static_cast<size_t>(out_ptr - buffer));
      if (rc != static_cast<size_t>(-1)) continue;
      if (err == E2BIG) continue;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
      return err;
    }
    return 0;
  }

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// The bytes a single-byte page leaves undefined, found once per page.
std::bitset<256> undefined_bytes(uint32_t cp) {
  static std::mutex mutex;
  static std::map<uint32_t, std::bitset<256>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(cp);
  if (it != cache.end()) return it->second;
  std::bitset<256> holes;
  Iconv cd(kUtf16, iconv_name(cp));
  for (int b = 0; cd.ok() && b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const char* in = &byte;
    size_t left = 1;
    std::string out;
    if (cd.run(in, left, out) != 0) holes.set(static_cast<size_t>(b));
  }
  cache.emplace(cp, holes);
  return holes;
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::u16string units_of(const std::string& utf16_bytes) {
  std::u16string text(utf16_bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), utf16_bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

void append_unit(std::string& utf16_bytes, char16_t unit) {
  utf16_bytes.append(reinterpret_cast<const char*>(&unit), sizeof unit);
}

}  // namespace

uint32_t ansi_code_page() {
  if (const char* setting = std::getenv("OPOS_CODEPAGE"); setting != nullptr) {
    const std::string_view text(setting);
    uint32_t cp = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cp);
    if (ec == std::errc{} && end == text.data() + text.size() && is_ansi_page(cp)) return cp;
  }
  return ansi_page_of_locale();
}

uint32_t oem_code_page() {
  const uint32_t ansi = ansi_code_page();
  return (is_double_byte(ansi) || ansi == 874) ? ansi : 437;
}

bool is_valid_code_page(uint32_t code_page) {
  const uint32_t cp = resolve(code_page);
  return is_ansi_page(cp) || cp == 437 || cp == 850 || cp == kCpUtf8;
}

bool is_double_byte(uint32_t code_page) {
  const uint32_t cp = resolve(code_page);
  return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

bool is_lead_byte(uint32_t code_page, uint8_t byte) {
  switch (resolve(code_page)) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

WideText to_utf16(std::string_view bytes, uint32_t code_page) {
  const uint32_t cp = resolve(code_page);
  if (!is_valid_code_page(cp)) return {{}, kErrorInvalidParameter};
  Iconv cd(kUtf16, iconv_name(cp));
  if (!cd.ok()) return {{}, kErrorInvalidParameter};

  std::string out;
  out.reserve(bytes.size() * 2);
  const char* in = bytes.data();
  size_t left = bytes.size();
  while (cd.run(in, left, out) != 0) {
    const auto byte = static_cast<uint8_t>(*in);
    size_t skip = 1;
    if (cp == kCpUtf8) {
      append_unit(out, kReplacement);
    } else if (!is_double_byte(cp)) {
      append_unit(out, static_cast<char16_t>(byte));  // an undefined byte keeps its value
    } else {
      if (is_lead_byte(cp, byte) && left > 1 && static_cast<uint8_t>(in[1]) >= 0x40) skip = 2;
      append_unit(out, kReplacement);
    }
    in += skip;
    left -= skip;
  }
  return {units_of(out), 0};
}

ByteText from_utf16(std::u16string_view text, uint32_t code_page, char default_char) {
  const uint32_t cp = resolve(code_page);
  if (!is_valid_code_page(cp)) return {{}, false, kErrorInvalidParameter};
  Iconv cd(iconv_name(cp), kUtf16);
  if (!cd.ok()) return {{}, false, kErrorInvalidParameter};

  ByteText result;
  result.bytes.reserve(text.size());
  const char* const start = reinterpret_cast<const char*>(text.data());
  const char* in = start;
  size_t left = text.size() * sizeof(char16_t);
  while (cd.run(in, left, result.bytes) != 0) {
    const size_t at = static_cast<size_t>(in - start) / sizeof(char16_t);
    const char16_t unit = text[at];
    size_t units = 1;
    if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) units = 2;
    if (cp == kCpUtf8) {
      result.bytes += "\xEF\xBF\xBD";
      result.used_default = true;
    } else if (!is_double_byte(cp) && unit <= 0xFF && undefined_bytes(cp).test(unit)) {
      result.bytes += static_cast<char>(unit);  // back to the undefined byte it came from
    } else {
      result.bytes += default_char;
      result.used_default = true;
    }
    in += units * sizeof(char16_t);
    left -= units * sizeof(char16_t);
  }
  return result;
}

std::string bstr_to_bytes(std::u16string_view bstr) {
  std::string bytes;
  bytes.reserve(bstr.size());
  size_t i = 0;
  while (i < bstr.size()) {
    if (bstr[i] <= 0xFF) {
      bytes += static_cast<char>(bstr[i]);
      ++i;
      continue;
    }
    // A run of wide characters goes through the ANSI page in one piece, so that a surrogate
    // pair stays together.
    size_t end = i;
    while (end < bstr.size() && bstr[end] > 0xFF) ++end;
    bytes += from_utf16(bstr.substr(i, end - i), kCpAcp).bytes;
    i = end;
  }
  return bytes;
}

std::u16string utf8_to_utf16(std::string_view utf8) { return to_utf16(utf8, kCpUtf8).text; }

std::string utf16_to_utf8(std::u16string_view text) { return from_utf16(text, kCpUtf8).bytes; }

}  // namespace platform::codepage
