// Staging an order between threads from a test without sleeping: a one-time signal waited for
// with a generous time-out, and a way to see that another thread has come to sleep in a system
// call (where it blocks on a mutex or a wait), so that the test acts only once it is there.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace opos::test {

// Set once by one thread, waited for by others; the wait is bounded in real time.
class Latch {
 public:
  void Set() {
    {
      std::lock_guard lk(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// True once thread `tid` of process `pid` (0: this process) sleeps in system call `nr`
// (SYS_futex for a thread blocked on a mutex, SYS_futex_waitv in a multi-object wait).
inline bool wait_until_in_syscall(pid_t tid, long nr, pid_t pid = 0,
                                  std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const std::string path = (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task/" +
                           std::to_string(tid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream f(path);
    long n = -1;
    if (f >> n && n == nr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace opos::test
