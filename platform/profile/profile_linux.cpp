#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "platform/profile/profile.h"

namespace platform::profile {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> find(const std::string& path, std::string_view section, std::string_view key) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  bool inside = false;
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == ';') continue;
    if (l.front() == '[') {
      const std::size_t end = l.find(']');
      inside = end != std::string_view::npos && same(trim(l.substr(1, end - 1)), trim(section));
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos || !same(trim(l.substr(0, eq)), trim(key))) continue;
    std::string_view value = trim(l.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, std::min(value.size(), kMaxValue)));
  }
  return std::nullopt;
}

}  // namespace

std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
  if (std::optional<std::string> v = find(path, section, key)) return *v;
  return std::string(fallback.substr(0, std::min(fallback.size(), kMaxValue)));
}

}  // namespace platform::profile
