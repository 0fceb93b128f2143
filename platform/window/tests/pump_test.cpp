// The owner's pump: peek with and without removal and with a range, the quit message, the wait
// that also returns for a message, and timers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/window/tests/window_test_support.h"
#include "platform/window/window.h"

namespace pw = platform::window;
namespace psync = platform::sync;
using window_test::Watchdog;

namespace {

pw::Window quiet_window() {
  return pw::Window(pw::create_window([](uint32_t, pw::WParam, pw::LParam) { return 0u; }).hwnd);
}

void drain() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) {
  }
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

TEST(Pump, PeekWithAndWithoutRemovalAndWithARange) {
  pw::Window w = quiet_window();
  for (uint32_t m : {0x0111u, 0x0100u, 0x0200u, 0x0108u, 0x0105u}) ASSERT_EQ(pw::post(w.hwnd(), m, m, 0), 0u);

  struct Step {
    const char* name;
    pw::Remove remove;
    uint32_t first, last;
    uint32_t expected;  // 0: nothing found
  };
  const Step steps[] = {
      {"keyboard range, left in place", pw::Remove::No, 0x100, 0x108, 0x0100},
      {"still there", pw::Remove::No, 0x100, 0x108, 0x0100},
      {"keyboard range, taken", pw::Remove::Yes, 0x100, 0x108, 0x0100},
      {"next in the range, in posting order", pw::Remove::Yes, 0x100, 0x108, 0x0108},
      {"last in the range", pw::Remove::Yes, 0x100, 0x108, 0x0105},
      {"range now empty", pw::Remove::Yes, 0x100, 0x108, 0},
      {"a range of one message", pw::Remove::No, 0x200, 0x200, 0x0200},
      {"everything: the oldest left", pw::Remove::Yes, 0, 0, 0x0111},
      {"everything: the one after", pw::Remove::Yes, 0, 0, 0x0200},
      {"queue empty", pw::Remove::Yes, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    pw::Message m;
    const bool found = pw::peek_message(m, s.remove, s.first, s.last);
    EXPECT_EQ(found, s.expected != 0);
    if (found) {
      EXPECT_EQ(m.message, s.expected);
      EXPECT_EQ(m.wparam, s.expected);
      EXPECT_EQ(m.hwnd, w.hwnd());
    }
  }
}

TEST(Pump, QuitComesAfterThePostedMessagesWhateverTheRange) {
  pw::Window w = quiet_window();
  pw::post(w.hwnd(), pw::WM_USER, 1, 0);
  pw::post_quit_message(3);
  pw::post(w.hwnd(), pw::WM_USER, 2, 0);
  pw::Message m;
  EXPECT_TRUE(pw::peek_message(m, pw::Remove::No, pw::WM_KEYFIRST, pw::WM_KEYLAST));
  EXPECT_EQ(m.message, pw::WM_QUIT);
  ASSERT_TRUE(pw::get_message(m));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(pw::get_message(m));
  EXPECT_EQ(m.wparam, 2u);
  EXPECT_FALSE(pw::get_message(m));
  EXPECT_EQ(m.message, pw::WM_QUIT);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes));  // taken once
}

TEST(Pump, GetMessageSleepsUntilAnotherThreadPosts) {
  pw::Window w = quiet_window();
  const pid_t me = static_cast<pid_t>(gettid());
  std::thread poster([&] {
    EXPECT_TRUE(window_test::wait_until_in_syscall(me, SYS_futex));
    pw::post(w.hwnd(), pw::WM_COMMAND, 0x6FFF, 9);
  });
  pw::Message m;
  EXPECT_TRUE(pw::get_message(m));
  poster.join();
  EXPECT_EQ(m.message, pw::WM_COMMAND);
  EXPECT_EQ(m.lparam, 9);
}

