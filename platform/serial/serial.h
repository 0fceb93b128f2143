// Serial ports with the communications semantics the device objects were written against:
// ports opened by name, exclusive or shared; overlapped reads, writes and comm-event waits that
// complete from the port's own I/O thread and set the caller's event; time-outs, line settings,
// modem lines, flow control, queues and purges.
//
// A port name ("COM4", "\\.\com10") maps to a device through a PortMap (see port_map.h): a
// terminal device under /dev/ (termios), or a virtual port "vport:<name>" whose other end a
// simulator plays (see vport_device.h).
//
// Every operation answers with the system's error number (0 success); an overlapped operation
// that could not finish at once answers kErrorIoPending and finishes later: its Overlapped then
// holds the result and its event is set. Without an Overlapped an operation waits until it is done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::sync {
class Event;
}

namespace platform::serial {

class PortMap;

// Error numbers callers test.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction =
    1;                                             // the device has no such function (modem lines of a pseudo-terminal)
inline constexpr uint32_t kErrorFileNotFound = 2;  // no such port, or its device is absent
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;        // the device failed an operation
inline constexpr uint32_t kErrorSharingViolation = 32;  // the port is open elsewhere in a way that excludes this open
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInvalidName = 123;  // the name does not name a serial port
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorOperationAborted =
    995;  // ended by a purge, by closing, or by a line error with abort-on-error
inline constexpr uint32_t kErrorIoIncomplete = 996;         // the operation is still running
inline constexpr uint32_t kErrorIoPending = 997;            // the operation was started and runs on
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the device was removed

inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// Access and sharing of an open.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;

// Comm events (SetCommMask, WaitCommEvent).
inline constexpr uint32_t kEvRxChar = 0x0001;   // a byte was put into the input queue
inline constexpr uint32_t kEvRxFlag = 0x0002;   // the event character (Dcb::EvtChar) was received
inline constexpr uint32_t kEvTxEmpty = 0x0004;  // the last byte of the output was sent
inline constexpr uint32_t kEvCts = 0x0008;
inline constexpr uint32_t kEvDsr = 0x0010;
inline constexpr uint32_t kEvRlsd = 0x0020;
inline constexpr uint32_t kEvBreak = 0x0040;
inline constexpr uint32_t kEvErr = 0x0080;       // framing, overrun or parity error
inline constexpr uint32_t kEvRing = 0x0100;      // ring indicator came on
inline constexpr uint32_t kEvPErr = 0x0200;      // printer error: accepted, never raised
inline constexpr uint32_t kEvRx80Full = 0x0400;  // the input queue is 80% full
inline constexpr uint32_t kEvEvent1 = 0x0800;    // accepted, never raised
inline constexpr uint32_t kEvEvent2 = 0x1000;    // accepted, never raised
inline constexpr uint32_t kEvAll = 0x1FFF;

// Modem status (GetCommModemStatus).
inline constexpr uint32_t kMsCtsOn = 0x10;
inline constexpr uint32_t kMsDsrOn = 0x20;
inline constexpr uint32_t kMsRingOn = 0x40;
inline constexpr uint32_t kMsRlsdOn = 0x80;

// EscapeCommFunction codes.
inline constexpr uint32_t kSetXoff = 1;  // behave as if XOFF had been received
inline constexpr uint32_t kSetXon = 2;   // behave as if XON had been received
inline constexpr uint32_t kSetRts = 3;
inline constexpr uint32_t kClrRts = 4;
inline constexpr uint32_t kSetDtr = 5;
inline constexpr uint32_t kClrDtr = 6;
inline constexpr uint32_t kResetDev = 7;  // printer ports only: refused here
inline constexpr uint32_t kSetBreak = 8;
inline constexpr uint32_t kClrBreak = 9;

// PurgeComm flags.
inline constexpr uint32_t kPurgeTxAbort = 0x1;  // pending writes end with kErrorOperationAborted
inline constexpr uint32_t kPurgeRxAbort = 0x2;  // pending reads end with kErrorOperationAborted
inline constexpr uint32_t kPurgeTxClear = 0x4;  // bytes the driver holds for sending are dropped
inline constexpr uint32_t kPurgeRxClear = 0x8;  // the input queue is emptied
inline constexpr uint32_t kPurgeAll = 0xF;

// Line errors (ClearCommError).
inline constexpr uint32_t kCeRxOver = 0x0001;  // the device's driver lost received bytes (its buffer was full)
inline constexpr uint32_t kCeOverrun = 0x0002;
inline constexpr uint32_t kCeRxParity = 0x0004;
inline constexpr uint32_t kCeFrame = 0x0008;
inline constexpr uint32_t kCeBreak = 0x0010;

// ComStat::flags.
inline constexpr uint32_t kComStatCtsHold = 0x01;   // output waits for CTS
inline constexpr uint32_t kComStatDsrHold = 0x02;   // output waits for DSR
inline constexpr uint32_t kComStatXoffHold = 0x08;  // output waits for XON
inline constexpr uint32_t kComStatXoffSent = 0x10;  // XOFF was sent to stop the device
inline constexpr uint32_t kComStatTxim = 0x40;      // an immediate byte waits to be sent

// Dcb::Parity, Dcb::StopBits.
inline constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
inline constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
// DTR and RTS control modes (the two-bit fields of Dcb::flags).
inline constexpr uint32_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
inline constexpr uint32_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                          kRtsControlToggle = 3;

// The bits of Dcb::flags, in the original layout: callers set them by masks.
inline constexpr uint32_t kDcbBinary = 0x0001;
inline constexpr uint32_t kDcbParity = 0x0002;          // check parity of received bytes
inline constexpr uint32_t kDcbOutxCtsFlow = 0x0004;     // hold output while CTS is off
inline constexpr uint32_t kDcbOutxDsrFlow = 0x0008;     // hold output while DSR is off
inline constexpr uint32_t kDcbDtrControlMask = 0x0030;  // shift 4
inline constexpr uint32_t kDcbDsrSensitivity = 0x0040;  // drop received bytes while DSR is off
inline constexpr uint32_t kDcbTXContinueOnXoff = 0x0080;
inline constexpr uint32_t kDcbOutX = 0x0100;            // XON/XOFF output flow control
inline constexpr uint32_t kDcbInX = 0x0200;             // XON/XOFF input flow control
inline constexpr uint32_t kDcbErrorChar = 0x0400;       // replace bytes with parity errors by ErrorChar
inline constexpr uint32_t kDcbNull = 0x0800;            // drop received null bytes
inline constexpr uint32_t kDcbRtsControlMask = 0x3000;  // shift 12
inline constexpr uint32_t kDcbAbortOnError = 0x4000;    // a line error ends reads and writes until ClearCommError

// The device control block: line settings and flow control.
struct Dcb {
  uint32_t DCBlength = 28;
  uint32_t BaudRate = 0;
  uint32_t flags = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;   // bytes in the input queue at or below which input flow resumes
  uint16_t XoffLim = 0;  // free bytes in the input queue at or below which input flow stops
  uint8_t ByteSize = 0;  // 5..8
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;

