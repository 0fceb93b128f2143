// The power manager's program itself, a process of its own on Qt's offscreen platform, with its
// settings file in its folder: not enabled, it logs so and ends by itself; a settings path that
// names no settings file (a FIFO, an endless device) reads as none, said once in the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"
#include "tests/support/child_process.h"

namespace {

// Runs `program` with this process's environment, waiting at most `timeout` for it to end; its
// exit status, or -1 when it had to be killed.
int RunAndWait(const std::string& program, std::chrono::milliseconds timeout) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  const bool ended = opos::test::wait_process_end(pid, timeout);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

}  // namespace
