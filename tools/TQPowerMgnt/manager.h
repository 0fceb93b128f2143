// The power manager's main window as a model: its start-up (settings, opening the power control,
// the warning times, the initial status), its answer to the control's status events and to the
// countdown timer's ticks, and the power-off. The windows and timers are the host's (the
// program's Qt windows, or a test's recording); the power control is co::PowerControl.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "co/power_control.h"
#include "tools/TQPowerMgnt/reporting.h"

namespace opos::tqpowermgnt {

class Host {
 public:
  virtual void ShowMainWindow(bool shown) = 0;
  virtual void ShowStatusWindow(bool shown) = 0;
  virtual void SetStatusLabel(const std::string& text) = 0;
  virtual void MessageBox(const std::string& text) = 0;
  // Timer1, the countdown's: every 1000 ms the host calls Tick while it runs.
  virtual void StartTimer1() = 0;
  virtual void StopTimer1() = 0;
  // Timer2: waits `ms`, the window's messages flowing meanwhile.
  virtual void WaitStartDelay(uint32_t ms) = 0;
  // The program ends at once (start-up failures).
  virtual void EndProgram() = 0;

 protected:
  ~Host() = default;
};

class PowerManager {
 public:
  // `settings`: the path of TQPowerMgnt.INI; `folder`: the program's folder.
  PowerManager(Host& host, co::PowerControl& power, std::string settings, std::string folder);

  // The main window's load; false when the program ended during it.
  bool Start();
  void OnStatusUpdate(int32_t status);
  void Tick();
  // The main window's unload.
  void Terminate();

  // What the window shows and counts.
  bool Timer1Running() const { return timer1_; }
  int32_t Countdown() const { return countdown_; }
  int32_t CountdownState() const { return countdown_state_; }
  int32_t TimeOutSeconds() const { return timeout_seconds_; }
  const std::string& StatusText() const { return status_text_; }
  const TraceBox& Trace() const { return trace_; }
  // Hears of every change of the trace box's text.
  void OnTraceChanged(std::function<void()> f) { trace_.SetObserver(std::move(f)); }
  // Power-off requests handed to the platform.
  int PowerOffRequests() const { return power_offs_; }

 private:
  std::string Setting(const char* key, const std::string& fallback) const;
  void TraceAndLog(const std::string& text, int32_t type);
  void StartCountdown(const std::string& status_text, int32_t countdown, const std::string& text);
  void StopTimer1();
  void Shutdown();
  void StartupStatus(int32_t status);

  Host& host_;
  co::PowerControl& power_;
  const std::string settings_;
  const std::string folder_;
  TraceBox trace_;
  bool timer1_ = false;
  int32_t countdown_ = 0;
  int32_t countdown_state_ = 0;
  int32_t timeout_seconds_ = 0;
  std::string status_text_;
  int power_offs_ = 0;
  bool in_handler_shutdown_ = false;  // a power-off was asked for in this handler or tick
  // The settings path named something that is read as no file, and the log has said so (once).
  mutable bool refusal_logged_ = false;
};

}  // namespace opos::tqpowermgnt
