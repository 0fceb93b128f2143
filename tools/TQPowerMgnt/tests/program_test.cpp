// The power manager's program itself, a process of its own on Qt's offscreen platform, with its
// settings file in its folder: not enabled, it logs so and ends by itself; a settings path that
// names no settings file (a FIFO, an endless device) reads as none, said once in the log; started
// on co's scripted Service Object, a log-off (SIGTERM) ends it as when its main window closes,
// with or without its window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts `program` with this process's environment.
pid_t Spawn(const std::string& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits at most `timeout` for `pid` to end (killing it after that): its exit code, 128 + the
// signal that ended it, or -1 when it had to be killed.
int Reap(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid < 0) return -1;
  const bool ended = opos::test::wait_process_end(pid, timeout);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `program`, waiting at most `timeout` for it to end; its exit status, or -1 when it had to
// be killed or a signal ended it.
int RunAndWait(const std::string& program, std::chrono::milliseconds timeout) {
  const int code = Reap(Spawn(program), timeout);
  return code >= 128 ? -1 : code;
}

// The program's event log as it is written: OPOS_EVENTLOG names a FIFO that the test reads, so
// that it waits for an entry to come rather than looking at a file again and again.
class LogPipe {
 public:
  explicit LogPipe(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    read_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of the test's own: without one the reader would see the FIFO's end each time the
    // program closes it between two entries.
    if (read_ >= 0) write_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~LogPipe() {
    if (write_ >= 0) ::close(write_);
    if (read_ >= 0) ::close(read_);
  }
  LogPipe(const LogPipe&) = delete;
  LogPipe& operator=(const LogPipe&) = delete;
  bool ok() const { return write_ >= 0; }

  // Waits up to `timeout` for an entry whose insertion string holds `part`.
  bool WaitFor(std::string_view part, std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
      if (std::any_of(texts_.begin(), texts_.end(), [&](const std::string& t) { return t.find(part) != t.npos; }))
        return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) Drain();
    }
  }
  // The insertion strings of the entries that came so far, in order.
  const std::vector<std::string>& Texts() {
    Drain();
    return texts_;
  }
  // What came so far, one entry a line, for a failure's message.
  std::string Said() {
    std::string said;
    for (const std::string& t : Texts()) said += "\n  " + t;
    return said.empty() ? " nothing" : said;
  }

 private:
  void Drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos; pending_.erase(0, eol + 1)) {
      const auto entry = platform::eventlog::parse_entry(std::string_view(pending_).substr(0, eol));
      texts_.push_back(entry && !entry->strings.empty() ? entry->strings[0] : "<not an entry>");
    }
  }

  std::string path_;
  int read_ = -1, write_ = -1;
  std::string pending_;
  std::vector<std::string> texts_;
};

// The program copied into a folder of its own, with the test's registry and event log.
class TQPowerMgntProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(TQPOWERMGNT_PATH, program_);
    setenv("OPOS_EVENTLOG", log_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }
  // The insertion strings of the log's entries, every one the program's.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& e : platform::eventlog::read_log(log_).entries) {
      EXPECT_EQ(e.source, "TQPowerMgnt");
      if (!e.strings.empty()) texts.push_back(e.strings[0]);
    }
    return texts;
  }

  platform::registry::TempRegistry registry_;
  const std::filesystem::path folder_ = registry_.folder();
  const std::filesystem::path program_ = folder_ / "TQPowerMgnt";
  const std::filesystem::path settings_ = folder_ / "TQPowerMgnt.INI";
  const std::string log_ = (folder_ / "events.log").string();
};

TEST_F(TQPowerMgntProgram, NotEnabledItLogsSoAndEnds) {
  std::ofstream(settings_) << "[TQPowerMgnt]\nEnabled=0\nDisplayTrace=1\n";

  EXPECT_EQ(RunAndWait(program_.string(), std::chrono::seconds(20)), 0);

  const std::vector<std::string> expected = {"<<<<<<<<<<<<Application Start>>>>>>>>>>>>",
                                             "<<<<<<<<<<<< StartDelay = 0>>>>>>>>>>>>",
                                             "<<<<<<<<<<<< Application Not Enabled>>>>>>>>>>>>"};
  EXPECT_EQ(Texts(), expected);
}

// A FIFO that nobody writes, or a link to a device without end, in the settings file's place:
// the program neither hangs nor grows; it reads every setting's default (so it is not enabled and
// ends) and its log says once that the file was not read.
TEST_F(TQPowerMgntProgram, ASettingsPathThatIsNoRegularFileReadsAsNone) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO nobody writes", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/urandom", [](const std::string& p) { std::filesystem::create_symlink("/dev/urandom", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settings_);
    std::filesystem::remove(log_);
    c.make(settings_.string());

    EXPECT_EQ(RunAndWait(program_.string(), std::chrono::seconds(20)), 0) << "it did not end by itself";

    const std::vector<std::string> expected = {"<<<<<<<<<<<<Application Start>>>>>>>>>>>>",
                                               "<<<<<<<<<<<<Settings Not Read: " + settings_.string() +
                                                   " is no regular file: every setting takes its default>>>>>>>>>>>>",
                                               "<<<<<<<<<<<< StartDelay = 0>>>>>>>>>>>>",
                                               "<<<<<<<<<<<< Application Not Enabled>>>>>>>>>>>>"};
    EXPECT_EQ(Texts(), expected);
  }
}

// A log-off sends SIGTERM: the manager hears the session's end through a hidden window of its own
// (resident, DisplayTrace 0, it shows none) and ends as when its main window closes: "Application
// Terminated", once, then the process ends as SIGTERM ends it.
TEST_F(TQPowerMgntProgram, ALogOffEndsItAsItsWindowsCloseDoes) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back until the thread it hit enters an intercepted call, and
  // the program's end of session is a signal.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  ASSERT_EQ(platform::com::register_server(POWER_PATH, false), platform::com::kOk);
  opos::co::testing::install_scripted("TqPowerSupplyUnit", "DefaultPower");
  struct Case {
    const char* name;
    const char* display_trace;
  } cases[] = {{"resident, without a window", "0"}, {"its trace window shown", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    LogPipe log(log_);
    ASSERT_TRUE(log.ok());
    std::ofstream(settings_, std::ios::trunc) << "[TQPowerMgnt]\nEnabled=1\nDisplayTrace=" << c.display_trace << "\n";

    const pid_t pid = Spawn(program_.string());
    // The start-up's last entry: the power control is open, claimed and enabled.
    const bool started = log.WaitFor("Battery Type = ", std::chrono::seconds(30));
    EXPECT_TRUE(started) << "the program's log said:" << log.Said();
    if (started) {
      EXPECT_EQ(kill(pid, SIGTERM), 0);
    }
    EXPECT_EQ(Reap(pid, std::chrono::seconds(30)), 128 + SIGTERM) << "the program's log said:" << log.Said();

    const std::vector<std::string>& texts = log.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "<<<<<<<<<<<<Application Terminated>>>>>>>>>>>>"), 1)
        << "the program's log said:" << log.Said();
    EXPECT_EQ(texts.empty() ? "" : texts.back(), "<<<<<<<<<<<<Application Terminated>>>>>>>>>>>>");
  }
}

}  // namespace
