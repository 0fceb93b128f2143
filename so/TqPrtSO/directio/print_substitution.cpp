#include "so/TqPrtSO/directio/print_substitution.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "so/TqPrtSO/directio/print_download.h"

namespace opos::tqprtso {

namespace {

constexpr std::string_view kAllowed = "0123456789abcdefABCDEFxX+-=,\t ";
constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr int64_t kLargestCode = 0xFFFF;
// A number beyond this cannot fit a code any more; reading stops growing it there.
constexpr int64_t kReadLimit = int64_t{1} << 40;
// A file of every code's definition with room for comments is well below this.
constexpr std::uintmax_t kLargestDefinitionsFile = std::uintmax_t{4} << 20;

std::string_view Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string_view TrimEnd(std::string_view s) {
  const std::size_t e = s.find_last_not_of(kBlanks);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

bool HexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

int DigitValue(char c, int base) {
  int v = 99;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Leading white space and a sign, then the digits up to the first that is not one.
int64_t ReadNumber(std::string_view s, int base) {
  std::size_t i = 0;
  while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i], base);
    if (d < 0) break;
    v = std::min(v * base + d, kReadLimit);
  }
  return negative ? -v : v;
}

void ParseItem(CharMapTable& table, std::string_view item) {
  item = Trim(item);
  const std::size_t eq = item.find('=');
  if (eq == std::string_view::npos || !HexPrefix(item)) return;
  // "0x=..." has no key; the prefix's x is part of no key either.
  if (eq < 2) return;
  const std::string_view key_text = TrimEnd(item.substr(2, eq - 2));
  if (key_text.empty()) return;
  const int64_t key = ReadNumber(key_text, 16);
  if (key == 0) {
    // Key 0 empties the table whatever it is paired with.
    table.clear();
    return;
  }
  const std::string_view value_text = TrimEnd(item.substr(eq + 1));
  int64_t value = 0;
  if (HexPrefix(value_text)) {
    value = ReadNumber(value_text.substr(2), 16);
  } else {
    value = ReadNumber(value_text, 10);
    // A short decimal value is taken only as the removal of the key ("0x41=0"); "0x41=66" is no
    // definition.
    const bool digits = !value_text.empty() && value_text.find_first_not_of("0123456789") == std::string_view::npos;
    if (value_text.size() < 3 && !(digits && value == 0)) return;
  }
  // The table holds 16-bit codes: a pair that does not fit is left out rather than cut down.
  if (key < 0 || key > kLargestCode || value < 0 || value > kLargestCode) return;
  (void)SetCharMapEntry(table, static_cast<int32_t>(key), static_cast<int32_t>(value));
}

uint16_t KeyOf(uint32_t entry) { return static_cast<uint16_t>(entry & 0xFFFF); }

}  // namespace

int32_t SetCharMapEntry(CharMapTable& table, int32_t key, int32_t value) {
  if (key == 0) {
    table.clear();
    return kSuccess;
  }
  const uint16_t k = static_cast<uint16_t>(key);
  const auto it = std::lower_bound(table.begin(), table.end(), k,
                                   [](uint32_t entry, uint16_t want) { return KeyOf(entry) < want; });
  const bool found = it != table.end() && KeyOf(*it) == k;
  if (value == 0) {
    if (found) table.erase(it);
    return kSuccess;
  }
  const uint32_t entry = (static_cast<uint32_t>(value & 0xFFFF) << 16) | k;
  if (found)
    *it = entry;
  else
    table.insert(it, entry);
  return kSuccess;
}

int32_t LookupCharMap(const CharMapTable& table, int32_t key) {
  if (key < 0 || key > kLargestCode) return -1;
  const uint16_t k = static_cast<uint16_t>(key);
  const auto it = std::lower_bound(table.begin(), table.end(), k,
                                   [](uint32_t entry, uint16_t want) { return KeyOf(entry) < want; });
  if (it == table.end() || KeyOf(*it) != k) return -1;
  return static_cast<int32_t>(*it >> 16);
}

int32_t ParseCharMapText(CharMapTable& table, std::string_view text) {
  const std::size_t end = text.find_first_not_of(kAllowed);
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    ParseItem(table, text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return kSuccess;
}

CharMapFileResult LoadCharMapFile(CharMapTable& table, const std::string& path, bool ideographic_spaces) {
  if (const int32_t rc = CheckDataFile(path, kLargestDefinitionsFile); rc != kSuccess) return {rc, false};
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) {
    const bool missing = errno == ENOENT || errno == ENOTDIR || errno == EIO || errno == ENAMETOOLONG;
    return {missing ? kNoExist : kFailure, false};
  }
  std::string line;
  std::uintmax_t read = 0;
  for (;;) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file.get())) != EOF) {
      // A file that grows while it is read ends where a larger one is refused.
      if (++read > kLargestDefinitionsFile) return {kFailure, true};
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    if (c == EOF && std::ferror(file.get())) return {kFailure, true};
    if (ideographic_spaces) {
      std::string wide;
      wide.reserve(line.size());
      for (std::size_t i = 0; i < line.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(line[i]);
        if (platform::codepage::is_lead_byte(932, b) && i + 1 < line.size()) {
          if (b == 0x81 && static_cast<uint8_t>(line[i + 1]) == 0x40)
            wide += "  ";
          else
            wide.append(line, i, 2);
          ++i;
        } else {
          wide += line[i];
        }
      }
      line = std::move(wide);
    }
    const std::string_view t = Trim(line);
    if (!t.empty() && t[0] != '#' && t[0] != '=') (void)ParseCharMapText(table, t);
    if (c == EOF) break;
  }
  return {kSuccess, false};
}

}  // namespace opos::tqprtso
