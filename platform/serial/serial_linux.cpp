// The port core: the system's communications semantics over any backend.
//
// One I/O thread per port blocks in ppoll on the backend's descriptor and a wake-up eventfd,
// with the nearest time-out (a read or write limit, the next paced character) as its limit.
// Callers change the state under the core's lock and wake the thread when its limits change;
// both sides then run advance(), which moves received bytes into reads, hands output to the
// device while no flow control holds it, and finishes what is done or timed out.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_backend.h"
#include "platform/sync/sync.h"

namespace platform::serial {

namespace detail {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// The shared state of one overlapped operation: the caller's Overlapped and the core both hold it.
struct Operation {
  std::mutex mutex;
  std::condition_variable done;
  bool pending = true;
  const PortCore* port = nullptr;
  sync::Event* event = nullptr;  // cleared when the Overlapped goes
  IoResult result;
};

namespace {

// A limit in system milliseconds from `from`; none for a limit too long to matter.
std::optional<TimePoint> after(TimePoint from, uint64_t ms) {
  if (ms >= kMaxDword) return std::nullopt;
  return from + platform::clock::clock().real_duration(static_cast<uint32_t>(ms));
}

}  // namespace

class PortCore final : private DeviceEvents {
 public:
  PortCore(std::unique_ptr<Backend> backend, std::string device, uint32_t access)
      : backend_(std::move(backend)), device_(std::move(device)), access_(access) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    dcb_ = default_dcb();
    backend_->apply_settings(dcb_);
    dtr_ = rts_ = true;
    backend_->set_lines(dtr_, rts_);
    has_lines_ = backend_->modem_lines(modem_) == kErrorSuccess;
    backend_->start([this] { wake(); });
    thread_ = std::thread([this] { run(); });
  }

  ~PortCore() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      finish_all(kErrorOperationAborted);
    }
    wake();
    thread_.join();
    backend_->stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  const std::string& device() const { return device_; }

  // ---- operations ----------------------------------------------------------------------

  IoResult read(uint32_t size, Overlapped* ov) {
    std::unique_lock lock(mutex_);
    if (const uint32_t e = usable(kGenericRead)) return IoResult{e};
    std::shared_ptr<Operation> op;
    if (const uint32_t e = begin(ov, op)) return IoResult{e};
    reads_.push_back(ReadOp{op, size});
    advance(SteadyClock::now());
    // A read that the queued bytes completed leaves the I/O thread nothing new to time or send:
    // waking it would only cost the caller a hand-off.
    if (!reads_.empty() || !immediate_.empty() || backend_->wants_output()) wake();
    return conclude(lock, op, ov);
  }

  IoResult write(std::string_view bytes, Overlapped* ov) {
    std::unique_lock lock(mutex_);
    if (const uint32_t e = usable(kGenericWrite)) return IoResult{e};
    std::shared_ptr<Operation> op;
    if (const uint32_t e = begin(ov, op)) return IoResult{e};
    writes_.push_back(WriteOp{op, std::string(bytes)});
    advance(SteadyClock::now());
    wake();
    return conclude(lock, op, ov);
  }

  IoResult wait_comm_event(Overlapped* ov) {
    std::unique_lock lock(mutex_);
    if (const uint32_t e = usable(0)) return IoResult{e};
    if (mask_ == 0 || wait_) return IoResult{kErrorInvalidParameter};
    std::shared_ptr<Operation> op;
    if (const uint32_t e = begin(ov, op)) return IoResult{e};
    if (history_ & mask_) {
      IoResult r;
      r.event_mask = history_ & mask_;
      history_ = 0;
      finish(op, std::move(r));
    } else {
      wait_ = op;
    }
    return conclude(lock, op, ov);
  }

  IoResult get_overlapped_result(Overlapped& ov, bool wait) {
    const std::shared_ptr<Operation> op = ov.op_;
    if (!op || op->port != this) return IoResult{kErrorInvalidParameter};
    std::unique_lock lock(op->mutex);
    if (op->pending && !wait) return IoResult{kErrorIoIncomplete};
    op->done.wait(lock, [&] { return !op->pending; });
    return op->result;
  }

