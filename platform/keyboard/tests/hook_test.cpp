// Hooks in one process: what each kind is given, the order of the chain, swallowing, where the
// procedures run, the key state behind the previous-state bit, NumLock and synthesized keys.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/tests/keyboard_test_support.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace psync = platform::sync;
using namespace keyboard_test;

namespace {

constexpr uint32_t bits(pk::LParam lparam) { return static_cast<uint32_t>(lparam); }

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kb_.error(), 0u);
    reset_key_state(true);
  }
  TestKeyboard kb_;
};

TEST_F(Hooks, WithoutAHookKeysGoStraightToTheApplications) {
  kb_.type("\x1E\x9E");
  ASSERT_TRUE(kb_.wait_reports(2));
  EXPECT_FALSE(kb_.end().reading());
  for (const pk::KeyReport& r : kb_.reports()) {
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.vk, 'A');
  }
}

// The keylock's turn (a release alone) and a key pressed and released, in both layouts.
TEST_F(Hooks, LowLevelAndOrdinaryHooksGetTheirLayouts) {
  HookThread ordinary(pk::WH_KEYBOARD, pass);
  HookThread low_level(pk::WH_KEYBOARD_LL, pass);
  ASSERT_TRUE(ordinary.hook() && low_level.hook());
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type(
      "\xE0\x83"
      "\xE0\x04\xE0\x84");  // a release alone; then a press and its release
  ASSERT_TRUE(kb_.wait_reports(3));
  ASSERT_EQ(ordinary.calls().size(), 3u);
  ASSERT_EQ(low_level.calls().size(), 3u);

  struct Row {
    const char* name;
    uint32_t ll_flags;
    uint32_t message;
    uint32_t lparam;
  };
  const Row rows[] = {
      {"release alone: previous state clear", pk::LLKHF_EXTENDED | pk::LLKHF_UP, pk::WM_KEYUP,
       1u | 0x03u << 16 | pk::kKeyExtended | pk::kKeyTransition},
      {"press", pk::LLKHF_EXTENDED, pk::WM_KEYDOWN, 1u | 0x04u << 16 | pk::kKeyExtended},
      {"release after the press: previous state set", pk::LLKHF_EXTENDED | pk::LLKHF_UP, pk::WM_KEYUP,
       1u | 0x04u << 16 | pk::kKeyExtended | pk::kKeyPrevious | pk::kKeyTransition},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].name);
    const Call ll = low_level.calls()[i];
    EXPECT_EQ(ll.code, pk::HC_ACTION);
    EXPECT_EQ(ll.wparam, rows[i].message);
    EXPECT_EQ(ll.ll.vkCode, 0xFFu);
    EXPECT_EQ(ll.ll.scanCode, i == 0 ? 3u : 4u);
    EXPECT_EQ(ll.ll.flags, rows[i].ll_flags);
    const Call o = ordinary.calls()[i];
    EXPECT_EQ(o.wparam, 0xFFu);
    EXPECT_EQ(bits(o.lparam), rows[i].lparam);
    // The 32-bit lParam: a release is negative, so its flags word shifted down keeps bit 15.
    EXPECT_EQ(((o.lparam >> 16) & 0x8000) != 0, rows[i].lparam >= 0x80000000u);
  }
  EXPECT_LT(low_level.calls()[0].ll.time, low_level.calls()[1].ll.time);  // time stamps rise
  for (const pk::KeyReport& r : kb_.reports()) EXPECT_TRUE(r.passed);
}

TEST_F(Hooks, TheNewestHookSwallowsAndTheOlderOneSeesNothing) {
  HookThread older(pk::WH_KEYBOARD_LL, pass);
  HookThread newer(pk::WH_KEYBOARD_LL, [](const Call& c) -> pk::LResult { return c.ll.scanCode == 3 ? 1 : 0; });
  const std::vector<pk::Hhook> chain = pk::hook_chain(pk::WH_KEYBOARD_LL);
  ASSERT_EQ(chain, (std::vector<pk::Hhook>{newer.hook(), older.hook()}));
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\xE0\x83\xE0\x82");
  ASSERT_TRUE(kb_.wait_reports(2));
  const auto reports = kb_.reports();
  EXPECT_FALSE(reports[0].passed);
  EXPECT_TRUE(reports[1].passed);
  ASSERT_EQ(older.calls().size(), 1u);
  EXPECT_EQ(older.calls()[0].ll.scanCode, 2u);
  EXPECT_EQ(newer.calls().size(), 2u);
}

