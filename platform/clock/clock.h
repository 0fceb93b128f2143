// The system's time sources: the wrapping 32-bit millisecond tick, local time and sleeping.
//
// Every timed wait in the package asks this service how long a wait of N milliseconds really
// lasts, so a test can install a fast clock and run a 60-second device time-out in a fraction
// of a second, with ticks, sleeps and time-outs all agreeing with each other.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::clock {

// Local wall-clock time broken down the way the event log, the trace and the statistics
// document print it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps after 49.7 days like the system tick.
  virtual uint32_t tick_count() = 0;
  virtual LocalTime local_time() = 0;
  // How long a wait of `ms` system milliseconds lasts in real time.
  virtual std::chrono::nanoseconds real_duration(uint32_t ms) = 0;
  void sleep(uint32_t ms);
};

// The machine's own clock.
class SystemClock final : public Clock {
 public:
  uint32_t tick_count() override;
  LocalTime local_time() override;
  std::chrono::nanoseconds real_duration(uint32_t ms) override;
};

// A clock that runs `speed` times faster than real time from a chosen tick and local time, so
// that long waits finish quickly and the tick can be started just before it wraps.
class ScaledClock final : public Clock {
 public:
  ScaledClock(double speed, uint32_t start_tick,
              std::chrono::system_clock::time_point start_time = std::chrono::system_clock::now());
  uint32_t tick_count() override;
  LocalTime local_time() override;
  std::chrono::nanoseconds real_duration(uint32_t ms) override;

 private:
  std::chrono::duration<double, std::milli> elapsed() const;
  double speed_;
  uint32_t start_tick_;
  std::chrono::system_clock::time_point start_time_;
  std::chrono::steady_clock::time_point real_start_;
};

// The process-wide clock; the system clock unless a test installed another one.
Clock& clock();
// Installs `c` (not owned; nullptr restores the system clock). Call before threads use it.
void set_clock(Clock* c);

// Shorthands for the current clock.
inline uint32_t tick_count() { return clock().tick_count(); }
inline void sleep_ms(uint32_t ms) { clock().sleep(ms); }

// Milliseconds from `earlier` to `later` across a wrap of the tick.
constexpr uint32_t ticks_between(uint32_t earlier, uint32_t later) { return later - earlier; }

// Local time from a system time point, in the machine's time zone.
LocalTime to_local_time(std::chrono::system_clock::time_point tp);

}  // namespace platform::clock
