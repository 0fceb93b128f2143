// The ToneIndicator's output rules on their own: identifiers, wait bounds, and the hand-over of
// a synchronous tone's end to its caller.
#include "so/TqRKbdSO/tone_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock/clock.h"

namespace {

namespace rk = opos::tqrkbdso;

struct IdCase {
  const char* name;
  int32_t last, next;
};
void PrintTo(const IdCase& row, std::ostream* os) { *os << row.name; }

class NextOutputID : public ::testing::TestWithParam<IdCase> {};

TEST_P(NextOutputID, IsTheNext32BitValueButNeverZero) { EXPECT_EQ(rk::NextOutputID(GetParam().last), GetParam().next); }

INSTANTIATE_TEST_SUITE_P(TqRKbdTone, NextOutputID,
                         ::testing::Values(IdCase{"FirstAfterOpen", 1, 2}, IdCase{"MinusOneSkipsZero", -1, 1},
                                           IdCase{"LargestWrapsToSmallest", INT_MAX, INT_MIN},
                                           IdCase{"SmallestGoesOn", INT_MIN, INT_MIN + 1}),
                         [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

struct BoundCase {
  const char* name;
  rk::ToneTimes tone;
  int32_t cycles, inter_sound_wait, command_timeout;
  uint64_t bound;
};
void PrintTo(const BoundCase& row, std::ostream* os) { *os << row.name; }

class SoundWaitBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SoundWaitBound, IsTheTonesLengthPlusTheCommandTimeOut) {
  const BoundCase& c = GetParam();
  EXPECT_EQ(rk::SoundWaitBound(c.tone, c.cycles, c.inter_sound_wait, c.command_timeout), c.bound);
}

constexpr uint64_t kMax = INT_MAX;

INSTANTIATE_TEST_SUITE_P(
    TqRKbdTone, SoundWaitBound,
    ::testing::Values(
        BoundCase{"TwoCycles", {100, 200, 50}, 2, 25, 3000, 2 * 375 + 3000},
        BoundCase{"ZeroCyclesLeaveTheTimeOut", {100, 200, 50}, 0, 25, 3000, 3000},
        BoundCase{"ForeverLeavesTheTimeOut", {100, 200, 50}, -1, 25, 3000, 3000},
        BoundCase{"NegativeTimesCountAsZero", {-100, 200, -50}, 3, -25, 3000, 3 * 200 + 3000},
        BoundCase{
            "LargestOf32BitsStayIn64", {INT_MAX, INT_MAX, INT_MAX}, INT_MAX, INT_MAX, INT_MAX, kMax * 4 * kMax + kMax}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

TEST(SoundImmediateWaitBound, IsThePairOncePlusTheCommandTimeOut) {
  EXPECT_EQ(rk::SoundImmediateWaitBound({100, 200, 50}, 3000), 3350u);
  EXPECT_EQ(rk::SoundImmediateWaitBound({INT_MAX, INT_MAX, INT_MAX}, INT_MAX), 4 * kMax);
}

class OutcomeWaiter : public ::testing::Test {
 protected:
  void TearDown() override { platform::clock::set_clock(nullptr); }
  rk::COutcomeWaiter waiter_;
};

TEST_F(OutcomeWaiter, TheOutcomeTravelsWithTheDoneEvent) {
  ASSERT_TRUE(waiter_.IsValid());
  waiter_.Arm();
  std::thread output([&] { EXPECT_TRUE(waiter_.Deliver({111, 5})); });
  const std::optional<rk::OutputOutcome> o = waiter_.Wait(60000);
  output.join();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Result, 111);
  EXPECT_EQ(o->ResultCodeExtended, 5);
}

TEST_F(OutcomeWaiter, AnOutcomeBeforeTheWaitIsKept) {
  waiter_.Arm();
  EXPECT_TRUE(waiter_.Deliver({0, 0}));
  EXPECT_TRUE(waiter_.Wait(0));
}

TEST_F(OutcomeWaiter, AnOutcomeNobodyWaitsForIsDropped) {
  EXPECT_FALSE(waiter_.Deliver({0, 0}));
  waiter_.Arm();
  waiter_.Disarm();  // refused: nothing comes
  EXPECT_FALSE(waiter_.Deliver({0, 0}));
}

TEST_F(OutcomeWaiter, ALateOutcomeBelongsToTheRequestWhoseCallerGaveUp) {
  platform::clock::ScaledClock fast(1000.0, 1000);
  platform::clock::set_clock(&fast);
  waiter_.Arm();
  EXPECT_FALSE(waiter_.Wait(3000));  // given up
  waiter_.Arm();                     // the next request
  EXPECT_FALSE(waiter_.Deliver({111, 9})) << "the first request's end is not the second's";
  EXPECT_TRUE(waiter_.Deliver({0, 0}));
  const auto o = waiter_.Wait(3000);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Result, 0);
}

TEST_F(OutcomeWaiter, ClearOutputForgetsWhatWasOwed) {
  platform::clock::ScaledClock fast(1000.0, 1000);
  platform::clock::set_clock(&fast);
  waiter_.Arm();
  EXPECT_FALSE(waiter_.Wait(100));
  waiter_.Forget();
  waiter_.Arm();
  EXPECT_TRUE(waiter_.Deliver({0, 0}));
  EXPECT_TRUE(waiter_.Wait(100));
}

// Longer than one 32-bit wait: the wait goes on past 2^32 ms. On a clock a billion times
// faster, 2^32 ms pass in about 4.3 ms of real time, and 2^33 ms in about 8.6 ms; a bound cut
// to 32 bits would not wait at all.
TEST_F(OutcomeWaiter, ABoundBeyond32BitsIsWaitedInFull) {
  platform::clock::ScaledClock fast(1e9, 1000);
  platform::clock::set_clock(&fast);
  waiter_.Arm();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiter_.Wait(uint64_t{1} << 33));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8));
}

}  // namespace
