// The host of the programs with a window: Qt's input, message and file dialogs, a modal form in
// a FormView of its own, timers of the Qt event loop, and the loop's pending events.
//
// The Qt loop also runs the window thread's own message queue (platform/window), through which
// the Control Objects bring their events to the thread that opened them: the host watches the
// queue's handle and the next timer's due time and pumps when either comes, in every loop the
// thread runs (a modal dialog's as well), so the loop never polls.
#pragma once

#include <QObject>
#include <map>

#include "tools/ui/host.h"

class QTimer;
class QWidget;

namespace opos::ui::qt {

class QtHost : public Host {
 public:
  QtHost();
  ~QtHost() override;

  std::string InputBox(std::string_view prompt, std::string_view title, std::string_view default_text) override;
  Answer MessageBox(std::string_view text, std::string_view caption, Buttons buttons = Buttons::kOk) override;
  std::string OpenFile(std::string_view title, std::string_view filter, std::string_view initial) override;
  int ShowModal(Form& form) override;
  TimerId StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void StopTimer(TimerId id) override;
  void DoEvents() override;
  // Sleeps on the process clock (platform/clock).
  void Wait(std::chrono::milliseconds duration) override;
  // Qt's loop, sleeping until the next event, until `done` holds.
  void DoEventsUntil(const std::function<bool()>& done) override;

 private:
  // The window the dialogs belong to: the active one.
  static QWidget* Owner();
  // Runs what waits in the thread's message queue, then watches for its next due timer.
  void PumpWindowMessages();
  QObject timers_parent_;
  QTimer* window_timer_ = nullptr;
  std::map<TimerId, QTimer*> timers_;
  TimerId next_timer_ = 1;
};

// The start of a program with one main form: makes the application, the host and the form
// (`make`), runs the form's Load, shows it and runs the event loop until the form closes; the
// program's exit code is 0.
int Run(int argc, char** argv, const std::function<std::unique_ptr<Form>(Host&)>& make);

}  // namespace opos::ui::qt