// Low-level hooks come first, then journal-record hooks, then ordinary hooks; what a low-level
// hook swallows reaches neither, and a journal-record hook cannot swallow.
TEST_F(Hooks, KindsComeInTheSystemsOrder) {
  HookThread ordinary(pk::WH_KEYBOARD, [](const Call& c) -> pk::LResult { return c.wparam == 'B' ? 1 : 0; });
  HookThread journal(pk::WH_JOURNALRECORD, swallow);
  HookThread low_level(pk::WH_KEYBOARD_LL, [](const Call& c) -> pk::LResult { return c.ll.vkCode == 'A' ? 1 : 0; });
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\x1E\x30\x2E");  // A, B, C pressed
  ASSERT_TRUE(kb_.wait_reports(3));
  const auto reports = kb_.reports();
  EXPECT_FALSE(reports[0].passed);
  EXPECT_FALSE(reports[1].passed);
  EXPECT_TRUE(reports[2].passed);
  EXPECT_EQ(low_level.calls().size(), 3u);
  ASSERT_EQ(journal.calls().size(), 2u);
  EXPECT_EQ(journal.calls()[0].msg.message, pk::WM_KEYDOWN);
  EXPECT_EQ(journal.calls()[0].msg.paramL, 'B' | 0x30u << 8);
  EXPECT_EQ(ordinary.calls().size(), 2u);
  kb_.type("\x9E\xB0\xAE");
  ASSERT_TRUE(kb_.wait_reports(6));
}

// The keylock owner's thread pumps only the keyboard messages and waits for its objects; the
// hook runs in both.
TEST_F(Hooks, ProceduresRunInTheKeyboardPeekAndInMessageAwareWaits) {
  std::atomic<int> calls{0};
  const pk::Installed h = pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [&](int, pk::WParam, pk::LParam) -> pk::LResult {
    ++calls;
    return 1;
  });
  ASSERT_TRUE(h);
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\xE0\x82");
  pw::Message m;
  for (int i = 0; i < 5000 && calls == 0; ++i) {
    pw::peek_message(m, pw::Remove::Yes, pw::WM_KEYFIRST, pw::WM_KEYLAST);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(calls.load(), 1);

  auto never = std::move(psync::Event::create("", true, false).object);
  kb_.type("\xE0\x83");
  psync::Waitable* objects[] = {never.get()};
  // The wait runs the hook and goes on until its time is up.
  const auto started = std::chrono::steady_clock::now();
  while (calls < 2 && std::chrono::steady_clock::now() - started < 10s) (void)pw::msg_wait_any(objects, 200);
  EXPECT_EQ(calls.load(), 2);
  ASSERT_TRUE(kb_.wait_reports(2));
  EXPECT_FALSE(kb_.reports()[1].passed);
  EXPECT_TRUE(pk::unhook_windows_hook_ex(h.hook));
  EXPECT_FALSE(pk::unhook_windows_hook_ex(h.hook));
}

