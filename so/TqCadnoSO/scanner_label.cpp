#include "so/TqCadnoSO/scanner_label.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "so/common/upc/upc.h"

namespace opos::tqcadnoso {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Rule {
  int32_t type;
  std::size_t prefix;
};

Rule RuleFor(std::string_view line) {
  const std::size_t n = line.size();
  const char c = n > 0 ? line[0] : '\0';
  const char c1 = n > 1 ? line[1] : '\0';
  switch (c) {
    case 'A':
      if (n <= 14) return {101, 1};
      if (c1 == '5' && line[13] == '\x1C') return {0, 1};
      return {111, 1};
    case 'D':
      if (c1 >= '1' && c1 <= '5') return {113 + (c1 - '1'), 2};
      return {0, 1};
    case 'E':
      return {n <= 8 ? 102 : 112, 2};
    case 'F':
      if (c1 == 'F') return {n <= 10 ? 103 : 118, 2};
      if (n <= 14) return {104, 1};
      if (c1 == '9' && line[2] == '9') return {0, 1};
      return {119, 1};
    case 'L':
    case 'M':
      return {108, 1};
    case 'N':
    case 'S':
      return {107, 1};
    case 'P':
    case 'T':
      return {106, 1};
    case 'Q':
      return {110, 1};
    case 'R':
      return c1 == 'X' ? Rule{132, 2} : Rule{131, 1};
    default:
      return {0, 1};
  }
}

}  // namespace

int32_t UpcECheckDigit(std::string_view label) {
  // A UPC-E label with a supplemental is longer than six and has no check digit to add.
  if (label.size() != 6) return -1;
  const std::optional<char> digit = common::UpcECheckDigit(label);
  return digit ? *digit - '0' : -1;
}

DecodedLabel DecodeLabel(std::string_view line) {
  const Rule rule = RuleFor(line);
  DecodedLabel out;
  out.ScanDataType = rule.type;
  const std::size_t from = rule.type == 0 ? 1 : rule.prefix;
  if (line.size() > from) out.ScanDataLabel = std::string(line.substr(from));
  if (out.ScanDataType == 102 || out.ScanDataType == 112) {
    if (const int32_t check = UpcECheckDigit(out.ScanDataLabel); check >= 0)
      out.ScanDataLabel += static_cast<char>('0' + check);
  }
  return out;
}

std::string BuildPairCommand(std::string& text) {
  static constexpr std::pair<std::string_view, char> kPrefixes[] = {
      {"T1313,", 'A'}, {"T138,", 'B'}, {"T813,", 'C'}, {"T88,", 'D'}};
  char letter = 'A';
  for (const auto& [prefix, pair] : kPrefixes) {
    if (text.starts_with(prefix)) {
      letter = pair;
      text.erase(0, prefix.size());
      break;
    }
  }
  return std::string{'0', '^', 'p', letter, 'd', '\r'};
}

std::optional<std::string> BuildPairData(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 7 || n > 103) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == ',' || c == 'U' || c == 'D'; }))
    return std::nullopt;
  if (text[0] != 'U' || text[1] != ',' || text.find('U', 1) != std::string_view::npos) return std::nullopt;
  if (!IsDigit(text[n - 1])) return std::nullopt;
  const std::size_t d = text.find('D');
  if (d == std::string_view::npos || text.find('D', d + 1) != std::string_view::npos) return std::nullopt;
  if (d > 52 || n - d > 51 || text[d - 1] != ',' || d + 1 >= n || text[d + 1] != ',') return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == ',' && (i + 1 >= n || !(IsDigit(text[i + 1]) || text[i + 1] == 'D'))) return std::nullopt;
  }
  // The numbers of each group, every one of 1 to 4 digits.
  const auto numbers = [](std::string_view group, std::vector<std::string_view>& out) {
    std::size_t start = 0;
    while (start <= group.size()) {
      const std::size_t comma = group.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? group.size() : comma;
      const std::string_view number = group.substr(start, end - start);
      if (number.empty() || number.size() > 4) return false;
      out.push_back(number);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return true;
  };
  std::vector<std::string_view> up, down;
  // U,<up numbers>,D,<down numbers>
  if (d < 4 || !numbers(text.substr(2, d - 3), up) || !numbers(text.substr(d + 2), down)) return std::nullopt;
  if (up.empty() || up.size() > 10 || down.empty() || down.size() > 10) return std::nullopt;
  const auto field = [](std::string_view number) {
    std::string f(number);
    f.resize(4, 'F');
    return f;
  };
  std::string data = "0^`";
  for (std::string_view u : up) data += field(u);
  data += "db";
  for (std::string_view v : down) data += field(v);
  data += "d\r";
  return data;
}

}  // namespace opos::tqcadnoso
