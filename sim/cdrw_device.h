// The serial drawer unit: two cash drawers on one serial line, played on the device end of a
// virtual port.
//
// What the host sends: commands of 3 bytes, ESC (0x1B), a command byte and an argument. The unit
// keeps every one it gets, with the time its last byte arrived, and follows these:
//   1B 02 01  status request: answered at once with a type-1 frame
//   1B 01 n   open drawer n + 1 (n 0 or 1): the drawer opens after the open delay (at once by
//             default; a stuck drawer never opens) and the unit reports the change with a type-2
//             frame; a drawer already open stays open and nothing is reported
// Other commands are kept and otherwise ignored; bytes that arrive while no command is under way
// and are not ESC are dropped.
//
// What the unit sends: frames of 4 bytes, 1B t s 0D, with t the type (1 the reply to a status
// request, 2 a change the unit reports of its own) and s the status: bit 0 set while drawer 1 is
// open, bit 1 while drawer 2 is.
//
// The test (or the program's standard input, see obey) closes a drawer, as a person pushing it
// shut does, which the unit reports with a type-2 frame; it can also send bad or short frames,
// two frames close together, silence the unit (Simulator::set_silent), drop CTS and unplug the
// line (which makes the host's writes fail). Delays are system milliseconds of platform::clock,
// so a fast test clock shortens them.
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
#include "sim/simulator.h"

namespace sim {

inline constexpr char kCdrwEsc = '\x1B';
inline constexpr char kCdrwCr = '\x0D';
inline constexpr uint8_t kCdrwReply = 1;   // frame type of a status reply
inline constexpr uint8_t kCdrwChange = 2;  // frame type of a change the unit reports
inline constexpr uint8_t kCdrwDrawer1Open = 0x01;
inline constexpr uint8_t kCdrwDrawer2Open = 0x02;

// Frame builders: a 3-byte command; a 4-byte frame of the unit.
std::string cdrw_command(uint8_t command, uint8_t argument);
std::string cdrw_frame(uint8_t type, uint8_t status);
// The two commands the host sends.
inline std::string cdrw_status_request() { return cdrw_command(0x02, 0x01); }
inline std::string cdrw_open_command(int drawer) { return cdrw_command(0x01, static_cast<uint8_t>(drawer)); }

class CdrwDevice final : public Device {
 public:
  CdrwDevice();
  ~CdrwDevice() override;
  CdrwDevice(const CdrwDevice&) = delete;
  CdrwDevice& operator=(const CdrwDevice&) = delete;

  const char* name() const override { return "cdrw"; }

  // The simulator this unit sends through (CdrwSimulator attaches it; the line's calls attach
  // it too). The send members answer false while none is attached.
  void attach(Simulator& sim);
  // Ends the unit's timers (pending openings and closings are dropped).
  void stop();
  void on_stop() override { stop(); }

  // ---- Drawers: d is 0 (drawer 1) or 1 (drawer 2) ----
  // By hand: a change is reported with a type-2 frame.
  void open_drawer(int d);
  void close_drawer(int d);
  bool drawer_open(int d) const;
  uint8_t status() const;
  // System milliseconds from the open command to the drawer open (0: at once).
  void set_open_delay(uint32_t ms);
  // A stuck drawer does not open on the command.
  void set_drawer_stuck(int d, bool stuck);
  // Someone closes every drawer that opens `ms` system milliseconds after it opened; negative
  // (the default): a drawer stays open until the test closes it.
  void set_close_after_open(int32_t ms);
  // Unsolicited type-2 frames on changes (on by default).
  void set_auto_report(bool on);
  // Drawers that opened on the open command since the start.
  int openings() const;

  // ---- Sending (false when no simulator is attached) ----
  // A frame of the given type with the status as it is now.
  bool send_status(uint8_t type);
  // Bytes exactly as given, in one write (bad frames, short frames).
  bool send_raw(std::string_view bytes);
  // The frames joined, in one write or in pieces as `split` cuts them; returns once the last
  // piece is handed to the line.
  bool send_frames(const std::vector<std::string>& frames, const Split& split = {});

  // ---- What the unit got (each command once its answer is on its way) ----
  std::vector<ReceivedCommand> commands() const;
  std::vector<std::string> command_bytes() const;
  bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_command(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_commands();

  // One line of the program's standard input; false when it is not understood:
  //   open <1|2>, close <1|2>       a drawer by hand
  //   delay <ms>                   the open delay
  //   stuck <1|2> <on|off>         a drawer that does not open
  //   autoclose <ms|off>           every drawer closes that long after it opened
  //   report <on|off>              unsolicited frames
  //   frame <hex>                  bytes straight onto the line, e.g. "frame 1b02020d"
  //   silent <on|off>, cts <on|off>, unplug, replug
  bool obey(std::string_view line);

  // Device, called on the line's thread.
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;

 private:
  struct Timer {
    SteadyClock::time_point due;
    std::function<void()> action;
  };

  Simulator* simulator() const;
  bool send(std::string bytes);  // under send_order_
  // Under the lock: drawer d goes to `open`; the frame that reports it, or "".
  std::string change_locked(int d, bool open);
  void handle_command(const std::string& command, std::vector<std::string>& replies);
  void after(uint32_t ms, std::function<void()> action);  // under the lock
  void run_timers();

  // Held from composing a frame until it is on the line, and taken before mutex_: a frame
  // composed later never overtakes one composed earlier.
  std::mutex send_order_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Simulator* sim_ = nullptr;
  uint8_t drawers_ = 0;
  bool stuck_[2] = {false, false};
  uint32_t open_delay_ms_ = 0;
  int32_t close_after_open_ms_ = -1;
  bool auto_report_ = true;
  int openings_ = 0;
  std::string pending_;  // command bytes so far
  CommandLog log_;

  bool stopping_ = false;
  std::vector<Timer> timers_;
  std::thread timer_thread_;
};

// A drawer unit plugged in as the device end of "vport:<vport_name>", attached and ready to
// send. Check sim().error() afterwards.
class CdrwSimulator {
 public:
  explicit CdrwSimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~CdrwSimulator();
  CdrwDevice& unit() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  CdrwDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
