// Virtual-port notices: one datagram socket per watch in <vport folder>/watch, one datagram per
// notice ("+name" or "-name").
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/serial/serial.h"
#include "platform/serial/serial_backend.h"
#include "platform/serial/vport_presence.h"

namespace platform::serial {

namespace {

std::string watch_directory() {
  const std::string base = detail::vport_directory();
  if (base.empty()) return {};
  const std::string dir = base + "/watch";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return {};
  return dir;
}

bool address_of(const std::string& path, sockaddr_un& addr) {
  if (path.size() >= sizeof addr.sun_path) return false;
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return true;
}

}  // namespace

void announce_vport(std::string_view name, bool present) {
  const std::string dir = watch_directory();
  if (dir.empty()) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string notice = (present ? "+" : "-") + std::string(name);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (entry.size() < 6 || entry.compare(entry.size() - 5, 5, ".sock") != 0) continue;
      const std::string path = dir + "/" + entry;
      sockaddr_un addr{};
      if (!address_of(path, addr)) continue;
      // A watcher that stopped reading would otherwise block the announcer; a full queue of
      // one watch (thousands of notices unread) loses the notice for that watch only.
      const ssize_t n = ::sendto(fd, notice.data(), notice.size(), MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      if (n < 0 && errno == ECONNREFUSED) ::unlink(path.c_str());  // its process is gone
    }
    ::closedir(d);
  }
  ::close(fd);
}

std::unique_ptr<VportWatch> VportWatch::open(uint32_t& error) {
  error = kErrorSuccess;
  const std::string dir = watch_directory();
  if (dir.empty()) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  static std::atomic<uint32_t> serial{0};
  const std::string path = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".sock";
  sockaddr_un addr{};
  if (!address_of(path, addr)) {
    error = kErrorFilenameTooLong;
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = kErrorGenFailure;
    return nullptr;
  }
  ::unlink(path.c_str());  // left by a process of the same number that died
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    error = kErrorAccessDenied;
    return nullptr;
  }
  return std::unique_ptr<VportWatch>(new VportWatch(fd, path));
}

VportWatch::~VportWatch() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::vector<VportNotice> VportWatch::take() {
  std::vector<VportNotice> out;
  char buffer[128];
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more waits
    }
    if (n < 2 || (buffer[0] != '+' && buffer[0] != '-')) continue;
    out.push_back(VportNotice{std::string(buffer + 1, static_cast<std::size_t>(n - 1)), buffer[0] == '+'});
  }
  return out;
}

}  // namespace platform::serial
