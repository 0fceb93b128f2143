// The device end of a virtual port: a listening socket, one connection per host open, and one
// thread that moves messages and paces the device's bytes.
//
// An open whose sharing only handles of dying processes forbid waits, bounded, for them to close
// (the host's handshake simply takes longer) instead of being refused.
//
// Only that thread closes descriptors; the caller's side of unplug() retires them, so the thread
// never waits on a descriptor number that was closed and reused meanwhile.
//
// On a paced port every byte the host sends is answered with Taken once the listener has had it,
// behind the line changes the listener made meanwhile: the host sends its next byte only then.
// Each piece of the device's own paced bytes is followed by Following, the bytes still queued.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_backend.h"
#include "platform/serial/vport_device.h"
#include "platform/serial/vport_presence.h"
#include "platform/serial/vport_wire.h"

namespace platform::serial {

using SteadyClock = std::chrono::steady_clock;

struct VportDevice::Impl {
  struct Connection {
    uint64_t id = 0;  // names it to Taken answers, which outlive a round of the thread
    int fd = -1;
    vport::Decoder decoder;
    std::string out;
    bool open = false;
    bool dead = false;             // to be closed by the thread
    bool close_after_out = false;  // refused: close once the answer is out
    bool opening = false;          // its Open waits for the handles of dying processes to close
    SteadyClock::time_point open_limit{};
    pid_t peer = 0;  // the process that connected
    uint32_t access = 0;
    uint32_t share = 0;
  };

  enum class Conflict { None, Dying, Live };

  // Something the device sends, in order.
  struct Item {
    vport::Type type = vport::Type::Data;
    std::string bytes;  // Data: the bytes; otherwise the whole encoded frame
    uint64_t only = 0;  // a Taken: the one connection it answers; 0 for every host
  };

  // A listener call, made by the thread after it has let go of the lock.
  struct Notice {
    enum class Kind { Open, Close, Data, Lines, Break, Settings } kind = Kind::Open;
    std::string bytes{};
    bool a = false;
    bool b = false;
    LineSettings settings{};
    uint64_t taken_by = 0;  // Data on a paced port: the connection to answer with Taken
  };

  std::string name;
  std::string path;
  VportListener* listener = nullptr;
  VportOptions options;
  int lock_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  mutable std::mutex mutex;
  bool stop = false;
  bool plugged = false;
  int listen_fd = -1;
  std::vector<int> retired;  // listening sockets for the thread to close
  std::vector<Connection> connections;
  uint64_t next_connection = 1;
  std::deque<Item> queue;
  SteadyClock::time_point next_char{};
  bool sending = false;
  uint32_t lines = 0;       // as last set
  uint32_t wire_lines = 0;  // as the host has been told
  bool host_open = false;
  bool dtr = false;
  bool rts = false;
  LineSettings settings{9600, 8, 0, 0};
  std::vector<Notice> notices;

