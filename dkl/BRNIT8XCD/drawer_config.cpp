#include "dkl/BRNIT8XCD/drawer_config.h"

#include <cctype>

namespace brnit8xcd {

namespace {

constexpr std::size_t kMaxDigits = 10;

}  // namespace

InitGpio ParseInitGpio(std::string_view text) {
  InitGpio out;
  const std::size_t end = text.find('.');
  if (end == std::string_view::npos) {
    out.error = "no final \".\"";
    return out;
  }
  std::vector<uint32_t> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::size_t stop = comma == std::string_view::npos || comma > end ? end : comma;
    const std::string_view item = text.substr(start, stop - start);
    if (item.empty() || item.size() > kMaxDigits) {
      out.error = "number " + std::to_string(numbers.size() + 1) + (item.empty() ? " is empty" : " is too long");
      return out;
    }
    uint64_t value = 0;
    for (char c : item) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        out.error = "number " + std::to_string(numbers.size() + 1) + " is not hexadecimal";
        return out;
      }
      value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    const bool is_port = numbers.size() % 2 == 0;
    if (value > (is_port ? 0xFFFFu : 0xFFu)) {
      out.error = "number " + std::to_string(numbers.size() + 1) + (is_port ? " is no port" : " is no byte");
      return out;
    }
    numbers.push_back(static_cast<uint32_t>(value));
    if (stop == end) break;
    start = stop + 1;
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
    out.pairs.emplace_back(static_cast<uint16_t>(numbers[i]), static_cast<uint8_t>(numbers[i + 1]));
  return out;
}

}  // namespace brnit8xcd
