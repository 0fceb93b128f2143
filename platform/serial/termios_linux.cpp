// Terminal devices: real serial ports (and pseudo-terminals) through termios.
//
// The line is raw: the port core does the queueing, time-outs and flow control, except CTS
// output flow with RTS handshaking, which the driver does exactly (CRTSCTS). Received errors
// come marked (PARMRK) so that breaks and parity errors reach the comm events. Modem-line
// changes are waited for by a helper thread in TIOCMIWAIT, where the driver offers it.
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/serial/marked_input.h"
#include "platform/serial/serial_backend.h"

namespace platform::serial::detail {

namespace {

struct Rate {
  uint32_t baud;
  speed_t speed;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The signal that interrupts the modem watcher's TIOCMIWAIT when the port closes.
int watcher_signal() { return SIGRTMIN + 6; }

void install_watcher_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(watcher_signal(), nullptr, &old) == 0 && old.sa_handler != SIG_DFL) return;  // the program's own
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the ioctl must return
    sigaction(watcher_signal(), &sa, nullptr);
  });
}

uint32_t open_error(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EBUSY:
      return kErrorSharingViolation;
    default:
      return kErrorFileNotFound;  // ENOENT, ENXIO, ENODEV, EIO: no such port
  }
}

class TermiosBackend final : public Backend {
 public:
  explicit TermiosBackend(int fd) : fd_(fd) {
    int bits = 0;
    has_lines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
    has_counts_ = ::ioctl(fd_, TIOCGICOUNT, &counts_) == 0;
  }

  ~TermiosBackend() override {
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  uint32_t claim(uint32_t share_mode) {
    // Sharing across processes: a shared open takes a shared lock on the device, any other
    // open an exclusive one; TIOCEXCL also keeps out programs that take no lock.
    const bool shared = share_mode == (kFileShareRead | kFileShareWrite);
    if (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? kErrorSharingViolation : kErrorAccessDenied;
    if (!shared) exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return kErrorInvalidName;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | HUPCL;  // CLOCAL: the port works without carrier
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    t.c_iflag |= PARMRK;
    // VMIN 1: an empty non-blocking read answers EAGAIN, so that 0 means the line hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return kErrorGenFailure;
    ::tcflush(fd_, TCIOFLUSH);
    return kErrorSuccess;
  }

  int fd() const override { return fd_; }

  void start(std::function<void()> wake) override {
    if (!has_lines_) return;
    install_watcher_signal();
    wake_ = std::move(wake);
    watcher_ = std::thread([this] { watch(); });
  }

  void stop() override {
    if (!watcher_.joinable()) return;
    stop_ = true;
    // The signal may land before the ioctl starts; send it again until the thread has ended.
    std::unique_lock lock(watcher_mutex_);
    while (!watcher_done_) {
      pthread_kill(watcher_.native_handle(), watcher_signal());
      watcher_cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    watcher_.join();
  }

  void receive(DeviceEvents& events, std::size_t room) override {
    if (gone_) return;
    char buf[4096];
    // Only as many bytes as the port can take leave the driver; the rest wait there. (A marked
    // byte is three bytes here and one in the queue, so the count never runs over the room.)
    while (room > 0) {
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, room));
      if (n > 0) {
        room -= static_cast<std::size_t>(n);
        for (const auto& piece : marks_.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
          switch (piece.kind) {
            case MarkedInput::Piece::Kind::Data:
              events.on_received(piece.bytes);
              break;
            // The driver marks parity and framing errors alike.
            case MarkedInput::Piece::Kind::ErrorByte:
              events.on_received_error(piece.bytes[0], parity_check_ ? kCeRxParity : kCeFrame);
              break;
            case MarkedInput::Piece::Kind::Break:
              events.on_break();
              break;
          }
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // End of file or EIO: the device (or the other end of a pseudo-terminal) is gone.
      gone_ = true;
      events.on_removed();
      return;
    }
    report_driver_losses(events);
    if (lines_changed_.exchange(false)) {
      uint32_t status = 0;
      if (modem_lines(status) == kErrorSuccess) events.on_modem_lines(status);
    }
  }

  std::size_t transmit(std::string_view bytes, uint32_t& error) override {
    if (gone_) {
      error = kErrorDeviceNotConnected;
      return 0;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        blocked_ = true;  // wait for POLLOUT
        break;
      }
      error = errno == EIO ? kErrorDeviceNotConnected : kErrorGenFailure;
      break;
    }
    return done;
  }

  bool wants_output() const override { return blocked_; }
  void flush_output(DeviceEvents&) override { blocked_ = false; }

  uint32_t apply_settings(const Dcb& dcb) override {
    speed_t speed = 0;
    bool found = false;
    for (const Rate& r : kRates) {
      if (r.baud == dcb.BaudRate) {
        speed = r.speed;
        found = true;
      }
    }
    if (!found) return kErrorInvalidParameter;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return kErrorGenFailure;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
      case kOddParity:
        t.c_cflag |= PARENB | PARODD;
        break;
      case kEvenParity:
        t.c_cflag |= PARENB;
        break;
      case kMarkParity:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case kSpaceParity:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    if (dcb.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;  // 1.5 with 5 data bits, else 2
    if (handles_rts_cts(dcb)) t.c_cflag |= CRTSCTS;
    parity_check_ = dcb.flag(kDcbParity) && dcb.Parity != kNoParity;
    if (parity_check_)
      t.c_iflag |= INPCK;
    else
      t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return kErrorInvalidParameter;
    return kErrorSuccess;
  }

  uint32_t set_lines(bool dtr, bool rts) override {
    if (!has_lines_) return kErrorInvalidFunction;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set && ::ioctl(fd_, TIOCMBIS, &set) != 0) return kErrorGenFailure;
    if (clear && ::ioctl(fd_, TIOCMBIC, &clear) != 0) return kErrorGenFailure;
    return kErrorSuccess;
  }

  uint32_t set_break(bool on) override {
    return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? kErrorSuccess : kErrorGenFailure;
  }

  uint32_t modem_lines(uint32_t& status) override {
    int bits = 0;
    if (!has_lines_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) return kErrorInvalidFunction;
    status = ((bits & TIOCM_CTS) ? kMsCtsOn : 0) | ((bits & TIOCM_DSR) ? kMsDsrOn : 0) |
             ((bits & TIOCM_RNG) ? kMsRingOn : 0) | ((bits & TIOCM_CAR) ? kMsRlsdOn : 0);
    return kErrorSuccess;
  }

  void purge(uint32_t flags) override {
    if ((flags & kPurgeTxClear) && (flags & kPurgeRxClear))
      ::tcflush(fd_, TCIOFLUSH);
    else if (flags & kPurgeTxClear)
      ::tcflush(fd_, TCOFLUSH);
    else if (flags & kPurgeRxClear)
      ::tcflush(fd_, TCIFLUSH);
    if (flags & kPurgeRxClear) marks_.reset();
  }

  uint32_t driver_output_count() const override {
    int n = 0;
    return ::ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
  }

  bool handles_rts_cts(const Dcb& dcb) const override {
    return has_lines_ && dcb.flag(kDcbOutxCtsFlow) && dcb.rts_control() == kRtsControlHandshake;
  }

 private:
  // Bytes the driver itself lost (its buffer full, or the UART overrun) are the port's line
  // errors; a driver without counters (a pseudo-terminal) loses none.
  void report_driver_losses(DeviceEvents& events) {
    if (!has_counts_) return;
    serial_icounter_struct now{};
    if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) return;
    uint32_t errors = 0;
    if (now.buf_overrun != counts_.buf_overrun) errors |= kCeRxOver;
    if (now.overrun != counts_.overrun) errors |= kCeOverrun;
    counts_ = now;
    if (errors) events.on_line_error(errors);
  }

  void watch() {
    while (!stop_) {
      if (::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR) == 0) {
        lines_changed_ = true;
        wake_();
      } else if (errno != EINTR) {
        break;  // the driver cannot wait for line changes, or the device is gone
      }
    }
    std::lock_guard lock(watcher_mutex_);
    watcher_done_ = true;
    watcher_cv_.notify_all();
  }

