// The slip's time-out runs on a fast clock: each run expires at its own deadline, a run started
// while the one before still sleeps is not held up by it, and a cancel ends its run at once.
#include "so/TqPrtSO/link/slip_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock/clock.h"

namespace opos::tqprtso {
namespace {

class SlipTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::set_clock(&clock_);
    ASSERT_TRUE(timer_.Start());
  }
  void TearDown() override {
    timer_.Stop();
    platform::clock::set_clock(nullptr);
  }
  // Looks until `done` holds, for up to 20 s of real time.
  static bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static uint32_t Now() { return platform::clock::tick_count(); }

  platform::clock::ScaledClock clock_{20.0, 1000};
  CSlipTimer timer_;
};

TEST_F(SlipTimer, ARunExpiresAtItsDeadline) {
  const uint32_t start = Now();
  const uint64_t run = timer_.Begin(2000);
  ASSERT_TRUE(Eventually([&] { return timer_.Expired(run); }));
  EXPECT_GE(platform::clock::ticks_between(start, Now()), 2000u);
  EXPECT_FALSE(timer_.Active(run));
}

TEST_F(SlipTimer, ZeroExpiresAtItsFirstLook) {
  const uint64_t run = timer_.Begin(0);
  ASSERT_TRUE(Eventually([&] { return timer_.Expired(run); }));
}

TEST_F(SlipTimer, ACancelEndsTheRunAtOnceWithoutExpiry) {
  const uint64_t run = timer_.Begin(-1);  // about 49.7 days
  EXPECT_TRUE(timer_.Active(run));
  timer_.Cancel(run);
  EXPECT_FALSE(timer_.Active(run));
  EXPECT_FALSE(timer_.Expired(run));
  // The thread takes the next run at once: it is not asleep on the cancelled one.
  const uint64_t next = timer_.Begin(100);
  ASSERT_TRUE(Eventually([&] { return timer_.Expired(next); }));
}

TEST_F(SlipTimer, ARunStartedWhileTheOneBeforeSleepsKeepsItsOwnDeadline) {
  const uint64_t first = timer_.Begin(-1);
  const uint32_t start = Now();
  const uint64_t second = timer_.Begin(1500);
  EXPECT_NE(first, second);
  EXPECT_FALSE(timer_.Active(first)) << "the first ended without expiry";
  ASSERT_TRUE(Eventually([&] { return timer_.Expired(second); }));
  EXPECT_GE(platform::clock::ticks_between(start, Now()), 1500u);
  EXPECT_FALSE(timer_.Expired(first));
}

TEST_F(SlipTimer, CancellingAnEndedRunLeavesTheCurrentOne) {
  const uint64_t first = timer_.Begin(-1);
  const uint64_t second = timer_.Begin(-1);
  timer_.Cancel(first);
  EXPECT_TRUE(timer_.Active(second));
  timer_.Cancel(second);
  EXPECT_FALSE(timer_.Active(second));
}

TEST_F(SlipTimer, StopEndsAThreadThatSleepsOnALongRun) {
  (void)timer_.Begin(-1);
  timer_.Stop();
  EXPECT_FALSE(timer_.Running());
}

}  // namespace
}  // namespace opos::tqprtso
