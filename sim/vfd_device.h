// The serial vacuum-fluorescent display (VFD), played on the device end of a virtual port.
//
// What the host sends: packets of
//   0 0x02   1 total length   2 unit (0x05 display data, 0x00 control)   3 sequence number
//   4 command   5 parameter   6.. data   last checksum (all bytes add up to 0 modulo 256)
// The display checks every packet's framing, length and checksum; a packet that fails is kept
// in the record with what was wrong and otherwise ignored, and the display looks for the next
// start byte after the bad one's. Packets it follows:
//   unit 5, command 5, row r (1..rows), `columns` characters     the row's text
//   unit 5, command 8, row r, `columns` attribute bytes          the row's attributes
//   unit 5, command 5 / 8, parameter 4, 3 bytes                  the "on" / "blink" descriptor bits
//   unit 5, command 3, parameter 1 / 0, no data                  answering mode on / off
//   unit 0, command 0, no data                                   display off: blank, with the
//                                                                descriptors dark, until rows come
//   unit 0, command 9, first code, count, 8 x count pattern bytes  user-defined characters
//   unit 0, commands 0x07, 0x2A, 0x2C, 0x2D, 0x2F, no data       information queries: firmware,
//                                                                power-on time, serial number,
//                                                                manufacture date, model
// Parameter 4 with three data bytes is always the descriptors.
//
// What the display answers: 0x02, length, 0x00, the packet's sequence number, a status byte, the
// text of a query, checksum. Queries and commands 3 and 9 are always answered; every other good
// packet only in answering mode. The status byte is scripted (set_status, script_status).
//
// Faults, on top of the simulator's (silence, delay, garbage, dropped bytes): CTS held off or
// dropped after a number of bytes (with a paced port, in the middle of a packet), a wrong
// sequence echo, a short answer, a length byte beyond what is sent, and stray bytes after a
// command or at any time. Everything the display sends goes through Simulator::respond.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"

namespace sim {

inline constexpr uint8_t kVfdUnitControl = 0x00;
inline constexpr uint8_t kVfdUnitDisplay = 0x05;
inline constexpr uint8_t kVfdDisplayOff = 0x00;
inline constexpr uint8_t kVfdAnsweringMode = 0x03;
inline constexpr uint8_t kVfdText = 0x05;
inline constexpr uint8_t kVfdFirmware = 0x07;
inline constexpr uint8_t kVfdAttributes = 0x08;
inline constexpr uint8_t kVfdDownload = 0x09;
inline constexpr uint8_t kVfdPowerOnTime = 0x2A;
inline constexpr uint8_t kVfdSerialNumber = 0x2C;
inline constexpr uint8_t kVfdManufactureDate = 0x2D;
inline constexpr uint8_t kVfdModel = 0x2F;
inline constexpr uint8_t kVfdDescriptors = 4;

struct VfdGeometry {
  int rows = 2;
  int columns = 20;
};
// "<rows>x<columns>", each 1 to 255; nothing for another text.
std::optional<VfdGeometry> parse_vfd_geometry(std::string_view text);

// One packet as it came, and what the display made of it.
struct VfdPacket {
  SteadyClock::time_point time{};  // when its last byte arrived
  std::string bytes;               // the packet, or the bytes that were no packet
  bool valid = false;
  std::string problem;  // "start", "length", "checksum", "unit", "command" or "parameter"
  uint8_t unit = 0, sequence = 0, command = 0, parameter = 0;
  std::string data;  // bytes 6 to length - 2
};

// What the display shows, at one moment.
struct VfdScreen {
  std::vector<std::string> text;        // one per row, `columns` characters
  std::vector<std::string> attributes;  // one per row, as sent (low four bits shown)
  std::array<uint8_t, 3> on{}, blink{};
  bool off = false;  // after command 0, until rows come
  bool answering = false;
  bool descriptor_on(int d) const { return d >= 0 && d < 24 && (on[d / 8] & (0x80 >> (d % 8))) != 0; }
  bool descriptor_blink(int d) const { return d >= 0 && d < 24 && (blink[d / 8] & (0x80 >> (d % 8))) != 0; }
};

// Builders for tests: a packet as the host frames it, and the display's answer.
uint8_t vfd_checksum(std::string_view bytes);
std::string vfd_packet(uint8_t unit, uint8_t sequence, uint8_t command, uint8_t parameter, std::string_view data = {});
std::string vfd_reply(uint8_t sequence, uint8_t status, std::string_view text = {});
// The nine dot rows of a downloaded 8-byte pattern (5 x 9 dots from bit 14 on, row after row).
std::array<uint8_t, 9> vfd_glyph_rows(std::string_view pattern);

class VfdDevice final : public Device {
 public:
  explicit VfdDevice(VfdGeometry geometry = {});
  const char* name() const override { return "vfd"; }

