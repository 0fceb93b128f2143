// One chain over several processes: another process's hook swallows, a killed process's hooks
// leave the chain, and the reading of the keyboard passes to a process that still has hooks.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/tests/keyboard_test_support.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using namespace keyboard_test;
using opos::test::Child;

namespace {

constexpr const char* kReady = "keyboard-test child ready";

// Installs a low-level hook that swallows every key, says so, and pumps until it is killed.
OPOS_CHILD_ROLE(swallowing_hook) {
  auto ready = psync::Event::create(kReady, true, false);
  if (!ready) return 2;
  if (!pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [](int, pk::WParam, pk::LParam) { return 1; })) return 3;
  ready->set();
  pw::run_message_loop();
  return 0;
}

constexpr const char* kChildClaim = "keyboard-test child claim";

// Takes the claim kChildClaim, installs a low-level hook that passes every key (the only hook:
// its reader reads the keyboard), opens args[0] more files, says so, and pumps until it is killed:
// its claims come free as it dies, its files a while later.
OPOS_CHILD_ROLE(reading_hook_until_killed) {
  auto ready = psync::Event::create(kReady, true, false);
  auto claim = psync::Claim::create(kChildClaim);
  if (!ready || !claim || !claim.object->wait(0).acquired()) return 2;
  if (!pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [](int, pk::WParam, pk::LParam) { return 0; })) return 3;
  opos::test::hold_open_files(std::stoul(args.at(0)));
  ready->set();
  pw::run_message_loop();
  return 0;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kb_.error(), 0u);
    auto e = psync::Event::create(kReady, true, false);
    ASSERT_TRUE(e);
    ready_ = std::move(e.object);
    ready_->reset();
  }
  Child start_child() {
    Child c = Child::spawn("swallowing_hook");
    EXPECT_TRUE(ready_->wait(20000).acquired());
    return c;
  }
  TestKeyboard kb_;
  std::unique_ptr<psync::Event> ready_;
};

TEST_F(Processes, AHookOfAnotherProcessSwallowsAndLeavesTheChainWhenKilled) {
  HookThread mine(pk::WH_KEYBOARD_LL, pass);
  ASSERT_TRUE(kb_.wait_reading());
  Child child = start_child();
  ASSERT_EQ(pk::hook_chain(pk::WH_KEYBOARD_LL).size(), 2u);

  kb_.type("\xE0\x82");
  ASSERT_TRUE(kb_.wait_reports(1));
  EXPECT_FALSE(kb_.reports()[0].passed);  // the newer hook, in the child, swallowed it
  EXPECT_TRUE(mine.calls().empty());

  child.kill();
  child.wait();
  kb_.type("\xE0\x83");
  ASSERT_TRUE(kb_.wait_reports(2));
  EXPECT_TRUE(kb_.reports()[1].passed);
  ASSERT_EQ(mine.calls().size(), 1u);
  EXPECT_EQ(pk::hook_chain(pk::WH_KEYBOARD_LL), std::vector<pk::Hhook>{mine.hook()});
}

TEST_F(Processes, TheReadingPassesToAProcessWithHooksWhenItsReaderIsKilled) {
  Child child = start_child();  // the only hook: the child reads the keyboard
  ASSERT_TRUE(kb_.wait_reading());
  EXPECT_EQ(kb_.end().readers_seen(), 1u);
  HookThread mine(pk::WH_KEYBOARD_LL, pass);  // newer: called first, and passes it on to the child's
  kb_.type("\xE0\x84");
  ASSERT_TRUE(kb_.wait_reports(1));
  EXPECT_FALSE(kb_.reports()[0].passed);
  EXPECT_EQ(mine.calls().size(), 1u);
  EXPECT_EQ(kb_.end().readers_seen(), 1u);  // this process's reader waited

  child.kill();
  child.wait();
  const auto killed = std::chrono::steady_clock::now();
  while (kb_.end().readers_seen() < 2 && std::chrono::steady_clock::now() - killed < 10s)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(kb_.end().readers_seen(), 2u);
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\xE0\x85");
  ASSERT_TRUE(kb_.wait_reports(2));
  EXPECT_TRUE(kb_.reports()[1].passed);
  ASSERT_TRUE(mine.wait_calls(2));
  EXPECT_EQ(mine.calls()[1].ll.scanCode, 5u);
}

// The reader is killed, and a hook installed in this process while it dies (its claims free, its
// files still open) is in effect when set_windows_hook_ex returns: the keyboard already has this
// process as its reader, and the next key reaches the hook. Round after round.
TEST_F(Processes, AHookInstalledWhileTheReaderDiesHasTheNextKey) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ready_->reset();
    Child child = Child::spawn("reading_hook_until_killed", {"20000"});
    ASSERT_TRUE(ready_->wait(20000).acquired());
    ASSERT_TRUE(kb_.wait_reading());
    const uint32_t readers = kb_.end().readers_seen();
    auto claim = psync::Claim::create(kChildClaim);
    ASSERT_TRUE(claim);
    std::thread killer([&] { child.kill(); });
    ASSERT_TRUE(claim.object->wait(20000).acquired()) << "the child's claim comes free as it dies";
    const std::size_t reports = kb_.reports().size();
    {
      HookThread mine(pk::WH_KEYBOARD_LL, pass);
      EXPECT_EQ(kb_.end().readers_seen(), readers + 1) << "the keyboard has this process as its reader already";
      kb_.type("\xE0\x86");
      ASSERT_TRUE(kb_.wait_reports(reports + 1));
      EXPECT_TRUE(mine.wait_calls(1)) << "the key reached the hook";
    }
    killer.join();
    child.wait();
  }
}

}  // namespace
