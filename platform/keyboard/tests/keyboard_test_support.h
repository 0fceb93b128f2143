// What the keyboard tests share: a simulated keyboard in the test's name space that records
// what became of each key and what it was sent, and a thread that installs a hook and pumps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard/injected_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/window/window.h"

namespace keyboard_test {

namespace pk = platform::keyboard;
namespace pw = platform::window;
using namespace std::chrono_literals;

struct Command {
  pk::CommandPath path;
  std::string bytes;
};

// A keyboard that types what the test says and keeps every report and command.
class TestKeyboard final : public pk::InjectedKeyboardListener {
 public:
  TestKeyboard() { keyboard_ = pk::InjectedKeyboard::create(this, error_); }
  ~TestKeyboard() override { keyboard_.reset(); }

  uint32_t error() const { return error_; }
  pk::InjectedKeyboard& end() { return *keyboard_; }
  void type(const std::string& bytes) { keyboard_->type(bytes); }

  // A host reads the keys (a hook exists and its reader has connected).
  bool wait_reading(std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (keyboard_->reading()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool wait_reports(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return reports_.size() >= n; });
  }
  bool wait_commands(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return commands_.size() >= n; });
  }
  std::vector<pk::KeyReport> reports() {
    std::lock_guard lk(mu_);
    return reports_;
  }
  std::vector<Command> commands() {
    std::lock_guard lk(mu_);
    return commands_;
  }

  void on_command(pk::CommandPath path, std::string_view bytes) override {
    {
      std::lock_guard lk(mu_);
      commands_.push_back({path, std::string(bytes)});
    }
    cv_.notify_all();
  }
  void on_key(const pk::KeyReport& r) override {
    {
      std::lock_guard lk(mu_);
      reports_.push_back(r);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pk::KeyReport> reports_;
  std::vector<Command> commands_;
  uint32_t error_ = 0;
  std::unique_ptr<pk::InjectedKeyboard> keyboard_;
};

// One call a hook procedure got, with what its lParam pointed to.
struct Call {
  int code = 0;
  pk::WParam wparam = 0;
  pk::LParam lparam = 0;
  pk::KbdLlHookStruct ll{};
  pk::EventMsg msg{};
};

// A thread that installs a hook of `kind` answering `answer`, and runs a message loop until the
// object goes (or, with pump false, waits without pumping).
class HookThread {
 public:
  using Answer = std::function<pk::LResult(const Call&)>;
  HookThread(int kind, Answer answer, bool pump = true) : kind_(kind) {
    thread_ = std::thread([this, answer = std::move(answer), pump] {
      const pw::Created stop = pw::create_window([](uint32_t m, pw::WParam, pw::LParam) -> uint32_t {
        if (m == pw::WM_USER) pw::post_quit_message(0);
        return 0;
      });
      const pk::Installed h = pk::set_windows_hook_ex(kind_, [this, answer](int code, pk::WParam wp, pk::LParam lp) {
        Call c{code, wp, lp};
        if (kind_ == pk::WH_KEYBOARD_LL) c.ll = *reinterpret_cast<const pk::KbdLlHookStruct*>(lp);
        if (kind_ == pk::WH_JOURNALRECORD) c.msg = *reinterpret_cast<const pk::EventMsg*>(lp);
        {
          std::lock_guard lk(mu_);
          calls_.push_back(c);
        }
        cv_.notify_all();
        return answer(c);
      });
      {
        std::lock_guard lk(mu_);
        hook_ = h.hook;
        error_ = h.error;
        stop_ = stop.hwnd;
        ready_ = true;
      }
      cv_.notify_all();
      if (pump) {
        pw::run_message_loop();
      } else {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return quit_; });
      }
      if (h) pk::unhook_windows_hook_ex(h.hook);
      pw::destroy_window(stop.hwnd);
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~HookThread() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    pw::post(stop_, pw::WM_USER, 0, 0);
    thread_.join();
  }
  pk::Hhook hook() const { return hook_; }
  uint32_t error() const { return error_; }
  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool wait_calls(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return calls_.size() >= n; });
  }

 private:
  int kind_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool quit_ = false;
  pk::Hhook hook_ = 0;
  uint32_t error_ = 0;
  pw::Hwnd stop_;
  std::vector<Call> calls_;
  std::thread thread_;
};

inline pk::LResult pass(const Call&) { return 0; }
inline pk::LResult swallow(const Call&) { return 1; }

// The key state with NumLock on or off and no key down.
inline void reset_key_state(bool numlock) {
  pk::KeyboardState s{};
  s[pk::VK_NUMLOCK] = numlock ? 1 : 0;
  pk::set_keyboard_state(s);
}

}  // namespace keyboard_test
