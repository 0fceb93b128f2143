// The board's power status as the port owner follows it: every status reply's power byte is
// turned into the system-wide power-fail event, the shared power status word that the
// power-supply instances report, power events in the shared RAS queue, and warning timers that
// declare a shutdown (by setting the power-fail event) when an alarm lasts too long.
//
// One KcbPower lives in every link; only the port owner's does anything. Its state (latches,
// timers) starts afresh when the port moves to another instance.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKCBSO/kcb_shared.h"

namespace opos::tqkcbso {

// Power byte bits (status reply byte 2).
inline constexpr uint8_t kPowerCpuFan = 0x01;
inline constexpr uint8_t kPowerFan = 0x02;  // the power fan on a three-fan board
inline constexpr uint8_t kPowerDumpSwitch = 0x04;
inline constexpr uint8_t kPowerAcFail = 0x08;
inline constexpr uint8_t kPowerBatteryLow = 0x10;
inline constexpr uint8_t kPowerCmosBatteryLow = 0x20;
inline constexpr uint8_t kPowerChargeError = 0x40;
inline constexpr uint8_t kPowerChassisFan = 0x80;
// Bit of the shared power status word: a warning timer ran out.
inline constexpr uint32_t kPowerWarningExpired = 0x100;
inline constexpr uint8_t kBoardKindThreeFan = 3;

// Codes of the power events in the RAS queue.
inline constexpr int32_t kPowerEventCpuFan = 1;
inline constexpr int32_t kPowerEventFan = 2;
inline constexpr int32_t kPowerEventDumpSwitch = 4;
inline constexpr int32_t kPowerEventAcFail = 8;
inline constexpr int32_t kPowerEventAcReturn = -9;
inline constexpr int32_t kPowerEventBatteryLow = 16;
inline constexpr int32_t kPowerEventCmosBatteryLow = 32;
inline constexpr int32_t kPowerEventChargeError = 64;
inline constexpr int32_t kPowerEventChassisFan = 128;
inline constexpr int32_t kPowerEventWarningExpired = 256;
inline constexpr int32_t kPowerEventPowerFan = 1024;

// Warning kinds.
inline constexpr int kWarningNone = 0;
inline constexpr int kWarningFan = 1;
inline constexpr int kWarningPowerFail = 2;
inline constexpr int kWarningBatteryLow = 3;

// One entry of the shared RAS queue: the event code and the status reply's bytes P, D, x, E.
struct PowerEvent {
  int32_t code = 0;
  std::array<uint8_t, 4> status{};
};
inline constexpr uint32_t kPowerQueueEntries = 32;

// The shared queue. The caller holds "Orvanta RAS Power Event Queue". A full queue loses its
// oldest entry.
void PutPowerEvent(KcbSharedData& shared, const PowerEvent& event);
std::optional<PowerEvent> GetPowerEvent(KcbSharedData& shared);

// The power word as a power-supply instance reports it: on a three-fan board the power fan (0x02)
// also shows as 0x400, and the CPU or chassis fan (0x01, 0x80) also as 0x02 ("some fan alarm").
uint32_t MergeThreeFan(uint32_t word, uint8_t board_kind);

class KcbLink;

class KcbPower {
 public:
  explicit KcbPower(KcbLink& link);
  ~KcbPower();
  KcbPower(const KcbPower&) = delete;
  KcbPower& operator=(const KcbPower&) = delete;

  // The instance's state as OpenService starts it (both latches, the bytes, the charge count).
  void Reset();
  // A new port owner carries on from the power byte and drawer flags its predecessor published,
  // so that the end of an alarm that began before the hand-over is still seen and a drawer that
  // stayed open is not counted open again. Timers and latches start afresh.
  void Adopt(uint8_t published_power, uint8_t published_drawers);
  // The named objects it uses; 0 or the error of one of them.
  uint32_t OpenObjects();
  void CloseObjects();

  // The warning-timer thread runs while this instance owns the port.
  void StartTimer();
  void StopTimer();

  // A status reply (6 bytes, error byte 0, status valid) read by the owner: returns the
  // notification bits of the pass (1 drawers, 2 power supplies).
  uint32_t OnStatus(const std::string& frame);
  // Set by the timer thread when a warning ran out; the owner's input pass waits on it.
  platform::sync::Event& ExpiredEvent() { return *expired_; }
  // The owner saw ExpiredEvent: publishes bit 0x100; returns the notification bits (2).
  uint32_t OnExpired();

  // Queues a power event (under the queue mutex) and wakes the power RAS watcher.
  void QueueEvent(int32_t code, const std::array<uint8_t, 4>& status);

  int RunningKind() const { return running_kind_.load(); }
  int ExpiredKind() const { return expired_kind_.load(); }

 private:
  uint32_t timer_thread();
  void cancel_timer();
  void clear_expiry(uint32_t& word);
  uint32_t warning_seconds(Shared32 field, platform::sync::Mutex& mutex);
  void arm_timer(bool power_failure_began, bool fan_alarm_began, bool battery_low_began);

  KcbLink& link_;

  // Status state (owner).
  uint8_t last_drawer_ = 0xFF;
  uint8_t last_raw_ = 0;
  uint8_t last_processed_ = 0;
  bool battery_low_on_battery_ = false;
  bool battery_low_on_ac_ = false;
  int charge_error_count_ = 0;

  // Warning timer.
  std::atomic<int> running_kind_{kWarningNone};
  std::atomic<int> expired_kind_{kWarningNone};
  std::atomic<uint32_t> seconds_{0};
  std::atomic<uint32_t> start_tick_{0};
  std::unique_ptr<platform::sync::Event> start_, cancel_, expired_;
  std::mutex timer_lock_;
  bool timer_stop_ = false;
  std::unique_ptr<platform::thread::Thread> timer_thread_;

  std::unique_ptr<platform::sync::Mutex> queue_mutex_, warning_pf_mutex_, warning_bl_mutex_, warning_fa_mutex_;
  std::unique_ptr<platform::sync::Event> ras_change_event_, ras_cd1_open_, ras_cd2_open_;
};

}  // namespace opos::tqkcbso