  ~Impl() {
    for (const Connection& c : connections) ::close(c.fd);
    for (int fd : retired) ::close(fd);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(path.c_str());
    }
    if (wake_fd >= 0) ::close(wake_fd);
    if (lock_fd >= 0) ::close(lock_fd);
  }

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  uint32_t listen_now() {
    ::unlink(path.c_str());  // left by a device end that died; the name's lock says it is ours
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kErrorGenFailure;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      const int e = errno;
      ::close(fd);
      return e == EACCES ? kErrorAccessDenied : kErrorGenFailure;
    }
    listen_fd = fd;
    plugged = true;
    return kErrorSuccess;
  }

  std::chrono::nanoseconds character_time() const {
    Dcb d;
    d.BaudRate = settings.baud;
    d.ByteSize = settings.byte_size ? settings.byte_size : 8;
    d.Parity = settings.parity;
    d.StopBits = settings.stop_bits;
    const auto real_second = platform::clock::clock().real_duration(1000);
    const auto ct = detail::character_time(d) * real_second.count() / 1'000'000'000;
    return std::max<std::chrono::nanoseconds>(ct, std::chrono::nanoseconds(1));
  }

  void to_hosts(const std::string& frame, uint64_t only = 0) {
    for (Connection& c : connections)
      if (c.open && !c.dead && (only == 0 || c.id == only)) c.out += frame;
  }

  // Moves what is due from the queue to the connections; the time of the next due byte.
  std::optional<SteadyClock::time_point> release(SteadyClock::time_point now) {
    while (!queue.empty()) {
      Item& item = queue.front();
      if (item.type != vport::Type::Data) {
        if (item.type == vport::Type::DeviceLines) wire_lines = static_cast<uint8_t>(item.bytes[5]);
        to_hosts(item.bytes, item.only);
        queue.pop_front();
        continue;
      }
      std::size_t n = item.bytes.size();
      if (options.pace) {
        const auto ct = character_time();
        if (!sending && next_char < now) next_char = now;
        sending = true;
        if (now < next_char) return next_char;
        n = std::min<std::size_t>(n, static_cast<std::size_t>((now - next_char) / ct) + 1);
        next_char += ct * static_cast<int64_t>(n);
      }
      for (std::size_t at = 0; at < n; at += vport::kMaxPayload)
        to_hosts(vport::encode(vport::Type::Data,
                               std::string_view(item.bytes).substr(at, std::min(n - at, vport::kMaxPayload))));
      item.bytes.erase(0, n);
      if (item.bytes.empty()) queue.pop_front();
      if (options.pace) announce_following();
    }
    sending = false;
    return std::nullopt;
  }

  std::size_t queued_data() const {
    std::size_t n = 0;
    for (const Item& item : queue)
      if (item.type == vport::Type::Data) n += item.bytes.size();
    return n;
  }

  // Tells the hosts how many of the device's paced bytes are still to come.
  void announce_following() {
    to_hosts(vport::encode_u32(vport::Type::Following,
                               static_cast<uint32_t>(std::min<std::size_t>(queued_data(), kMaxDword))));
  }

  static bool conflicts(const Connection& held, uint32_t access, uint32_t share) {
    return ((access & kGenericRead) && !(held.share & kFileShareRead)) ||
           ((access & kGenericWrite) && !(held.share & kFileShareWrite)) ||
           ((held.access & kGenericRead) && !(share & kFileShareRead)) ||
           ((held.access & kGenericWrite) && !(share & kFileShareWrite));
  }

  // What stands in the way of an open: nothing, only handles of processes that are dying, or a
  // handle of a live process.
  Conflict sharing_conflict(uint32_t access, uint32_t share) const {
    bool dying = false;
    for (const Connection& c : connections) {
      if (!c.open || c.dead || !conflicts(c, access, share)) continue;
      if (!detail::process_dying(c.peer)) return Conflict::Live;
      dying = true;
    }
    return dying ? Conflict::Dying : Conflict::None;
  }

  // Answers a host's open, unless only dying processes' handles are in its way and its time to
  // wait for them has not run out: then it stays for a later round.
  void answer_open(Connection& c, SteadyClock::time_point now) {
    const Conflict conflict = sharing_conflict(c.access, c.share);
    if (conflict == Conflict::Dying && now < c.open_limit) return;
    c.opening = false;
    if (conflict != Conflict::None) {
      c.out += vport::encode_u32(vport::Type::Refused, kErrorSharingViolation);
      c.close_after_out = true;
      return;
    }
    std::string hello;
    hello += static_cast<char>(vport::kVersion & 0xFF);
    hello += static_cast<char>(vport::kVersion >> 8);
    hello += static_cast<char>(options.pace ? vport::kPaced : 0);
    hello += static_cast<char>(wire_lines);
    c.out += vport::encode(vport::Type::Hello, hello);
    c.open = true;
    // A handle that went (its end read in this round, not swept yet) or whose process is dying
    // holds the port no more: the device hears that close before this open, as on a line, and
    // not one open whose lines jump from the old handle's to the new one's.
    const bool held = std::any_of(connections.begin(), connections.end(), [&](const Connection& o) {
      return &o != &c && o.open && !o.dead && !detail::process_dying(o.peer);
    });
    if (host_open && !held) close_host();
    if (!host_open) {
      host_open = true;
      notices.push_back({Notice::Kind::Open});
    }
  }

  // The device's view of the host's close: the lines drop, then the close.
  void close_host() {
    host_open = false;
    if (dtr || rts) {
      dtr = rts = false;
      notices.push_back({Notice::Kind::Lines, {}, false, false});
    }
    notices.push_back({Notice::Kind::Close});
  }

  // The open answers of this round, and the earliest time one of those still waiting runs out.
  std::optional<SteadyClock::time_point> answer_opens(SteadyClock::time_point now) {
    std::optional<SteadyClock::time_point> next;
    for (Connection& c : connections) {
      if (!c.opening || c.dead) continue;
      answer_open(c, now);
      if (c.opening && (!next || c.open_limit < *next)) next = c.open_limit;
    }
    return next;
  }

  void handle(Connection& c, const vport::Message& m) {
    if (!c.open) {
      // A host sends nothing but its Open before the answer.
      if (m.type != vport::Type::Open || c.opening) {
        c.dead = true;
        return;
      }
      c.access = vport::read_u32(m.payload, 0);
      c.share = vport::read_u32(m.payload, 4);
      c.opening = true;
      c.open_limit = SteadyClock::now() + detail::kDyingHolderWait;
      answer_open(c, SteadyClock::now());
      return;
    }
    switch (m.type) {
      case vport::Type::Data: {
        std::string bytes = m.payload;
        if (settings.byte_size >= 5 && settings.byte_size < 8) {
          const auto mask = static_cast<unsigned char>((1u << settings.byte_size) - 1);
          for (char& ch : bytes) ch = static_cast<char>(static_cast<unsigned char>(ch) & mask);
        }
        notices.push_back({Notice::Kind::Data, std::move(bytes), false, false, {}, options.pace ? c.id : 0});
        break;
      }
      case vport::Type::HostLines: {
        const auto v = static_cast<uint8_t>(m.payload[0]);
        const bool new_dtr = (v & vport::kDtr) != 0;
        const bool new_rts = (v & vport::kRts) != 0;
        if (new_dtr != dtr || new_rts != rts) {
          dtr = new_dtr;
          rts = new_rts;
          notices.push_back({Notice::Kind::Lines, {}, dtr, rts});
        }
        break;
      }
      case vport::Type::Break:
        notices.push_back({Notice::Kind::Break, {}, m.payload[0] != 0});
        break;
      case vport::Type::Settings: {
        const vport::Settings s = vport::decode_settings(m.payload);
        settings = LineSettings{s.baud, s.byte_size, s.parity, s.stop_bits};
        notices.push_back({Notice::Kind::Settings, {}, false, false, settings});
        break;
      }
      default:
        c.dead = true;
        break;  // a host sends nothing else
    }
  }

  void read_from(Connection& c) {
    char buf[4096];
    while (!c.dead) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (!c.dead) {
          const auto m = c.decoder.next();
          if (!m) break;
          handle(c, *m);
        }
        if (c.decoder.broken()) c.dead = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      c.dead = true;  // end of stream or error: the host closed its handle
    }
  }

  void flush(Connection& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      c.dead = true;
      return;
    }
    if (c.close_after_out) c.dead = true;
  }

  // Closes what is dead or retired; tells the listener when the last host handle went.
  void sweep() {
    for (int fd : retired) ::close(fd);
    retired.clear();
    bool any_open = false;
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->dead) {
        ::close(it->fd);
        it = connections.erase(it);
      } else {
        any_open = any_open || it->open;
        ++it;
      }
    }
    // A closed port lets DTR and RTS drop.
    if (host_open && !any_open) close_host();
  }

  void notify(std::vector<Notice>& batch) {
    if (!listener) return;
    for (const Notice& n : batch) {
      switch (n.kind) {
        case Notice::Kind::Open:
          listener->on_host_open();
          break;
        case Notice::Kind::Close:
          listener->on_host_close();
          break;
        case Notice::Kind::Data:
          listener->on_data(n.bytes);
          break;
        case Notice::Kind::Lines:
          listener->on_host_lines(n.a, n.b);
          break;
        case Notice::Kind::Break:
          listener->on_host_break(n.a);
          break;
        case Notice::Kind::Settings:
          listener->on_settings(n.settings);
          break;
      }
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      sweep();
      const auto now = SteadyClock::now();
      auto next = release(now);
      if (const auto waiting = answer_opens(now); waiting && (!next || *waiting < *next)) next = waiting;
      std::vector<pollfd> fds;
      fds.push_back({wake_fd, POLLIN, 0});
      if (listen_fd >= 0) fds.push_back({listen_fd, POLLIN, 0});
      const std::size_t first_conn = fds.size();
      for (const Connection& c : connections)
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      std::vector<Notice> batch = std::move(notices);
      notices.clear();
      const int listening = listen_fd;
      lock.unlock();

      notify(batch);
      if (!batch.empty()) {
        // The listener may have queued answers: look again before sleeping.
        lock.lock();
        answer_taken(batch);
        continue;
      }
      timespec ts{};
      timespec* tsp = nullptr;
      if (next) {
        const auto left = std::max<SteadyClock::duration>(*next - SteadyClock::now(), SteadyClock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        tsp = &ts;
      }
      ::ppoll(fds.data(), fds.size(), tsp, nullptr);

      lock.lock();
      if (stop) break;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
      }
      if (listening >= 0 && listening == listen_fd && (fds[1].revents & POLLIN)) {
        while (true) {
          const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) break;
          Connection c;
          c.id = next_connection++;
          c.fd = fd;
          ucred cred{};
          socklen_t len = sizeof cred;
          if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c.peer = cred.pid;
          connections.push_back(std::move(c));
        }
      }
      for (std::size_t i = first_conn; i < fds.size(); ++i) {
        for (Connection& c : connections) {
          if (c.fd != fds[i].fd || c.dead) continue;
          if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_from(c);
          if (!c.dead && !c.out.empty()) flush(c);
        }
      }
      // Answers produced above go out without waiting for the next round's POLLOUT.
      for (Connection& c : connections)
        if (!c.dead && !c.out.empty()) flush(c);
    }
  }

  // Answers each paced byte of `batch`, now that the listener has had it. A Taken goes behind
  // every line change queued so far (those the byte caused among them), not behind the device's
  // own paced bytes after them: the two directions of a line do not wait for each other.
  void answer_taken(const std::vector<Notice>& batch) {
    bool any = false;
    for (const Notice& n : batch) {
      if (n.taken_by == 0) continue;
      auto after = queue.end();
      while (after != queue.begin() && std::prev(after)->type == vport::Type::Data) --after;
      queue.insert(after, Item{vport::Type::Taken, vport::encode(vport::Type::Taken, {}), n.taken_by});
      any = true;
    }
    if (!any) return;
    release(SteadyClock::now());
    for (Connection& c : connections)
      if (c.open && !c.dead && !c.out.empty()) flush(c);
  }

  // What is due now goes onto the connections from the caller's thread, so the host has it
  // without waiting for this end's thread to wake; the thread is woken only for what has to wait
  // (paced bytes, a connection that cannot take more yet).
  void enqueue(Item item) {
    bool wait = false;
    {
      std::lock_guard lock(mutex);
      if (!plugged) return;  // an unplugged device talks to nobody
      queue.push_back(std::move(item));
      release(SteadyClock::now());
      for (Connection& c : connections)
        if (c.open && !c.dead && !c.out.empty()) flush(c);
      wait = !queue.empty();
      for (const Connection& c : connections) wait = wait || c.dead || !c.out.empty();
    }
    if (wait) wake();
  }
};

