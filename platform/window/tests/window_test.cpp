// Windows, post and send: where handlers run, what a destroyed window does with what was meant
// for it, and sends that must not deadlock.
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/window/tests/window_test_support.h"

namespace pw = platform::window;
namespace psync = platform::sync;
using window_test::Watchdog;
using window_test::WindowThread;

namespace {

constexpr uint32_t kFireEvent = 0x6FFF;
constexpr uint32_t kQuitLoop = pw::WM_USER + 1;

std::unique_ptr<psync::Event> manual_event() { return std::move(psync::Event::create("", true, false).object); }

}  // namespace

TEST(Window, PostedCommandRunsOnTheWindowThreadWhileThePosterWaits) {
  auto done = manual_event();
  struct Record {
    int value = 42;
  } record;
  std::thread::id ran_on;
  int delivered = 0;
  Watchdog watchdog;
  pw::Window w(pw::create_window([&](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
                 if (m == pw::WM_COMMAND && wp == kFireEvent) {
                   ran_on = std::this_thread::get_id();
                   delivered = reinterpret_cast<Record*>(lp)->value;
                   done->set();
                 } else if (m == kQuitLoop) {
                   pw::post_quit_message(0);
                 }
                 return 0;
               }).hwnd);
  ASSERT_TRUE(w.hwnd());

  std::atomic<uint32_t> post_error{~0u};
  psync::WaitStatus waited = psync::WaitStatus::Failed;
  std::thread worker([&] {
    post_error = pw::post(w.hwnd(), pw::WM_COMMAND, kFireEvent, reinterpret_cast<pw::LParam>(&record));
    waited = done->wait(20000).status;  // as an event-delivery thread waits for its record
    pw::post(w.hwnd(), kQuitLoop, 0, 0);
  });
  EXPECT_EQ(pw::run_message_loop(), 0);
  worker.join();
  EXPECT_EQ(post_error, 0u);
  EXPECT_EQ(waited, psync::WaitStatus::Signaled);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(delivered, 42);
}

TEST(Window, QueuedCommandsOfADestroyedWindowNeverRun) {
  int ran = 0;
  pw::Window doomed(pw::create_window([&](uint32_t, pw::WParam, pw::LParam) -> uint32_t { return ++ran; }).hwnd);
  const pw::Hwnd gone = doomed.hwnd();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pw::post(gone, pw::WM_COMMAND, kFireEvent, i), 0u);
  });
  worker.join();
  pw::set_timer(gone, 5, 10);
  doomed.reset();

  EXPECT_FALSE(pw::is_window(gone));
  EXPECT_EQ(pw::post(gone, pw::WM_COMMAND, kFireEvent, 0), pw::kErrorInvalidWindowHandle);
  EXPECT_EQ(pw::send(gone, pw::WM_COMMAND, kFireEvent, 0).error, pw::kErrorInvalidWindowHandle);
  EXPECT_EQ(pw::set_timer(gone, 6, 10), pw::kErrorInvalidWindowHandle);
  pw::Message m;
  EXPECT_FALSE(pw::peek_message(m, pw::Remove::No));

  // The thread's queue goes on serving its other windows, and the old messages stay gone.
  Watchdog watchdog;
  pw::Window next(pw::create_window([&](uint32_t msg, pw::WParam, pw::LParam) -> uint32_t {
                    if (msg == kQuitLoop) pw::post_quit_message(0);
                    return 0;
                  }).hwnd);
  pw::post(next.hwnd(), kQuitLoop, 0, 0);
  EXPECT_EQ(pw::run_message_loop(), 0);
  EXPECT_EQ(ran, 0);
}

TEST(Window, SendOnTheOwnerThreadRunsAtOnceAndReentrantly) {
  pw::Hwnd self;
  std::vector<uint32_t> order;
  pw::Window w(pw::create_window([&](uint32_t m, pw::WParam wp, pw::LParam) -> uint32_t {
                 order.push_back(m);
                 if (m == pw::WM_COMMAND) return pw::send(self, pw::WM_USER, wp + 1, 0).result * 10;
                 return static_cast<uint32_t>(wp);
               }).hwnd);
  self = w.hwnd();
  // Nothing pumps: the handler can only have run inside the send itself.
  const pw::SendResult r = pw::send(self, pw::WM_COMMAND, 4, 0);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.result, 50u);
  EXPECT_EQ(order, (std::vector<uint32_t>{pw::WM_COMMAND, pw::WM_USER}));
}

TEST(Window, CrossThreadSendReturnsTheHandlersResultFromTheOwnerThread) {
  struct Row {
    const char* name;
    uint32_t message;
    pw::WParam wparam;
    pw::LParam lparam;
    uint32_t expected;
  };
  const Row rows[] = {
      {"command with a parameter", pw::WM_COMMAND, kFireEvent, 7, kFireEvent + 7},
      {"zero result", pw::WM_COMMAND, 0, 0, 0},
      {"full 32-bit result", pw::WM_USER, 0, 0, 0xC0000012u},
      {"registered range message", 0xC123, 3, -1, 2},
  };
  std::atomic<std::thread::id> ran_on;
  WindowThread owner([&](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
    ran_on = std::this_thread::get_id();
    if (m == pw::WM_USER) return 0xC0000012u;
    return static_cast<uint32_t>(wp + static_cast<pw::WParam>(lp));
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pw::SendResult r = pw::send(owner.hwnd(), row.message, row.wparam, row.lparam, 20000);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.result, row.expected);
    EXPECT_EQ(ran_on.load(), owner.id());
  }
}

