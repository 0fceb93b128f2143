// The control board (KCB): two cash drawers and a power-supply monitor on one serial line, played
// on the device end of a virtual port.
//
// The line runs at 19200 baud, no parity, 8 data bits, 1 stop bit, without flow control. The host
// holds RTS on and DTR off; the board holds CTS on while it is ready and drops it while it resets.
//
// What the host sends: commands of 3 bytes, ESC (0x1B), a command byte and an argument. The board
// keeps every one it gets, with the time its last byte arrived, and follows these:
//   1B 01 n   soft power-off after n times 10 s (kept only)
//   1B 02 s   PSU setting: s becomes the board's setting byte (answered with a setting report
//             when set_report_settings(true))
//   1B 04 m   interrupt mask
//   1B 06 03  soft reset (see below; another argument is kept only)
//   1B 07 02  execute mode
//   1B 08 a   status mode
//   1B 09 d   open drawer d (0 drawer 1, 1 drawer 2); once it is open the board reports it
//   1B 0A 01  firmware version request: answered 1B 00 H L
//   1B 0B 01  status request: answered 1B 01 P D x E
//   1B 0E 03  three-fan alarm mode
// Other command bytes are kept and otherwise ignored; bytes that arrive while no command is
// under way and are not ESC are dropped. While the board is in reset (CTS off) it keeps what it
// gets but follows none of it.
//
// What the board sends (frames, each led by ESC, the second byte its type):
//   type 0, 4 bytes: 1B 00 H L        firmware version; L of 16 or more marks a three-fan board
//   type 1, 6 bytes: 1B 01 P D x E    status: P the power byte, D the drawer byte, x a spare
//                                     byte, E an error byte (0: no error)
//   type 3, 5 bytes: 1B 03 k v z      setting report: with k = 2, v is the PSU setting byte
//   types 2 and 4: never complete (kcb_odd_frame builds them for tests)
// A status frame also goes out unsolicited whenever a drawer or the power byte changes (unless
// set_auto_status(false)), but not while the board is in reset.
//
// Power byte P: 0x01 CPU fan alarm, 0x02 fan alarm (the power fan on a three-fan board), 0x04
// dump switch, 0x08 AC power failure, 0x10 battery low, 0x20 CMOS battery low, 0x40 charge
// error, 0x80 chassis fan alarm. Drawer byte D: 0x01 drawer 1 open, 0x02 drawer 2 open, 0x80
// power supply present.
//
// Reset: by the soft-reset command, or by a DTR pulse (DTR raised and dropped again; the raising
// that comes with the host's open is not a pulse). After `drop_after_ms` the board drops CTS,
// after `down_for_ms` more it raises CTS again with its settings back at their defaults (PSU
// setting, interrupt mask, modes 0); the drawers and the power stay as they are. The board may
// also keep CTS on (it did not go into reset) or never raise it again. The delays are system
// milliseconds of platform::clock, so a fast test clock shortens them.
//
// Everything the board sends goes through the simulator's faults (garbage, dropped bytes, pieces,
// silence, delay): Simulator::set_silent makes a board that answers no request at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/command_log.h"
#include "sim/dtr_pulse.h"
#include "sim/simulator.h"

