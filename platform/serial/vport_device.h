// The device end of a virtual port: what a simulator uses to play the device on the other side
// of a virtual null-modem.
//
// Creating a VportDevice makes the port "vport:<name>" present (arrival); hosts then open it
// through open_port as they would a real port. Bytes go both ways; the device sets the modem
// lines the host reads (CTS, DSR, RLSD, RI) and sees the host's DTR and RTS, its breaks and its
// line settings. Unplugging removes the port: pending host I/O ends with an error and opens fail
// until it is plugged in again. With pacing, bytes take their line time in both directions.
//
// Each host open is one connection; data from the device reaches every open host handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::serial {

struct LineSettings {
  uint32_t baud = 0;
  uint8_t byte_size = 0;
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
  bool operator==(const LineSettings&) const = default;
};

// What the host side did. Called on the device end's own thread, one call at a time, without
// any lock of the device end held (a listener may call back into it).
class VportListener {
 public:
  virtual ~VportListener() = default;
  virtual void on_host_open() {}
  // The last host handle closed (its DTR and RTS drop first).
  virtual void on_host_close() {}
  virtual void on_data(std::string_view bytes) { (void)bytes; }
  virtual void on_host_lines(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  virtual void on_host_break(bool on) { (void)on; }
  virtual void on_settings(const LineSettings& settings) { (void)settings; }
};

struct VportOptions {
  bool pace = false;                   // bytes take their line time, at the host's settings
  uint32_t modem_lines = 0x10 | 0x20;  // CTS and DSR on at the start
};

class VportDevice {
 public:
  // Plugs in the device end of `name`. kErrorSharingViolation when another device end (of any
  // process) serves that name, kErrorInvalidName for a bad name. `listener` may be nullptr and
  // must outlive the object.
  static std::unique_ptr<VportDevice> create(std::string_view name, VportListener* listener,
                                             const VportOptions& options, uint32_t& error);
  ~VportDevice();  // unplugs
  VportDevice(const VportDevice&) = delete;
  VportDevice& operator=(const VportDevice&) = delete;

  // Device to host. Queued in order; bytes leave at the line rate when paced.
  void send(std::string_view bytes);
  void set_modem_lines(uint32_t status);  // kMsCtsOn, kMsDsrOn, kMsRingOn, kMsRlsdOn
  void send_break();
  void send_line_error(uint32_t errors);  // kCeFrame, kCeRxParity, kCeOverrun
  // Drops what was queued and not sent yet.
  void discard_output();
  // Removal and arrival.
  uint32_t unplug();
  uint32_t replug();

  bool plugged() const;
  uint32_t modem_lines() const;
  bool host_open() const;
  bool dtr() const;
  bool rts() const;
  LineSettings settings() const;
  std::size_t pending_output() const;
  const std::string& name() const;

  struct Impl;

 private:
  explicit VportDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::serial
