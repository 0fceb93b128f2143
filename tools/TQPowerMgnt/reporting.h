// What the power manager reports and where: the event log under its own source "TQPowerMgnt"
// (entries 1001 information, 1002 warning, 1003 error, each showing its one insertion string),
// the trace lines of its trace box, the time stamp they carry, and the registry writer the
// source's registration uses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"

namespace opos::tqpowermgnt {

inline constexpr const char* kSource = "TQPowerMgnt";
inline constexpr const char* kSourceKey = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\TQPowerMgnt";

// The log types the program gives (and the event types they become).
enum LogType : int32_t { kLogError = 1, kLogWarning = 2, kLogInformation = 4 };

// "mm/dd/yyyy HH:nn:ss", 24-hour clock.
std::string MyTime(const platform::clock::LocalTime& t);
std::string MyTime();

// Writes one value under `root`\`subkey` (made when missing): type 4 as a DWORD of the value's
// number, any other type as text with its terminating zero; flushed. Failures are let go.
void SetValue(const platform::registry::Key& root, std::string_view subkey, std::string_view name, int32_t type,
              std::string_view value);

// Registers the event source with its message file (`program_folder`/TQPowerMgnt.dll).
void RegisterEventSource(const std::string& program_folder);
// Writes an entry of `type` whose insertion string is `text` as it is; false when it was not
// written.
bool LogErrorToEventViewer(std::string_view text, int32_t type);
// The program's entries: the message framed by twelve '<' and twelve '>'; never fails.
void LogAppEvent(std::string_view message, int32_t type);

// The trace box: time-stamped lines while the setting DisplayTrace is 1, read again before each
// line; otherwise the box is emptied and the main window hidden. Keeps its last kMaxLines.
class TraceBox {
 public:
  static constexpr std::size_t kMaxLines = 10000;
  // `display_trace` reads the setting's text; `show_window` shows (true) or hides the main window.
  TraceBox(std::function<std::string()> display_trace, std::function<void(bool)> show_window);

  void StatusList(std::string_view message);
  void Clear() { lines_.clear(); }
  // The box's text: each line with CR LF.
  std::string Text() const;
  const std::deque<std::string>& Lines() const { return lines_; }

 private:
  std::function<std::string()> display_trace_;
  std::function<void(bool)> show_window_;
  std::deque<std::string> lines_;
};

// The number a setting's text begins with (blanks first allowed), 0 when it begins with none:
// "2.5" is 2.5, "1.0" is 1, "abc" 0.
double NumericValue(std::string_view text);

}  // namespace opos::tqpowermgnt
