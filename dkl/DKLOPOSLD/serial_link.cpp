#include "dkl/DKLOPOSLD/serial_link.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace dkloposld {

namespace psync = platform::sync;

namespace {

constexpr uint32_t kOpenEventMask = ps::kEvBreak | ps::kEvErr | ps::kEvRxChar;  // 0xC1

}  // namespace

CSerialLink::CSerialLink() = default;

CSerialLink::~CSerialLink() { ClosePort(); }

bool CSerialLink::IsOpen() const {
  std::lock_guard lk(mu_);
  return port_ != nullptr;
}

uint32_t CSerialLink::OpenPort(std::string_view device, uint32_t input_queue, uint32_t output_queue, bool overlapped) {
  std::lock_guard lk(mu_);
  if (port_) return Keep(kErrorAlreadyInitialized);
  ps::OpenResult opened = ps::open_port(device, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!opened) return Keep(opened.error);
  std::shared_ptr<ps::Port> port = std::move(opened.port);
  std::unique_ptr<psync::Event> event;
  if (overlapped) {
    auto e = psync::Event::create("", true, false);
    if (!e) return Keep(e.error);
    event = std::move(e.object);
  }
  // Any failure from here closes the port again (with `port`).
  if (input_queue || output_queue)
    if (const uint32_t e = port->setup_comm(input_queue, output_queue)) return Keep(e);
  if (const uint32_t e = port->set_comm_mask(kOpenEventMask)) return Keep(e);
  if (const uint32_t e = port->set_comm_timeouts({ps::kMaxDword, 0, 0, 0, 0})) return Keep(e);
  // The port's default configuration: 9600 baud, 8 data bits, no parity, one stop bit, no flow
  // control.
  ps::Dcb dcb;
  if (const uint32_t e = port->get_comm_state(dcb)) return Keep(e);
  if (const uint32_t e = ps::build_comm_dcb("9600,n,8,1", dcb)) return Keep(e);
  if (const uint32_t e = port->set_comm_state(dcb)) return Keep(e);
  port_ = std::move(port);
  event_ = std::move(event);
  if (event_) internal_ = std::make_unique<ps::Overlapped>(event_.get());
  event_mask_ = kOpenEventMask;
  return Keep(0);
}

uint32_t CSerialLink::ClosePort() {
  std::lock_guard lk(mu_);
  if (!port_) return kErrorInvalidHandle;
  internal_.reset();
  port_.reset();
  event_.reset();
  event_mask_ = 0;
  return last_error_;
}

uint32_t CSerialLink::ChangeState(const std::function<void(ps::Dcb&)>& change) {
  std::shared_ptr<ps::Port> port;
  {
    std::lock_guard lk(mu_);
    port = port_;
  }
  if (!port) return Keep(kErrorInvalidHandle);
  ps::Dcb dcb;
  if (const uint32_t e = port->get_comm_state(dcb)) return Keep(e);
  change(dcb);
  return Keep(port->set_comm_state(dcb));
}

uint32_t CSerialLink::ConfigurePort(uint32_t baud_rate, uint8_t data_bits, uint8_t parity, uint8_t stop_bits) {
  return ChangeState([&](ps::Dcb& dcb) {
    dcb.BaudRate = baud_rate;
    dcb.ByteSize = data_bits;
    dcb.Parity = parity;
    dcb.StopBits = stop_bits;
    if (parity != ps::kNoParity) dcb.set_flag(ps::kDcbParity, true);
  });
}

uint32_t CSerialLink::SetEventCharacter(char character, bool adjust_mask) {
  if (const uint32_t e = ChangeState([&](ps::Dcb& dcb) { dcb.EvtChar = character; })) return e;
  return adjust_mask ? SetEventMask(event_mask_ | ps::kEvRxFlag) : 0;
}

uint32_t CSerialLink::SetEventMask(uint32_t mask) {
  std::shared_ptr<ps::Port> port;
  {
    std::lock_guard lk(mu_);
    port = port_;
  }
  if (!port) return Keep(kErrorInvalidHandle);
  if (const uint32_t e = port->set_comm_mask(mask)) return Keep(e);
  event_mask_ = mask;
  return Keep(0);
}