std::unique_ptr<VportDevice> VportDevice::create(std::string_view name, VportListener* listener,
                                                 const VportOptions& options, uint32_t& error) {
  error = kErrorSuccess;
  if (!valid_vport_name(name)) {
    error = kErrorInvalidName;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->listener = listener;
  impl->options = options;
  impl->lines = impl->wire_lines = options.modem_lines & (kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn);
  impl->path = detail::vport_socket_path(name);
  if (impl->path.empty()) {
    error = detail::vport_directory().empty() ? kErrorAccessDenied : kErrorFilenameTooLong;
    return nullptr;
  }
  // One device end per name, across processes: the lock goes with the process if it dies.
  const std::string lock_path = impl->path.substr(0, impl->path.size() - 5) + ".lock";
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lock_fd < 0) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    error = kErrorSharingViolation;
    return nullptr;
  }
  impl->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) {
    error = kErrorGenFailure;
    return nullptr;
  }
  if (const uint32_t e = impl->listen_now()) {
    error = e;
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  announce_vport(impl->name, true);
  return std::unique_ptr<VportDevice>(new VportDevice(std::move(impl)));
}

VportDevice::VportDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VportDevice::~VportDevice() {
  bool was_plugged = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
    was_plugged = impl_->plugged;
  }
  impl_->wake();
  impl_->thread.join();
  if (was_plugged) {
    // Gone before the watchers hear of it, so that none of them finds it still there.
    ::close(impl_->listen_fd);
    ::unlink(impl_->path.c_str());
    impl_->listen_fd = -1;
    announce_vport(impl_->name, false);
  }
}

