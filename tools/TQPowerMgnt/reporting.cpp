#include "tools/TQPowerMgnt/reporting.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace opos::tqpowermgnt {

namespace reg = platform::registry;
namespace el = platform::eventlog;

namespace {

// The program's message table: each message shows its insertion string.
const el::Message kMessages[] = {{1001, "%1", {}}, {1002, "%1", {}}, {1003, "%1", {}}};
const el::MessageTableRegistration kTable(kSource, kMessages);

}  // namespace

std::string MyTime(const platform::clock::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute, t.second);
  return text;
}

std::string MyTime() { return MyTime(platform::clock::clock().local_time()); }

void SetValue(const reg::Key& root, std::string_view subkey, std::string_view name, int32_t type,
              std::string_view value) {
  reg::Opened key = root.create(subkey, reg::kKeyAllAccess, "REG_SZ");
  if (!key) return;
  if (type == 4)
    (void)key.key.set_dword(name, static_cast<uint32_t>(static_cast<int64_t>(NumericValue(value))));
  else
    (void)key.key.set_string(name, value);
  (void)key.key.flush();
}

void RegisterEventSource(const std::string& program_folder) {
  SetValue(reg::local_machine(), kSourceKey, "TypesSupported", 4, "7");
  SetValue(reg::local_machine(), kSourceKey, "EventMessageFile", 1, program_folder + "\\TQPowerMgnt.dll");
}

bool LogErrorToEventViewer(std::string_view text, int32_t type) {
  el::Report entry;
  entry.category = 1;
  switch (type) {
    case kLogWarning:
      entry.type = el::EventType::warning;
      entry.id = 1002;
      break;
    case kLogError:
      entry.type = el::EventType::error;
      entry.id = 1003;
      break;
    default:
      entry.type = el::EventType::information;
      entry.id = 1001;
      break;
  }
  entry.strings.emplace_back(text);
  el::EventSource source;
  if (source.register_source(kSource) != 0) return false;
  const bool written = source.report(entry) == 0;
  source.deregister();
  return written;
}

void LogAppEvent(std::string_view message, int32_t type) {
  (void)LogErrorToEventViewer("<<<<<<<<<<<<" + std::string(message) + ">>>>>>>>>>>>", type);
}

TraceBox::TraceBox(std::function<std::string()> display_trace, std::function<void(bool)> show_window)
    : display_trace_(std::move(display_trace)), show_window_(std::move(show_window)) {}

void TraceBox::StatusList(std::string_view message) {
  if (NumericValue(display_trace_ ? display_trace_() : std::string("0")) != 1) {
    if (show_window_) show_window_(false);
    lines_.clear();
    return;
  }
  lines_.push_back(MyTime() + "  - " + std::string(message));
  while (lines_.size() > kMaxLines) lines_.pop_front();
  if (show_window_) show_window_(true);
}

std::string TraceBox::Text() const {
  std::string text;
  for (const std::string& l : lines_) text += l + "\r\n";
  return text;
}

double NumericValue(std::string_view text) {
  const std::string s(text);
  const char* begin = s.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  // Only a plain decimal number counts: no hexadecimal, infinities or names.
  const char* p = begin;
  if (*p == '+' || *p == '-') ++p;
  if (!(std::isdigit(static_cast<unsigned char>(*p)) || (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))))
    return 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0;
  return std::strtod(begin, nullptr);
}

}  // namespace opos::tqpowermgnt
