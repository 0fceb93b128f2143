// A second real process for the tests that need one: the test binary starts itself again to play
// a named role, registered with OPOS_CHILD_ROLE beside the test that uses it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace opos::test {

using ChildRole = int (*)(const std::vector<std::string>& args);

class Child {
 public:
  // Starts this test binary as `role` with `args`; it inherits the test's object name space.
  static Child spawn(const std::string& role, const std::vector<std::string>& args = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // kills a child that is still running

  // The exit code, 128 + the signal when a signal ended it, or -1 when it is still running
  // after `timeout`.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill();
  pid_t pid() const { return pid_; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
  int status_ = -1;
};

struct ChildRoleRegistrar {
  ChildRoleRegistrar(const char* name, ChildRole role);
};

// Kills process `pid` (one the test did not start as a Child: a local server, say) and waits up to
// `timeout` until it has ended, its files closed; false when it still runs then.
bool kill_and_wait_gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits (blocking) up to `timeout` for process `pid` to end; true when it has (or never ran).
bool wait_process_end(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A child of this process running the program at `path` (a local server that COM started for
// it), or -1 when there is none.
pid_t find_child_program(const std::string& path);

// Runs the role named on the command line, or returns -1 when this process is not a child.
int run_child_role(int argc, char** argv);

// Keeps `count` more files open until this process ends (fewer where its descriptor limit would
// leave less than 256 free). The kernel gives up a dying process's robust mutexes (its claims)
// before it closes its files, and lets go of the files it opened last first: a killed holder that
// opened many files after its port lets go of the port well after its claim.
void hold_open_files(std::size_t count);

}  // namespace opos::test

#define OPOS_CHILD_ROLE(name)                                                                     \
  static int name##_child_role(const std::vector<std::string>& args);                             \
  static const ::opos::test::ChildRoleRegistrar name##_child_registrar(#name, name##_child_role); \
  static int name##_child_role([[maybe_unused]] const std::vector<std::string>& args)
