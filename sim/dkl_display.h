// The DKL customer display: 2 rows of 20 characters on the device end of a virtual port, in a
// test's process or as the program "opos-sim dkl-display <port> [--show]".
//
// What the host sends: ESC '@' resets the display (blank, cursor home, cursor type 1), FF clears
// it (blank, cursor home), ESC DC1 is taken without effect, ESC 'l' column row (both 1-based)
// places the cursor, ESC '_' n sets the cursor type; every other byte is a character written at
// the cursor, which moves on (past the last column to the next row, past the last row to the
// first). The display answers nothing. It keeps the bytes it received and the line settings (the
// simulator's record) and the texts its rows showed, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace sim {

inline constexpr int kDklDisplayRows = 2;
inline constexpr int kDklDisplayColumns = 20;

struct DklScreen {
  std::vector<std::string> rows;  // 2 of 20 characters
  int cursor_column = 0, cursor_row = 0;
  int cursor_type = 1;
  int resets = 0, clears = 0;
};

class DklDisplayDevice final : public Device {
 public:
  DklDisplayDevice();
  const char* name() const override { return "dkl-display"; }

  DklScreen screen() const;
  std::string row_text(int row) const;  // row from 0
  // Every text a row showed, as (row from 0, text), in order.
  std::vector<std::pair<int, std::string>> row_history() const;
  void clear_history();
  // Waits until `pred` holds over the row history.
  bool wait_history(const std::function<bool(const std::vector<std::pair<int, std::string>>&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_screen(const std::function<bool(const DklScreen&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Called with a row (from 0) and its new text whenever it changes, on the line's thread and
  // outside the display's lock.
  void on_row_change(std::function<void(int row, const std::string& text)> observer);

  void on_host_bytes(Simulator& sim, std::string_view bytes) override;

 private:
  void put(char c);  // under mu_
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  DklScreen screen_;
  std::string pending_;  // an escape sequence not yet whole
  std::vector<std::pair<int, std::string>> history_;
  std::function<void(int, const std::string&)> observer_;
};

// A display plugged in as the device end of "vport:<vport_name>".
class DklDisplaySimulator {
 public:
  explicit DklDisplaySimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~DklDisplaySimulator();
  DklDisplayDevice& display() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  DklDisplayDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
