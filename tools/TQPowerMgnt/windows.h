// The power manager's two windows as form models, and the manager's host on the program's window
// host: the main window frmTQPowerMgnt with its trace box Text1, the status window frmStatus with
// its label lblStatus, Timer1 (the countdown's tick) and Timer2 (the start delay) as the window
// host's timers, and the message boxes as its message boxes. Showing and hiding a window is the
// program's (its views); a test records it.
#pragma once

#include <functional>
#include <string>

#include "tools/TQPowerMgnt/manager.h"
#include "tools/ui/form.h"
#include "tools/ui/host.h"

namespace opos::tqpowermgnt {

inline constexpr const char* kProgramName = "TQPowerMgnt";

class MainWindow final : public ui::Form {
 public:
  MainWindow();
  // The window's close box: the program ends (the manager's unload first).
  void CloseRequested() override;
  void SetOnClose(std::function<void()> f) { on_close_ = std::move(f); }

 private:
  std::function<void()> on_close_;
};

class StatusWindow final : public ui::Form {
 public:
  StatusWindow();
  // The countdown's window stays while the countdown runs: its close box does nothing.
  void CloseRequested() override {}
};

class WindowHost final : public Host {
 public:
  // `show` shows (true) or hides one of the two windows; `end` ends the program.
  WindowHost(ui::Host& host, MainWindow& main, StatusWindow& status, std::function<void(ui::Form&, bool)> show,
             std::function<void()> end);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Binds the manager: its ticks, and its trace box into Text1.
  void Attach(PowerManager& manager);

  void ShowMainWindow(bool shown) override;
  void ShowStatusWindow(bool shown) override;
  void SetStatusLabel(const std::string& text) override;
  void MessageBox(const std::string& text) override;
  void StartTimer1() override;
  void StopTimer1() override;
  void WaitStartDelay(uint32_t ms) override;
  void EndProgram() override;

  bool main_shown() const { return main_shown_; }
  bool status_shown() const { return status_shown_; }
  bool ended() const { return ended_; }

 private:
  ui::Host& host_;
  MainWindow& main_;
  StatusWindow& status_;
  std::function<void(ui::Form&, bool)> show_;
  std::function<void()> end_;
  PowerManager* manager_ = nullptr;
  ui::TimerId timer1_ = 0;
  bool main_shown_ = false, status_shown_ = false, ended_ = false;
};

}  // namespace opos::tqpowermgnt