TEST(Window, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  pw::Window mine(pw::create_window([](uint32_t, pw::WParam wp, pw::LParam) -> uint32_t {
                    return static_cast<uint32_t>(wp) + 1;
                  }).hwnd);
  const pw::Hwnd back = mine.hwnd();
  WindowThread other([&](uint32_t, pw::WParam wp, pw::LParam) -> uint32_t {
    // Sent back to the thread that waits for this very handler.
    return pw::send(back, pw::WM_USER, wp * 10, 0, 20000).result * 2;
  });
  // Time-outs turn a deadlock into a failure instead of a hang.
  const pw::SendResult r = pw::send(other.hwnd(), pw::WM_USER, 3, 0, 20000);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.result, 62u);
}

TEST(Window, SendToAWindowDestroyedWhileTheSenderWaitsFailsAtOnce) {
  bool ran = false;
  pw::Window w(pw::create_window([&](uint32_t, pw::WParam, pw::LParam) -> uint32_t {
                 ran = true;
                 return 1;
               }).hwnd);
  pw::SendResult result{0, ~0u};
  std::thread sender([&] { result = pw::send(w.hwnd(), pw::WM_COMMAND, kFireEvent, 0); });
  // A pending send counts as a message for this thread.
  const psync::WaitResult arrived = pw::msg_wait_any({}, 20000);
  EXPECT_EQ(arrived.status, psync::WaitStatus::Signaled);
  w.reset();
  sender.join();
  EXPECT_EQ(result.error, pw::kErrorInvalidWindowHandle);
  EXPECT_FALSE(ran);
}

TEST(Window, WindowsEndWithTheirThread) {
  pw::Hwnd orphan;
  std::thread([&] { orphan = pw::create_window([](uint32_t, pw::WParam, pw::LParam) { return 1u; }).hwnd; }).join();
  EXPECT_TRUE(orphan);
  EXPECT_FALSE(pw::is_window(orphan));
  EXPECT_EQ(pw::send(orphan, pw::WM_USER, 0, 0).error, pw::kErrorInvalidWindowHandle);
  EXPECT_EQ(pw::post(orphan, pw::WM_USER, 0, 0), pw::kErrorInvalidWindowHandle);
}

TEST(Window, CreateRefusesAWindowWithoutHandler) {
  const pw::Created c = pw::create_window(nullptr);
  EXPECT_FALSE(c);
  EXPECT_EQ(c.error, pw::kErrorInvalidParameter);
}

TEST(Window, StoppingAWorkerThatSendsToTheStoppingThreadDoesNotHang) {
  std::thread::id ran_on;
  pw::Window w(pw::create_window([&](uint32_t, pw::WParam wp, pw::LParam) -> uint32_t {
                 ran_on = std::this_thread::get_id();
                 return static_cast<uint32_t>(wp) * 3;
               }).hwnd);
  std::atomic<uint32_t> answer{0};
  auto worker = std::make_unique<platform::thread::Thread>([&]() -> uint32_t {
    answer = pw::send(w.hwnd(), pw::WM_COMMAND, 5, 0).result;
    return 0;
  });
  worker->resume();
  ASSERT_EQ(pw::msg_wait_any({}, 20000).status, psync::WaitStatus::Signaled);  // its send is waiting
  // Nothing else pumps this thread: only the stop's pump can let the worker end.
  platform::thread::stop_without_resume(worker);
  EXPECT_EQ(worker, nullptr);
  EXPECT_EQ(answer, 15u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Window, DeviceChangesReachTopLevelAndRegisteredWindowsOnly) {
  std::vector<std::string> heard;
  auto listener = [&](const char* who) {
    return [&heard, who](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
      if (m != pw::WM_DEVICECHANGE) return 0;
      const auto* port = reinterpret_cast<const pw::DevBroadcastPort*>(lp);
      heard.push_back(std::string(who) + " " + std::to_string(wp) + " " + port->name + " " +
                      std::to_string(port->device_type) + " " + std::to_string(port->size));
      return 0;
    };
  };
  pw::Window top(pw::create_window(listener("top"), {.title = "", .top_level = true}).hwnd);
  pw::Window registered(pw::create_window(listener("registered")).hwnd);
  pw::Window plain(pw::create_window(listener("plain")).hwnd);
  pw::Window dropped(pw::create_window(listener("dropped")).hwnd);
  EXPECT_TRUE(pw::register_device_notification(registered.hwnd()));
  EXPECT_TRUE(pw::register_device_notification(dropped.hwnd()));

  std::thread([] { pw::post_device_change(pw::DBT_DEVICEARRIVAL, "COM3"); }).join();
  dropped.reset();  // its queued change goes with it, data and all
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) pw::dispatch_message(m);
  EXPECT_EQ(heard, (std::vector<std::string>{"top 32768 COM3 3 17", "registered 32768 COM3 3 17"}));

  heard.clear();
  EXPECT_TRUE(pw::unregister_device_notification(registered.hwnd()));
  pw::post_device_change(pw::DBT_DEVICEREMOVECOMPLETE, "COM12");
  while (pw::peek_message(m, pw::Remove::Yes)) pw::dispatch_message(m);
  EXPECT_EQ(heard, (std::vector<std::string>{"top 32772 COM12 3 18"}));
}
