#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace opos::test {

namespace {

constexpr const char* kChildFlag = "--opos-child-role";

std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> r;
  return r;
}

}  // namespace

ChildRoleRegistrar::ChildRoleRegistrar(const char* name, ChildRole role) { roles()[name] = role; }

int run_child_role(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return -1;
  auto it = roles().find(argv[2]);
  if (it == roles().end()) {
    std::fprintf(stderr, "unknown child role %s\n", argv[2]);
    return 100;
  }
  return it->second(std::vector<std::string>(argv + 3, argv + argc));
}

Child Child::spawn(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> all{"/proc/self/exe", kChildFlag, role};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start a child process");
  return Child(pid);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_) {
  other.reaped_ = true;
}

Child::~Child() {
  if (!reaped_) {
    kill();
    wait();
  }
}

int Child::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (r == 0) return -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void Child::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

bool kill_and_wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  ::kill(pid, SIGKILL);
  pollfd p{pidfd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  close(pidfd);
  return r > 0;
}

bool wait_process_end(pid_t pid, std::chrono::milliseconds timeout) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd p{pidfd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  close(pidfd);
  return r > 0;
}

pid_t find_child_program(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != path) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0 && std::stol(line.substr(5)) == getpid()) return std::stoi(name);
  }
  return -1;
}

void hold_open_files(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (static_cast<rlim_t>(fd) + 256 >= limit.rlim_cur) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace opos::test
