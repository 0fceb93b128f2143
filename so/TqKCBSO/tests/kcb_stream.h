// A seeded random stream of the board's replies for the frame assembler: good frames with
// garbage, odd frames and frames cut short between them, fed in reads cut at random places.
// Every good frame must come out exactly once and in order, whatever stands between them.
//
// Good frames carry data bytes from 0x20 to 0x7F only; everything the garbage adds (its own bytes,
// ESC, type bytes 0 to 4 and bytes from 0x80) is outside that range, so a frame that the
// assembler builds from garbage can never pass for a good one.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "so/TqKCBSO/kcb_reader.h"

namespace opos::tqkcbso::stream {

struct Result {
  bool ok = true;
  std::size_t good = 0;         // good frames sent
  std::size_t bytes = 0;        // bytes fed
  std::size_t reads = 0;        // reads they were cut into
  std::size_t junk_frames = 0;  // frames that the garbage made
  std::string failure;          // what went wrong, with the seed
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // A good frame: status, firmware version or setting report, its data bytes in 0x20..0x7F.
  // `wire` is what the board sends, `kept` what the assembler lists.
  void good(std::string& wire, std::string& kept) {
    const int kind = pick(0, 3);
    if (kind == 0) {
      kept = std::string{kEsc, '\x00', data(), data()};
      wire = kept;
    } else if (kind == 1) {
      kept = std::string{kEsc, '\x03', data(), data()};
      wire = kept + data();
    } else {
      kept = std::string{kEsc, '\x01', data(), data(), data(), data()};
      wire = kept;
    }
  }

  // What stands between two good frames: nothing, garbage, a lone ESC, an unknown type, a frame
  // of type 2 or 4 of any length, or a status or version frame cut short (its tail or a byte inside
  // lost).
  std::string between() {
    std::string out;
    const int items = pick(0, 3);
    for (int i = 0; i < items; ++i) {
      switch (pick(0, 6)) {
        case 0:
          for (int n = pick(1, 8); n > 0; --n) out += junk();
          break;
        case 1:
          out += kEsc;
          break;
        case 2:
          out += std::string{kEsc, static_cast<char>(pick(5, 255) == 0x1B ? 0x05 : pick(5, 255))};
          break;
        case 3: {
          out += std::string{kEsc, pick(0, 1) ? '\x02' : '\x04'};
          // Its payload all data or all garbage: garbage followed by data could hold a real frame.
          const bool as_data = pick(0, 1) != 0;
          for (int n = pick(0, 9); n > 0; --n) out += as_data ? data() : junk();
          break;
        }
        default: {
          // A status or version frame: a setting report that lost a byte is, with the next ESC as its
          // fifth, a whole setting report again.
          std::string wire, kept;
          do good(wire, kept);
          while (wire[1] == 3);
          if (pick(0, 1)) {
            wire.resize(static_cast<std::size_t>(pick(1, static_cast<int>(wire.size()) - 1)));
          } else {
            wire.erase(static_cast<std::size_t>(pick(1, static_cast<int>(wire.size()) - 1)), 1);
          }
          out += wire;
          break;
        }
      }
    }
    return out;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  char data() { return static_cast<char>(pick(0x20, 0x7F)); }
  // Garbage bytes: ESC, the type bytes and everything from 0x80, never a good frame's data byte.
  char junk() {
    const int r = pick(0, 9);
    if (r == 0) return kEsc;
    if (r <= 3) return static_cast<char>(pick(0, 4));
    return static_cast<char>(pick(0x80, 0xFF));
  }

  std::mt19937_64 rng_;
};

inline bool IsGoodData(char c) { return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) <= 0x7F; }

// A listed frame that a good one could have made: a known type, its length, data in range.
inline bool LooksGood(const std::string& f) {
  if (f.size() < 4 || f[0] != kEsc) return false;
  const std::size_t want = f[1] == 1 ? 6 : (f[1] == 0 || f[1] == 3) ? 4 : 0;
  if (f.size() != want) return false;
  for (std::size_t i = 2; i < f.size(); ++i)
    if (!IsGoodData(f[i])) return false;
  return true;
}

// Sends `frames` good frames with garbage between them through one assembler, in reads of 1 to
// `max_read` bytes, and checks what it lists.
inline Result Run(uint64_t seed, std::size_t frames, int max_read = 40) {
  Generator g(seed);
  Result r;
  std::string line;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < frames; ++i) {
    line += g.between();
    std::string wire, kept;
    g.good(wire, kept);
    line += wire;
    expected.push_back(kept);
  }
  line += g.between();

  FrameAssembler assembler;
  std::deque<std::string> listed;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t n = std::min(line.size() - at, static_cast<std::size_t>(g.pick(1, max_read)));
    assembler.feed(std::string_view(line).substr(at, n), listed);
    at += n;
    ++r.reads;
  }
  r.good = frames;
  r.bytes = line.size();
  std::vector<std::string> got;
  for (const auto& f : listed) {
    if (LooksGood(f))
      got.push_back(f);
    else
      ++r.junk_frames;
  }
  if (got != expected) {
    r.ok = false;
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    std::ostringstream os;
    os << "seed " << seed << ": " << got.size() << " good frames listed of " << expected.size()
       << ", the first difference at frame " << i;
    r.failure = os.str();
  }
  return r;
}

}  // namespace opos::tqkcbso::stream
