#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pclk = platform::clock;
using std::chrono::steady_clock;

TEST(Clock, TickDifferenceSurvivesTheWrap) {
  EXPECT_EQ(pclk::ticks_between(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(pclk::ticks_between(100u, 100u), 0u);

  pclk::ScaledClock near_wrap(1.0, 0xFFFFFFFFu - 5u);
  const uint32_t before = near_wrap.tick_count();
  near_wrap.sleep(20);
  const uint32_t after = near_wrap.tick_count();
  EXPECT_LT(after, before) << "the tick should have wrapped";
  EXPECT_GE(pclk::ticks_between(before, after), 20u);
}

TEST(Clock, FastClockRunsLongWaitsQuicklyAndConsistently) {
  pclk::ScaledClock fast(1000.0, 0);
  pclk::set_clock(&fast);
  const auto real_start = steady_clock::now();
  const uint32_t t0 = pclk::tick_count();
  pclk::sleep_ms(60'000);  // a minute of device time
  const uint32_t waited = pclk::ticks_between(t0, pclk::tick_count());
  const auto real = steady_clock::now() - real_start;
  pclk::set_clock(nullptr);

  EXPECT_GE(waited, 60'000u);
  EXPECT_LT(real, std::chrono::seconds(5));
  EXPECT_EQ(fast.real_duration(1000), std::chrono::milliseconds(1));
}

TEST(Clock, LocalTimeFollowsTheInstalledClock) {
  // 2026-03-04 05:06:07.890 UTC, read back in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5) +
                     std::chrono::minutes(6) + std::chrono::seconds(7) + std::chrono::milliseconds(890);
  pclk::ScaledClock c(1.0, 0, start);
  const pclk::LocalTime lt = c.local_time();
  EXPECT_EQ(lt.year, 2026);
  EXPECT_EQ(lt.month, 3);
  EXPECT_EQ(lt.day, 4);
  EXPECT_EQ(lt.hour, 5);
  EXPECT_EQ(lt.minute, 6);
  EXPECT_EQ(lt.second, 7);
  EXPECT_GE(lt.millisecond, 890);
  EXPECT_EQ(lt.day_of_week, 3);  // a Wednesday
}
