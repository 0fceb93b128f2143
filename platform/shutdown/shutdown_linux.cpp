#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/shutdown/shutdown.h"

extern char** environ;

namespace platform::shutdown {

namespace {

std::atomic<PowerOff*> g_stand_in{nullptr};

}  // namespace

void install(PowerOff* stand_in) { g_stand_in.store(stand_in); }

Result power_off() {
  if (PowerOff* stand_in = g_stand_in.load()) return stand_in->power_off();
  namespace reg = platform::registry;
  std::string command;
  if (reg::Opened key = reg::local_machine().open(kKey, reg::kKeyRead)) {
    if (reg::Value v = key.key.query_value(kCommandValue);
        v && (v.type == reg::kRegSz || v.type == reg::kRegExpandSz)) {
      command = v.data;
      if (const std::size_t zero = command.find('\0'); zero != std::string::npos) command.resize(zero);
    }
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty())
    return {Outcome::kNotConfigured, "no power-off command is set (HKLM\\" + std::string(kKey) + ", Command)"};

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The command is the installation's own, run as it is written: no shell sees it.
  if (const int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
    return {Outcome::kFailed, "the power-off command " + words[0] + " could not be run: " + std::strerror(err)};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {Outcome::kStarted, "the power-off command ran"};
  return {Outcome::kFailed, "the power-off command " + words[0] + " ended with status " +
                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

}  // namespace platform::shutdown