  bool flag(uint32_t bit) const { return (flags & bit) != 0; }
  void set_flag(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
  uint32_t dtr_control() const { return (flags & kDcbDtrControlMask) >> 4; }
  void set_dtr_control(uint32_t mode) { flags = (flags & ~kDcbDtrControlMask) | ((mode << 4) & kDcbDtrControlMask); }
  uint32_t rts_control() const { return (flags & kDcbRtsControlMask) >> 12; }
  void set_rts_control(uint32_t mode) { flags = (flags & ~kDcbRtsControlMask) | ((mode << 12) & kDcbRtsControlMask); }
  bool operator==(const Dcb&) const = default;
};

// Applies a settings text in the short form "9600,E,8,1" (optionally preceded by "COMn:" and
// followed by ",x" for XON/XOFF or ",p" for hardware flow control) to `dcb`. Only the fields the
// text names change, except that flow control is always set (off unless ",x" or ",p" asks for
// it) and 110 baud without a stop-bit field gives two stop bits. kErrorInvalidParameter, with
// `dcb` unchanged, for a text it cannot read.
[[nodiscard]] uint32_t build_comm_dcb(std::string_view text, Dcb& dcb);

// Read and write time-outs in milliseconds, with the system's meanings:
// - read: a total limit of ReadTotalTimeoutMultiplier * bytes asked + ReadTotalTimeoutConstant
//   (when either is not 0) and an interval limit between two received bytes
//   (ReadIntervalTimeout, when not 0); a read that reaches a limit ends successfully with the
//   bytes it has. All three 0: a read waits for every byte asked.
// - ReadIntervalTimeout kMaxDword with both read totals 0: a read returns at once with what
//   the input queue holds, possibly nothing.
// - ReadIntervalTimeout and ReadTotalTimeoutMultiplier kMaxDword, the constant between 0 and
//   kMaxDword: a read returns at once with what is there; when nothing is, with the first byte
//   that arrives within the constant, or with nothing after it.
// - ReadIntervalTimeout kMaxDword and other totals: a read returns at once with what is there;
//   when nothing is, it waits for the bytes asked within the total limit.
// - write: a total limit of WriteTotalTimeoutMultiplier * bytes + WriteTotalTimeoutConstant
//   (when either is not 0); a write that reaches it ends successfully with the bytes sent so far.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const CommTimeouts&) const = default;
};

struct ComStat {
  uint32_t flags = 0;     // kComStat* bits
  uint32_t cbInQue = 0;   // bytes received and not yet read
  uint32_t cbOutQue = 0;  // bytes of pending writes not yet sent
};

// What ClearCommError gives: the line errors since the last call (kCe* bits), which it clears,
// and the queue state.
struct CommErrors {
  uint32_t error = kErrorSuccess;
  uint32_t errors = 0;
  ComStat stat{};
  explicit operator bool() const { return error == kErrorSuccess; }
};

struct ModemStatus {
  uint32_t error = kErrorSuccess;
  uint32_t status = 0;  // kMs* bits
  explicit operator bool() const { return error == kErrorSuccess; }
};

struct CommMask {
  uint32_t error = kErrorSuccess;
  uint32_t mask = 0;
};

// The device's abilities (GetCommProperties).
struct CommProp {
  uint16_t wPacketLength = 0;
  uint16_t wPacketVersion = 0;
  uint32_t dwServiceMask = 0;  // 1: serial communications
  uint32_t dwReserved1 = 0;
  uint32_t dwMaxTxQueue = 0;  // 0: no limit
  uint32_t dwMaxRxQueue = 0;
  uint32_t dwMaxBaud = 0;            // 0x10000000: any rate
  uint32_t dwProvSubType = 0;        // 1: RS-232
  uint32_t dwProvCapabilities = 0;   // PCF_* bits
  uint32_t dwSettableParams = 0;     // SP_* bits
  uint32_t dwSettableBaud = 0;       // BAUD_* bits
  uint16_t wSettableData = 0;        // DATABITS_* bits
  uint16_t wSettableStopParity = 0;  // STOPBITS_* and PARITY_* bits
  uint32_t dwCurrentTxQueue = 0;
  uint32_t dwCurrentRxQueue = 0;
  uint32_t dwProvSpec1 = 0;
  uint32_t dwProvSpec2 = 0;
  char16_t wcProvChar[1] = {0};
};

namespace detail {
struct Operation;
class PortCore;
}  // namespace detail

// The state of one overlapped operation, like the system's OVERLAPPED: it names the event to set
// when the operation finishes and, afterwards, holds its result. Starting an operation resets
// the event. The event is the caller's (unnamed, or named so that another process can set it
// too); it must outlive every operation started with this object. One operation at a time.
class Overlapped {
 public:
  explicit Overlapped(sync::Event* event = nullptr);
  ~Overlapped();  // a pending operation runs on, but no longer sets the event
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  sync::Event* event() const { return event_; }
  // True from the start of an operation until it has finished.
  bool pending() const;
  // The events that ended the last comm-event wait; 0 while it is pending.
  uint32_t event_mask() const;

