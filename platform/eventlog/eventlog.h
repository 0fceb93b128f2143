// The event log: operator messages of the device objects, each entry a source, a type, a
// category, a 32-bit identifier, insertion strings and raw data.
//
// The message text comes from the message table of the module that owns the source: every
// module registers its table under its source name (names compare without regard to case, so a
// table registered as "TqCDrwSO" serves the source "TqCDRWSO"). A text holds %1 to %99 for the
// insertion strings, %n for a line break (CR LF) and %% for a percent sign; an insertion string is
// put in as it is and never expanded again. The Japanese text (language 1041) is used when the
// ANSI code page is 932 and the table has one, else the English text (1033).
//
// Each entry goes to syslog and, when OPOS_EVENTLOG names a file, is appended to that file as one
// JSON line: {"time":"2026-03-04T05:06:07.890","pid":123,"source":"TqScanSO","type":1,
// "category":0,"id":3221225579,"message":"...","strings":["COM4","..."],"data":"0a000000"}.
// Each line is written with one append, so entries of processes writing at once never mix.
//
// Insertion strings are 8-bit text in the ANSI code page, as the device objects hold it; the
// message table's texts are UTF-8, and the log holds UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::eventlog {

// Event types a source supports (TypesSupported 7).
enum class EventType : uint16_t { error = 1, warning = 2, information = 4 };

inline constexpr uint16_t kLanguageEnglish = 1033;
inline constexpr uint16_t kLanguageJapanese = 1041;

inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;

// One message of a module's table; the texts are UTF-8 and `japanese` may be empty.
struct Message {
  uint32_t id;
  std::string_view english;
  std::string_view japanese;
};

// Makes `table` the message table of `source` (replacing an earlier one). The table is not
// copied: it must stay until it is unregistered.
void register_message_table(std::string_view source, std::span<const Message> table);
void unregister_message_table(std::string_view source);

// A module's table for as long as the module is loaded: a static object of the module.
class MessageTableRegistration {
 public:
  MessageTableRegistration(std::string_view source, std::span<const Message> table);
  ~MessageTableRegistration();
  MessageTableRegistration(const MessageTableRegistration&) = delete;
  MessageTableRegistration& operator=(const MessageTableRegistration&) = delete;

 private:
  std::string source_;
};

// The language a message is given in under `code_page`: Japanese for 932, else English.
uint16_t language_for(uint32_t code_page);

// The message text of `id` for `source` in `language`, with the insertion strings (UTF-8) in
// place. Without a text for the identifier the result names it and lists the strings.
std::string format_message(std::string_view source, uint32_t id, uint16_t language,
                           const std::vector<std::string>& utf8_strings);

// Puts the insertion strings into `text` (see the header comment); a missing string's
// placeholder stays as it is.
std::string insert_strings(std::string_view text, const std::vector<std::string>& strings);

struct Report {
  EventType type = EventType::error;
  uint16_t category = 0;
  uint32_t id = 0;
  std::vector<std::string> strings;  // ANSI code page
  std::string data;                  // raw bytes
};

// `RegisterEventSource` / `ReportEvent` / `DeregisterEventSource`.
class EventSource {
 public:
  EventSource() = default;  // not registered: reports fail with 6
  // 0, or 87 for an empty name.
  uint32_t register_source(std::string_view name);
  void deregister() { name_.clear(); }
  bool registered() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Writes one entry: 0 when written, 6 when the source is not registered, 87 for an unknown
  // type, or the reason the log file could not be written (3, 5, 29, 112).
  uint32_t report(const Report& entry) const;

 private:
  std::string name_;
};

}  // namespace platform::eventlog
