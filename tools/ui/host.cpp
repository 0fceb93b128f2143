#include "tools/ui/host.h"

#include <algorithm>

namespace opos::ui {

namespace {

const char* KindName(Asked::Kind k) {
  switch (k) {
    case Asked::Kind::kInput:
      return "input box";
    case Asked::Kind::kMessage:
      return "message box";
    case Asked::Kind::kOpenFile:
      return "file-open dialog";
    case Asked::Kind::kModal:
      return "modal form";
  }
  return "dialog";
}

}  // namespace

std::string Asked::Describe() const {
  std::string d = std::string(KindName(kind)) + " \"" + text + "\"";
  if (!caption.empty()) d += " (\"" + caption + "\")";
  return d;
}

ScriptedHost& ScriptedHost::ExpectInput(std::string prompt, std::string answer) {
  script_.push_back({Asked::Kind::kInput, std::move(prompt), {}, std::move(answer), Answer::kOk, {}});
  return *this;
}

ScriptedHost& ScriptedHost::ExpectMessage(std::string text, std::string caption, Answer answer) {
  script_.push_back({Asked::Kind::kMessage, std::move(text), std::move(caption), {}, answer, {}});
  return *this;
}

ScriptedHost& ScriptedHost::ExpectOpenFile(std::string title, std::string path) {
  script_.push_back({Asked::Kind::kOpenFile, std::move(title), {}, std::move(path), Answer::kOk, {}});
  return *this;
}

ScriptedHost& ScriptedHost::ExpectModal(std::string caption, Driver drive) {
  script_.push_back({Asked::Kind::kModal, std::move(caption), {}, {}, Answer::kOk, std::move(drive)});
  return *this;
}

std::vector<std::string> ScriptedHost::pending() const {
  std::vector<std::string> out;
  for (const Expected& e : script_) out.push_back(Asked{e.kind, e.text, e.caption, {}, Buttons::kOk}.Describe());
  return out;
}

const ScriptedHost::Expected* ScriptedHost::Take(const Asked& a, Expected& holder) {
  asked_.push_back(a);
  if (!script_.empty()) {
    const Expected& e = script_.front();
    // An input box's title, a modal form's caption, need not be stated; a message box's caption
    // is checked when the script gives one.
    const bool caption_ok = a.kind != Asked::Kind::kMessage || e.caption.empty() || e.caption == a.caption;
    if (e.kind == a.kind && e.text == a.text && caption_ok) {
      holder = std::move(script_.front());
      script_.pop_front();
      return &holder;
    }
  }
  std::string what = "unexpected " + a.Describe();
  what +=
      script_.empty()
          ? "; the script expected nothing more"
          : "; the script expected " +
                Asked{script_.front().kind, script_.front().text, script_.front().caption, {}, Buttons::kOk}.Describe();
  if (on_unexpected_) on_unexpected_(what);
  return nullptr;
}

std::string ScriptedHost::InputBox(std::string_view prompt, std::string_view title, std::string_view default_text) {
  Expected holder;
  const Expected* e = Take(
      {Asked::Kind::kInput, std::string(prompt), std::string(title), std::string(default_text), Buttons::kOk}, holder);
  return e ? e->answer_text : std::string();
}

Answer ScriptedHost::MessageBox(std::string_view text, std::string_view caption, Buttons buttons) {
  Expected holder;
  const Expected* e = Take({Asked::Kind::kMessage, std::string(text), std::string(caption), {}, buttons}, holder);
  if (!e) return buttons == Buttons::kOk ? Answer::kOk : Answer::kNo;
  // An answer the box does not offer is the box's own cancel.
  if (buttons == Buttons::kOk) return Answer::kOk;
  return e->answer == Answer::kOk ? Answer::kNo : e->answer;
}

std::string ScriptedHost::OpenFile(std::string_view title, std::string_view, std::string_view initial) {
  Expected holder;
  const Expected* e =
      Take({Asked::Kind::kOpenFile, std::string(title), {}, std::string(initial), Buttons::kOk}, holder);
  return e ? e->answer_text : std::string();
}

int ScriptedHost::ShowModal(Form& form) {
  Expected holder;
  const Expected* e = Take({Asked::Kind::kModal, form.caption(), {}, {}, Buttons::kOk}, holder);
  form.Reopen();
  if (e) {
    form.Load();
    if (e->drive) e->drive(form);
  }
  form.Close(Form::kCancel);  // nothing happens to a form its driver closed
  return form.result();
}

TimerId ScriptedHost::StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  const TimerId id = next_timer_++;
  timers_[id] = Timer{interval, now_ + interval, std::move(tick)};
  return id;
}

void ScriptedHost::StopTimer(TimerId id) { timers_.erase(id); }

void ScriptedHost::Advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  for (;;) {
    // The earliest due tick (the lower id first on a tie); a tick may start or stop timers.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    if (next == timers_.end()) break;
    now_ = next->second.due;
    // A timer of no interval would fall due again at once: it ticks once per Advance.
    next->second.due = now_ + std::max(next->second.interval, std::chrono::milliseconds(1));
    if (next->second.interval.count() <= 0) next->second.due = end + std::chrono::milliseconds(1);
    std::function<void()> tick = next->second.tick;
    tick();
  }
  now_ = end;
}

void ScriptedHost::Wait(std::chrono::milliseconds duration) {
  waits_.push_back(duration);
  Advance(std::max(duration, std::chrono::milliseconds(0)));
}

void ScriptedHost::DoEvents() {
  ++do_events_calls_;
  if (on_do_events_) on_do_events_();
}

void ScriptedHost::DoEventsUntil(const std::function<bool()>& done) {
  for (;;) {
    DoEvents();
    if (done() || timers_.empty()) return;
    auto due = timers_.begin()->second.due;
    for (const auto& [id, t] : timers_) due = std::min(due, t.due);
    Advance(std::max(due - now_, std::chrono::milliseconds(0)));
    if (done()) return;
  }
}

}  // namespace opos::ui
