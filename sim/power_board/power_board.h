// The power board of the terminal (AC-fail detection, battery, dump switch and five reliability
// records), played on the device end of a virtual port.
//
// What the host sends: commands that begin with ESC (0x1B):
//   1B 05 01          status request: answered with the status reply
//   1B 06 n           record n (1 to 5), or 6 for all five in one reply
//   1B 07 a d..       write item a (1 to 7): six ASCII digits for items 1 to 4, ten for 5 to 7;
//                     answered with 1 (accepted) or 0 (refused)
// Bytes that arrive while no command is under way and are not ESC are dropped; a command of
// another kind is kept and otherwise ignored.
//
// What the board sends: replies ESC, type, sub-code, body, with the body's last byte CR:
//   status   1B 05 01 b0 b1 b2 b3 0D   the 32-bit status word, most significant byte first
//   record   1B 06 n <record n> 0D     35 field bytes for records 1 to 4, 30 for record 5; for
//                                      n = 6 the five records, each with its CR
//   write    1B 07 a r 0D              r = 1 accepted, 0 refused
// Whenever its status word changes the board sends its status reply unasked, so an AC failure
// reaches the host without a request.
//
// The test (or the program's standard input, see obey) sets the status bits and the 23 record
// fields, and injects faults: silence (Simulator::set_silent), garbage, stray bytes, a reply
// without its CR, a reply split over several reads (send_raw, send_frames), refused writes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_log.h"
#include "sim/simulator.h"

namespace sim {

inline constexpr uint32_t kBoardDumpSwitch = 0x0004;
inline constexpr uint32_t kBoardAcFail = 0x0008;
inline constexpr uint32_t kBoardBatteryLow = 0x0010;
inline constexpr uint32_t kBoardChargeLow = 0x0040;
inline constexpr uint32_t kBoardFullBackup = 0x0800;
inline constexpr int kBoardFieldCount = 23;

// Commands and replies of the board, for tests.
std::string board_status_request();
std::string board_record_request(uint8_t n);
// 1B 07 a and the digits.
std::string board_item_write(uint8_t item, std::string_view digits);
std::string board_status_reply(uint32_t word);
std::string board_record_reply(uint8_t n, std::string_view body);
std::string board_write_reply(uint8_t item, bool accepted);

// The width of record field f (1 to 23) and the record it lies in.
int board_field_width(int field);
int board_field_record(int field);
// The field that item a (1 to 7) writes.
int board_item_field(int item);

class PowerBoardDevice final : public Device {
 public:
  PowerBoardDevice();
  const char* name() const override { return "powerboard"; }

  void attach(Simulator& sim);

  // ---- The status word ----
  // A change is reported unasked (unless auto-report is off).
  void set_status(uint32_t word);
  void set_bits(uint32_t bits, bool on);
  uint32_t status() const;
  void set_auto_report(bool on);

  // ---- The records: field f (1 to 23), blank-padded or cut to its width ----
  void set_field(int field, std::string_view text);
  std::string field(int field) const;
  // Record n (1 to 5) without its CR.
  std::string record(int n) const;

  // ---- Item writes ----
  void set_refuse_writes(bool refuse);
  // The writes accepted so far, in order: "a=digits".
  std::vector<std::string> accepted_writes() const;

  // ---- Sending (false when no simulator is attached) ----
  bool send_raw(std::string_view bytes);
  bool send_frames(const std::vector<std::string>& frames, const Split& split = {});

  // ---- What the board got (each command once its answer is on its way) ----
  std::vector<std::string> command_bytes() const;
  bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_command(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_commands();

  // One line of the program's standard input; false when it is not understood:
  //   status <hex>                          the whole word, e.g. "status 0808"
  //   dump|acfail|batterylow|chargelow|fullbackup on|off   one bit
  //   field <1..23> <text>                  a record field
  //   refuse on|off                         item writes refused
  //   report on|off                         unsolicited status replies
  //   frame <hex>                           bytes straight onto the line
  //   silent on|off, unplug, replug
  bool obey(std::string_view line);

  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;

 private:
  Simulator* simulator() const;
  // Under the lock: the reply to a whole command, or "".
  std::string handle_command(const std::string& command);
  // The length a command has once its first bytes are known, 0 while unknown.
  static std::size_t command_length(std::string_view pending);
  std::string record_locked(int n) const;

  // Held from composing a reply until it is on the line: a reply composed later never overtakes
  // one composed earlier.
  std::mutex send_order_;
  mutable std::mutex mutex_;
  Simulator* sim_ = nullptr;
  uint32_t status_ = 0;
  bool auto_report_ = true;
  bool refuse_ = false;
  std::array<std::string, kBoardFieldCount> fields_;
  std::vector<std::string> accepted_;
  std::string pending_;
  CommandLog log_;
};

// A power board plugged in as the device end of "vport:<vport_name>". Check sim().error().
class PowerBoardSimulator {
 public:
  explicit PowerBoardSimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~PowerBoardSimulator();
  PowerBoardDevice& board() { return *device_; }
  Simulator& sim() { return *sim_; }

 private:
  PowerBoardDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
