// The host's DTR as a device that resets on a DTR pulse sees it: a pulse is DTR raised by the host
// and dropped again. The raising that comes with the host's open (a port opens with DTR on) is no
// pulse, even when the host's set-up drops DTR right after it.
#pragma once

#include <utility>

namespace sim {

class DtrPulse {
 public:
  // The host opened the port: its next line report is the open's own.
  void on_open() { open_lines_ = true; }
  // A report of the host's lines; true when it ends a pulse.
  bool on_lines(bool dtr) {
    const bool was = std::exchange(dtr_, dtr);
    if (std::exchange(open_lines_, false) && !was && dtr) {
      armed_ = false;
      return false;
    }
    if (!was && dtr) armed_ = true;
    return was && !dtr && std::exchange(armed_, false);
  }

 private:
  bool open_lines_ = false;
  bool dtr_ = false;
  bool armed_ = false;  // DTR was raised by the host after the open
};

}  // namespace sim
