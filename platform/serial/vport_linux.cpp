// The host end of a virtual port: a connection to the device end's socket.
//
// On a paced port it hands the device one byte at a time and takes the next only once the device
// end has answered Taken: the line changes that byte caused are ahead of the answer, so flow
// control holds the following bytes as a line would, however late this end's I/O thread wakes.
// It also keeps the count of the device's paced bytes still to come (Following), so that a late
// device thread's gap between two of them does not end a read as a pause on the line would.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>

#include "platform/serial/serial_backend.h"
#include "platform/serial/vport_wire.h"
#include "platform/sync/sync.h"

namespace platform::serial::detail {

namespace {

// Makes `dir` if needed and checks that it is a folder of this user that nobody else can enter.
bool private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// How long an open waits for the device end to answer, and a close for it to let go.
constexpr int kHelloTimeoutMs = 5000;
constexpr int kCloseTimeoutMs = 2000;

class VportHost final : public Backend {
 public:
  explicit VportHost(int fd) : fd_(fd) {}
  ~VportHost() override { ::close(fd_); }

  // Sends Open and waits for the device end's answer.
  uint32_t handshake(uint32_t access, uint32_t share_mode) {
    std::string open;
    vport::append_u32(open, access);
    vport::append_u32(open, share_mode);
    out_ = vport::encode(vport::Type::Open, open);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kErrorFileNotFound;
      pollfd p{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return kErrorGenFailure;
      if (p.revents & POLLOUT) flush();
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        const bool still_open = read_some();
        if (const auto m = decoder_.next()) {
          if (m->type == vport::Type::Refused) return vport::read_u32(m->payload, 0);
          if (m->type != vport::Type::Hello) return kErrorGenFailure;
          paced_ = (static_cast<uint8_t>(m->payload[2]) & vport::kPaced) != 0;
          const auto version =
              static_cast<uint16_t>(static_cast<uint8_t>(m->payload[0]) | (static_cast<uint8_t>(m->payload[1]) << 8));
          answered_ = paced_ && version >= 2;
          lines_ = static_cast<uint8_t>(m->payload[3]);
          return kErrorSuccess;
        }
        if (decoder_.broken()) return kErrorGenFailure;
        if (!still_open) return kErrorFileNotFound;
      }
    }
  }

  int fd() const override { return fd_; }