namespace sim {

// Power byte bits.
inline constexpr uint8_t kKcbCpuFanAlarm = 0x01;
inline constexpr uint8_t kKcbFanAlarm = 0x02;
inline constexpr uint8_t kKcbDumpSwitch = 0x04;
inline constexpr uint8_t kKcbAcFail = 0x08;
inline constexpr uint8_t kKcbBatteryLow = 0x10;
inline constexpr uint8_t kKcbCmosBatteryLow = 0x20;
inline constexpr uint8_t kKcbChargeError = 0x40;
inline constexpr uint8_t kKcbChassisFanAlarm = 0x80;
// Drawer byte bits.
inline constexpr uint8_t kKcbDrawer1Open = 0x01;
inline constexpr uint8_t kKcbDrawer2Open = 0x02;
inline constexpr uint8_t kKcbPsuPresent = 0x80;

inline constexpr char kKcbEsc = '\x1B';

// How the board answers a reset.
enum class KcbResetAnswer {
  Normal,       // CTS drops, then comes back
  CtsStaysOn,   // the board does not go into reset
  CtsStaysOff,  // CTS drops and never comes back
};

// The defaults suit a host that looks for CTS off one second after its request and for CTS back
// within four.
struct KcbResetTiming {
  uint32_t drop_after_ms = 100;  // from the reset request (the end of a DTR pulse) to CTS off
  uint32_t down_for_ms = 2000;   // CTS off for this long
  KcbResetAnswer answer = KcbResetAnswer::Normal;
};

// One command the host sent: its 3 bytes and when the last one arrived.
using KcbCommand = ReceivedCommand;

// Frame builders.
std::string kcb_command(uint8_t command, uint8_t argument);
std::string kcb_version_frame(uint8_t first, uint8_t second);
std::string kcb_status_frame(uint8_t power, uint8_t drawers, uint8_t spare = 0, uint8_t error = 0);
std::string kcb_setting_frame(uint8_t kind, uint8_t value, uint8_t fifth = 0);
// ESC, `type`, then `payload`: frames of the types that never complete, or anything odd.
std::string kcb_odd_frame(uint8_t type, std::string_view payload);

class KcbDevice final : public Device {
 public:
  KcbDevice();
  ~KcbDevice() override;
  KcbDevice(const KcbDevice&) = delete;
  KcbDevice& operator=(const KcbDevice&) = delete;

  const char* name() const override { return "kcb"; }

  // The simulator this board sends through (KcbSimulator attaches it; the line's calls attach it
  // too). The send members answer false while none is attached.
  void attach(Simulator& sim);
  // Ends the board's timers (pending drawer openings and reset steps are dropped); called before
  // the simulator goes.
  void stop();
  void on_stop() override { stop(); }

  // ---- State ----
  void set_firmware_version(uint8_t first, uint8_t second);
  // Drawer d (0 or 1). The host opens a drawer with its command; the test closes it (or opens it
  // by hand). A change sends a status frame.
  void close_drawer(int drawer);
  void open_drawer(int drawer);
  bool drawer_open(int drawer) const;
  // A stuck drawer does not open on the command.
  void set_drawer_stuck(int drawer, bool stuck);
  // System milliseconds from the open command to the drawer reported open (0: at once).
  void set_drawer_open_delay(uint32_t ms);
  // A drawer that springs shut: every time a drawer opens, the board closes it again `ms` system
  // milliseconds later (0: the closed report follows the open one at once, in the same write).
  // Negative (the default): a drawer stays open until the test closes it.
  void set_drawer_close_after_open(int32_t ms);
  void set_psu_present(bool present);

  // The power byte: a change sends a status frame.
  void set_power(uint8_t power);
  uint8_t power() const;
  void set_power_bits(uint8_t bits, bool on);
  void ac_fail() { set_power_bits(kKcbAcFail, true); }
  void ac_return() { set_power_bits(kKcbAcFail, false); }
  void set_battery_low(bool on) { set_power_bits(kKcbBatteryLow, on); }
  void set_charge_error(bool on) { set_power_bits(kKcbChargeError, on); }
  // One or more of kKcbCpuFanAlarm, kKcbFanAlarm, kKcbChassisFanAlarm.
  void set_fan_alarm(uint8_t fans, bool on) {
    set_power_bits(fans & (kKcbCpuFanAlarm | kKcbFanAlarm | kKcbChassisFanAlarm), on);
  }
  void set_spare_byte(uint8_t x);
  void set_error_byte(uint8_t e);
  // Unsolicited status frames on changes (on by default).
  void set_auto_status(bool on);
  // Answer the PSU-setting command with a setting report (off by default).
  void set_report_settings(bool on);