TEST(Pump, DispatchRunsTheHandlerOfTheMessagesWindow) {
  std::vector<pw::WParam> seen;
  pw::Window w(pw::create_window([&](uint32_t, pw::WParam wp, pw::LParam) -> uint32_t {
                 seen.push_back(wp);
                 return static_cast<uint32_t>(wp) + 100;
               }).hwnd);
  pw::post(w.hwnd(), pw::WM_COMMAND, 1, 0);
  pw::Message m;
  ASSERT_TRUE(pw::peek_message(m, pw::Remove::Yes));
  EXPECT_EQ(pw::dispatch_message(m), 101u);
  EXPECT_EQ(seen, (std::vector<pw::WParam>{1}));
  // A message of another thread's window is not run here.
  std::atomic<bool> foreign_ran{false};
  window_test::WindowThread other([&](uint32_t, pw::WParam, pw::LParam) -> uint32_t {
    foreign_ran = true;
    return 1;
  });
  EXPECT_EQ(pw::dispatch_message(pw::Message{other.hwnd(), pw::WM_COMMAND, 2, 0, nullptr}), 0u);
  EXPECT_FALSE(foreign_ran);
}

TEST(MsgWait, ReturnsForAMessageOrAnObjectOrTheTimeOut) {
  struct Row {
    const char* name;
    std::function<void(pw::Hwnd, psync::Event&)> setup;
    uint32_t timeout_ms;
    psync::WaitStatus status;
    std::size_t index;  // 1: the message
  };
  const Row rows[] = {
      {"posted message", [](pw::Hwnd w, psync::Event&) { pw::post(w, pw::WM_USER, 0, 0); }, 20000,
       psync::WaitStatus::Signaled, 1},
      {"object before message",
       [](pw::Hwnd w, psync::Event& e) {
         e.set();
         pw::post(w, pw::WM_USER, 0, 0);
       },
       20000, psync::WaitStatus::Signaled, 0},
      {"quit posted", [](pw::Hwnd, psync::Event&) { pw::post_quit_message(0); }, 20000, psync::WaitStatus::Signaled, 1},
      {"timer falls due", [](pw::Hwnd w, psync::Event&) { pw::set_timer(w, 1, 20); }, 20000,
       psync::WaitStatus::Signaled, 1},
      {"message already looked at",
       [](pw::Hwnd w, psync::Event&) {
         pw::post(w, pw::WM_USER, 0, 0);
         pw::Message m;
         pw::peek_message(m, pw::Remove::No);
       },
       50, psync::WaitStatus::Timeout, 0},
      {"nothing", [](pw::Hwnd, psync::Event&) {}, 50, psync::WaitStatus::Timeout, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pw::Window w = quiet_window();
    auto e = std::move(psync::Event::create("", false, false).object);
    drain();
    row.setup(w.hwnd(), *e);
    psync::Waitable* objects[] = {e.get()};
    const psync::WaitResult r = pw::msg_wait_any(objects, row.timeout_ms);
    EXPECT_EQ(r.status, row.status);
    if (r.status == psync::WaitStatus::Signaled) {
      EXPECT_EQ(r.index, row.index);
    }
    drain();
  }
}

TEST(MsgWait, WakesWhenAnotherThreadPostsWhileItSleeps) {
  pw::Window w = quiet_window();
  drain();
  const pid_t me = static_cast<pid_t>(gettid());
  std::thread poster([&] {
    EXPECT_TRUE(window_test::wait_until_in_syscall(me, SYS_futex_waitv));
    pw::post(w.hwnd(), pw::WM_USER, 0, 0);
  });
  auto e = std::move(psync::Event::create("", true, false).object);
  psync::Waitable* objects[] = {e.get()};
  const psync::WaitResult r = pw::msg_wait_any(objects, 20000);
  poster.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 1u);
}

TEST(MsgWait, RefusesTooManyObjects) {
  auto e = std::move(psync::Event::create("", true, true).object);
  std::vector<psync::Waitable*> objects(psync::kMaxWaitObjects, e.get());
  const psync::WaitResult r = pw::msg_wait_any(objects, 0);
  EXPECT_EQ(r.status, psync::WaitStatus::Failed);
  EXPECT_EQ(r.error, pw::kErrorInvalidParameter);
}

TEST(Timer, FiresThroughThePumpUntilKilled) {
  int ticks = 0;
  pw::Hwnd self;
  Watchdog watchdog;
  pw::Window w(pw::create_window([&](uint32_t m, pw::WParam wp, pw::LParam) -> uint32_t {
                 if (m == pw::WM_TIMER && wp == 7 && ++ticks == 3) {
                   EXPECT_TRUE(pw::kill_timer(self, 7));
                   pw::post_quit_message(0);
                 }
                 return 0;
               }).hwnd);
  self = w.hwnd();
  ASSERT_EQ(pw::set_timer(self, 7, 15), 0u);
  EXPECT_EQ(pw::run_message_loop(), 0);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(pw::kill_timer(self, 7));
  EXPECT_EQ(pw::msg_wait_any({}, 60).status, psync::WaitStatus::Timeout);  // no tick after the kill
}

