// Port I/O: the machine's I/O ports as the keyboard-controller path of the keyboard-wedge Service
// Objects and the port-I/O kit of the DKL cash drawer reach them.
//
// Unless the machine is configured for real port access, the ports are a simulated bus: each
// simulated device answers the ports it serves, other ports read 0xFF and ignore writes. The
// bus carries the i8042 keyboard controller on 0x60 (data) and 0x64 (status and command), whose
// keyboard is the injected keyboard of platform/keyboard: a byte written to the data port keeps
// the controller's input buffer full (status bit 1) until the keyboard has taken it.
//
// The bus also carries the ports that a simulator serves for the whole sync name space (a board
// simulator, in a process of its own or in a test's): every port that no device of the bus itself
// serves goes to it, over the socket "portio.sock" in platform::sync::object_directory(), one
// access at a time, as long as it serves. Without one those ports read 0xFF and ignore writes.
//
// Real ports (x86 only, with the privilege of port I/O) are used only when
// HKLM\SOFTWARE\OPOS\Platform\PortIO has "Direct" set to a text that begins with T. Tests never
// set it: writing the real controller's ports while the system's own keyboard driver uses them
// is for a configured terminal alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/keyboard/injected_keyboard.h"

namespace platform::portio {

inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorSharingViolation = 32;

inline constexpr uint16_t kI8042Data = 0x60;
inline constexpr uint16_t kI8042Status = 0x64;  // read: status; write: controller command
inline constexpr uint8_t kI8042InputFull = 0x02;

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint8_t read_port(uint16_t port) = 0;
  virtual void write_port(uint16_t port, uint8_t value) = 0;
};

// A device on the simulated bus. Called with the bus's lock held, one access at a time.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual bool serves(uint16_t port) const = 0;
  virtual uint8_t read(uint16_t port) = 0;
  virtual void write(uint16_t port, uint8_t value) = 0;
};

class SimulatedBus final : public PortIo {
 public:
  void attach(std::unique_ptr<BusDevice> device);
  uint8_t read_port(uint16_t port) override;
  void write_port(uint16_t port, uint8_t value) override;

 private:
  BusDevice* device_for(uint16_t port);
  std::mutex mu_;
  std::vector<std::unique_ptr<BusDevice>> devices_;
};

// The keyboard controller of the simulated bus. Status reads 0x14 (system flag, keyboard not
// inhibited) plus the input-buffer bit; data reads 0 (the keyboard's answers come as keys).
// Controller commands are taken and have no effect. Without a keyboard a byte is lost.
class SimulatedI8042 final : public BusDevice {
 public:
  bool serves(uint16_t port) const override { return port == kI8042Data || port == kI8042Status; }
  uint8_t read(uint16_t port) override;
  void write(uint16_t port, uint8_t value) override;

 private:
  std::unique_ptr<platform::keyboard::ControllerLine> line_;
  bool input_full_ = false;
};

// Serves `device` to the simulated bus of every process of this sync name space while the
// object lives: each access of a bus reaches the device in the order it came, one at a time
// (accesses of several processes interleave access by access, as on the real bus).
class PortServer {
 public:
  // kErrorSharingViolation (32) when another server (of any process) serves the name space.
  // `device` must outlive the object; its calls run on the server's own thread.
  static std::unique_ptr<PortServer> create(BusDevice& device, uint32_t& error);
  ~PortServer();  // stops serving; the buses' later accesses find no server
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  struct Impl;

 private:
  explicit PortServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bus's end of a PortServer: serves every port it is asked for, forwarding it to the served
// device when a server is there (connecting again after a server went) and otherwise reading
// 0xFF. Attached last, so that the bus's own devices answer their ports first.
class ServedPorts final : public BusDevice {
 public:
  ServedPorts() = default;
  ~ServedPorts() override;
  bool serves(uint16_t) const override { return true; }
  uint8_t read(uint16_t port) override;
  void write(uint16_t port, uint8_t value) override;

 private:
  // The answer byte, or -1 when no server answered.
  int exchange(uint8_t op, uint16_t port, uint8_t value);
  void drop();
  int fd_ = -1;
};

struct Opened {
  std::unique_ptr<PortIo> io;
  uint32_t error = 0;
  explicit operator bool() const { return io != nullptr; }
};

// The real ports when configured (kErrorAccessDenied without the privilege, kErrorNotSupported
// on a machine without I/O ports), else a simulated bus with the keyboard controller.
Opened open_port_io();
// Whether the registry asks for the real ports.
bool direct_access_configured();

}  // namespace platform::portio