  // Closing is over only when the device end has let the connection go, so that an open right
  // after a close never finds the port still taken.
  void stop() override {
    if (gone_) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseTimeoutMs);
    auto left = [&] {
      return static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count()));
    };
    while (!out_.empty() && left() > 0) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, left()) <= 0 || !flush()) break;
    }
    ::shutdown(fd_, SHUT_WR);
    char buf[4096];
    while (left() > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left()) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }

  // Messages are taken one at a time, and the connection is read only when none is left, so
  // that while the port has no room the device's bytes wait on the connection and at the device
  // end, as on a line; only the rest of one data message is held here. While a paced byte waits
  // for its Taken, though, the answer is looked for past the data that waits for room.
  void receive(DeviceEvents& events, std::size_t room) override {
    while (!gone_) {
      if (held_at_ < held_.size()) {
        const std::size_t n = std::min(room, held_.size() - held_at_);
        if (n > 0) events.on_received(std::string_view(held_).substr(held_at_, n));
        held_at_ += n;
        room -= n;
        if (held_at_ < held_.size()) {
          if (awaits_device()) look_ahead_for_taken(events);
          return;
        }
        held_.clear();
        held_at_ = 0;
      }
      std::optional<vport::Message> m;
      if (!ahead_.empty()) {
        m = std::move(ahead_.front());
        ahead_.pop_front();
      } else {
        m = decoder_.next();
      }
      if (!m) {
        if (!read_on(events)) return;
        continue;
      }
      switch (m->type) {
        case vport::Type::Data:
          held_ = masked(m->payload);
          break;
        case vport::Type::DeviceLines:
          lines_ = static_cast<uint8_t>(m->payload[0]);
          events.on_modem_lines(lines_);
          break;
        case vport::Type::Break:
          events.on_break();
          break;
        case vport::Type::LineError:
          events.on_line_error(vport::read_u32(m->payload, 0));
          break;
        case vport::Type::Taken:
          waiting_taken_ = false;
          break;
        case vport::Type::Following:
          following_ = vport::read_u32(m->payload, 0);
          break;
        default:
          break;  // nothing else is meant for a host
      }
    }
  }

  bool transmits_one_at_a_time() const override { return answered_; }
  std::size_t bytes_following() const override { return gone_ ? 0 : following_; }
  bool ready_to_transmit() const override { return !waiting_taken_ || gone_; }
  // The answer can be looked for while only data (and its count) stands before it: a line change
  // ahead of it must be taken in order, with the data before it, first.
  bool awaits_device() const override {
    return waiting_taken_ && !gone_ && std::all_of(ahead_.begin(), ahead_.end(), [](const vport::Message& m) {
             return m.type == vport::Type::Data || m.type == vport::Type::Following;
           });
  }

  std::size_t transmit(std::string_view bytes, uint32_t& error) override {
    if (gone_) {
      error = kErrorDeviceNotConnected;
      return 0;
    }
    if (answered_) {
      // One byte, then nothing until the device end has answered it.
      if (waiting_taken_ || bytes.empty()) return 0;
      out_ += vport::encode(vport::Type::Data, masked(bytes.substr(0, 1)));
      if (!flush()) {
        error = kErrorDeviceNotConnected;  // as below: a byte that reached nobody is not written
        return 0;
      }
      waiting_taken_ = true;
      return 1;
    }
    // Back-pressure: while the device end does not read, stop taking bytes.
    if (out_.size() > kOutLimit) return 0;
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      const std::string_view piece = bytes.substr(taken, vport::kMaxPayload);
      out_ += vport::encode(vport::Type::Data, masked(piece));
      taken += piece.size();
    }
    if (!flush()) {
      // The device end has let the connection go (unplugged) before the I/O thread has seen
      // it: these bytes reach nobody, and the write must not pass for done. The removal itself
      // is reported when the connection's end is read.
      error = kErrorDeviceNotConnected;
      return 0;
    }
    return taken;
  }

  bool wants_output() const override { return !out_.empty() && !gone_; }
  void flush_output(DeviceEvents& events) override {
    if (!flush() && !gone_) {
      gone_ = true;
      events.on_removed();
    }
  }

  uint32_t apply_settings(const Dcb& dcb) override {
    byte_size_ = dcb.ByteSize;
    vport::Settings s{dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits};
    return send(vport::encode_settings(s));
  }

  uint32_t set_lines(bool dtr, bool rts) override {
    return send(vport::encode_u8(vport::Type::HostLines,
                                 static_cast<uint8_t>((dtr ? vport::kDtr : 0) | (rts ? vport::kRts : 0))));
  }

  uint32_t set_break(bool on) override { return send(vport::encode_u8(vport::Type::Break, on ? 1 : 0)); }

  uint32_t modem_lines(uint32_t& status) override {
    status = lines_;
    return kErrorSuccess;
  }

  void purge(uint32_t) override {}  // bytes handed to the socket are on the line already
  bool paced() const override { return paced_; }

 private:
  static constexpr std::size_t kOutLimit = 256 * 1024;

  // A line of fewer than 8 data bits carries only the low bits of each byte.
  std::string masked(std::string_view bytes) const {
    std::string out(bytes);
    if (byte_size_ >= 5 && byte_size_ < 8) {
      const auto mask = static_cast<unsigned char>((1u << byte_size_) - 1);
      for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) & mask);
    }
    return out;
  }

  uint32_t send(const std::string& frame) {
    if (gone_) return kErrorDeviceNotConnected;
    out_ += frame;
    flush();
    return kErrorSuccess;
  }

  // Writes what it can; false when the connection is broken.
  bool flush() {
    while (!out_.empty()) {
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      out_.clear();
      return false;
    }
    return true;
  }

  // Reads what has arrived into the decoder; false at the end of the stream or on an error.
  bool read_some() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // Reads on past the data that waits for room, keeping every message in order, until the Taken
  // that the last byte waits for comes (it is taken now, out of turn) or another kind of message
  // stands in front of it.
  void look_ahead_for_taken(DeviceEvents& events) {
    while (awaits_device()) {
      std::optional<vport::Message> m = decoder_.next();
      if (!m) {
        if (!read_on(events)) return;
        continue;
      }
      if (m->type == vport::Type::Taken) {
        waiting_taken_ = false;
        return;
      }
      ahead_.push_back(std::move(*m));
    }
  }

  // One more read of the connection into the decoder; false when nothing more has come. A
  // connection that ended (or broke) is the device's removal.
  bool read_on(DeviceEvents& events) {
    const ReadOutcome got = decoder_.broken() ? ReadOutcome::Ended : read_chunk();
    if (got == ReadOutcome::Nothing) return false;
    if (got == ReadOutcome::Ended) {
      gone_ = true;
      events.on_removed();
    }
    return true;
  }

  enum class ReadOutcome { Some, Nothing, Ended };
  // One read of what has arrived into the decoder.
  ReadOutcome read_chunk() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        return ReadOutcome::Some;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::Nothing;
      if (n < 0 && errno == EINTR) continue;
      return ReadOutcome::Ended;
    }
  }

  int fd_;
  vport::Decoder decoder_;
  std::string held_;                  // a data message's bytes the port had no room for yet
  std::size_t held_at_ = 0;           // how many of them it has taken
  std::deque<vport::Message> ahead_;  // read past held data while looking for a Taken, in order
  std::string out_;
  bool gone_ = false;
  bool paced_ = false;
  bool answered_ = false;       // the device end answers each paced byte with Taken
  bool waiting_taken_ = false;  // a paced byte has not been answered yet
  uint32_t following_ = 0;      // the device's paced bytes still to come, as it last said
  uint32_t lines_ = 0;
  uint8_t byte_size_ = 8;
};

}  // namespace

std::string vport_directory() {
  const std::string base = sync::object_directory();
  if (!private_folder(base)) return {};
  const std::string dir = base + "/vport";
  if (!private_folder(dir)) return {};
  return dir;
}

std::string vport_socket_path(std::string_view name) {
  const std::string dir = vport_directory();
  if (dir.empty()) return {};
  std::string path = dir + "/" + std::string(name) + ".sock";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

std::unique_ptr<Backend> open_vport_host(const std::string& name, uint32_t access, uint32_t share_mode,
                                         uint32_t& error) {
  if (vport_directory().empty()) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  const std::string path = vport_socket_path(name);
  if (path.empty()) {
    error = kErrorFilenameTooLong;
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = kErrorGenFailure;
    return nullptr;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // No device end listening: the port is not there.
    error = (errno == EACCES || errno == EPERM) ? kErrorAccessDenied : kErrorFileNotFound;
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto host = std::make_unique<VportHost>(fd);
  if (const uint32_t e = host->handshake(access, share_mode)) {
    error = e;
    return nullptr;
  }
  return host;
}

}  // namespace platform::serial::detail