uint32_t CSerialLink::Prepare(ps::Overlapped*& overlapped, uint32_t timeout_ms, std::shared_ptr<ps::Port>& port) {
  std::lock_guard lk(mu_);
  if (!port_) return kErrorInvalidHandle;
  if (!event_) {
    if (overlapped || timeout_ms != kInfinite) return kErrorInvalidFunction;
  } else if (!overlapped) {
    overlapped = internal_.get();
  }
  port = port_;
  return 0;
}

uint32_t CSerialLink::Finish(ps::Port& port, ps::Overlapped& overlapped, uint32_t timeout_ms, uint32_t cancel_purge,
                             ps::IoResult& result) {
  psync::Event* event = overlapped.event();
  if (event && !event->wait(timeout_ms).acquired()) {
    // Ended as the system's CancelIo would: a comm-event wait by a mask change, I/O by a purge.
    if (cancel_purge == 0)
      (void)port.set_comm_mask(event_mask_);
    else
      (void)port.purge_comm(cancel_purge);
    (void)port.get_overlapped_result(overlapped, true);
    return kErrorTimeout;
  }
  result = port.get_overlapped_result(overlapped, true);
  return result.error;
}

uint32_t CSerialLink::WaitForEvent(ps::Overlapped* overlapped, uint32_t timeout_ms, uint32_t* events) {
  std::shared_ptr<ps::Port> port;
  if (const uint32_t e = Prepare(overlapped, timeout_ms, port)) return Keep(e);
  ps::IoResult r = port->wait_comm_event(overlapped);
  if (r.error == ps::kErrorIoPending && overlapped) {
    if (const uint32_t e = Finish(*port, *overlapped, timeout_ms, 0, r)) return Keep(e);
  } else if (!r.ok()) {
    return Keep(r.error);
  }
  if (events) *events = r.event_mask;
  return Keep(0);
}

uint32_t CSerialLink::SetFlowControl(int mode) {
  if (mode != kFlowNone && mode != kFlowHardware && mode != kFlowSoftware) return Keep(kEInvalidArg);
  return ChangeState([&](ps::Dcb& dcb) {
    switch (mode) {
      case kFlowNone:
        dcb.set_flag(ps::kDcbOutxCtsFlow, false);
        dcb.set_flag(ps::kDcbOutxDsrFlow, false);
        dcb.set_flag(ps::kDcbOutX, false);
        dcb.set_flag(ps::kDcbInX, false);
        dcb.set_dtr_control(ps::kDtrControlDisable);
        dcb.set_rts_control(ps::kRtsControlDisable);
        break;
      case kFlowHardware:
        dcb.set_flag(ps::kDcbOutxCtsFlow, true);
        dcb.set_flag(ps::kDcbOutxDsrFlow, true);
        dcb.set_dtr_control(ps::kDtrControlHandshake);
        dcb.set_rts_control(ps::kRtsControlHandshake);
        dcb.set_flag(ps::kDcbOutX, false);
        dcb.set_flag(ps::kDcbInX, false);
        break;
      default:
        dcb.set_flag(ps::kDcbInX, true);
        dcb.set_flag(ps::kDcbOutX, true);
        dcb.XonChar = 17;
        dcb.XoffChar = 19;
        dcb.set_flag(ps::kDcbOutxCtsFlow, false);
        dcb.set_flag(ps::kDcbOutxDsrFlow, false);
        dcb.set_flag(ps::kDcbNull, false);
        dcb.set_dtr_control(ps::kDtrControlDisable);
        dcb.set_rts_control(ps::kRtsControlDisable);
        break;
    }
  });
}

uint32_t CSerialLink::SetReadMode(int mode) {
  if (mode != kReadNonBlocking && mode != kReadBlocking) return Keep(kEInvalidArg);
  std::shared_ptr<ps::Port> port;
  {
    std::lock_guard lk(mu_);
    port = port_;
  }
  if (!port) return Keep(kErrorInvalidHandle);
  ps::CommTimeouts t;
  if (const uint32_t e = port->get_comm_timeouts(t)) return Keep(e);
  t.ReadIntervalTimeout = mode == kReadNonBlocking ? ps::kMaxDword : 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  return Keep(port->set_comm_timeouts(t));
}

