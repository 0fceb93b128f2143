// Helpers for the sync tests: unique object names and a way to see that a thread or a child
// process has gone to sleep in a wait, so that a pulse is known to find it waiting.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/thread_wait.h"

namespace sync_test {

inline std::string unique_name(const std::string& base) {
  static int n = 0;
  return base + " #" + std::to_string(getpid()) + "." + std::to_string(++n);
}

// True once thread `tid` of process `pid` sleeps in the kernel's multi-object wait.
inline bool wait_until_blocked(pid_t pid, pid_t tid, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  return opos::test::wait_until_in_syscall(tid, SYS_futex_waitv, pid, timeout);
}

inline bool wait_until_blocked(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  return wait_until_blocked(pid, pid, timeout);
}

}  // namespace sync_test
