// The PnP customer display (opos-sim evfd), played on the device end of a virtual port, over
// RS-232 or as a USB display's virtual COM port.
//
// What the host sends (ESC = 0x1B):
//   ESC [ r ; 1 H, then `columns` characters     a row (r = '1'..'9'), characters from column 1;
//                                                 ESC [ 0 m / 5 m / 7 m among them set normal,
//                                                 blink or reverse for the characters after them
//   ESC \ ? L D d                                brightness, d = '0'..'5'
//   ESC \ ? D S b0 b1 b2                          the descriptors' bits
//   ESC [ m (m = 1, 2), ESC \ C C c               multibyte mode and code page
//   ESC R n, ESC t n                              international set and single-byte code table
//   ESC [ c F R / S R / M R / T R / E R / P R     information requests: firmware, serial number,
//                                                 manufacture date, powered time, configuration,
//                                                 USB product
//   ESC [ c T C                                   powered time clear
// What it answers: STX text ETX for each request it has a text for, through the simulator's
// faults (late, split, silent). The test or the program drives DSR and CTS, breaks and line
// errors, unplugs and replugs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"
#include "sim/vfd_device.h"

namespace sim {

class EvfdDevice final : public Device {
 public:
  explicit EvfdDevice(VfdGeometry geometry = {});
  const char* name() const override { return "evfd"; }
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;

  const VfdGeometry& geometry() const { return geometry_; }
  // Row from 0: its characters, and its attributes as digits '0'..'3'.
  std::string row_text(int row) const;
  std::string row_attributes(int row) const;
  // Every text a row has shown since the start or the last clear, in order, repeats left out.
  std::vector<std::string> row_history(int row) const;
  // The last brightness digit ('0'..'5'), 0 before any.
  char brightness() const;
  std::array<uint8_t, 3> descriptors() const;
  // Every character-set command as it came, joined.
  std::string character_set_commands() const;
  // What the host sent, since the start or the last clear.
  std::string host_bytes() const;
  void clear_host_bytes();
  bool wait_host_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_row(int row, std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_brightness(char digit, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The answer to a request ('F', 'S', 'M', 'T', 'E', 'P'); nothing: no answer.
  void set_info(char request, std::optional<std::string> text);
  // The answer to the powered-time clear (which also sets the powered time to it); nothing: no answer.
  void set_clear_answer(std::optional<std::string> text);
  int requests(char request) const;

  // Called with a row (from 0) and its text whenever a row packet changes it, outside the lock.
  void on_row_change(std::function<void(int row, const std::string& text)> observer);

 private:
  // Under the lock: takes what it can of pending_; answers to send go to `out`.
  void take(std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed);

  const VfdGeometry geometry_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::string pending_;
  std::string host_;
  std::vector<std::string> text_, attributes_;
  std::vector<std::vector<std::string>> history_;
  int row_ = -1, column_ = 0;
  char attribute_ = '0';
  char brightness_ = 0;
  std::array<uint8_t, 3> descriptors_{};
  std::string character_set_;
  std::map<char, std::optional<std::string>> info_;
  std::optional<std::string> clear_answer_ = std::string("0");
  std::map<char, int> requests_;
  std::function<void(int, const std::string&)> row_observer_;
};

// opos-sim evfd's command loop on standard input, one answer line per command (see run_main),
// until standard input closes or `stop_fd` becomes readable. `restarts` tells how often the
// device was restarted (nothing for a display over RS-232).
void serve_evfd_commands(Simulator& sim, EvfdDevice& display, std::function<int()> restarts, int stop_fd);

}  // namespace sim