 private:
  friend class detail::PortCore;
  sync::Event* event_;
  std::shared_ptr<detail::Operation> op_;
};

// The outcome of a read, a write, a comm-event wait or a GetOverlappedResult.
struct IoResult {
  uint32_t error = kErrorSuccess;  // 0, kErrorIoPending, kErrorIoIncomplete or a failure
  uint32_t bytes = 0;              // bytes read or written
  std::string data{};              // the bytes a read gave
  uint32_t event_mask = 0;         // the events that ended a comm-event wait
  bool ok() const { return error == kErrorSuccess; }
  bool pending() const { return error == kErrorIoPending || error == kErrorIoIncomplete; }
};

// One open port. Closing it (destroying it) ends its pending operations with
// kErrorOperationAborted. Every member may be called from any thread.
class Port {
 public:
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Reads up to `size` bytes under the time-outs. With `overlapped` the call answers
  // kErrorIoPending when the read cannot finish at once; kErrorInvalidParameter when that
  // Overlapped is already in use.
  [[nodiscard]] IoResult read(uint32_t size, Overlapped* overlapped = nullptr);
  [[nodiscard]] IoResult write(std::string_view bytes, Overlapped* overlapped = nullptr);
  // Waits for one of the events of the comm mask. Events that came since the last wait or mask
  // change finish the wait at once. kErrorInvalidParameter when the mask is 0 or another wait is
  // pending. A mask change finishes a pending wait successfully with an event mask of 0.
  [[nodiscard]] IoResult wait_comm_event(Overlapped* overlapped = nullptr);
  // The result of the operation last started with `overlapped`: kErrorIoIncomplete while it runs
  // and `wait` is false; kErrorInvalidParameter when none was started on this port.
  [[nodiscard]] IoResult get_overlapped_result(Overlapped& overlapped, bool wait);

