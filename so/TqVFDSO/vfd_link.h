// VfdLink: the serial line to the display, with CTS handshake. It opens and sets up the port,
// numbers and sends packets, waiting for CTS before each one, and reads the display's replies.
//
// The writer waits for CTS in rounds: each round one comm-event wait for a CTS change of at most
// CTSWaitTimeout ms and a 5 ms pause, so a packet gives up with 107 after CTSWaitRetryCount
// rounds, or at once while the power-fail event is set. A write that does not get all its bytes
// out (CTS dropped in the middle: the port holds the rest until the write time-out) fails with
// 111; the rest is purged and flow control switched off and on to free the transmitter.
//
// Without answering mode (ResponseMode false) the display's stray bytes are purged before every
// packet, so they can never be read as the answer to a later query.
//
// A port whose display was unplugged is opened again, with the same set-up, by the next packet
// that finds it gone; while the display is away that packet fails at once with 107.
//
// One packet or one reply at a time (the port lock); a caller that pairs a packet with its reply
// keeps other callers out with a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "so/TqVFDSO/vfd_protocol.h"

namespace opos::tqvfdso {

struct VfdLinkOptions {
  std::string Port;
  std::string Port_Initialize_String = "9600,N,8,1";
  bool ResponseMode = false;
  uint32_t CTSWaitTimeout = 10;  // ms
  int32_t CTSWaitRetryCount = 20;
};

class VfdLink {
 public:
  // The pause between opening the port and looking at CTS, so that the line settles.
  static constexpr uint32_t kSettleMs = 50;
  // Between two CTS waits.
  static constexpr uint32_t kCtsPauseMs = 5;

  // `power_fail` (the system-wide power-fail event, may be null) is the caller's and outlives
  // the link.
  explicit VfdLink(platform::sync::Event* power_fail);
  ~VfdLink();
  VfdLink(const VfdLink&) = delete;
  VfdLink& operator=(const VfdLink&) = delete;

  // False when its events cannot be made.
  bool Usable() const { return write_event_ && read_event_ && cts_event_; }

  // Opens and sets up the port: 0; 111 when it cannot be opened; 107 when CTS is off (the port
  // is closed again).
  int32_t Open(const VfdLinkOptions& options);
  void Close();
  bool IsOpen() const;

  // While set (DeviceBrightness 0) unforced packets are numbered but not sent.
  void SetDropUnforced(bool on) { drop_unforced_ = on; }
  void ResetSequence();

  // Numbers, measures and checks `packet` (bytes 1, 3 and the last) and sends it: 0 sent (or
  // dropped), 107 no CTS or power failure, 111 write error or no open port.
  int32_t WritePacket(std::string& packet, bool force);
  // Reads what the display answers to `sent`. Only this read's bytes count.
  VfdReply ReadReply(std::string_view sent);

  bool CtsOn();
  // Applies the line settings of the open again (after a power failure).
  void ApplyLineSettings();

 private:
  bool PowerFailSet() const;
  uint32_t ApplyDcb(bool cts_flow);
  // Under the port lock: the port opened and set up by options_ (Open's results), and closed.
  int32_t OpenPort();
  void ClosePort();
  // Under the port lock: true when the port is open and its display there; a port whose display
  // was unplugged is closed, and opened again once the display is back.
  bool PortUsable();

  platform::sync::Event* power_fail_;
  std::unique_ptr<platform::sync::Event> write_event_, read_event_, cts_event_;

  mutable std::mutex port_lock_;  // one write or read at a time; the port and its set-up
  VfdLinkOptions options_;
  std::unique_ptr<platform::serial::Port> port_;
  std::unique_ptr<platform::serial::Overlapped> write_ov_, read_ov_, cts_ov_;
  platform::serial::Dcb dcb_{};
  PacketSequence sequence_;
  bool reopen_ = false;  // the port was closed because its display was unplugged
  std::atomic<bool> drop_unforced_{false};
};

}  // namespace opos::tqvfdso
