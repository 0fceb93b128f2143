// The power manager's program itself, a process of its own on Qt's offscreen platform, with its
// settings file in its folder: not enabled, it logs so and ends by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(TQPowerMgntProgram, NotEnabledItLogsSoAndEnds) {
  platform::registry::TempRegistry registry;
  const std::filesystem::path folder = registry.folder();
  const std::filesystem::path program = folder / "TQPowerMgnt";
  std::filesystem::copy_file(TQPOWERMGNT_PATH, program);
  std::ofstream(folder / "TQPowerMgnt.INI") << "[TQPowerMgnt]\nEnabled=0\nDisplayTrace=1\n";
  const std::string log = (folder / "events.log").string();
  setenv("OPOS_EVENTLOG", log.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  EXPECT_EQ(RunAndWait(program.string(), std::chrono::seconds(20)), 0);

  std::vector<std::string> texts;
  for (const auto& e : platform::eventlog::read_log(log).entries) {
    EXPECT_EQ(e.source, "TQPowerMgnt");
    if (!e.strings.empty()) texts.push_back(e.strings[0]);
  }
  const std::vector<std::string> expected = {"<<<<<<<<<<<<Application Start>>>>>>>>>>>>",
                                             "<<<<<<<<<<<< StartDelay = 0>>>>>>>>>>>>",
                                             "<<<<<<<<<<<< Application Not Enabled>>>>>>>>>>>>"};
  EXPECT_EQ(texts, expected);
  unsetenv("OPOS_EVENTLOG");
}

}  // namespace
