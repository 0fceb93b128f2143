// Helpers for the window tests: a thread that owns a window and pumps it, a watchdog that ends a
// message loop that would otherwise wait for ever, and a way to see that a thread sleeps in a
// given system call.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window/window.h"
#include "tests/support/thread_wait.h"

namespace window_test {

namespace pw = platform::window;

inline constexpr uint32_t kStopLoop = pw::WM_USER + 0x3FF;
inline constexpr int kWatchdogFired = 99;

// A thread that creates a window with `handler` and runs its message loop until destroyed.
class WindowThread {
 public:
  explicit WindowThread(pw::Handler handler, pw::WindowOptions options = {}) {
    thread_ = std::thread([this, handler = std::move(handler), options = std::move(options)]() mutable {
      const pw::Created c = pw::create_window(
          [handler = std::move(handler)](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
            if (m == kStopLoop) {
              pw::post_quit_message(0);
              return 0;
            }
            return handler(m, wp, lp);
          },
          std::move(options));
      {
        std::lock_guard lk(mu_);
        hwnd_ = c.hwnd;
        error_ = c.error;
        tid_ = static_cast<pid_t>(gettid());
        ready_ = true;
      }
      cv_.notify_all();
      if (c) pw::run_message_loop();
      pw::destroy_window(c.hwnd);
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~WindowThread() {
    pw::post(hwnd_, kStopLoop, 0, 0);
    thread_.join();
  }
  pw::Hwnd hwnd() const { return hwnd_; }
  uint32_t error() const { return error_; }
  std::thread::id id() const { return thread_.get_id(); }
  pid_t tid() const { return tid_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  pw::Hwnd hwnd_;
  uint32_t error_ = 0;
  pid_t tid_ = 0;
  std::thread thread_;
};

// Ends the calling thread's message loop with kWatchdogFired after 20 s.
class Watchdog {
 public:
  Watchdog()
      : window_(pw::create_window([](uint32_t m, pw::WParam, pw::LParam) -> uint32_t {
                  if (m == pw::WM_TIMER) pw::post_quit_message(kWatchdogFired);
                  return 0;
                }).hwnd) {
    pw::set_timer(window_.hwnd(), 1, 20000);
  }

 private:
  pw::Window window_;
};

using opos::test::wait_until_in_syscall;

}  // namespace window_test