  int fd_;
  bool has_lines_ = false;
  bool has_counts_ = false;
  serial_icounter_struct counts_{};
  bool exclusive_ = false;
  bool gone_ = false;
  bool blocked_ = false;
  bool parity_check_ = false;
  MarkedInput marks_;
  std::function<void()> wake_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lines_changed_{false};
  std::mutex watcher_mutex_;
  std::condition_variable watcher_cv_;
  bool watcher_done_ = false;
};

// One attempt to open the terminal and take it in `share_mode`.
std::unique_ptr<Backend> open_terminal(const std::string& path, uint32_t share_mode, uint32_t& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = open_error(errno);
    return nullptr;
  }
  // Checked again on what was opened: the name may have been changed meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
    ::close(fd);
    error = kErrorInvalidName;
    return nullptr;
  }
  auto backend = std::make_unique<TermiosBackend>(fd);
  if (const uint32_t e = backend->claim(share_mode)) {
    error = e;
    return nullptr;
  }
  return backend;
}

}  // namespace

std::unique_ptr<Backend> open_termios(const std::string& path, uint32_t access, uint32_t share_mode, uint32_t& error) {
  (void)access;  // the line is always opened both ways: settings and modem lines need it
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = open_error(errno);
    return nullptr;
  }
  // Only terminal devices: a setting must not open some other device or file.
  if (!S_ISCHR(st.st_mode)) {
    error = kErrorInvalidName;
    return nullptr;
  }
  auto backend = open_terminal(path, share_mode, error);
  // A holder that is being killed has given up its claim already but not yet its port.
  if (!backend && error == kErrorSharingViolation && wait_for_dying_holders(st.st_dev, st.st_ino))
    backend = open_terminal(path, share_mode, error);
  return backend;
}

}  // namespace platform::serial::detail
