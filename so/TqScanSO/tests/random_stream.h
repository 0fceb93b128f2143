// A seeded random byte stream for the scanner's frame tests: good labels, and between them the
// faults a noisy line brings, none of which may lose, merge or repeat a good label:
// - noise lines: random bytes ending with the sentinel, some longer than the frame buffer;
// - noise blocks of exactly 200 bytes without a sentinel, which the 200-byte rule drops whole;
// - empty lines;
// - labels with a byte dropped, which arrive damaged (never as a good label) and leave their
//   neighbours alone.
// Every piece but a block ends with the sentinel, so a good label always starts a line. How the
// stream is cut into reads is the test's part.
//
// OPOS_STREAM_SECONDS and OPOS_STREAM_SEED set how long a random-stream test runs and where its
// seeds start: the suite runs a few seconds; the same test runs for minutes by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace opos::tqscanso::testing {

struct RandomStream {
  std::string bytes;              // the whole stream
  std::vector<std::string> good;  // the good labels in order, without their sentinel
};

// A good label: "A" and twelve digits, numbered from `first` on.
inline std::string GoodLabel(uint64_t number) {
  std::string digits = std::to_string(number % 1'000'000'000'000ULL);
  return "A" + std::string(12 - digits.size(), '0') + digits;
}

// At least `size` bytes, ending with a good label.
inline RandomStream MakeRandomStream(std::mt19937& rng, std::size_t size, uint64_t first_label, char sentinel = '\r') {
  RandomStream s;
  uint64_t next = first_label;
  const auto pick = [&](uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng); };
  // Noise never holds the sentinel, the letter that starts a good label, or a bracket (which
  // starts a reply); anything else goes, bytes with bit 7 set included.
  const auto noise_byte = [&] {
    for (;;) {
      const char c = static_cast<char>(1 + pick(255));
      if (c != sentinel && c != 'A' && c != '[') return c;
    }
  };
  const auto noise = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += noise_byte();
    return out;
  };
  const auto good = [&] {
    std::string label = GoodLabel(next++);
    s.good.push_back(label);
    s.bytes += label + sentinel;
  };
  while (s.bytes.size() < size) {
    const uint32_t roll = pick(100);
    if (roll < 50) {
      good();
    } else if (roll < 70) {
      s.bytes += noise(1 + pick(pick(4) == 0 ? 250 : 40)) + sentinel;
    } else if (roll < 78) {
      s.bytes += noise(200 * (1 + pick(2)));
    } else if (roll < 88) {
      s.bytes += std::string(1 + pick(3), sentinel);
    } else {
      std::string damaged = GoodLabel(next++);
      damaged.erase(pick(static_cast<uint32_t>(damaged.size())), 1);
      s.bytes += damaged + sentinel;
    }
  }
  good();
  return s;
}

struct StreamBudget {
  std::chrono::seconds duration;
  uint32_t seed;
};

inline StreamBudget StreamBudgetFromEnvironment(std::chrono::seconds default_duration, uint32_t default_seed) {
  StreamBudget b{default_duration, default_seed};
  if (const char* v = std::getenv("OPOS_STREAM_SECONDS"))
    b.duration = std::chrono::seconds(std::strtoul(v, nullptr, 10));
  if (const char* v = std::getenv("OPOS_STREAM_SEED")) b.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  return b;
}

}  // namespace opos::tqscanso::testing