  [[nodiscard]] uint32_t set_comm_mask(uint32_t mask);
  CommMask get_comm_mask() const;
  // Sizes the input queue and records the output size. Bytes beyond the queue's size are not
  // taken from the device (they wait in its driver, or at a virtual port's other end) until
  // reads make room.
  [[nodiscard]] uint32_t setup_comm(uint32_t input_size, uint32_t output_size);
  [[nodiscard]] uint32_t set_comm_timeouts(const CommTimeouts& timeouts);
  [[nodiscard]] uint32_t get_comm_timeouts(CommTimeouts& timeouts) const;
  [[nodiscard]] uint32_t get_comm_state(Dcb& dcb) const;
  // Applies line settings and flow control. The DTR and RTS lines follow the DCB's control modes
  // when a mode changes; a line set by escape_comm_function stays as set while its mode stays.
  [[nodiscard]] uint32_t set_comm_state(const Dcb& dcb);
  [[nodiscard]] uint32_t purge_comm(uint32_t flags);
  [[nodiscard]] uint32_t escape_comm_function(uint32_t function);
  [[nodiscard]] ModemStatus get_comm_modem_status() const;
  [[nodiscard]] CommErrors clear_comm_error();
  [[nodiscard]] uint32_t get_comm_properties(CommProp& prop) const;

  // The device the name was mapped to ("/dev/ttyS3", "vport:scanner").
  const std::string& device() const;

  explicit Port(std::unique_ptr<detail::PortCore> core);

 private:
  std::unique_ptr<detail::PortCore> core_;
};

struct OpenResult {
  std::unique_ptr<Port> port;
  uint32_t error = kErrorSuccess;
  explicit operator bool() const { return port != nullptr; }
  Port* operator->() const { return port.get(); }
};

// Opens the port `name` as mapped by `map` (the installed map when nullptr), with `access`
// (kGenericRead | kGenericWrite) and `share_mode` (0 exclusive, or kFileShareRead |
// kFileShareWrite). A second open that the first one's sharing excludes, or that would exclude
// the first one, fails with kErrorSharingViolation, also across processes. A port held only by
// processes that are dying is not refused: the open waits (up to 2 s) for their handles to close,
// since a killed holder gives up its claims a moment before its port.
[[nodiscard]] OpenResult open_port(std::string_view name, uint32_t access, uint32_t share_mode,
                                   const PortMap* map = nullptr);

}  // namespace platform::serial
