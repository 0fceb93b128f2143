// A line that carries several devices: one router of host bytes with the devices behind it as
// parts.
//
// The router is the simulator's Device. Its framer cuts what the host sends into the units of
// the line's protocol (CR-ended lines for the single cable; another framer for a framed
// protocol); every unit is recorded, then offered to the parts in the order they were added
// until one takes it. Parts answer through the router, which puts their bytes on the one line
// through the simulator's faults, so their answers leave in the order they were made. Another
// device on the same line is one more part; a device with a protocol of its own gets a router
// with its own framer, on its own line.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_log.h"
#include "sim/simulator.h"

namespace sim {

// Cuts the host's bytes into the units of a protocol, whatever the reads cut.
class HostFramer {
 public:
  virtual ~HostFramer() = default;
  // Takes `bytes`; the units they complete, in order.
  virtual std::vector<std::string> feed(std::string_view bytes) = 0;
  // The host opened the line again: a unit begun before is forgotten.
  virtual void reset() = 0;
};

// CR-ended lines, given without their CR. A line that grows past `limit` bytes is dropped up to
// its CR.
class CrLineFramer final : public HostFramer {
 public:
  explicit CrLineFramer(std::size_t limit = 4096) : limit_(limit) {}
  std::vector<std::string> feed(std::string_view bytes) override;
  void reset() override;

 private:
  std::size_t limit_;
  std::string pending_;
  bool dropping_ = false;
};

class LineRouter;

// One device behind a router. Called on the simulator's line thread.
class LinePart {
 public:
  virtual ~LinePart() = default;
  virtual const char* name() const = 0;
  // A unit from the host: true when it is this part's, and then no other part sees it.
  virtual bool take(LineRouter& line, std::string_view unit) = 0;
  virtual void on_host_open(LineRouter& line) { (void)line; }
  // The host's DTR and RTS changed.
  virtual void on_host_lines(LineRouter& line, bool dtr, bool rts) {
    (void)line;
    (void)dtr;
    (void)rts;
  }
};

class LineRouter final : public Device {
 public:
  LineRouter(const char* name, std::unique_ptr<HostFramer> framer);

  const char* name() const override { return name_; }
  // `part` must outlive the router; parts are asked in the order added.
  void add_part(LinePart& part);
  // The simulator the parts answer through (set by the one who plugs the router in).
  void attach(Simulator& sim);
  Simulator* simulator() const;

  // Device bytes through the simulator's faults; false while no simulator is attached.
  bool send(std::string_view bytes);
  // Straight onto the line, past the faults.
  bool send_raw(std::string_view bytes);

  // The host's units as the framer cut them, each with the time its last byte came.
  const CommandLog& units() const { return units_; }
  CommandLog& units() { return units_; }

  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;
  void on_host_lines(Simulator& sim, bool dtr, bool rts) override;

 private:
  const char* name_;
  std::unique_ptr<HostFramer> framer_;
  mutable std::mutex mutex_;
  Simulator* sim_ = nullptr;
  std::vector<LinePart*> parts_;
  CommandLog units_;
};

}  // namespace sim
