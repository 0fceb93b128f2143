#include "platform/registry/reg_uty.h"

#include <algorithm>
#include <limits>
#include <new>

namespace platform::registry {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text up to its first zero byte, as a C string would end.
std::string_view c_text(std::string_view s) { return s.substr(0, s.find('\0')); }

// The value of the digits at `pos` (advanced past them), saturated just above the 32-bit range
// so that an over-long run can be told from a valid one without overflowing.
int64_t take_digits(std::string_view s, std::size_t& pos) {
  int64_t n = 0;
  for (; pos < s.size() && is_digit(s[pos]); ++pos) n = std::min<int64_t>(n * 10 + (s[pos] - '0'), kInt32Max + 1);
  return n;
}

// atol: leading blanks, an optional sign, then digits; the result held to the 32-bit range.
int32_t to_long(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const int64_t n = take_digits(s, i);
  return static_cast<int32_t>(std::clamp<int64_t>(negative ? -n : n, kInt32Min, kInt32Max));
}

}  // namespace

int32_t CRegUty::Open(const Key& root, std::string_view sub_key, uint32_t access) {
  Close();
  Opened r = root.open(sub_key, access);
  if (r) key_ = std::move(r.key);
  return static_cast<int32_t>(r.error);
}

int32_t CRegUty::Close() {
  if (!key_) return 0;
  Key closing = std::move(key_);
  return static_cast<int32_t>(closing.close());
}

// Asks for the type and size, refuses other types and an empty value, then reads into a buffer
// one byte longer than the size so the text is always terminated. A value that grew between the
// two questions no longer fits and counts as unreadable.
std::optional<std::string> CRegUty::ReadText(std::string_view name) const {
  if (!key_) return std::nullopt;
  try {
    const Value info = key_.query_info(name);
    if (!info || info.type != kRegSz || info.size == 0) return std::nullopt;
    const Value v = key_.query_value(name, info.size);
    if (!v || v.type != kRegSz) return std::nullopt;
    return std::string(c_text(v.data));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<int32_t> CRegUty::ReadNumber(std::string_view name) const {
  if (!key_) return std::nullopt;
  try {
    const Value info = key_.query_info(name);
    if (!info || info.size == 0) return std::nullopt;
    if (info.type == kRegSz) {
      const auto text = ReadText(name);
      if (!text) return std::nullopt;
      return to_long(*text);
    }
    if (info.type != kRegDword) return std::nullopt;
    // Read into a cleared DWORD: more than four bytes do not fit, fewer fill its low bytes.
    const Value v = key_.query_value(name, 4);
    if (!v || v.type != kRegDword) return std::nullopt;
    uint32_t d = 0;
    for (std::size_t i = 0; i < v.data.size(); ++i)
      d |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
    return static_cast<int32_t>(d);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool CRegUty::ReadBool(std::string_view name) const {
  const auto text = ReadText(name);
  return text && !text->empty() && ((*text)[0] == 'T' || (*text)[0] == 't');
}

bool CRegUty::ReadBoolDefTrue(std::string_view name) const {
  const auto text = ReadText(name);
  return !text || (!text->empty() && ((*text)[0] == 'T' || (*text)[0] == 't'));
}

int32_t CRegUty::ReadLong(std::string_view name) const { return ReadNumber(name).value_or(0); }

int32_t CRegUty::ReadLongDefNeg(std::string_view name) const { return ReadNumber(name).value_or(-1); }

std::optional<std::string> CRegUty::ReadString(std::string_view name) const { return ReadText(name); }

int32_t CRegUty::WriteString(std::string_view name, std::string_view text) {
  if (!key_) return kClosed;
  const Value info = key_.query_info(name);
  if (info.error == kErrorFileNotFound) {
    // absent: created below
  } else if (!info || info.type != kRegSz) {
    return kFailure;
  }
  return key_.set_string(name, c_text(text)) == kErrorSuccess ? 0 : kFailure;
}

void CRegUty::ParseNumberList(std::string_view text, std::vector<uint32_t>& list) {
  text = c_text(text);
  std::size_t i = 0;
  while (i < text.size() && !is_digit(text[i])) ++i;
  while (i < text.size()) {
    const int64_t n = take_digits(text, i);
    if (n <= kInt32Max) {
      const auto value = static_cast<uint32_t>(n);
      const auto at = std::find_if(list.begin(), list.end(), [&](uint32_t e) { return e >= value; });
      if (at == list.end())
        list.push_back(value);
      else if (*at > value)
        list.insert(at, value);
    }
    while (i < text.size() && !is_digit(text[i])) ++i;
  }
}

int32_t CRegUty::ParseVersion(std::string_view text) {
  text = c_text(text);
  int64_t numbers[2] = {0, 0};
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const int64_t n = std::min(take_digits(text, i), kInt32Max);
    if (count < 2) numbers[count] = n;
    if (++count == 3) break;
  }
  if (count < 3) return 0;
  return static_cast<int32_t>(std::min(numbers[0] * 1000 + numbers[1], kInt32Max));
}

}  // namespace platform::registry
