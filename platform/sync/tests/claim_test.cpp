#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/sync/sync.h"
#include "platform/sync/tests/sync_test_support.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using opos::test::Child;
using sync_test::unique_name;
using namespace std::chrono_literals;

// args: claim name, ready event. Claims, says so, and keeps the claim until killed.
OPOS_CHILD_ROLE(claim_until_killed) {
  auto c = psync::Claim::create(args.at(0));
  auto ready = psync::Event::create(args.at(1), true, false);
  if (!c || !ready || !c->wait(10000).acquired()) return 2;
  ready->set();
  for (;;) pause();
}

TEST(Claim, TwoClaimsOnOneThreadExcludeEachOtherAndAnyThreadGivesBack) {
  const std::string name = unique_name("RurIvuSO_COM5_MSR");
  auto first = psync::Claim::create(name);
  auto second = psync::Claim::create(name);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second.already_existed);

  EXPECT_EQ(first->wait(0).status, psync::WaitStatus::Signaled);
  EXPECT_TRUE(first->held());
  EXPECT_EQ(first->wait(0).status, psync::WaitStatus::Signaled) << "already held by this claim";
  EXPECT_EQ(second->wait(0).status, psync::WaitStatus::Timeout) << "same thread, other device object";

  std::thread([&] { EXPECT_TRUE(first->release()); }).join();
  EXPECT_FALSE(first->held());
  EXPECT_FALSE(first->release());
  EXPECT_EQ(second->wait(0).status, psync::WaitStatus::Signaled);
  second.object.reset();  // closing a held claim gives it back
  EXPECT_EQ(first->wait(0).status, psync::WaitStatus::Signaled);
}

TEST(Claim, PowerFailEventEndsAWaitForAHeldClaim) {
  const std::string name = unique_name("RurIvuSO_//./COM4");
  auto holder = psync::Claim::create(name);
  auto waiter = psync::Claim::create(name);
  auto power_fail = psync::Event::create(unique_name("Orvanta PowerFail Event"), true, false);
  ASSERT_EQ(holder->wait(0).status, psync::WaitStatus::Signaled);

  psync::Waitable* also[] = {power_fail.object.get()};
  std::thread setter([&] { power_fail->set(); });
  const psync::WaitResult r = waiter->wait(20000, also);
  setter.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_FALSE(waiter->held());

  // Both ready: the free claim wins over the set event.
  holder->release();
  EXPECT_EQ(waiter->wait(0, also).index, 0u);
  EXPECT_TRUE(waiter->held());
}

TEST(Claim, ProcessThatDiesHoldingAClaimAbandonsIt) {
  const std::string name = unique_name("Orvanta Power Claimed"), ready_name = unique_name("ready");
  auto ready = psync::Event::create(ready_name, true, false);
  auto mine = psync::Claim::create(name);
  Child holder = Child::spawn("claim_until_killed", {name, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(mine->wait(0).status, psync::WaitStatus::Timeout);
  holder.kill();
  EXPECT_EQ(mine->wait(20000).status, psync::WaitStatus::Abandoned);
  EXPECT_TRUE(mine->held());
}