  // ---- Settings the host made ----
  uint8_t psu_setting() const;
  uint8_t interrupt_mask() const;
  uint8_t status_mode() const;
  uint8_t execute_mode() const;
  uint8_t fan_mode() const;

  // ---- Sending (false when no simulator is attached) ----
  // The status frame as things are now.
  std::string status_frame() const;
  bool send_status();
  bool send_setting_report(uint8_t kind, uint8_t value, uint8_t fifth = 0);
  // Bytes exactly as given, in one write (garbage, partial frames, odd types).
  bool send_raw(std::string_view bytes);
  // The frames joined, in one write or in pieces as `split` cuts them; returns once the last
  // piece is handed to the line.
  bool send_frames(const std::vector<std::string>& frames, const Split& split = {});

  // ---- Reset ----
  void set_reset_timing(const KcbResetTiming& timing);
  // Resets begun (by command or DTR pulse), DTR pulses seen, and whether CTS is off for a reset.
  int resets() const;
  int dtr_pulses() const;
  bool in_reset() const;
  bool wait_resets(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the board is out of reset with CTS on.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // ---- What the board got ----
  std::vector<KcbCommand> commands() const;
  std::vector<std::string> command_bytes() const;
  bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_command(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_commands();

  // Device, called on the line's thread.
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;
  void on_host_lines(Simulator& sim, bool dtr, bool rts) override;

 private:
  struct Timer {
    SteadyClock::time_point due;
    uint64_t generation;
    std::function<void()> action;
  };

  Simulator* simulator() const;
  bool send(std::string bytes);  // under send_order_
  std::string status_frame_locked() const;
  // Under the lock: a change worth reporting; returns the frame to send or "".
  std::string changed_locked();
  // Under the lock: drawer d has just opened, and `frame` reports it. A drawer that springs shut
  // closes now (its report appended to `frame`) or later.
  void opened_locked(int drawer, std::string& frame);
  void handle_command(const std::string& command, std::vector<std::string>& replies);
  void begin_reset_locked();
  void after(uint32_t ms, std::function<void()> action);  // under the lock
  void run_timers();
  void set_cts(bool on);

  // Held from composing a frame until it is on the line, and taken before mutex_: a frame
  // composed later (a status answer, a change) never overtakes one composed earlier.
  std::mutex send_order_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Simulator* sim_ = nullptr;
  uint8_t version_first_ = 0x01;
  uint8_t version_second_ = 0x05;
  uint8_t drawers_ = 0;  // kKcbDrawer1Open | kKcbDrawer2Open
  bool stuck_[2] = {false, false};
  uint32_t open_delay_ms_ = 0;
  int32_t close_after_open_ms_ = -1;
  bool psu_present_ = true;
  uint8_t power_ = 0;
  uint8_t spare_ = 0;
  uint8_t error_ = 0;
  bool auto_status_ = true;
  bool report_settings_ = false;
  uint8_t psu_setting_ = 0;
  uint8_t interrupt_mask_ = 0;
  uint8_t status_mode_ = 0;
  uint8_t execute_mode_ = 0;
  uint8_t fan_mode_ = 0;
  KcbResetTiming reset_timing_{};
  int resets_ = 0;
  int dtr_pulses_ = 0;
  bool in_reset_ = false;  // from the request until CTS is back
  bool cts_off_ = false;   // CTS dropped for a reset
  DtrPulse dtr_;
  std::string pending_;  // command bytes so far
  CommandLog log_;

  bool stopping_ = false;
  uint64_t generation_ = 0;  // steps of generation 0 always run; a reset's only while it is current
  std::vector<Timer> timers_;
  std::thread timer_thread_;
};

// A control board plugged in as the device end of "vport:<vport_name>", attached and ready to
// send. Check sim().error() afterwards.
class KcbSimulator {
 public:
  explicit KcbSimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~KcbSimulator();
  KcbDevice& board() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  KcbDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
