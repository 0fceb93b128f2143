#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"

namespace {

namespace snd = platform::sound;

TEST(PlatformSound, ASinkHearsEveryToneInsteadOfTheSpeaker) {
  std::vector<std::pair<uint32_t, uint32_t>> heard;
  snd::set_sink([&](uint32_t f, uint32_t d) { heard.emplace_back(f, d); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(snd::Beep(880, 60000));
  EXPECT_TRUE(snd::Beep(0, 0));
  snd::set_sink({});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, uint32_t>>{{880, 60000}, {0, 0}}));
}

TEST(PlatformSound, TheDefaultTakesTheToneTimeOnTheProcessClock) {
  platform::clock::ScaledClock fast(1000.0, 1000);
  platform::clock::set_clock(&fast);
  const uint32_t before = platform::clock::tick_count();
  EXPECT_TRUE(snd::Beep(440, 20000));
  const uint32_t taken = platform::clock::tick_count() - before;
  EXPECT_TRUE(snd::Beep(0, 0));
  platform::clock::set_clock(nullptr);
  EXPECT_GE(taken, 20000u);
}

}  // namespace
