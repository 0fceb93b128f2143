// The injected back end: the hosts' connections to a simulated keyboard, and the keyboard's end.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/keyboard/injected_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_internal.h"
#include "platform/keyboard/keyboard_wire.h"
#include "platform/sync/sync.h"

namespace platform::keyboard {

namespace psync = platform::sync;

namespace {

constexpr uint32_t kErrorSharingViolation = 32;
constexpr int kAnswerMs = 5000;  // a keyboard answers a command byte at once

// Reads what is there (without blocking) into the decoder; false once the peer has gone.
bool receive(int fd, wire::Decoder& decoder) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !decoder.broken();
    return false;
  }
}

// A commander's connection: command bytes out, one answer each, and the keyboard's word that it
// is ready again, which may come at any time.
class Commander {
 public:
  explicit Commander(int fd) : fd_(fd) {}
  ~Commander() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool alive() const { return fd_ >= 0; }

  // kTaken, kBusy, or -1 when the keyboard has gone.
  int command(CommandPath path, std::string_view bytes) {
    std::string payload(1, static_cast<char>(path));
    payload.append(bytes);
    if (fd_ < 0 || !detail::write_all(fd_, wire::encode(wire::Type::Command, payload))) return gone();
    for (;;) {
      while (auto m = decoder_.next()) {
        if (m->type == wire::Type::Ready) {
          ready_ = true;
          continue;
        }
        if (m->type == wire::Type::Ack && m->payload.size() == 1) {
          const int answer = static_cast<uint8_t>(m->payload[0]);
          if (answer == wire::kBusy) ready_ = false;
          return answer;
        }
        return gone();
      }
      if (!detail::wait_readable(fd_, kAnswerMs) || !receive(fd_, decoder_)) return gone();
    }
  }
  bool ready() {
    if (fd_ < 0) return false;
    if (!receive(fd_, decoder_)) {
      gone();
      return false;
    }
    while (auto m = decoder_.next())
      if (m->type == wire::Type::Ready) ready_ = true;
    return ready_;
  }
  bool send(wire::Type type, std::string_view payload) {
    return fd_ >= 0 && detail::write_all(fd_, wire::encode(type, payload));
  }
  // False once the keyboard has gone (a write to it would vanish unnoticed).
  bool still_open() {
    if (fd_ >= 0 && !receive(fd_, decoder_)) gone();
    return fd_ >= 0;
  }

 private:
  int gone() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return -1;
  }
  int fd_;
  wire::Decoder decoder_;
  bool ready_ = true;
};

class InjectedInput final : public detail::InputSource {
 public:
  explicit InjectedInput(int fd) : fd_(fd) {}
  ~InjectedInput() override { ::close(fd_); }
  // Waits for the keyboard's word that the keys go to this reader; false when it does not come.
  bool registered() {
    for (;;) {
      if (auto m = decoder_.next()) return m->type == wire::Type::Reading;
      if (!detail::wait_readable(fd_, kAnswerMs) || !receive(fd_, decoder_)) return false;
    }
  }
  int fd() const override { return fd_; }
  bool read(std::vector<Stroke>& out) override {
    const bool ok = receive(fd_, decoder_);
    while (auto m = decoder_.next()) {
      if (m->type != wire::Type::Keys) return false;
      Set1Decoder d;
      std::optional<Stroke> stroke;
      for (char c : m->payload)
        if (auto s = d.feed(static_cast<uint8_t>(c))) stroke = s;
      // The keyboard end sends one whole key event a message; anything else breaks the stream.
      if (!stroke) return false;
      out.push_back(*stroke);
    }
    return ok;
  }
  void pass_on(const detail::Verdict& v) override {
    detail::write_all(fd_, wire::encode(wire::Type::Verdict, wire::report_payload(v.event.stroke, v.event.vk,
                                                                                  v.passed ? wire::kReportPassed : 0)));
  }

 private:
  int fd_;
  wire::Decoder decoder_;
};

class InjectedDevice final : public KeyboardDevice {
 public:
  explicit InjectedDevice(int fd) : line_(fd) {}
  uint32_t set_typematic(uint16_t, uint16_t rate, uint16_t delay) override {
    std::lock_guard lk(mu_);
    const char bytes[2] = {'\xF3', static_cast<char>(typematic_byte(rate, delay))};
    return line_.command(CommandPath::Device, std::string_view(bytes, 2)) == wire::kTaken ? 0 : kErrorGenFailure;
  }

 private:
  std::mutex mu_;
  Commander line_;
};

class InjectedControllerLine final : public ControllerLine {
 public:
  explicit InjectedControllerLine(int fd) : line_(fd) {}
  Write write(uint8_t byte) override {
    const char b = static_cast<char>(byte);
    const int r = line_.command(CommandPath::Controller, std::string_view(&b, 1));
    return r == wire::kTaken ? Write::Taken : r == wire::kBusy ? Write::Busy : Write::Gone;
  }
  bool ready() override { return line_.ready(); }

