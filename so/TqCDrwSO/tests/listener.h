// A device object in a process of its own, for the sharing tests: the test binary started again
// as the role "listen" (defined in sharing_test.cpp; see cdrw_test_support.h for what it does).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "so/TqCDrwSO/tests/cdrw_test_support.h"
#include "tests/support/child_process.h"

namespace cdrw_test {

class Listener {
 public:
  Listener(const std::string& device, bool enabled) : prefix_(Prefix()) {
    ready_ = NamedEvent(prefix_ + "ready");
    quit_ = NamedEvent(prefix_ + "quit");
    for (int n = 1; n <= 6; ++n) seen_.push_back(NamedEvent(prefix_ + "seen" + std::to_string(n)));
    child_ =
        std::make_unique<opos::test::Child>(opos::test::Child::spawn("listen", {device, prefix_, enabled ? "1" : "0"}));
  }
  // Open (and enabled when asked) in its own process.
  bool WaitReady() { return ready_->wait(20000).acquired(); }
  // Its n-th status update has come (n from 1 to 6).
  bool WaitSeen(int n) { return seen_.at(static_cast<std::size_t>(n - 1))->wait(10000).acquired(); }
  bool Seen(int n) { return seen_.at(static_cast<std::size_t>(n - 1))->wait(0).acquired(); }
  // Closes the device and gives what the process saw, as EncodeStatuses makes it.
  int Quit() {
    quit_->set();
    return child_->wait();
  }
  void Kill() {
    child_->kill();
    (void)child_->wait();
  }

 private:
  static std::string Prefix() {
    static int n = 0;
    return "cdrw listener " + std::to_string(getpid()) + "." + std::to_string(++n) + " ";
  }
  std::string prefix_;
  std::unique_ptr<psync::Event> ready_, quit_;
  std::vector<std::unique_ptr<psync::Event>> seen_;
  std::unique_ptr<opos::test::Child> child_;
};

}  // namespace cdrw_test