  uint32_t set_comm_mask(uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    if (mask & ~kEvAll) return kErrorInvalidParameter;
    mask_ = mask;
    history_ = 0;
    // A pending wait ends at once, successfully, with no events.
    if (wait_) finish(std::exchange(wait_, nullptr), IoResult{});
    return kErrorSuccess;
  }

  CommMask get_comm_mask() const {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return CommMask{e, 0};
    return CommMask{kErrorSuccess, mask_};
  }

  uint32_t setup_comm(uint32_t input_size, uint32_t output_size) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    if (input_size == 0 || input_size > kMaxQueue || output_size > kMaxQueue) return kErrorInvalidParameter;
    // Bytes already queued stay, even beyond the new size; new ones wait for room.
    input_size_ = input_size;
    wake();  // a larger queue takes what waited with the device
    output_size_ = output_size;
    dcb_.XonLim = static_cast<uint16_t>(std::min<uint32_t>(input_size / 2, 0xFFFF));
    dcb_.XoffLim = static_cast<uint16_t>(std::min<uint32_t>(input_size / 8, 0xFFFF));
    update_input_flow();
    return kErrorSuccess;
  }

  uint32_t set_comm_timeouts(const CommTimeouts& t) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
        t.ReadTotalTimeoutConstant == kMaxDword)
      return kErrorInvalidParameter;
    timeouts_ = t;
    return kErrorSuccess;
  }

  uint32_t get_comm_timeouts(CommTimeouts& t) const {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    t = timeouts_;
    return kErrorSuccess;
  }

  uint32_t get_comm_state(Dcb& d) const {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    d = dcb_;
    return kErrorSuccess;
  }

  uint32_t set_comm_state(const Dcb& d) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    if (const uint32_t e = validate_dcb(d)) return e;
    if (const uint32_t e = backend_->apply_settings(d)) return e;
    const Dcb old = dcb_;
    dcb_ = d;
    // A line follows its control mode when the mode changes; a line set by an escape stays.
    if (d.dtr_control() != old.dtr_control()) {
      dtr_ = d.dtr_control() != kDtrControlDisable;
      input_stopped_ = false;
    }
    if (d.rts_control() != old.rts_control()) {
      rts_ = d.rts_control() == kRtsControlEnable || d.rts_control() == kRtsControlHandshake;
      input_stopped_ = false;
    }
    if (!d.flag(kDcbOutX)) xoff_hold_ = false;
    backend_->set_lines(dtr_, rts_);
    update_input_flow();
    advance(SteadyClock::now());
    wake();
    return kErrorSuccess;
  }

  uint32_t purge_comm(uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    if (flags == 0 || (flags & ~kPurgeAll)) return kErrorInvalidParameter;
    if (flags & kPurgeTxAbort) {
      while (!writes_.empty()) finish_write(kErrorOperationAborted);
      immediate_.clear();
    }
    if (flags & kPurgeRxAbort) {
      while (!reads_.empty()) finish_read(kErrorOperationAborted);
    }
    if (flags & kPurgeRxClear) {
      input_.clear();
      update_input_flow();
    }
    backend_->purge(flags & (kPurgeTxClear | kPurgeRxClear));
    update_rts_toggle();
    wake();
    return kErrorSuccess;
  }

  uint32_t escape_comm_function(uint32_t function) {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    switch (function) {
      case kSetXoff:
        xoff_hold_ = true;
        break;
      case kSetXon:
        xoff_hold_ = false;
        break;
      case kSetRts:
      case kClrRts:
        // The driver owns RTS while it handshakes or toggles with it.
        if (dcb_.rts_control() == kRtsControlHandshake || dcb_.rts_control() == kRtsControlToggle)
          return kErrorInvalidParameter;
        if (const uint32_t e = backend_->set_lines(dtr_, function == kSetRts)) return e;
        rts_ = function == kSetRts;
        break;
      case kSetDtr:
      case kClrDtr:
        if (dcb_.dtr_control() == kDtrControlHandshake) return kErrorInvalidParameter;
        if (const uint32_t e = backend_->set_lines(function == kSetDtr, rts_)) return e;
        dtr_ = function == kSetDtr;
        break;
      case kSetBreak:
      case kClrBreak:
        if (const uint32_t e = backend_->set_break(function == kSetBreak)) return e;
        break_ = function == kSetBreak;
        break;
      default:
        return kErrorInvalidParameter;
    }
    advance(SteadyClock::now());
    wake();
    return kErrorSuccess;
  }

  ModemStatus get_comm_modem_status() {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return ModemStatus{e, 0};
    uint32_t now = 0;
    if (const uint32_t e = backend_->modem_lines(now)) return ModemStatus{e, 0};
    if (now != modem_) on_modem_lines(now);
    return ModemStatus{kErrorSuccess, modem_};
  }

  CommErrors clear_comm_error() {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return CommErrors{e};
    CommErrors r;
    r.errors = std::exchange(errors_, 0);
    r.stat.flags = hold_flags() | (input_stopped_ && dcb_.flag(kDcbInX) ? kComStatXoffSent : 0) |
                   (immediate_.empty() ? 0 : kComStatTxim);
    r.stat.cbInQue = static_cast<uint32_t>(input_.size());
    uint64_t out = backend_->driver_output_count();
    for (const WriteOp& w : writes_) out += w.data.size() - w.sent;
    r.stat.cbOutQue = static_cast<uint32_t>(std::min<uint64_t>(out, kMaxDword));
    return r;
  }

  uint32_t get_comm_properties(CommProp& p) const {
    std::lock_guard lock(mutex_);
    if (const uint32_t e = usable(0)) return e;
    p = CommProp{};
    p.wPacketLength = sizeof(CommProp);
    p.wPacketVersion = 2;
    p.dwServiceMask = 0x1;         // serial communications
    p.dwMaxBaud = 0x10000000;      // any rate
    p.dwProvSubType = 0x1;         // RS-232
    p.dwProvCapabilities = 0x1F8;  // parity check, XON/XOFF, settable characters, both time-outs, special characters
    if (has_lines_) p.dwProvCapabilities |= 0x7;  // DTR/DSR, RTS/CTS, RLSD
    p.dwSettableParams = 0x7F;                    // parity, baud, data bits, stop bits, handshaking, parity check, RLSD
    p.dwSettableBaud = 0x1006FFFF;                // 75 to 128000, 57600, 115200 and any other rate
    p.wSettableData = 0x000F;                     // 5 to 8 data bits
    p.wSettableStopParity = 0x1F07;               // 1, 1.5 and 2 stop bits; no, odd, even, mark and space parity
    p.dwCurrentTxQueue = output_size_;
    p.dwCurrentRxQueue = input_size_;
    return kErrorSuccess;
  }

 private:
  static constexpr uint32_t kMaxQueue = 16u << 20;

  struct ReadOp {
    std::shared_ptr<Operation> op{};
    uint32_t size = 0;
    std::string data{};
    bool started = false;
    uint32_t target = 0;  // bytes that end the read
    std::optional<TimePoint> total_limit{};
    uint32_t interval_ms = 0;  // 0: no interval limit
    TimePoint last_byte{};
  };

  struct WriteOp {
    std::shared_ptr<Operation> op{};
    std::string data{};
    std::size_t sent = 0;
    bool started = false;
    std::optional<TimePoint> limit{};
  };

  // ---- operation plumbing ----------------------------------------------------------------

  // 0 when the port can take an operation that needs `right`.
  uint32_t usable(uint32_t right) const {
    if (closing_) return kErrorInvalidHandle;
    if (removed_) return kErrorDeviceNotConnected;
    if (right && !(access_ & right)) return kErrorAccessDenied;
    // With abort-on-error, reads and writes fail until the errors are cleared.
    if (right && errors_ && dcb_.flag(kDcbAbortOnError)) return kErrorOperationAborted;
    return kErrorSuccess;
  }

  uint32_t begin(Overlapped* ov, std::shared_ptr<Operation>& op) {
    if (ov && ov->op_) {
      std::lock_guard lock(ov->op_->mutex);
      if (ov->op_->pending) return kErrorInvalidParameter;
    }
    op = std::make_shared<Operation>();
    op->port = this;
    if (ov) {
      op->event = ov->event_;
      ov->op_ = op;
      // Starting an operation resets its event, as the system does.
      if (ov->event_) ov->event_->reset();
    }
    return kErrorSuccess;
  }

  // The caller's answer: the result when done; pending for an overlapped call; otherwise wait.
  IoResult conclude(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Operation>& op, Overlapped* ov) {
    lock.unlock();
    std::unique_lock op_lock(op->mutex);
    if (ov && op->pending) return IoResult{kErrorIoPending};
    op->done.wait(op_lock, [&] { return !op->pending; });
    return op->result;
  }

  static void finish(const std::shared_ptr<Operation>& op, IoResult result) {
    std::lock_guard lock(op->mutex);
    op->result = std::move(result);
    op->pending = false;
    op->done.notify_all();
    // Set under the operation's lock, so that an Overlapped going away at the same time
    // cannot leave us holding its event.
    if (op->event) op->event->set();
  }

  void finish_read(uint32_t error) {
    ReadOp r = std::move(reads_.front());
    reads_.pop_front();
    IoResult result{error};
    if (error == kErrorSuccess) {
      result.bytes = static_cast<uint32_t>(r.data.size());
      result.data = std::move(r.data);
    }
    finish(r.op, std::move(result));
  }

  void finish_write(uint32_t error) {
    WriteOp w = std::move(writes_.front());
    writes_.pop_front();
    IoResult result{error};
    result.bytes = static_cast<uint32_t>(w.sent);
    finish(w.op, std::move(result));
  }

  void finish_all(uint32_t error) {
    while (!reads_.empty()) finish_read(error);
    while (!writes_.empty()) finish_write(error);
    if (wait_) finish(std::exchange(wait_, nullptr), IoResult{error});
  }

  void raise(uint32_t events) {
    events &= mask_;
    if (!events) return;
    if (wait_) {
      IoResult r;
      r.event_mask = events | (history_ & mask_);
      history_ = 0;
      finish(std::exchange(wait_, nullptr), std::move(r));
    } else {
      history_ |= events;
    }
  }

  void line_error(uint32_t errors) {
    errors_ |= errors;
    if (errors & (kCeOverrun | kCeRxParity | kCeFrame)) raise(kEvErr);
    if (dcb_.flag(kDcbAbortOnError)) {
      while (!reads_.empty()) finish_read(kErrorOperationAborted);
      while (!writes_.empty()) finish_write(kErrorOperationAborted);
    }
  }

  // ---- device events -----------------------------------------------------------------------

  void on_received(std::string_view bytes) override {
    for (char c : bytes) receive_byte(c);
    update_input_flow();
  }

  void on_received_error(char byte, uint32_t error) override {
    line_error(error);
    if (dcb_.flag(kDcbErrorChar) && (error & kCeRxParity)) byte = dcb_.ErrorChar;
    receive_byte(byte);
    update_input_flow();
  }

  void on_break() override {
    raise(kEvBreak);
    line_error(kCeBreak);
  }

  void on_line_error(uint32_t errors) override { line_error(errors); }

  void on_modem_lines(uint32_t status) override {
    const uint32_t changed = status ^ modem_;
    modem_ = status;
    uint32_t events = 0;
    if (changed & kMsCtsOn) events |= kEvCts;
    if (changed & kMsDsrOn) events |= kEvDsr;
    if (changed & kMsRlsdOn) events |= kEvRlsd;
    if ((changed & kMsRingOn) && (status & kMsRingOn)) events |= kEvRing;
    raise(events);
  }

  void on_removed() override {
    removed_ = true;
    finish_all(kErrorDeviceNotConnected);
  }

  // Takes what the device has received, as far as the input queue has room. Bytes beyond it stay
  // with the device (its driver, the kernel, a virtual port's other end) until reads make room:
  // the queue's size bounds what is queued here, and a full queue loses nothing.
  void pull() {
    backend_->receive(*this, input_room());
    device_waits_ = input_room() == 0;
  }

  std::size_t input_room() const { return input_.size() >= input_size_ ? 0 : input_size_ - input_.size(); }

  void receive_byte(char c) {
    if (dcb_.flag(kDcbDsrSensitivity) && has_lines_ && !(modem_ & kMsDsrOn)) return;
    if (dcb_.flag(kDcbOutX) && (c == dcb_.XonChar || c == dcb_.XoffChar)) {
      xoff_hold_ = c == dcb_.XoffChar;
      return;
    }
    if (dcb_.flag(kDcbNull) && c == '\0') return;
    // The device is asked only for as many bytes as there is room for (pull), so nothing is
    // dropped here: only the device's driver can lose bytes, and it says so (kCeRxOver).
    input_.push_back(c);
    uint32_t events = kEvRxChar;
    if (c == dcb_.EvtChar) events |= kEvRxFlag;
    if (input_.size() == (static_cast<uint64_t>(input_size_) * 8 + 9) / 10) events |= kEvRx80Full;
    raise(events);
  }

  // ---- flow control --------------------------------------------------------------------------

  uint32_t hold_flags() const {
    uint32_t f = 0;
    if (has_lines_ && dcb_.flag(kDcbOutxCtsFlow) && !backend_->handles_rts_cts(dcb_) && !(modem_ & kMsCtsOn))
      f |= kComStatCtsHold;
    if (has_lines_ && dcb_.flag(kDcbOutxDsrFlow) && !(modem_ & kMsDsrOn)) f |= kComStatDsrHold;
    if (xoff_hold_) f |= kComStatXoffHold;
    return f;
  }

  // Input flow control: stop the device when the queue has XoffLim bytes of room or less,
  // let it go on when XonLim bytes or fewer are left in it.
  void update_input_flow() {
    const bool rts_hs = dcb_.rts_control() == kRtsControlHandshake && !backend_->handles_rts_cts(dcb_);
    const bool dtr_hs = dcb_.dtr_control() == kDtrControlHandshake;
    const bool xon = dcb_.flag(kDcbInX);
    if (!rts_hs && !dtr_hs && !xon) {
      input_stopped_ = false;
      return;
    }
    const uint64_t used = input_.size();
    const uint64_t room = used >= input_size_ ? 0 : input_size_ - used;
    bool change = false;
    if (!input_stopped_ && used > 0 && room <= dcb_.XoffLim) {
      input_stopped_ = change = true;
    } else if (input_stopped_ && used <= dcb_.XonLim) {
      input_stopped_ = false;
      change = true;
    }
    if (!change) return;
    if (rts_hs) rts_ = !input_stopped_;
    if (dtr_hs) dtr_ = !input_stopped_;
    if (rts_hs || dtr_hs) backend_->set_lines(dtr_, rts_);
    if (xon) immediate_ += input_stopped_ ? dcb_.XoffChar : dcb_.XonChar;
  }

  // RTS toggle: RTS on while there is output to send.
  void update_rts_toggle() {
    if (dcb_.rts_control() != kRtsControlToggle) return;
    const bool want = !writes_.empty() || !immediate_.empty();
    if (want != rts_) {
      rts_ = want;
      backend_->set_lines(dtr_, rts_);
    }
  }

  // ---- progress ------------------------------------------------------------------------------

  void start_read(ReadOp& r, TimePoint now) {
    r.started = true;
    r.target = r.size;
    const CommTimeouts& t = timeouts_;
    const uint64_t total = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * r.size + t.ReadTotalTimeoutConstant;
    if (t.ReadIntervalTimeout == kMaxDword) {
      const bool present = !input_.empty();
      if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        r.total_limit = now;  // return at once with what is there
      } else if (t.ReadTotalTimeoutConstant != kMaxDword) {
        if (present) {
          r.total_limit = now;
        } else if (t.ReadTotalTimeoutMultiplier == kMaxDword) {
          r.target = std::min<uint32_t>(r.size, 1);  // the first byte ends the read
          r.total_limit = after(now, t.ReadTotalTimeoutConstant);
        } else {
          r.total_limit = after(now, total);
        }
      }
    } else {
      if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant) r.total_limit = after(now, total);
      r.interval_ms = t.ReadIntervalTimeout;
    }
  }

  void start_write(WriteOp& w, TimePoint now) {
    w.started = true;
    const CommTimeouts& t = timeouts_;
    if (t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant)
      w.limit = after(
          now, static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * w.data.size() + t.WriteTotalTimeoutConstant);
  }

  void advance_reads(TimePoint now) {
    while (!reads_.empty()) {
      ReadOp& r = reads_.front();
      if (!r.started) start_read(r, now);
      while (!input_.empty() && r.data.size() < r.target) {
        const std::size_t n = std::min<std::size_t>(r.target - r.data.size(), input_.size());
        r.data.append(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
        r.last_byte = now;
        update_input_flow();
        // Bytes that waited with the device for room come in behind at once, and the I/O thread
        // listens to the device again.
        if (device_waits_ && !removed_) {
          pull();
          wake();
        }
      }
      const bool full = r.data.size() >= r.target;
      const bool total_out = r.total_limit && now >= *r.total_limit;
      const bool interval_out = r.interval_ms && !r.data.empty() && now >= interval_limit(r) && !interval_held(r);
      if (!full && !total_out && !interval_out) break;
      finish_read(kErrorSuccess);
    }
  }

  TimePoint interval_limit(const ReadOp& r) const {
    return r.last_byte + platform::clock::clock().real_duration(r.interval_ms);
  }

  // The device has said that more of its paced bytes are on their way, each within the read's
  // interval on the line: a gap longer than that is its thread's lateness, not a pause that
  // ends the read.
  bool interval_held(const ReadOp& r) const {
    return backend_->bytes_following() > 0 &&
           paced_character_time() <= platform::clock::clock().real_duration(r.interval_ms);
  }

  void advance_writes(TimePoint now) {
    uint32_t error = kErrorSuccess;
    if (!immediate_.empty()) {
      const std::size_t n = backend_->transmit(immediate_, error);
      immediate_.erase(0, n);
    }
    while (!writes_.empty() && !error) {
      WriteOp& w = writes_.front();
      if (!w.started) start_write(w, now);
      const bool can_send = w.sent < w.data.size() && !hold_flags() && !break_;
      if (!can_send) tx_active_ = false;
      if (can_send) {
        std::size_t allowed = w.data.size() - w.sent;
        if (backend_->paced()) {
          // After an idle or held line the next character goes at once, not a burst of the
          // characters that would have been due meanwhile.
          if (!tx_active_ && tx_next_ < now) tx_next_ = now;
          tx_active_ = true;
          // Characters leave one character time apart, as a line would carry them.
          const auto ct = paced_character_time();
          if (now < tx_next_) {
            allowed = 0;
          } else {
            const auto due = static_cast<std::size_t>((now - tx_next_) / ct) + 1;
            allowed = std::min(allowed, due);
          }
        }
        if (allowed) {
          const std::size_t n = backend_->transmit(std::string_view(w.data).substr(w.sent, allowed), error);
          w.sent += n;
          if (backend_->paced()) tx_next_ += paced_character_time() * static_cast<int64_t>(n);
        }
      }
      if (error) break;
      if (w.sent == w.data.size()) {
        finish_write(kErrorSuccess);
        if (writes_.empty()) raise(kEvTxEmpty);
        continue;
      }
      if (w.limit && now >= *w.limit) {
        finish_write(kErrorSuccess);  // timed out: a success with the bytes sent so far
        continue;
      }
      break;
    }
    if (error) {
      while (!writes_.empty()) finish_write(error);
    }
    if (writes_.empty()) tx_active_ = false;
    update_rts_toggle();
  }

  std::chrono::nanoseconds paced_character_time() const {
    const auto real_second = platform::clock::clock().real_duration(1000);
    const auto ct = character_time(dcb_) * real_second.count() / 1'000'000'000;
    return std::max<std::chrono::nanoseconds>(ct, std::chrono::nanoseconds(1));
  }

  void advance(TimePoint now) {
    if (closing_ || removed_) return;
    advance_reads(now);
    advance_writes(now);
  }

  // The nearest time at which advance() has something to do.
  std::optional<TimePoint> next_limit() const {
    std::optional<TimePoint> next;
    auto take = [&](TimePoint t) {
      if (!next || t < *next) next = t;
    };
    if (!reads_.empty()) {
      const ReadOp& r = reads_.front();
      if (r.total_limit) take(*r.total_limit);
      if (r.interval_ms && !r.data.empty() && !interval_held(r)) take(interval_limit(r));
    }
    if (!writes_.empty()) {
      const WriteOp& w = writes_.front();
      if (w.limit) take(*w.limit);
      // While the device has yet to answer the last byte, its answer wakes the thread.
      if (backend_->paced() && w.sent < w.data.size() && !hold_flags() && !break_ && backend_->ready_to_transmit()) {
        // Wake at most once a millisecond: send what has come due since in one go. A backend
        // that takes one byte at a time is woken by each answer anyway, and sends at its time.
        take(backend_->transmits_one_at_a_time()
                 ? tx_next_
                 : std::max(tx_next_, SteadyClock::now() + std::chrono::milliseconds(1)));
      }
    }
    return next;
  }

  // ---- the I/O thread ------------------------------------------------------------------------

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    std::unique_lock lock(mutex_);
    // What arrived with the open (the device's first messages) is taken before the first wait.
    pull();
    while (!closing_) {
      advance(SteadyClock::now());
      const std::optional<TimePoint> limit = next_limit();
      // While the queue is full the device is not read (its bytes wait there), but its hang-up
      // is still seen, and so is the answer that a paced byte waits for.
      pollfd fds[2] = {
          {wake_fd_, POLLIN, 0},
          {backend_->fd(), static_cast<short>(input_room() > 0 || backend_->awaits_device() ? POLLIN : 0), 0}};
      const bool watch_device = !removed_ && fds[1].fd >= 0;
      if (watch_device && backend_->wants_output()) fds[1].events |= POLLOUT;
      lock.unlock();

      timespec ts{};
      timespec* tsp = nullptr;
      if (limit) {
        const auto left = std::max<SteadyClock::duration>(*limit - SteadyClock::now(), SteadyClock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        tsp = &ts;
      }
      const int n = ::ppoll(fds, watch_device ? 2 : 1, tsp, nullptr);

      lock.lock();
      if (closing_) break;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
      }
      if (!removed_ && watch_device) {
        pull();
        if (!removed_ && (fds[1].revents & POLLOUT)) backend_->flush_output(*this);
        // A hang-up that left nothing to read: the device is gone (and polling it again would spin).
        if (!removed_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) on_removed();
      }
    }
  }

  std::unique_ptr<Backend> backend_;
  const std::string device_;
  const uint32_t access_;
  int wake_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  bool closing_ = false;
  bool removed_ = false;
  Dcb dcb_;
  CommTimeouts timeouts_;
  uint32_t input_size_ = kDefaultInputQueue;
  uint32_t output_size_ = kDefaultOutputQueue;
  std::deque<char> input_;
  bool device_waits_ = false;  // the queue filled: the device may hold more bytes for it
  std::deque<ReadOp> reads_;
  std::deque<WriteOp> writes_;
  std::string immediate_;  // flow-control characters that go ahead of the output
  std::shared_ptr<Operation> wait_;
  uint32_t mask_ = 0;
  uint32_t history_ = 0;  // events seen since the last wait or mask change
  uint32_t errors_ = 0;
  uint32_t modem_ = 0;
  bool has_lines_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  bool xoff_hold_ = false;
  bool input_stopped_ = false;
  TimePoint tx_next_{};     // when the next paced character may leave
  bool tx_active_ = false;  // characters are leaving back to back
};

}  // namespace detail