 private:
  Commander line_;
};

}  // namespace

namespace detail {

std::string injected_socket_path() { return psync::object_directory() + "/keyboard.sock"; }

int connect_injected(uint8_t role) {
  const std::string path = injected_socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !write_all(fd, wire::encode(wire::Type::Hello, std::string(1, static_cast<char>(role))))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<InputSource> open_injected_input() {
  const int fd = connect_injected(wire::kRoleReader);
  if (fd < 0) return nullptr;
  auto input = std::make_unique<InjectedInput>(fd);
  // Only then does every key typed reach the hooks through this reader.
  if (!input->registered()) return nullptr;
  return input;
}

std::unique_ptr<KeyboardDevice> open_injected_device(uint32_t& error) {
  const int fd = connect_injected(wire::kRoleCommander);
  if (fd < 0) {
    error = kErrorFileNotFound;
    return nullptr;
  }
  return std::make_unique<InjectedDevice>(fd);
}

void pass_injected_synthesized(const Verdict& v) {
  static std::mutex mu;
  static Commander* line = nullptr;  // one per process, made again when the keyboard has changed
  std::lock_guard lk(mu);
  const std::string payload =
      wire::report_payload(v.event.stroke, v.event.vk, wire::kReportPassed | wire::kReportSynthesized);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!line || !line->still_open()) {
      delete line;
      line = nullptr;
      const int fd = connect_injected(wire::kRoleCommander);
      if (fd < 0) return;
      line = new Commander(fd);
    }
    if (line->send(wire::Type::Synth, payload)) return;
    delete line;
    line = nullptr;
  }
}

}  // namespace detail

std::unique_ptr<ControllerLine> ControllerLine::open() {
  const int fd = detail::connect_injected(wire::kRoleCommander);
  if (fd < 0) return nullptr;
  return std::make_unique<InjectedControllerLine>(fd);
}

// ---- The keyboard's end -------------------------------------------------------------------------

struct InjectedKeyboard::Impl {
  struct Connection {
    int fd = -1;
    uint8_t role = 0;
    wire::Decoder decoder;
    std::deque<Stroke> unanswered;  // keys sent to this reader, oldest first
    bool owes_ready = false;        // told busy, not yet told ready
    uint64_t order = 0;             // readers: the latest one reads
  };

  InjectedKeyboardListener* listener = nullptr;
  std::string path;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;

  mutable std::mutex mu;
  bool stopping = false;
  bool busy = false;
  bool ready_due = false;
  std::string typed;  // bytes the keyboard typed, not yet routed
  Set1Decoder decoder;
  std::atomic<bool> reading{false};
  std::atomic<uint32_t> readers_seen{0};

  // Owned by the thread.
  std::list<Connection> connections;
  uint64_t next_order = 0;
  std::deque<Stroke> to_route;  // decoded, not yet sent to a reader
  // Keys a reader may have unanswered. The reader answers on the same line while this thread
  // writes: with no bound, a long burst fills the line both ways and neither end reads again.
  static constexpr std::size_t kInFlight = 32;

