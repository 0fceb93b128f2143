// A simulator program started by a test as a process of its own: opos-sim (or another program of
// sim/), its standard input and output on pipes, so that the test can wait for the line that says
// it is ready, talk to a program that takes commands, then stop it and read its exit status.
//
//   sim::testing::SimProcess sim = sim::testing::SimProcess::opos_sim({"kcb", vport});
//   ASSERT_TRUE(sim.wait_ready(vport));   // "ready <vport>" within 10 s
//   ... the test opens the port ...
//   EXPECT_EQ(sim.stop(), 0);             // SIGTERM, then its exit status
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sim::testing {

class SimProcess {
 public:
  // Starts `program` (an absolute path) with `args`; it inherits the test's environment.
  SimProcess(std::string program, std::vector<std::string> args);
  // opos-sim with `args` ("<device> <port> [flags]").
  static SimProcess opos_sim(std::vector<std::string> args);
  SimProcess(SimProcess&& other) noexcept;
  SimProcess& operator=(SimProcess&&) = delete;
  SimProcess(const SimProcess&) = delete;
  ~SimProcess();  // kills a program that still runs

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line the program prints (without its line end), or what came before the program
  // closed its output or `timeout` passed.
  std::string next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string first_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) { return next_line(timeout); }
  // Writes `line` and a line end to the program's standard input.
  bool say(const std::string& line);
  // Whether the first line is opos-sim's "ready <vport>".
  bool wait_ready(const std::string& vport, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Asks the program to end (SIGTERM) and gives its exit status (128 + the signal when a signal
  // ended it).
  int stop();
  // Waits for the program to end by itself: its exit status, or -1 when it still runs after
  // `timeout` (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  int reap();
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;  // read past the last line handed out
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace sim::testing
