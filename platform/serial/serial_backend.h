// Private to platform/serial: what each kind of device must provide to the port core.
//
// The core (serial_linux.cpp) gives every port the system's semantics: its own input queue,
// overlapped operations and their time-outs, comm events, flow control, purges and error
// counts, all run by one I/O thread per port that blocks in ppoll. A backend only moves bytes
// and line states between that core and one device: a terminal device (termios_linux.cpp) or
// the host end of a virtual null-modem (vport_linux.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial.h"

namespace platform::serial::detail {

inline constexpr uint32_t kDefaultInputQueue = 4096;
inline constexpr uint32_t kDefaultOutputQueue = 4096;

// The state of a port just opened: 9600,N,8,1, DTR and RTS on, no flow control.
Dcb default_dcb();
// kErrorInvalidParameter for settings no line can take.
uint32_t validate_dcb(const Dcb& dcb);
// How long one character takes on the line (start bit, data, parity, stop bits).
std::chrono::nanoseconds character_time(const Dcb& dcb);

// What a backend reports from the device. Called on the port's I/O thread, under the core's lock.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  virtual void on_received(std::string_view bytes) = 0;
  // A byte received with a parity or framing error (kCeRxParity or kCeFrame).
  virtual void on_received_error(char byte, uint32_t error) = 0;
  virtual void on_break() = 0;
  // Line errors not tied to a byte (kCeOverrun, kCeFrame, kCeRxParity).
  virtual void on_line_error(uint32_t errors) = 0;
  // The device's modem lines now (kMs* bits).
  virtual void on_modem_lines(uint32_t status) = 0;
  // The device is gone; nothing more will come.
  virtual void on_removed() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The descriptor the I/O thread polls: for input, and for output while wants_output().
  virtual int fd() const = 0;
  // Once, before the I/O thread runs: `wake` makes the I/O thread call receive() soon (for
  // helper threads of the backend).
  virtual void start(std::function<void()> wake) { (void)wake; }
  // Before destruction, after the I/O thread has ended.
  virtual void stop() {}
  // Reads what has arrived, without blocking, and reports it: at most `room` received bytes
  // (data and error bytes together). What does not fit stays with the device (in the driver, or
  // on the connection) for a later call, as a line's bytes wait in the UART and the kernel.
  virtual void receive(DeviceEvents& events, std::size_t room) = 0;
  // Hands bytes to the device without blocking; the count it took. A failure sets `error`.
  virtual std::size_t transmit(std::string_view bytes, uint32_t& error) = 0;
  // True while the backend holds bytes it could not hand on yet.
  virtual bool wants_output() const { return false; }
  virtual void flush_output(DeviceEvents& events) { (void)events; }
  // Line settings; kErrorInvalidParameter for a rate the device cannot take.
  virtual uint32_t apply_settings(const Dcb& dcb) = 0;
  virtual uint32_t set_lines(bool dtr, bool rts) = 0;
  virtual uint32_t set_break(bool on) = 0;
  // The modem lines now; kErrorInvalidFunction when the device has none.
  virtual uint32_t modem_lines(uint32_t& status) = 0;
  // Drops what the device's driver holds (kPurgeTxClear, kPurgeRxClear).
  virtual void purge(uint32_t flags) = 0;
  // Bytes accepted by transmit() that have not left yet.
  virtual uint32_t driver_output_count() const { return 0; }
  // True when the core must pace output at the line rate itself (no UART does it).
  virtual bool paced() const { return false; }
  // True when a paced transmit() takes one byte and then waits for the device to have had it.
  virtual bool transmits_one_at_a_time() const { return false; }
  // False while the device has not yet had the last byte handed on, and the line changes it
  // caused may still be on their way: transmit() takes nothing until then.
  virtual bool ready_to_transmit() const { return true; }
  // True while the device's answer that lets output go on must be read even when the input queue
  // has no room.
  virtual bool awaits_device() const { return false; }
  // How many paced bytes the device has said are still on their way to the port.
  virtual std::size_t bytes_following() const { return 0; }
  // True when the device's driver runs CTS output flow with RTS handshaking itself.
  virtual bool handles_rts_cts(const Dcb& dcb) const {
    (void)dcb;
    return false;
  }
};

// The backends. Each answers the system's error for a failed open.
std::unique_ptr<Backend> open_termios(const std::string& path, uint32_t access, uint32_t share_mode, uint32_t& error);
std::unique_ptr<Backend> open_vport_host(const std::string& name, uint32_t access, uint32_t share_mode,
                                         uint32_t& error);

// Holders that are dying (holder_linux.cpp). A killed process gives up its claims before it
// closes its port, so an open that finds the port held only by dying processes waits for them,
// for at most this long, before it is refused.
inline constexpr std::chrono::milliseconds kDyingHolderWait{2000};
// True when process `pid` has begun to end (or is gone): killed, exiting, or a zombie.
bool process_dying(pid_t pid);
// Waits up to `timeout` for process `pid` to be gone, its files closed; true when it is.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds timeout);
// The processes holding a flock() lock on the file (device, inode).
std::vector<pid_t> flock_holders(dev_t device, ino_t inode);
// For an open refused for sharing: when every process with a lock on the file is dying, waits
// (up to kDyingHolderWait) for them to be gone and gives true; false at once when one is alive.
bool wait_for_dying_holders(dev_t device, ino_t inode);

// Where the virtual ports of this user live: a folder only the user can enter.
std::string vport_directory();
// The socket path of one virtual port, or empty when it would not fit a socket address.
std::string vport_socket_path(std::string_view name);

}  // namespace platform::serial::detail
