#include "so/TqVFDSO/vfd_link.h"

#include "opos/opos.h"
#include "platform/clock/clock.h"

namespace opos::tqvfdso {

namespace ps = platform::serial;
namespace psync = platform::sync;

namespace {

// Replies: 10 ms between two bytes, 100 ms plus 10 ms a byte in all. Writes: 20 ms a byte plus
// 20 ms, so a write held by a dropped CTS ends short.
constexpr ps::CommTimeouts kTimeouts{10, 10, 100, 20, 20};
constexpr uint32_t kInputQueue = 20;
constexpr uint32_t kOutputQueue = 128;

std::unique_ptr<psync::Event> NewEvent() { return std::move(psync::Event::create("", true, false).object); }

}  // namespace

VfdLink::VfdLink(psync::Event* power_fail)
    : power_fail_(power_fail), write_event_(NewEvent()), read_event_(NewEvent()), cts_event_(NewEvent()) {}

VfdLink::~VfdLink() { Close(); }

bool VfdLink::PowerFailSet() const { return power_fail_ && power_fail_->wait(0).acquired(); }

int32_t VfdLink::Open(const VfdLinkOptions& options) {
  std::lock_guard lk(port_lock_);
  if (port_) return kSuccess;
  if (!Usable()) return kFailure;
  options_ = options;
  reopen_ = false;
  return OpenPort();
}

int32_t VfdLink::OpenPort() {
  ps::OpenResult opened = ps::open_port(options_.Port, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!opened) return kFailure;
  std::unique_ptr<ps::Port> port = std::move(opened.port);
  (void)port->purge_comm(ps::kPurgeAll);  // a port that cannot purge fails its set-up below
  platform::clock::sleep_ms(kSettleMs);
  const ps::ModemStatus modem = port->get_comm_modem_status();
  if (!modem || (modem.status & ps::kMsCtsOn) == 0) return kNoHardware;  // the port closes with `port`

  // A port that does not take its set-up cannot serve the display: the open fails as when the
  // port cannot be opened.
  if (port->set_comm_timeouts(kTimeouts) != ps::kErrorSuccess) return kFailure;
  if (port->setup_comm(kInputQueue, kOutputQueue) != ps::kErrorSuccess) return kFailure;
  ps::Dcb dcb;
  if (port->get_comm_state(dcb) != ps::kErrorSuccess) return kFailure;
  // A setting the parser does not take leaves the line as the port has it.
  (void)ps::build_comm_dcb(options_.Port_Initialize_String, dcb);
  dcb.set_flag(ps::kDcbBinary, true);
  dcb.set_flag(ps::kDcbOutxCtsFlow, true);
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb.set_dtr_control(ps::kDtrControlEnable);
  dcb.set_rts_control(ps::kRtsControlEnable);
  dcb.set_flag(ps::kDcbDsrSensitivity, false);
  dcb.set_flag(ps::kDcbOutX, false);
  dcb.set_flag(ps::kDcbInX, false);
  dcb.set_flag(ps::kDcbNull, false);
  if (port->set_comm_state(dcb) != ps::kErrorSuccess) return kFailure;
  (void)port->purge_comm(ps::kPurgeAll);
  if (port->set_comm_mask(ps::kEvCts) != ps::kErrorSuccess) return kFailure;

  dcb_ = dcb;
  port_ = std::move(port);
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  cts_ov_ = std::make_unique<ps::Overlapped>(cts_event_.get());
  return kSuccess;
}

void VfdLink::Close() {
  std::lock_guard lk(port_lock_);
  reopen_ = false;
  ClosePort();
}

void VfdLink::ClosePort() {
  // The port first: closing it ends what is pending on the overlapped structures.
  port_.reset();
  write_ov_.reset();
  read_ov_.reset();
  cts_ov_.reset();
}

bool VfdLink::PortUsable() {
  if (port_) {
    if (port_->get_comm_modem_status().error != ps::kErrorDeviceNotConnected) return true;
    // The display was unplugged: its port is opened again once it is back.
    ClosePort();
    reopen_ = true;
  }
  return reopen_ && OpenPort() == kSuccess;
}

bool VfdLink::IsOpen() const {
  std::lock_guard lk(port_lock_);
  return port_ != nullptr;
}

void VfdLink::ResetSequence() {
  std::lock_guard lk(port_lock_);
  sequence_.Reset();
}

uint32_t VfdLink::ApplyDcb(bool cts_flow) {
  dcb_.set_flag(ps::kDcbOutxCtsFlow, cts_flow);
  return port_->set_comm_state(dcb_);
}

int32_t VfdLink::WritePacket(std::string& packet, bool force) {
  std::lock_guard lk(port_lock_);
  FinishPacket(packet, sequence_.Next());
  if (!force && drop_unforced_) return kSuccess;
  // Nothing goes to a port that is not open (a download before the claim), nor to a display
  // that is away.
  if (!PortUsable()) return reopen_ ? kNoHardware : kFailure;
  if (!options_.ResponseMode) {
    const ps::CommErrors errors = port_->clear_comm_error();
    // Stray bytes go; a port that cannot purge shows in the write that follows.
    if (errors && errors.stat.cbInQue > 0) (void)port_->purge_comm(ps::kPurgeRxAbort | ps::kPurgeRxClear);
  }
  for (int32_t waits = 0;;) {
    if (!PortUsable()) return kNoHardware;  // unplugged meanwhile
    const ps::ModemStatus modem = port_->get_comm_modem_status();
    const bool cts = modem && (modem.status & ps::kMsCtsOn) != 0;
    const bool power_failed = PowerFailSet();
    if (cts && !power_failed) {
      ps::IoResult w = port_->write(packet, write_ov_.get());
      if (w.pending()) w = port_->get_overlapped_result(*write_ov_, true);
      write_event_->reset();
      if (w.ok() && w.bytes == packet.size()) return kSuccess;
      // The recovery of a failed write: each step is tried, the failure is reported all the same.
      (void)port_->clear_comm_error();
      (void)port_->purge_comm(ps::kPurgeTxAbort | ps::kPurgeTxClear);
      (void)ApplyDcb(false);
      (void)ApplyDcb(true);
      return kFailure;
    }
    if (waits >= options_.CTSWaitRetryCount || power_failed) return kNoHardware;
    ++waits;
    // One wait for a CTS change stays pending across rounds until CTS changes.
    // A wait that cannot start leaves the round to its pause.
    if (!cts_ov_->pending()) (void)port_->wait_comm_event(cts_ov_.get());
    if (cts_ov_->pending()) (void)cts_event_->wait(options_.CTSWaitTimeout);
    cts_event_->reset();
    platform::clock::sleep_ms(kCtsPauseMs);
  }
}

VfdReply VfdLink::ReadReply(std::string_view sent) {
  std::lock_guard lk(port_lock_);
  std::string got;
  if (port_) {
    ps::IoResult r = port_->read(static_cast<uint32_t>(kReplySize), read_ov_.get());
    if (r.pending()) r = port_->get_overlapped_result(*read_ov_, true);
    read_event_->reset();
    if (r.ok()) got = std::move(r.data);
  }
  return ParseReply(got, sent.size() > 3 ? static_cast<uint8_t>(sent[3]) : 0);
}

bool VfdLink::CtsOn() {
  std::lock_guard lk(port_lock_);
  if (!PortUsable()) return false;
  const ps::ModemStatus modem = port_->get_comm_modem_status();
  return modem && (modem.status & ps::kMsCtsOn) != 0;
}

void VfdLink::ApplyLineSettings() {
  std::lock_guard lk(port_lock_);
  // A port that refuses the settings keeps its old ones; the next write tells whether it works.
  if (port_) (void)port_->set_comm_state(dcb_);
}

}  // namespace opos::tqvfdso
