// Reads the event log's JSON lines back, for tests that check what a device object reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::eventlog {

struct Entry {
  std::string time;
  int64_t pid = 0;
  std::string source;
  uint16_t type = 0;
  uint16_t category = 0;
  uint32_t id = 0;
  std::string message;               // UTF-8
  std::vector<std::string> strings;  // UTF-8
  std::string data;                  // the raw bytes, decoded from hex
};

// One line of the log, or nullopt when it is not a well-formed entry.
std::optional<Entry> parse_entry(std::string_view line);

struct LogContents {
  std::vector<Entry> entries;
  size_t bad_lines = 0;  // lines that are not well-formed entries
};

// Every line of the file at `path` (an absent file has no entries).
LogContents read_log(const std::string& path);

}  // namespace platform::eventlog
