// Holders of a port that are dying.
//
// The kernel gives up a dying process's robust mutexes, and with them its claims, before it
// closes the process's files. For that moment the port of a killed holder still looks taken to
// the next owner, who already has the claim; an open that meets only such holders waits for
// them (bounded), while a port that a live process holds is refused at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/serial/serial_backend.h"

namespace platform::serial::detail {

namespace {

constexpr unsigned long kTaskExiting = 0x4;  // PF_EXITING in a task's flags
constexpr unsigned long long kSigKillBit = 1ull << (SIGKILL - 1);

using SteadyClock = std::chrono::steady_clock;

// The whole of a small /proc file; false (errno set) when it cannot be read.
bool read_proc(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// What a task's stat line tells: its state, flags and (private) pending signals.
struct TaskStat {
  char state = '?';
  unsigned long flags = 0;
  unsigned long long pending = 0;
};

bool parse_stat(const std::string& text, TaskStat& out) {
  // "pid (comm) state ppid ...": the command name may hold anything, so count from its end.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream in(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Fields from the state on: state is field 3, flags field 9, pending signals field 31.
  if (fields.size() < 29) return false;
  out.state = fields[0].empty() ? '?' : fields[0][0];
  out.flags = std::stoul(fields[6]);
  out.pending = std::stoull(fields[28]);
  return true;
}

bool task_dying(const TaskStat& t) {
  return t.state == 'Z' || t.state == 'X' || t.state == 'x' || (t.flags & kTaskExiting) || (t.pending & kSigKillBit);
}

// The SIGKILL bit of the process-wide pending signals ("ShdPnd" in status).
bool shared_kill_pending(const std::string& status) {
  const std::size_t at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  return (std::stoull(status.substr(at + 7), nullptr, 16) & kSigKillBit) != 0;
}

}  // namespace

bool process_dying(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string text;
  // Gone altogether: whatever it held is closed or about to be.
  if (!read_proc(dir + "/stat", text)) return errno == ENOENT || errno == ESRCH;
  try {
    TaskStat leader;
    if (!parse_stat(text, leader)) return false;
    if (task_dying(leader)) return true;
    if (read_proc(dir + "/status", text) && shared_kill_pending(text)) return true;
    // A process that ends as a whole (killed, or a thread called exit) has every other thread
    // marked with a pending SIGKILL until that thread starts to exit.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
      TaskStat t;
      if (read_proc(task.path().string() + "/stat", text) && parse_stat(text, t) && (t.pending & kSigKillBit))
        return true;
    }
  } catch (const std::exception&) {
    // A line in a form this code does not know: count the holder as alive.
  }
  return false;
}

bool wait_process_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  const auto limit = SteadyClock::now() + timeout;
  bool gone = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - SteadyClock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    gone = r > 0;
    break;
  }
  ::close(fd);
  return gone;
}

std::vector<pid_t> flock_holders(dev_t device, ino_t inode) {
  std::vector<pid_t> holders;
  std::string text;
  if (!read_proc("/proc/locks", text)) return holders;
  char id[32];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(device), minor(device), static_cast<unsigned long long>(inode));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, where;
    if (!(in >> number >> kind) || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where) || where != id) continue;
    try {
      holders.push_back(static_cast<pid_t>(std::stol(pid)));
    } catch (const std::exception&) {
    }
  }
  return holders;
}

bool wait_for_dying_holders(dev_t device, ino_t inode) {
  const std::vector<pid_t> holders = flock_holders(device, inode);
  if (holders.empty()) return false;
  for (pid_t pid : holders)
    if (!process_dying(pid)) return false;
  const auto limit = SteadyClock::now() + kDyingHolderWait;
  for (pid_t pid : holders) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - SteadyClock::now());
    if (!wait_process_gone(pid, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

}  // namespace platform::serial::detail