TEST_F(Hooks, AProcedureThatDoesNotAnswerInTimeIsSkipped) {
  HookThread deaf(pk::WH_KEYBOARD_LL, swallow, /*pump=*/false);
  ASSERT_TRUE(kb_.wait_reading());
  const auto started = std::chrono::steady_clock::now();
  kb_.type("\xE0\x82");
  ASSERT_TRUE(kb_.wait_reports(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(pk::kHookTimeoutMs));
  EXPECT_TRUE(kb_.reports()[0].passed);
  EXPECT_TRUE(deaf.calls().empty());
}

TEST_F(Hooks, AHookGoesWithItsThread) {
  pk::Hhook id = 0;
  std::thread([&] {
    id = pk::set_windows_hook_ex(pk::WH_KEYBOARD, [](int, pk::WParam, pk::LParam) { return pk::LResult{1}; }).hook;
  }).join();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\x1E");
  ASSERT_TRUE(kb_.wait_reports(1));
  EXPECT_TRUE(kb_.reports()[0].passed);
  EXPECT_TRUE(pk::hook_chain(pk::WH_KEYBOARD).empty());
  EXPECT_FALSE(pk::unhook_windows_hook_ex(id));
  kb_.type("\x9E");
  ASSERT_TRUE(kb_.wait_reports(2));
}

TEST_F(Hooks, KeypadDigitsFollowNumLockAndASynthesizedNumLockTogglesIt) {
  HookThread low_level(pk::WH_KEYBOARD_LL, pass);
  ASSERT_TRUE(kb_.wait_reading());
  reset_key_state(false);
  kb_.type("\x4C\xCC");
  ASSERT_TRUE(kb_.wait_reports(2));
  EXPECT_EQ(kb_.reports()[0].vk, 0x0C);  // Clear

  pk::keybd_event(pk::VK_NUMLOCK, pk::kScanNumLock, pk::KEYEVENTF_EXTENDEDKEY, 0);
  pk::keybd_event(pk::VK_NUMLOCK, pk::kScanNumLock, pk::KEYEVENTF_EXTENDEDKEY | pk::KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(pk::get_key_state(pk::VK_NUMLOCK), 1);  // toggled, not down
  ASSERT_TRUE(low_level.wait_calls(4));
  const Call synth = low_level.calls()[2];
  EXPECT_EQ(synth.ll.vkCode, pk::VK_NUMLOCK);
  EXPECT_EQ(synth.ll.flags, pk::LLKHF_EXTENDED | pk::LLKHF_INJECTED);
  ASSERT_TRUE(kb_.wait_reports(4));
  EXPECT_TRUE(kb_.reports()[2].synthesized);
  EXPECT_EQ(kb_.reports()[2].vk, pk::VK_NUMLOCK);

  kb_.type("\x4C\xCC");
  ASSERT_TRUE(kb_.wait_reports(6));
  EXPECT_EQ(kb_.reports()[4].vk, 0x65);  // keypad 5
  EXPECT_EQ(low_level.calls()[4].ll.vkCode, 0x65u);
}

TEST_F(Hooks, AltIsTheContextOfTheKeysTypedWithIt) {
  HookThread ordinary(pk::WH_KEYBOARD, pass);
  HookThread low_level(pk::WH_KEYBOARD_LL, pass);
  ASSERT_TRUE(kb_.wait_reading());
  kb_.type("\x38\x4C\xCC\xB8");
  ASSERT_TRUE(kb_.wait_reports(4));
  const auto ll = low_level.calls();
  EXPECT_EQ(ll[0].wparam, pk::WM_SYSKEYDOWN);
  EXPECT_EQ(ll[1].ll.flags, pk::LLKHF_ALTDOWN);
  EXPECT_EQ(ll[1].ll.vkCode, 0x65u);
  EXPECT_EQ(ll[3].ll.flags, pk::LLKHF_UP);
  EXPECT_NE(bits(ordinary.calls()[1].lparam) & pk::kKeyContext, 0u);
  EXPECT_EQ(ordinary.calls()[0].wparam, pk::VK_MENU);
}

TEST_F(Hooks, TheKeyboardStateCanBeSetAndRead) {
  pk::KeyboardState s{};
  s[pk::VK_NUMLOCK] = 0x01;
  s['Q'] = 0x80;
  ASSERT_TRUE(pk::set_keyboard_state(s));
  pk::KeyboardState got{};
  ASSERT_TRUE(pk::get_keyboard_state(got));
  EXPECT_EQ(got, s);
  EXPECT_EQ(static_cast<uint16_t>(pk::get_key_state('Q')), 0x8000u);
}

TEST(Hooks9x, HaveNoLowLevelHooks) {
  setenv("OPOS_SYSTEM_VERSION", "4.10", 1);
  const pk::Installed ll = pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [](int, pk::WParam, pk::LParam) { return 0; });
  const pk::Installed ordinary =
      pk::set_windows_hook_ex(pk::WH_KEYBOARD, [](int, pk::WParam, pk::LParam) { return 0; });
  unsetenv("OPOS_SYSTEM_VERSION");
  EXPECT_FALSE(ll);
  EXPECT_EQ(ll.error, pk::kErrorInvalidHookFilter);
  ASSERT_TRUE(ordinary);
  EXPECT_TRUE(pk::unhook_windows_hook_ex(ordinary.hook));
  EXPECT_EQ(pk::set_windows_hook_ex(7, [](int, pk::WParam, pk::LParam) { return 0; }).error,
            pk::kErrorInvalidHookFilter);
}

}  // namespace