  void poke() {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
  }
  Connection* reader() {
    Connection* best = nullptr;
    for (Connection& c : connections)
      if (c.role == wire::kRoleReader && (!best || c.order > best->order)) best = &c;
    return best;
  }
  void report(const KeyReport& r) {
    if (listener) listener->on_key(r);
  }
  void unhooked(const Stroke& s) {
    const detail::Verdict v = detail::deliver_unhooked(s);
    report({s, v.event.vk, true, false});
  }
  // Sends the typed keys on to the reader, as many as it may have unanswered; the rest go once
  // its answers come in (each answer wakes the loop).
  void route_typed() {
    {
      std::lock_guard lk(mu);
      for (char c : typed)
        if (auto s = decoder.feed(static_cast<uint8_t>(c))) to_route.push_back(*s);
      typed.clear();
    }
    while (!to_route.empty()) {
      const Stroke s = to_route.front();
      Connection* r = reader();
      if (r && r->unanswered.size() >= kInFlight) return;
      to_route.pop_front();
      if (r && detail::write_all(r->fd, wire::encode(wire::Type::Keys, set1_bytes(s)))) {
        r->unanswered.push_back(s);
      } else {
        unhooked(s);
      }
    }
  }
  void drop(std::list<Connection>::iterator it) {
    std::deque<Stroke> left = std::move(it->unanswered);
    ::close(it->fd);
    connections.erase(it);
    reading = reader() != nullptr;
    // What the reader did not answer went on to the applications without it.
    for (const Stroke& s : left) unhooked(s);
  }
  // False when the connection must go.
  bool handle(Connection& c, const wire::Message& m) {
    if (c.role == 0) {
      if (m.type != wire::Type::Hello || m.payload.size() != 1) return false;
      c.role = static_cast<uint8_t>(m.payload[0]);
      if (c.role == wire::kRoleReader) {
        c.order = ++next_order;
        ++readers_seen;  // counted before it shows as reading: one who sees it reading sees it counted
        reading = true;
        return detail::write_all(c.fd, wire::encode(wire::Type::Reading, {}));
      }
      return c.role == wire::kRoleCommander;
    }
    switch (m.type) {
      case wire::Type::Verdict:
      case wire::Type::Synth: {
        if (m.payload.size() != 4) return false;
        const uint8_t flags = static_cast<uint8_t>(m.payload[2]);
        KeyReport r;
        r.stroke = {static_cast<uint8_t>(m.payload[0]), static_cast<uint8_t>(m.payload[1]),
                    (flags & wire::kReportRelease) != 0};
        r.vk = static_cast<uint8_t>(m.payload[3]);
        r.passed = (flags & wire::kReportPassed) != 0;
        r.synthesized = m.type == wire::Type::Synth;
        if (m.type == wire::Type::Verdict) {
          if (c.role != wire::kRoleReader || c.unanswered.empty()) return false;
          c.unanswered.pop_front();
        }
        report(r);
        return true;
      }
      case wire::Type::Command: {
        if (c.role != wire::kRoleCommander || m.payload.size() < 2 || m.payload.size() > 3) return false;
        bool refused;
        {
          std::lock_guard lk(mu);
          refused = busy;
        }
        if (refused) {
          c.owes_ready = true;
        } else if (listener) {
          listener->on_command(static_cast<CommandPath>(m.payload[0]), std::string_view(m.payload).substr(1));
        }
        const std::string answer(1, static_cast<char>(refused ? wire::kBusy : wire::kTaken));
        return detail::write_all(c.fd, wire::encode(wire::Type::Ack, answer));
      }
      default:
        return false;
    }
  }
  void run() {
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (stopping) break;
      }
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
      for (Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[1].revents) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          Connection c;
          c.fd = fd;
          connections.push_back(std::move(c));
        }
      }
      std::size_t i = 2;
      for (auto it = connections.begin(); it != connections.end() && i < fds.size(); ++i) {
        if (!fds[i].revents) {
          ++it;
          continue;
        }
        // What came before a peer's end is still handled: a reader that leaves sends its last
        // verdicts just before it closes, and they must not count as unanswered.
        const bool open = receive(it->fd, it->decoder);
        bool keep = true;
        while (keep) {
          auto m = it->decoder.next();
          if (!m) break;
          keep = handle(*it, *m);
        }
        if (open && keep && !it->decoder.broken()) {
          ++it;
        } else {
          auto gone = it++;
          drop(gone);
        }
      }
      bool ready;
      {
        std::lock_guard lk(mu);
        ready = std::exchange(ready_due, false);
      }
      if (ready) {
        for (Connection& c : connections)
          if (std::exchange(c.owes_ready, false)) detail::write_all(c.fd, wire::encode(wire::Type::Ready, {}));
      }
      route_typed();
    }
    while (!connections.empty()) {
      ::close(connections.front().fd);
      connections.pop_front();
    }
    reading = false;
  }
};

std::unique_ptr<InjectedKeyboard> InjectedKeyboard::create(InjectedKeyboardListener* listener, uint32_t& error) {
  error = 0;
  auto impl = std::make_unique<Impl>();
  impl->listener = listener;
  impl->path = detail::injected_socket_path();
  ::mkdir(psync::object_directory().c_str(), 0700);
  // One keyboard per name space: the lock lasts as long as this keyboard, and goes with its process.
  const std::string lock_path = psync::object_directory() + "/keyboard.lock";
  impl->lock_fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0 || ::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (impl->lock_fd >= 0) ::close(impl->lock_fd);
    error = impl->lock_fd < 0 ? kErrorAccessDenied : kErrorSharingViolation;
    return nullptr;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (impl->path.size() + 4 >= sizeof addr.sun_path || ::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(impl->lock_fd);
    error = kErrorInvalidParameter;
    return nullptr;
  }
  // Bound and listening under another name first: a host that sees the name appear can connect.
  const std::string staging = impl->path + ".new";
  staging.copy(addr.sun_path, sizeof addr.sun_path - 1);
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
  return std::unique_ptr<InjectedKeyboard>(new InjectedKeyboard(std::move(impl)));
}

InjectedKeyboard::InjectedKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InjectedKeyboard::~InjectedKeyboard() {
  ::unlink(impl_->path.c_str());
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->poke();
  impl_->thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  ::close(impl_->lock_fd);
}

void InjectedKeyboard::type(std::string_view bytes) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->typed.append(bytes);
  }
  impl_->poke();
}

void InjectedKeyboard::set_busy(bool busy) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->busy && !busy) impl_->ready_due = true;
    impl_->busy = busy;
  }
  impl_->poke();
}

bool InjectedKeyboard::busy() const {
  std::lock_guard lk(impl_->mu);
  return impl_->busy;
}

bool InjectedKeyboard::reading() const { return impl_->reading; }
uint32_t InjectedKeyboard::readers_seen() const { return impl_->readers_seen; }

}  // namespace platform::keyboard