TEST(Timer, PeekWithoutRemovalLeavesTheTimerDue) {
  pw::Window w = quiet_window();
  pw::set_timer(w.hwnd(), 2, 10);
  ASSERT_EQ(pw::msg_wait_any({}, 20000).status, psync::WaitStatus::Signaled);
  pw::Message m;
  ASSERT_TRUE(pw::peek_message(m, pw::Remove::No));
  EXPECT_EQ(m.message, pw::WM_TIMER);
  EXPECT_EQ(m.hwnd, w.hwnd());
  EXPECT_EQ(m.wparam, 2u);
  EXPECT_TRUE(pw::peek_message(m, pw::Remove::No, pw::WM_TIMER, pw::WM_TIMER));
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes, pw::WM_KEYFIRST, pw::WM_KEYLAST));
  ASSERT_TRUE(pw::peek_message(m, pw::Remove::Yes));
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes));  // the next interval has begun
}

TEST(Timer, ThePumpSleepsUntilTheTimerIsDue) {
  pw::Window w = quiet_window();
  drain();
  // Read before the timer is set: a thread preempted between the two would otherwise see less
  // than the timer's interval pass.
  const auto cpu = thread_cpu_time();
  const auto start = std::chrono::steady_clock::now();
  pw::set_timer(w.hwnd(), 1, 300);
  pw::Message m;
  ASSERT_TRUE(pw::get_message(m));
  EXPECT_EQ(m.message, pw::WM_TIMER);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_LT(thread_cpu_time() - cpu, std::chrono::milliseconds(100));  // asleep, not spinning
}

TEST(Timer, IntervalsRunOnTheProcessClock) {
  platform::clock::ScaledClock fast(100.0, 0);
  platform::clock::set_clock(&fast);
  pw::Window w = quiet_window();
  drain();
  pw::set_timer(w.hwnd(), 1, 60000);  // a minute of the process clock: 0.6 s of real time
  const auto start = std::chrono::steady_clock::now();
  pw::Message m;
  const bool got = pw::get_message(m);
  const auto real = std::chrono::steady_clock::now() - start;
  platform::clock::set_clock(nullptr);
  EXPECT_TRUE(got);
  EXPECT_EQ(m.message, pw::WM_TIMER);
  EXPECT_LT(real, std::chrono::seconds(10));
}

TEST(Timer, ADestroyedWindowsTimerStops) {
  pw::Window doomed = quiet_window();
  pw::Window other = quiet_window();
  pw::set_timer(doomed.hwnd(), 1, 10);
  doomed.reset();
  EXPECT_EQ(pw::msg_wait_any({}, 60).status, psync::WaitStatus::Timeout);
  pw::Message m;
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes));
}

// A pumped send runs inside a message-aware wait, which then goes on waiting for its objects; an
// ordinary send ends the wait and runs at the next peek.
TEST(MsgWait, RunsPumpedSendsAndGoesOnWaiting) {
  std::atomic<int> ran{0};
  pw::Window w(pw::create_window([&](uint32_t m, pw::WParam, pw::LParam) -> uint32_t {
                 ++ran;
                 return m == pw::WM_USER ? 7u : 0u;
               }).hwnd);
  drain();
  auto e = std::move(psync::Event::create("", true, false).object);
  const pid_t me = static_cast<pid_t>(gettid());
  std::thread sender([&] {
    EXPECT_TRUE(window_test::wait_until_in_syscall(me, SYS_futex_waitv));
    const pw::SendResult r = pw::send_pumped(w.hwnd(), pw::WM_USER, 0, 0, 20000);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 7u);
    EXPECT_TRUE(window_test::wait_until_in_syscall(me, SYS_futex_waitv));  // still waiting
    e->set();
  });
  psync::Waitable* objects[] = {e.get()};
  const psync::WaitResult r = pw::msg_wait_any(objects, 20000);
  sender.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(ran.load(), 1);

  e->reset();
  std::thread plain([&] {
    EXPECT_TRUE(window_test::wait_until_in_syscall(me, SYS_futex_waitv));
    EXPECT_TRUE(pw::send(w.hwnd(), pw::WM_USER + 1, 0, 0, 20000).ok());
  });
  const psync::WaitResult r2 = pw::msg_wait_any(objects, 20000);
  EXPECT_EQ(r2.index, 1u);  // the ordinary send ends the wait
  pw::Message m;
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes));  // ... and runs here
  plain.join();
  EXPECT_EQ(ran.load(), 2);
}

