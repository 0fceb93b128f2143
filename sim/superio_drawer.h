// The Super-I/O cash drawer board: the drawer port and status port of a terminal's main board, as
// the DKL cash drawer reaches them through the port-I/O kit. The board is served on the simulated
// bus of every process of the sync name space (platform/portio's PortServer), in a test's process
// or as the program "opos-sim superio-drawer[:<model>]".
//
// Each board model has its ports and bytes (the models of the cash-drawer setup program): a write
// of `open1` (`open2`) to `open_addr` opens drawer 1 (2) and the `close` byte ends the pulse; on a
// GPIO model the pulse opens a drawer only when the whole `init_gpio` sequence of (port, byte)
// writes came, in order, since the last pulse. Reading `status_addr` gives the model's mask while
// a drawer is open and 0 while both are closed (or a byte the test set). The board keeps every
// write with its time on the process clock.
//
// The test (or the program's standard input) closes a drawer, and can make the drawers stick:
// while stuck, neither a pulse nor a close changes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/portio/portio.h"

namespace sim {

struct SuperIoModel {
  std::string name;
  bool gpio = false;
  uint16_t open_addr = 0;
  uint16_t status_addr = 0;
  uint32_t sleep_ms = 0;
  uint8_t open1 = 0, open2 = 0, close = 0;
  uint8_t status_mask = 0;
  std::string init_gpio;  // "2e,87,....", empty on models without GPIO
  // The init_gpio list as (port, byte) pairs.
  std::vector<std::pair<uint16_t, uint8_t>> init_pairs() const;
};

// The models in the order the setup program lists them; "VRQ" first.
const std::vector<SuperIoModel>& superio_models();
// By name, without regard to case.
std::optional<SuperIoModel> find_superio_model(std::string_view name);

struct PortWrite {
  uint32_t tick = 0;  // platform::clock::tick_count() when it came
  uint16_t port = 0;
  uint8_t value = 0;
  bool operator==(const PortWrite& o) const { return port == o.port && value == o.value; }
};

class SuperIoDrawerBoard final : public platform::portio::BusDevice {
 public:
  explicit SuperIoDrawerBoard(SuperIoModel model);

  const SuperIoModel& model() const { return model_; }
  bool drawer_open(int drawer) const;  // drawer 1 or 2
  void close_drawer(int drawer);
  void open_drawer(int drawer);
  void set_stuck(bool stuck);
  // The byte the status port reads from now on, whatever the drawers; nullopt: the drawers' state.
  void set_status_byte(std::optional<uint8_t> byte);

  std::vector<PortWrite> writes() const;
  std::size_t reads() const;  // of the status port
  // Pulses that opened a drawer.
  std::size_t openings() const;
  bool wait_writes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_reads(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

  // BusDevice, called by the port server one access at a time.
  bool serves(uint16_t port) const override;
  uint8_t read(uint16_t port) override;
  void write(uint16_t port, uint8_t value) override;

 private:
  const SuperIoModel model_;
  const std::vector<std::pair<uint16_t, uint8_t>> init_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_[2] = {false, false};
  bool stuck_ = false;
  std::optional<uint8_t> status_byte_;
  std::size_t init_seen_ = 0;  // pairs of the init sequence seen in order since the last pulse
  std::vector<PortWrite> writes_;
  std::size_t reads_ = 0;
  std::size_t openings_ = 0;
};

// A board served on the name space's bus while the object lives; check error() afterwards.
class SuperIoDrawerSimulator {
 public:
  explicit SuperIoDrawerSimulator(SuperIoModel model = superio_models().front());
  ~SuperIoDrawerSimulator();
  uint32_t error() const { return error_; }
  SuperIoDrawerBoard& board() { return board_; }

 private:
  SuperIoDrawerBoard board_;
  uint32_t error_ = 0;
  std::unique_ptr<platform::portio::PortServer> server_;
};

// The program's board: `opos-sim superio-drawer[:<model>]` prints "ready superio-drawer <model>"
// and reads lines on its standard input: "close <n>", "open <n>", "stuck on|off", "status
// <hex>|drawers", "drawers?", which prints "drawers <0|1> <0|1>", and "writes?", which prints
// "writes <n>" and then one line "<tick> <port> <byte>" (port and byte in hex) per write. Called by run_main, which has
// blocked the stop signals already.
int run_superio_drawer_main(std::string_view model);

}  // namespace sim
