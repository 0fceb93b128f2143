// The frame assembler's random-stream run for as long as asked, by hand (not in CI):
//   tqkcbso_stream_soak [seconds, default 300] [first seed, default the time]
// Prints the seed of the first stream that loses, duplicates or reorders a good frame, and exits 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "so/TqKCBSO/tests/kcb_stream.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
  uint64_t seed =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  const uint64_t first = seed;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::size_t streams = 0, frames = 0, bytes = 0, junk = 0;
  while (Clock::now() < end) {
    const auto r = opos::tqkcbso::stream::Run(seed, 5000, 1 + static_cast<int>(seed % 64));
    if (!r.ok) {
      std::printf("FAILED %s\n", r.failure.c_str());
      return 1;
    }
    ++streams;
    frames += r.good;
    bytes += r.bytes;
    junk += r.junk_frames;
    ++seed;
  }
  std::printf("ok: seeds %llu..%llu, %zu streams, %zu good frames, %zu bytes, %zu frames of garbage\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed - 1), streams, frames, bytes,
              junk);
  return 0;
}
