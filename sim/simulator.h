// The simulator base: plays a device on the device end of a virtual port.
//
// A Simulator owns the line (the device end of "vport:<name>"), records everything that crosses
// it with time stamps, answers with scripted responses and passes what the host sends to the
// device's own logic (a Device). Its answers go through the fault injection of the test:
// garbage before an answer, dropped bytes, answers split into pieces with pauses, a silent
// device, slow answers; the test can also drop CTS or DSR and unplug and replug the device.
//
// A simulator runs in a test's process (its own threads) or as the program opos-sim.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial/vport_device.h"

namespace sim {

using SteadyClock = std::chrono::steady_clock;

// One thing that happened on the line.
struct Record {
  enum class Kind {
    HostOpen,     // the first host handle opened the port
    HostClose,    // the last host handle closed it
    HostData,     // bytes from the host
    DeviceData,   // bytes the device put on the line (after faults)
    HostLines,    // DTR and RTS: `lines` holds kHostDtr | kHostRts
    DeviceLines,  // CTS, DSR, RI, RLSD: `lines` holds the kMs* bits
    HostBreak,    // `lines` 1 on, 0 off
    DeviceBreak,
    Settings,  // the host's line settings
    Unplug,
    Replug,
    Dropped,  // answer bytes the faults kept off the line
  };
  SteadyClock::time_point time{};
  Kind kind = Kind::HostData;
  std::string bytes{};
  uint32_t lines = 0;
  platform::serial::LineSettings settings{};
};

inline constexpr uint32_t kHostDtr = 0x1;
inline constexpr uint32_t kHostRts = 0x2;

// The record of one simulator, shared by its threads and the test.
class Recorder {
 public:
  void add(Record r);
  std::vector<Record> records() const;
  // All bytes of one kind, joined.
  std::string bytes(Record::Kind kind) const;
  // Waits up to `timeout` until `pred` holds over the records.
  bool wait_for(const std::function<bool(const std::vector<Record>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Shorthands: the host sent at least `n` bytes; the host's lines are as given.
  bool wait_host_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_host_lines(bool dtr, bool rts, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Record> records_;
};

class Simulator;

// The protocol logic of one simulated device. Called on the simulator's line thread.
class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  virtual void on_host_open(Simulator& sim) { (void)sim; }
  virtual void on_host_bytes(Simulator& sim, std::string_view bytes) = 0;
  virtual void on_host_lines(Simulator& sim, bool dtr, bool rts) {
    (void)sim;
    (void)dtr;
    (void)rts;
  }
  // The simulator is going: a device with threads of its own stops them here, before the
  // simulator it would call is torn down.
  virtual void on_stop() {}
};

// The devices known by name ("echo"); nullptr for an unknown name.
std::unique_ptr<Device> make_device(std::string_view name);

struct SimulatorOptions {
  platform::serial::VportOptions vport{};
};

// How respond_in_pieces cuts the joined bytes: a piece ends before each offset (offsets into the
// joined bytes, ascending), and each piece leaves `gap_ms` after the one before.
struct Split {
  std::vector<std::size_t> at{};
  uint32_t gap_ms = 100;
};

class Simulator final : private platform::serial::VportListener {
 public:
  // Plugs the device in as the device end of `vport_name`; check error() afterwards.
  Simulator(std::unique_ptr<Device> device, std::string vport_name, const SimulatorOptions& options = {});
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  uint32_t error() const { return error_; }
  const std::string& vport_name() const { return vport_name_; }
  Recorder& recorder() { return recorder_; }
  platform::serial::VportDevice& line() { return *line_; }

  // An answer of the device: through the faults, after the answer delay.
  void respond(std::string_view bytes);
  // Bytes straight onto the line, past the faults.
  void send_raw(std::string_view bytes);
  void set_modem_lines(uint32_t status);
  // Sets or clears one of kMsCtsOn, kMsDsrOn, kMsRingOn, kMsRlsdOn.
  void set_line(uint32_t line, bool on);
  void send_break();
  uint32_t unplug();
  uint32_t replug();

  // Scripted responses: when the host's bytes contain `request`, the device answers `reply`.
  // Rules are tried in the order added; bytes up to the end of a match are used up.
  void add_response(std::string request, std::string reply);
  void clear_responses();

  // Faults on the answers.
  void inject_garbage(std::string bytes);                  // sent ahead of the next answer
  void drop_next(std::size_t count);                       // the next `count` answer bytes are lost
  void split_answers(std::size_t piece, uint32_t gap_ms);  // answers leave in pieces with pauses; 0 ends it
  void set_silent(bool silent);                            // no answers at all
  void set_answer_delay(uint32_t ms);                      // slow answers

 private:
  // A piece of an answer waiting for its time. Pieces leave in order: not before `earliest`,
  // and the pieces of a split answer each a pause after the one before has actually gone.
  struct Piece {
    std::string bytes;
    SteadyClock::time_point earliest;
    uint32_t gap_ms = 0;
  };

  void on_host_open() override;
  void on_host_close() override;
  void on_data(std::string_view bytes) override;
  void on_host_lines(bool dtr, bool rts) override;
  void on_host_break(bool on) override;
  void on_settings(const platform::serial::LineSettings& settings) override;

  void emit(std::string bytes);  // onto the line, recorded
  void run_scheduler();

  std::string vport_name_;
  std::unique_ptr<Device> device_;
  Recorder recorder_;
  uint32_t error_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::pair<std::string, std::string>> responses_;
  std::string pending_;  // host bytes not yet used up by a response
  std::string garbage_;
  std::size_t drop_ = 0;
  std::size_t split_piece_ = 0;
  uint32_t split_gap_ms_ = 0;
  bool silent_ = false;
  uint32_t delay_ms_ = 0;
  std::deque<Piece> scheduled_;
  std::thread scheduler_;
  std::unique_ptr<platform::serial::VportDevice> line_;
  // The line as the line's own thread and the scheduler see it: cleared before the line goes.
  std::atomic<platform::serial::VportDevice*> live_line_{nullptr};
};

// The program opos-sim: `opos-sim <device> <port> [--pace] [--usb]`, where <port> is a virtual
// port name or a COM name that the registry maps to one. Prints "ready <vport>" once the device
// is plugged in and runs until SIGTERM or SIGINT. `opos-sim keyboard` plays the POS keyboard
// instead (see pos_keyboard.h) and prints "ready keyboard".
int run_main(int argc, char** argv);
// For the program's devices: the signals that end it (SIGTERM, SIGINT, SIGHUP) are blocked in
// every thread started after block_stop_signals, and wait_for_stop_signal takes the first.
void block_stop_signals();
void wait_for_stop_signal();

// The virtual port a program is told to serve: a COM name (or \\.\COMn) that the port map maps
// to one (`mapped`: the device then announces its arrival and removal), else "vport:<name>" or a
// bare name. Anything else is said on standard error and gives nullopt.
struct ServedPort {
  std::string vport;
  bool mapped = false;
};
std::optional<ServedPort> served_port(const std::string& port);

// Takes the test's commands from standard input on a thread of its own, one a line, each given to
// `obey` under one lock ("not understood" on standard error when it answers false), until the
// program's stop signal; then runs `stop` under that lock, so that no command runs after it, and
// ends the process (the input thread may still be reading).
[[noreturn]] void serve_commands(std::function<bool(const std::string&)> obey, std::function<void()> stop);

// Sends `frames` joined, as the device answering on `sim`, cut as `split` says; false when
// there is nothing to send.
bool respond_in_pieces(Simulator& sim, const std::vector<std::string>& frames, const Split& split);

}  // namespace sim
