// The ports a simulator serves for the name space: the server's end and the bus's end.
//
// Each access is one request of 4 bytes (operation, port low byte, port high byte, value) and one
// answer byte (the byte read, or 0 for a write), so that a bus's accesses reach the device in the
// order they were made and a write has arrived when write_port returns.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/portio/portio.h"
#include "platform/sync/sync.h"

namespace platform::portio {

namespace psync = platform::sync;

namespace {

constexpr uint8_t kOpRead = 1;
constexpr uint8_t kOpWrite = 2;
constexpr int kAnswerMs = 5000;  // a served device answers at once

std::string socket_path() { return psync::object_directory() + "/portio.sock"; }

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_sockaddr(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return true;
}

}  // namespace

// ---- The server's end -------------------------------------------------------------------------

struct PortServer::Impl {
  struct Connection {
    int fd = -1;
    std::string pending;  // request bytes not yet a whole request
  };

  BusDevice* device = nullptr;
  std::string path;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::list<Connection> connections;

  // One request at a time, whichever bus it came from.
  bool serve(Connection& c) {
    char buf[256];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    c.pending.append(buf, static_cast<std::size_t>(n));
    while (c.pending.size() >= 4) {
      const uint8_t op = static_cast<uint8_t>(c.pending[0]);
      const auto port =
          static_cast<uint16_t>(static_cast<uint8_t>(c.pending[1]) | static_cast<uint8_t>(c.pending[2]) << 8);
      const uint8_t value = static_cast<uint8_t>(c.pending[3]);
      c.pending.erase(0, 4);
      char answer = 0;
      if (op == kOpRead) {
        answer = static_cast<char>(device->serves(port) ? device->read(port) : 0xFF);
      } else if (op == kOpWrite) {
        if (device->serves(port)) device->write(port, value);
      } else {
        return false;  // not a request of this protocol
      }
      if (!send_all(c.fd, &answer, 1)) return false;
    }
    return true;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
      for (Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back({fd, {}});
      }
      std::size_t i = 2;
      for (auto it = connections.begin(); it != connections.end() && i < fds.size(); ++i) {
        if (!fds[i].revents || serve(*it)) {
          ++it;
          continue;
        }
        ::close(it->fd);
        it = connections.erase(it);
      }
    }
    for (Connection& c : connections) ::close(c.fd);
    connections.clear();
  }
};

std::unique_ptr<PortServer> PortServer::create(BusDevice& device, uint32_t& error) {
  error = 0;
  auto impl = std::make_unique<Impl>();
  impl->device = &device;
  impl->path = socket_path();
  ::mkdir(psync::object_directory().c_str(), 0700);
  // One server per name space: the lock lasts as long as the server, and goes with its process.
  const std::string lock_path = psync::object_directory() + "/portio.lock";
  impl->lock_fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0 || ::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (impl->lock_fd >= 0) ::close(impl->lock_fd);
    error = impl->lock_fd < 0 ? kErrorAccessDenied : kErrorSharingViolation;
    return nullptr;
  }
  // Bound and listening under another name first: a bus that sees the name can connect.
  const std::string staging = impl->path + ".new";
  sockaddr_un addr{};
  if (!fill_sockaddr(staging, addr) || ::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(impl->lock_fd);
    error = kErrorAccessDenied;
    return nullptr;
  }
  ::unlink(staging.c_str());
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0 || ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 16) != 0 || ::rename(staging.c_str(), impl->path.c_str()) != 0) {
    ::unlink(staging.c_str());
    if (impl->listen_fd >= 0) ::close(impl->listen_fd);
    ::close(impl->wake[0]);
    ::close(impl->wake[1]);
    ::close(impl->lock_fd);
    error = kErrorAccessDenied;
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<PortServer>(new PortServer(std::move(impl)));
}

PortServer::PortServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortServer::~PortServer() {
  ::unlink(impl_->path.c_str());
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &c, 1);
  impl_->thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  ::close(impl_->lock_fd);
}

// ---- The bus's end ----------------------------------------------------------------------------

ServedPorts::~ServedPorts() { drop(); }

void ServedPorts::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ServedPorts::exchange(uint8_t op, uint16_t port, uint8_t value) {
  // Connected afresh after a server went (or before one came), once per access.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      sockaddr_un addr{};
      if (!fill_sockaddr(socket_path(), addr)) return -1;
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return -1;
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        drop();
        return -1;
      }
    }
    const char request[4] = {static_cast<char>(op), static_cast<char>(port & 0xFF), static_cast<char>(port >> 8),
                             static_cast<char>(value)};
    if (send_all(fd_, request, sizeof request)) {
      pollfd p{fd_, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, kAnswerMs);
      } while (r < 0 && errno == EINTR);
      char answer = 0;
      if (r > 0 && ::recv(fd_, &answer, 1, 0) == 1) return static_cast<uint8_t>(answer);
    }
    drop();  // a server that went: try a new one once
  }
  return -1;
}

uint8_t ServedPorts::read(uint16_t port) {
  const int r = exchange(kOpRead, port, 0);
  return r < 0 ? 0xFF : static_cast<uint8_t>(r);
}

void ServedPorts::write(uint16_t port, uint8_t value) { (void)exchange(kOpWrite, port, value); }

}  // namespace platform::portio
