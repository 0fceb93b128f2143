#include "platform/eventlog/eventlog_reader.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <variant>

#include "platform/codepage/codepage.h"

namespace platform::eventlog {

namespace {

using Value = std::variant<std::string, int64_t, std::vector<std::string>>;

// Just the JSON an entry is made of: one object of strings, integers and arrays of strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool object(std::vector<std::pair<std::string, Value>>& members) {
    if (!take('{')) return false;
    if (take('}')) return at_end();
    do {
      auto key = string();
      if (!key || !take(':')) return false;
      auto value = this->value();
      if (!value) return false;
      members.emplace_back(std::move(*key), std::move(*value));
    } while (take(','));
    return take('}') && at_end();
  }

 private:
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool take(char c) {
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_blanks();
    return i_ == s_.size();
  }

  std::optional<Value> value() {
    skip_blanks();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '"') {
      auto s = string();
      return s ? std::optional<Value>(std::move(*s)) : std::nullopt;
    }
    if (s_[i_] == '[') return array();
    return number();
  }

  std::optional<Value> number() {
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    const size_t start = i_;
    int64_t n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (n > (INT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + (s_[i_++] - '0');
    }
    if (i_ == start) return std::nullopt;
    return Value(negative ? -n : n);
  }

  std::optional<Value> array() {
    take('[');
    std::vector<std::string> items;
    if (take(']')) return Value(std::move(items));
    do {
      auto s = string();
      if (!s) return std::nullopt;
      items.push_back(std::move(*s));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return Value(std::move(items));
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    std::u16string units;  // a run of \u escapes, which may hold surrogate pairs
    auto flush = [&] {
      if (units.empty()) return;
      out += codepage::utf16_to_utf8(units);
      units.clear();
    };
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') {
        flush();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // must have been escaped
      if (c != '\\') {
        flush();
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      if (e == 'u') {
        if (i_ + 4 > s_.size()) return std::nullopt;
        unsigned unit = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = s_[i_++];
          unit <<= 4;
          if (h >= '0' && h <= '9')
            unit |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f')
            unit |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            unit |= static_cast<unsigned>(h - 'A' + 10);
          else
            return std::nullopt;
        }
        units += static_cast<char16_t>(unit);
        continue;
      }
      flush();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

template <class T>
bool get(const Value& v, T& out) {
  if (!std::holds_alternative<T>(v)) return false;
  out = std::get<T>(v);
  return true;
}

bool get_integer(const Value& v, int64_t low, int64_t high, int64_t& out) {
  return get(v, out) && out >= low && out <= high;
}

}  // namespace

std::optional<Entry> parse_entry(std::string_view line) {
  std::vector<std::pair<std::string, Value>> members;
  if (!Parser(line).object(members)) return std::nullopt;
  Entry e;
  unsigned seen = 0;
  for (const auto& [key, value] : members) {
    int64_t n = 0;
    bool ok = true;
    if (key == "time") {
      ok = get(value, e.time);
    } else if (key == "pid") {
      ok = get_integer(value, 0, INT64_MAX, e.pid);
    } else if (key == "source") {
      ok = get(value, e.source);
      seen |= 1;
    } else if (key == "type") {
      ok = get_integer(value, 0, 0xFFFF, n);
      e.type = static_cast<uint16_t>(n);
      seen |= 2;
    } else if (key == "category") {
      ok = get_integer(value, 0, 0xFFFF, n);
      e.category = static_cast<uint16_t>(n);
    } else if (key == "id") {
      ok = get_integer(value, 0, 0xFFFFFFFF, n);
      e.id = static_cast<uint32_t>(n);
      seen |= 4;
    } else if (key == "message") {
      ok = get(value, e.message);
      seen |= 8;
    } else if (key == "strings") {
      ok = get(value, e.strings);
    } else if (key == "data") {
      std::string text;
      ok = get(value, text);
      auto bytes = ok ? from_hex(text) : std::nullopt;
      ok = bytes.has_value();
      if (ok) e.data = std::move(*bytes);
    }
    if (!ok) return std::nullopt;
  }
  if (seen != 15) return std::nullopt;
  return e;
}

LogContents read_log(const std::string& path) {
  LogContents contents;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (auto entry = parse_entry(line)) {
      contents.entries.push_back(std::move(*entry));
    } else {
      ++contents.bad_lines;
    }
  }
  return contents;
}

}  // namespace platform::eventlog
