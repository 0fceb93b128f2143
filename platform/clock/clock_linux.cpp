#include <atomic>
#include <ctime>
#include <thread>

#include "platform/clock/clock.h"

namespace platform::clock {

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};
}  // namespace

void Clock::sleep(uint32_t ms) { std::this_thread::sleep_for(real_duration(ms)); }

LocalTime to_local_time(std::chrono::system_clock::time_point tp) {
  const auto since_epoch = tp.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs);
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(ms.count());
  lt.day_of_week = tm.tm_wday;
  return lt;
}

uint32_t SystemClock::tick_count() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

LocalTime SystemClock::local_time() { return to_local_time(std::chrono::system_clock::now()); }

std::chrono::nanoseconds SystemClock::real_duration(uint32_t ms) { return std::chrono::milliseconds(ms); }

ScaledClock::ScaledClock(double speed, uint32_t start_tick, std::chrono::system_clock::time_point start_time)
    : speed_(speed > 0 ? speed : 1.0),
      start_tick_(start_tick),
      start_time_(start_time),
      real_start_(std::chrono::steady_clock::now()) {}

std::chrono::duration<double, std::milli> ScaledClock::elapsed() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real_start_) * speed_;
}

uint32_t ScaledClock::tick_count() {
  return start_tick_ + static_cast<uint32_t>(static_cast<uint64_t>(elapsed().count()));
}

LocalTime ScaledClock::local_time() {
  return to_local_time(start_time_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed()));
}

std::chrono::nanoseconds ScaledClock::real_duration(uint32_t ms) {
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(ms) * 1e6 / speed_));
}

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock(Clock* c) { g_clock.store(c ? c : &g_system_clock, std::memory_order_release); }

}  // namespace platform::clock