// ---- Overlapped ----------------------------------------------------------------------------

Overlapped::Overlapped(sync::Event* event) : event_(event) {}

Overlapped::~Overlapped() {
  if (!op_) return;
  std::lock_guard lock(op_->mutex);
  op_->event = nullptr;
}

bool Overlapped::pending() const {
  if (!op_) return false;
  std::lock_guard lock(op_->mutex);
  return op_->pending;
}

uint32_t Overlapped::event_mask() const {
  if (!op_) return 0;
  std::lock_guard lock(op_->mutex);
  return op_->pending ? 0 : op_->result.event_mask;
}

// ---- Port ----------------------------------------------------------------------------------

Port::Port(std::unique_ptr<detail::PortCore> core) : core_(std::move(core)) {}
Port::~Port() = default;

IoResult Port::read(uint32_t size, Overlapped* ov) { return core_->read(size, ov); }
IoResult Port::write(std::string_view bytes, Overlapped* ov) { return core_->write(bytes, ov); }
IoResult Port::wait_comm_event(Overlapped* ov) { return core_->wait_comm_event(ov); }
IoResult Port::get_overlapped_result(Overlapped& ov, bool wait) { return core_->get_overlapped_result(ov, wait); }
uint32_t Port::set_comm_mask(uint32_t mask) { return core_->set_comm_mask(mask); }
CommMask Port::get_comm_mask() const { return core_->get_comm_mask(); }
uint32_t Port::setup_comm(uint32_t in, uint32_t out) { return core_->setup_comm(in, out); }
uint32_t Port::set_comm_timeouts(const CommTimeouts& t) { return core_->set_comm_timeouts(t); }
uint32_t Port::get_comm_timeouts(CommTimeouts& t) const { return core_->get_comm_timeouts(t); }
uint32_t Port::get_comm_state(Dcb& d) const { return core_->get_comm_state(d); }
uint32_t Port::set_comm_state(const Dcb& d) { return core_->set_comm_state(d); }
uint32_t Port::purge_comm(uint32_t flags) { return core_->purge_comm(flags); }
uint32_t Port::escape_comm_function(uint32_t f) { return core_->escape_comm_function(f); }
ModemStatus Port::get_comm_modem_status() const { return core_->get_comm_modem_status(); }
CommErrors Port::clear_comm_error() { return core_->clear_comm_error(); }
uint32_t Port::get_comm_properties(CommProp& p) const { return core_->get_comm_properties(p); }
const std::string& Port::device() const { return core_->device(); }

OpenResult open_port(std::string_view name, uint32_t access, uint32_t share_mode, const PortMap* map) {
  if (access & ~(kGenericRead | kGenericWrite)) return OpenResult{nullptr, kErrorInvalidParameter};
  if (share_mode & ~(kFileShareRead | kFileShareWrite)) return OpenResult{nullptr, kErrorInvalidParameter};
  const PortTarget target = resolve_port_name(name, map ? *map : installed_port_map());
  if (!target) return OpenResult{nullptr, target.error};
  uint32_t error = kErrorSuccess;
  std::unique_ptr<detail::Backend> backend;
  std::string device;
  if (target.kind == PortTarget::Kind::Vport) {
    backend = detail::open_vport_host(target.target, access, share_mode, error);
    device = "vport:" + target.target;
  } else {
    backend = detail::open_termios(target.target, access, share_mode, error);
    device = target.target;
  }
  if (!backend) return OpenResult{nullptr, error ? error : kErrorGenFailure};
  return OpenResult{std::make_unique<Port>(std::make_unique<detail::PortCore>(std::move(backend), device, access)),
                    kErrorSuccess};
}

}  // namespace platform::serial