void VportDevice::send(std::string_view bytes) {
  if (bytes.empty()) return;
  impl_->enqueue(Impl::Item{vport::Type::Data, std::string(bytes)});
}

void VportDevice::set_modem_lines(uint32_t status) {
  status &= kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->lines = status;
    if (!impl_->plugged) {
      impl_->wire_lines = status;
      return;
    }
    // The host learns of the change in order with the bytes before it.
    impl_->queue.push_back(
        Impl::Item{vport::Type::DeviceLines, vport::encode_u8(vport::Type::DeviceLines, static_cast<uint8_t>(status))});
  }
  impl_->wake();
}

void VportDevice::send_break() {
  impl_->enqueue(Impl::Item{vport::Type::Break, vport::encode_u8(vport::Type::Break, 1)});
}

void VportDevice::send_line_error(uint32_t errors) {
  impl_->enqueue(Impl::Item{vport::Type::LineError, vport::encode_u32(vport::Type::LineError, errors)});
}

void VportDevice::discard_output() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->queue.begin(); it != impl_->queue.end();) {
      if (it->type == vport::Type::Data)
        it = impl_->queue.erase(it);
      else
        ++it;
    }
    if (!impl_->options.pace || !impl_->plugged) return;
    impl_->announce_following();  // nothing more is coming
  }
  impl_->wake();
}

uint32_t VportDevice::unplug() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->plugged) return kErrorSuccess;
    impl_->plugged = false;
    // No open can reach the port from here on; the thread closes what is left.
    ::unlink(impl_->path.c_str());
    impl_->retired.push_back(impl_->listen_fd);
    impl_->listen_fd = -1;
    for (Impl::Connection& c : impl_->connections) {
      c.dead = true;
      ::shutdown(c.fd, SHUT_RDWR);
    }
    impl_->queue.clear();
  }
  impl_->wake();
  announce_vport(impl_->name, false);
  return kErrorSuccess;
}

uint32_t VportDevice::replug() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->plugged) return kErrorSuccess;
    if (const uint32_t e = impl_->listen_now()) return e;
  }
  impl_->wake();
  announce_vport(impl_->name, true);
  return kErrorSuccess;
}

bool VportDevice::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged;
}

uint32_t VportDevice::modem_lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

bool VportDevice::host_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->host_open;
}

bool VportDevice::dtr() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dtr;
}

bool VportDevice::rts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rts;
}

LineSettings VportDevice::settings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->settings;
}

std::size_t VportDevice::pending_output() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queued_data();
}

const std::string& VportDevice::name() const { return impl_->name; }

}  // namespace platform::serial
