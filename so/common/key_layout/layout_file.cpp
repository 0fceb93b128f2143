#include "so/common/key_layout/layout_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include "opos/opos.h"

namespace opos::common {

namespace layout_text {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// A lead byte and its trail byte are looked at together, so no other character is taken apart.
std::string WidenSpaces(std::string_view text, bool cp932) {
  if (!cp932) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (lead && i + 1 < text.size()) {
      if (b == 0x81 && static_cast<uint8_t>(text[i + 1]) == 0x40) {
        out += "  ";
      } else {
        out += text[i];
        out += text[i + 1];
      }
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

uint32_t ParseHex(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(d), std::numeric_limits<uint32_t>::max());
  }
  return static_cast<uint32_t>(v);
}

int32_t ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(v * 10 + (c - '0'), int64_t{std::numeric_limits<int32_t>::max()} + 1);
  }
  if (negative) v = -v;
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t OpenFailure(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EIO ? kNoExist : kFailure;
}

int32_t CheckFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return kNoExist;
  if (ec) return OpenFailure(ec.value());
  if (!std::filesystem::is_regular_file(st)) return kFailure;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return OpenFailure(ec.value());
  return size > kMaxLayoutFileBytes ? kFailure : kSuccess;
}

}  // namespace layout_text

namespace {

using namespace layout_text;

class TextFile {
 public:
  explicit TextFile(const std::string& path) : f_(std::fopen(path.c_str(), "r")), error_(f_ ? 0 : errno) {}
  ~TextFile() {
    if (f_) std::fclose(f_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  bool open() const { return f_ != nullptr; }
  int error() const { return error_; }

  // The next line without its end; false at the end of the file or on a read failure (also when
  // the file has grown past the size it may have since it was looked at).
  bool ReadLine(std::string& line) {
    line.clear();
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f_)) {
      read_ += std::char_traits<char>::length(buffer);
      if (read_ > kMaxLayoutFileBytes) {
        too_long_ = true;
        return false;
      }
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return true;
      }
    }
    return !line.empty() && !std::ferror(f_);
  }
  bool Failed() const { return too_long_ || std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  int error_;
  std::uintmax_t read_ = 0;
  bool too_long_ = false;
};

// One key item of a layout line: position and value; nothing when it is not one.
struct KeyItem {
  int32_t position, value, extra;
};
std::optional<KeyItem> ParseKeyItem(std::string_view item) {
  item = Trim(item);
  const std::size_t eq = item.find('=');
  if (eq == std::string_view::npos || !HexPrefix(item)) return std::nullopt;
  const std::string_view position = Trim(item.substr(2, eq - 2));
  if (position.empty()) return std::nullopt;
  const std::string_view value = Trim(item.substr(eq + 1));
  KeyItem k{static_cast<int32_t>(ParseHex(position)), 0, 0};
  if (HexPrefix(value)) {
    if (value.size() <= 2) return std::nullopt;
    k.value = static_cast<int32_t>(ParseHex(value.substr(2)));
  } else {
    if (value.empty()) return std::nullopt;
    k.value = ParseDecimal(value);
    if (k.value < 0 && value[0] == '-') k.extra = k.value;
  }
  return k;
}

}  // namespace

int32_t LoadLayoutFile(KeyTables& tables, int32_t slot, const std::string& path, const LayoutFactory& new_layout,
                       bool cp932) {
  if (const int32_t rc = CheckFile(path); rc != kSuccess) return rc;
  TextFile file(path);
  if (!file.open()) return OpenFailure(file.error());
  std::unique_ptr<CKeyLayout> layout = new_layout();
  if (!layout) return kFailure;
  int keys = 0;
  std::string read;
  while (file.ReadLine(read)) {
    const std::string widened = WidenSpaces(read, cp932);
    const std::string_view line = Trim(widened);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    if (eq != std::string_view::npos && EqualsIgnoringCase(key, "LayoutName")) {
      // The name: the first run of printable bytes after the '='.
      const std::string_view rest = line.substr(eq + 1);
      std::size_t from = 0;
      while (from < rest.size() && (static_cast<uint8_t>(rest[from]) < 0x21 || static_cast<uint8_t>(rest[from]) > 0x7F))
        ++from;
      std::size_t to = from;
      while (to < rest.size() && static_cast<uint8_t>(rest[to]) >= 0x21 && static_cast<uint8_t>(rest[to]) <= 0x7F) ++to;
      const std::string name(rest.substr(from, to - from));
      if (keys > 0) {
        tables[static_cast<std::size_t>(slot)] = std::move(layout);
        if (++slot >= static_cast<int32_t>(tables.size())) return kSuccess;
        layout = new_layout();
        if (!layout) return kFailure;
        keys = 0;
      }
      layout->LayoutName = name;
      continue;
    }
    // A key line: up to the first character that cannot be part of one.
    const std::string_view items = line.substr(0, line.find_first_not_of("0123456789abcdefABCDEFxX+-=, \t"));
    for (std::size_t start = 0; start <= items.size();) {
      const std::size_t comma = std::min(items.find(',', start), items.size());
      if (const auto k = ParseKeyItem(items.substr(start, comma - start)))
        if (layout->SetKey(k->position, k->position, k->value, k->extra) == kSuccess) ++keys;
      start = comma + 1;
    }
  }
  const int32_t result = file.Failed() ? kFailure : kSuccess;
  if (keys > 0) tables[static_cast<std::size_t>(slot)] = std::move(layout);
  return result;
}

}  // namespace opos::common