  // The simulator this display sends through (VfdSimulator attaches it; the line's calls attach it
  // too).
  void attach(Simulator& sim);
  void on_stop() override;

  const VfdGeometry& geometry() const { return geometry_; }

  // ---- What the display shows ----
  VfdScreen screen() const;
  std::string row_text(int row) const;  // row from 0
  std::string row_attributes(int row) const;
  // The 8 pattern bytes downloaded for `code`, if any.
  std::optional<std::string> glyph(int code) const;
  // Waits until `pred` holds over the screen.
  bool wait_screen(const std::function<bool(const VfdScreen&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Called with a row (from 0) and its new text whenever a text packet changes it, on the line's
  // thread and outside the display's lock.
  void on_row_change(std::function<void(int row, const std::string& text)> observer);

  // ---- What came ----
  std::vector<VfdPacket> packets() const;  // good and bad, in order
  std::vector<VfdPacket> good_packets() const;
  std::vector<VfdPacket> bad_packets() const;
  bool wait_packets(std::size_t good, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until a good packet satisfies `pred`.
  bool wait_packet(const std::function<bool(const VfdPacket&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_packets();

  // ---- Answers ----
  void set_info(uint8_t query, std::string text);
  // The status byte of every answer from now on, unless a script is running.
  void set_status(uint8_t status);
  // Status bytes for the next answers, one each, then set_status's again.
  void script_status(std::vector<uint8_t> statuses);

  // ---- Faults ----
  void set_cts(bool on);
  // CTS drops once `bytes` more bytes have come (it stays off until set_cts(true)).
  void drop_cts_after(std::size_t bytes);
  // Answers echo the sequence number plus one.
  void set_wrong_echo(bool on);
  // Answers are cut to their first `bytes` bytes (0: whole answers).
  void set_short_answer(std::size_t bytes);
  // The length byte of answers claims `extra` bytes more than are sent.
  void set_length_excess(uint8_t extra);
  // `bytes` follow the handling of the next good packet of `command` (after its answer, if any).
  void stray_after(uint8_t command, std::string bytes);
  // Bytes straight onto the line now, through the simulator's faults; false while detached.
  bool send_stray(std::string_view bytes);

  // Device, called on the line's thread.
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;

 private:
  Simulator* simulator() const;
  // Under the lock: cut what came into packets; answers and stray bytes to send go to `out`.
  // Rows whose text changed go to `changed`.
  void take(std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed);
  void handle(VfdPacket& p, std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed);
  bool check(VfdPacket& p) const;
  std::string answer_locked(const VfdPacket& p);
  VfdScreen screen_locked() const;

  const VfdGeometry geometry_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Simulator* sim_ = nullptr;
  bool stopping_ = false;
  std::string pending_;
  std::vector<VfdPacket> packets_;
  std::vector<std::string> text_, attributes_;
  std::array<uint8_t, 3> on_{}, blink_{};
  bool off_ = false;
  bool answering_ = false;
  std::map<int, std::string> glyphs_;
  std::map<uint8_t, std::string> info_;
  uint8_t status_ = 0;
  std::deque<uint8_t> script_;
  bool wrong_echo_ = false;
  std::size_t short_answer_ = 0;
  uint8_t length_excess_ = 0;
  std::map<uint8_t, std::string> stray_after_;
  std::optional<std::size_t> cts_drop_in_;
  std::function<void(int, const std::string&)> row_observer_;
};

// A display plugged in as the device end of "vport:<vport_name>", attached and ready.
class VfdSimulator {
 public:
  explicit VfdSimulator(std::string vport_name, VfdGeometry geometry = {}, const SimulatorOptions& options = {});
  ~VfdSimulator();
  VfdDevice& display() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  VfdDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
