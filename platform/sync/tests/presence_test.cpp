#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sync/sync.h"
#include "platform/sync/tests/sync_test_support.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using opos::test::Child;
using sync_test::unique_name;

// args: group, ready event. Joins the group, says so, and stays until killed.
OPOS_CHILD_ROLE(present_until_killed) {
  auto member = psync::Presence::join(args.at(0));
  auto ready = psync::Event::create(args.at(1), true, false);
  if (!member || !ready) return 2;
  ready->set();
  for (;;) pause();
}

TEST(Presence, CountsTheMembersAliveAndForgetsAProcessThatDied) {
  const std::string group = unique_name("Talmaro KCB Drawer Input");
  const std::string ready_name = unique_name("presence ready");
  EXPECT_EQ(psync::Presence::count(group), 0u);
  auto a = psync::Presence::join(group);
  auto b = psync::Presence::join(group);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(psync::Presence::count(group), 2u);
  EXPECT_EQ(psync::Presence::count(group + " other"), 0u);

  auto ready = psync::Event::create(ready_name, true, false);
  ASSERT_TRUE(ready);
  Child other = Child::spawn("present_until_killed", {group, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(psync::Presence::count(group), 3u);
  other.kill();
  other.wait();
  EXPECT_EQ(psync::Presence::count(group), 2u);

  b.object.reset();
  EXPECT_EQ(psync::Presence::count(group), 1u);
  a.object.reset();
  EXPECT_EQ(psync::Presence::count(group), 0u);
}