namespace {

// The port's state through `port`, or nullopt.
std::optional<ps::Dcb> StateOf(const std::shared_ptr<ps::Port>& port, uint32_t& error) {
  if (!port) {
    error = kErrorInvalidHandle;
    return std::nullopt;
  }
  ps::Dcb dcb;
  error = port->get_comm_state(dcb);
  if (error) return std::nullopt;
  return dcb;
}

}  // namespace

#define DKL_QUERY(name, expression)                          \
  int32_t CSerialLink::name() {                              \
    std::shared_ptr<ps::Port> port;                          \
    {                                                        \
      std::lock_guard lk(mu_);                               \
      port = port_;                                          \
    }                                                        \
    uint32_t error = 0;                                      \
    const std::optional<ps::Dcb> dcb = StateOf(port, error); \
    Keep(error);                                             \
    if (!dcb) return -1;                                     \
    return static_cast<int32_t>(expression);                 \
  }

DKL_QUERY(QueryBaudRate, dcb->BaudRate)
DKL_QUERY(QueryDataBits, dcb->ByteSize)
DKL_QUERY(QueryParity, dcb->flag(ps::kDcbParity) ? dcb->Parity : 0)
DKL_QUERY(QueryStopBits, dcb->StopBits)
DKL_QUERY(QueryFlowControl,
          dcb->dtr_control() == ps::kDtrControlHandshake && dcb->rts_control() == ps::kRtsControlHandshake ? 1
          : dcb->flag(ps::kDcbOutX) && dcb->flag(ps::kDcbInX)                                              ? 2
                                                                                                           : 0)

#undef DKL_QUERY

uint32_t CSerialLink::QueryEventMask() { return event_mask_; }

char CSerialLink::QueryEventCharacter() {
  std::shared_ptr<ps::Port> port;
  {
    std::lock_guard lk(mu_);
    port = port_;
  }
  uint32_t error = 0;
  const std::optional<ps::Dcb> dcb = StateOf(port, error);
  Keep(error);
  return dcb ? dcb->EvtChar : 0;
}

uint32_t CSerialLink::WriteText(const char* text, ps::Overlapped* overlapped, uint32_t timeout_ms) {
  return WriteBytes(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, nullptr, overlapped, timeout_ms);
}

uint32_t CSerialLink::WriteBytes(const void* data, uint32_t size, uint32_t* written, ps::Overlapped* overlapped,
                                 uint32_t timeout_ms) {
  if (written) *written = 0;
  std::shared_ptr<ps::Port> port;
  if (const uint32_t e = Prepare(overlapped, timeout_ms, port)) return Keep(e);
  ps::IoResult r = port->write(std::string_view(static_cast<const char*>(data), size), overlapped);
  if (r.error == ps::kErrorIoPending && overlapped) {
    if (const uint32_t e = Finish(*port, *overlapped, timeout_ms, ps::kPurgeTxAbort, r)) return Keep(e);
  } else if (!r.ok()) {
    return Keep(r.error);
  }
  if (written) *written = r.bytes;
  return Keep(0);
}

uint32_t CSerialLink::ReadBytes(void* buffer, uint32_t size, uint32_t* read, ps::Overlapped* overlapped,
                                uint32_t timeout_ms) {
  if (read) *read = 0;
  std::shared_ptr<ps::Port> port;
  if (const uint32_t e = Prepare(overlapped, timeout_ms, port)) return Keep(e);
  ps::IoResult r = port->read(size, overlapped);
  if (r.error == ps::kErrorIoPending && overlapped) {
    if (const uint32_t e = Finish(*port, *overlapped, timeout_ms, ps::kPurgeRxAbort, r)) return Keep(e);
  } else if (!r.ok()) {
    return Keep(r.error);
  }
  const std::size_t n = std::min<std::size_t>(r.data.size(), size);
  if (n) std::memcpy(buffer, r.data.data(), n);
  if (read) *read = static_cast<uint32_t>(n);
  return Keep(0);
}

}  // namespace dkloposld