// ---- The queue's handle, for the loop of another toolkit ------------------------------------

namespace {

bool readable(int fd, int timeout_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

TEST(QueueHandle, ReadableExactlyWhileSomethingWaitsForTheThread) {
  pw::Window w = quiet_window();
  drain();
  const int fd = pw::queue_handle();
  ASSERT_GE(fd, 0);
  (void)pw::next_timer_due();  // the timers earlier tests set on this thread count as seen
  EXPECT_EQ(pw::queue_handle(), fd) << "one handle a thread";
  EXPECT_FALSE(readable(fd));

  struct Step {
    const char* name;
    std::function<void()> act;
    bool readable;
  };
  pw::Message m;
  const Step steps[] = {
      {"a posted message", [&] { pw::post(w.hwnd(), pw::WM_USER, 1, 0); }, true},
      {"a second one", [&] { pw::post(w.hwnd(), pw::WM_USER, 2, 0); }, true},
      {"looked at, left queued", [&] { pw::peek_message(m, pw::Remove::No); }, true},
      {"the first taken", [&] { pw::peek_message(m, pw::Remove::Yes); }, true},
      {"the second taken", [&] { pw::peek_message(m, pw::Remove::Yes); }, false},
      {"a quit", [&] { pw::post_quit_message(3); }, true},
      {"the quit taken", [&] { pw::peek_message(m, pw::Remove::Yes); }, false},
      {"posted to a window then destroyed",
       [&] {
         pw::Window doomed = quiet_window();
         pw::post(doomed.hwnd(), pw::WM_USER, 0, 0);
       },
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(readable(fd), s.readable);
  }
}

TEST(QueueHandle, ASendFromAnotherThreadMakesItReadableUntilThePumpRunsIt) {
  std::atomic<int> ran{0};
  pw::Window w(pw::create_window([&](uint32_t, pw::WParam, pw::LParam) -> uint32_t { return ++ran, 5u; }).hwnd);
  drain();
  const int fd = pw::queue_handle();
  (void)pw::next_timer_due();
  std::thread sender([&] { EXPECT_EQ(pw::send(w.hwnd(), pw::WM_USER, 0, 0, 20000).result, 5u); });
  EXPECT_TRUE(readable(fd, 20000)) << "poll sleeps until the send arrives";
  EXPECT_EQ(ran.load(), 0) << "nothing runs until the thread pumps";
  pw::Message m;
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::Yes)) << "a send is no message: the pump ran it";
  sender.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(readable(fd));
}

TEST(QueueHandle, ATimerSetShowsUntilTheDueTimeIsAskedFor) {
  pw::Window w = quiet_window();
  drain();
  const int fd = pw::queue_handle();
  EXPECT_EQ(pw::next_timer_due(), pw::kInfinite);
  ASSERT_EQ(pw::set_timer(w.hwnd(), 1, 60000), 0u);
  EXPECT_TRUE(readable(fd)) << "the watcher must learn of the new due time";
  const uint32_t due = pw::next_timer_due();
  EXPECT_GT(due, 50000u);
  EXPECT_LE(due, 60000u);
  EXPECT_FALSE(readable(fd));
  ASSERT_EQ(pw::set_timer(w.hwnd(), 2, 10), 0u);
  EXPECT_LE(pw::next_timer_due(), 10u);
  ASSERT_EQ(pw::msg_wait_any({}, 20000).status, psync::WaitStatus::Signaled);
  EXPECT_EQ(pw::next_timer_due(), 0u) << "due now";
  EXPECT_FALSE(readable(fd)) << "a due timer is the due time's business, not the handle's";
  EXPECT_TRUE(pw::kill_timer(w.hwnd(), 1));
  EXPECT_TRUE(pw::kill_timer(w.hwnd(), 2));
  EXPECT_EQ(pw::next_timer_due(), pw::kInfinite);
}
