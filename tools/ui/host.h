// What a form's model asks of the program that shows it: the standard dialogs, another form shown
// modally, timers and letting the window thread's messages run. The Qt host (tools/ui/qt) answers
// with real dialogs; ScriptedHost answers from a script, for tests and for programs that run a
// form without a window (the main job adds devices through the setup programs' models).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ui/form.h"

namespace opos::ui {

enum class Buttons { kOk, kYesNo };
enum class Answer { kOk, kYes, kNo };

using TimerId = int;

class Host {
 public:
  virtual ~Host() = default;
  // A modal input box; the typed text, "" on Cancel.
  virtual std::string InputBox(std::string_view prompt, std::string_view title, std::string_view default_text) = 0;
  // A modal message box.
  virtual Answer MessageBox(std::string_view text, std::string_view caption, Buttons buttons = Buttons::kOk) = 0;
  // The file-open dialog; the chosen file's path, "" when cancelled. `filter`: "Name (*.ext)",
  // several separated by ";;".
  virtual std::string OpenFile(std::string_view title, std::string_view filter, std::string_view initial) = 0;
  // Shows `form` modally (its Load first) until it closes; the result it closed with.
  virtual int ShowModal(Form& form) = 0;
  // A timer that calls `tick` every `interval` on the window thread until it is stopped.
  virtual TimerId StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void StopTimer(TimerId id) = 0;
  // Lets the messages waiting for the window thread run (input, paint, timers), then returns.
  virtual void DoEvents() = 0;
  // Holds the window thread for `duration` of the host's clock: nothing runs meanwhile, the
  // form does not repaint; timers that fell due tick afterwards.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
  // Lets the window thread's messages run, blocking between them, until `done` holds (looked at
  // after each of them): a handler that waits for a timer tick with the form alive.
  virtual void DoEventsUntil(const std::function<bool()>& done) = 0;
};

// A dialog as the host was asked for it.
struct Asked {
  enum class Kind { kInput, kMessage, kOpenFile, kModal };
  Kind kind = Kind::kMessage;
  std::string text;     // the prompt, the message, the dialog's title or the form's caption
  std::string caption;  // the input box's title, the message box's caption
  std::string default_text;
  Buttons buttons = Buttons::kOk;
  std::string Describe() const;
};

// Answers dialogs from a script of expected dialogs, in order, and records every dialog asked.
// A dialog that is not the next one the script expects is unexpected: it is reported to
// `on_unexpected` and answered as cancelled (an empty text, No, OK for a box with OK alone, a
// modal form closed at once with kCancel).
class ScriptedHost : public Host {
 public:
  using Driver = std::function<void(Form&)>;

  ScriptedHost& ExpectInput(std::string prompt, std::string answer);
  ScriptedHost& ExpectMessage(std::string text, std::string caption, Answer answer = Answer::kOk);
  ScriptedHost& ExpectOpenFile(std::string title, std::string path);
  // `drive` acts on the shown form; a form it leaves open is then closed with kCancel.
  ScriptedHost& ExpectModal(std::string caption, Driver drive);

  const std::vector<Asked>& asked() const { return asked_; }
  // Expected dialogs not asked yet, described.
  std::vector<std::string> pending() const;
  void set_on_unexpected(std::function<void(const std::string&)> f) { on_unexpected_ = std::move(f); }
  // Runs at every DoEvents.
  void set_on_do_events(std::function<void()> f) { on_do_events_ = std::move(f); }
  int do_events_calls() const { return do_events_calls_; }

  // The timers run on a clock of the host's own: Advance moves it on, running every tick that
  // falls due, in order.
  void Advance(std::chrono::milliseconds by);
  std::size_t running_timers() const { return timers_.size(); }
  // The host's clock: the time Advance and Wait moved it on, in all.
  std::chrono::milliseconds now() const { return now_; }
  // Every Wait asked, in order.
  const std::vector<std::chrono::milliseconds>& waits() const { return waits_; }

  std::string InputBox(std::string_view prompt, std::string_view title, std::string_view default_text) override;
  Answer MessageBox(std::string_view text, std::string_view caption, Buttons buttons = Buttons::kOk) override;
  std::string OpenFile(std::string_view title, std::string_view filter, std::string_view initial) override;
  int ShowModal(Form& form) override;
  TimerId StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void StopTimer(TimerId id) override;
  void DoEvents() override;
  // Records the wait and moves the clock on as Advance does.
  void Wait(std::chrono::milliseconds duration) override;
  // DoEvents, then the clock moved on to the next timer that falls due, until `done` holds;
  // without a running timer it gives up after one DoEvents that left `done` false.
  void DoEventsUntil(const std::function<bool()>& done) override;

 private:
  struct Expected {
    Asked::Kind kind;
    std::string text;
    std::string caption;
    std::string answer_text;
    Answer answer = Answer::kOk;
    Driver drive;
  };
  // The next expectation when it matches `a`; records `a` either way.
  const Expected* Take(const Asked& a, Expected& holder);
  std::deque<Expected> script_;
  std::vector<Asked> asked_;
  std::function<void(const std::string&)> on_unexpected_;
  std::function<void()> on_do_events_;
  int do_events_calls_ = 0;
  struct Timer {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds due;
    std::function<void()> tick;
  };
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::chrono::milliseconds now_{0};
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace opos::ui
