#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"

namespace platform::eventlog {

namespace {

namespace cp = platform::codepage;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

struct Tables {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::span<const Message>>> by_source;

  auto find(std::string_view source) {
    return std::find_if(by_source.begin(), by_source.end(), [&](const auto& t) { return iequals(t.first, source); });
  }
};

Tables& tables() {
  static Tables t;
  return t;
}

// Replaces whatever is not valid UTF-8 by U+FFFD, so that nothing a module or a caller hands
// over can make the log unreadable.
std::string valid_utf8(std::string_view text) { return cp::utf16_to_utf8(cp::utf8_to_utf16(text)); }

std::string ansi_to_utf8(std::string_view text) { return cp::utf16_to_utf8(cp::to_utf16(text, cp::kCpAcp).text); }

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : valid_utf8(utf8)) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

std::string timestamp() {
  const clock::LocalTime t = clock::clock().local_time();
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string json_line(const std::string& source, const Report& entry, const std::string& message,
                      const std::vector<std::string>& strings) {
  std::string line = "{\"time\":";
  append_json_string(line, timestamp());
  line += ",\"pid\":" + std::to_string(getpid());
  line += ",\"source\":";
  append_json_string(line, source);
  line += ",\"type\":" + std::to_string(static_cast<unsigned>(entry.type));
  line += ",\"category\":" + std::to_string(entry.category);
  line += ",\"id\":" + std::to_string(entry.id);
  line += ",\"message\":";
  append_json_string(line, message);
  line += ",\"strings\":[";
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) line += ',';
    append_json_string(line, strings[i]);
  }
  line += "],\"data\":\"" + hex(entry.data) + "\"}\n";
  return line;
}

uint32_t error_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return kErrorWriteFault;
  }
}

// One write with O_APPEND: the kernel puts the whole line at the end of the file at once, so
// lines of several processes never interleave.
uint32_t append_line(const char* path, const std::string& line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error_of(errno);
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  uint32_t result = 0;
  if (written < 0) {
    result = error_of(errno);
  } else if (static_cast<size_t>(written) != line.size()) {
    // A full disk cut the line short: end it, so that the next entry starts on a line of its own.
    result = kErrorDiskFull;
    [[maybe_unused]] const ssize_t ended = write(fd, "\n", 1);
  }
  close(fd);
  return result;
}

void to_syslog(const std::string& source, const Report& entry, const std::string& message) {
  int priority = LOG_INFO;
  if (entry.type == EventType::error) priority = LOG_ERR;
  if (entry.type == EventType::warning) priority = LOG_WARNING;
  std::string text = message;
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(entry.id));
  syslog(LOG_USER | priority, "%s %s: %s", valid_utf8(source).c_str(), id, text.c_str());
}

}  // namespace

void register_message_table(std::string_view source, std::span<const Message> table) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  if (auto it = t.find(source); it != t.by_source.end()) {
    it->second = table;
  } else {
    t.by_source.emplace_back(std::string(source), table);
  }
}

void unregister_message_table(std::string_view source) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  if (auto it = t.find(source); it != t.by_source.end()) t.by_source.erase(it);
}

MessageTableRegistration::MessageTableRegistration(std::string_view source, std::span<const Message> table)
    : source_(source) {
  register_message_table(source, table);
}

MessageTableRegistration::~MessageTableRegistration() { unregister_message_table(source_); }

uint16_t language_for(uint32_t code_page) { return code_page == 932 ? kLanguageJapanese : kLanguageEnglish; }

std::string insert_strings(std::string_view text, const std::vector<std::string>& strings) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '%' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next == 'n') {
      out += "\r\n";
      i += 2;
    } else if (next == '%') {
      out += '%';
      i += 2;
    } else if (next >= '1' && next <= '9') {
      size_t end = i + 2;
      size_t index = static_cast<size_t>(next - '0');
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        index = index * 10 + static_cast<size_t>(text[end] - '0');
        ++end;
      }
      if (index <= strings.size()) {
        out += strings[index - 1];
      } else {
        out.append(text.substr(i, end - i));  // no such string: the placeholder stays
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string format_message(std::string_view source, uint32_t id, uint16_t language,
                           const std::vector<std::string>& utf8_strings) {
  std::string text;
  bool found = false;
  {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    if (auto it = t.find(source); it != t.by_source.end()) {
      for (const Message& m : it->second) {
        if (m.id != id) continue;
        text = (language == kLanguageJapanese && !m.japanese.empty()) ? m.japanese : m.english;
        found = true;
        break;
      }
    }
  }
  if (found) return insert_strings(valid_utf8(text), utf8_strings);

  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(id));
  std::string fallback = "The description for event " + std::string(number) + " of source " + std::string(source) +
                         " cannot be found. Insertion strings:";
  for (const std::string& s : utf8_strings) fallback += " [" + s + "]";
  return fallback;
}

uint32_t EventSource::register_source(std::string_view name) {
  if (name.empty()) return kErrorInvalidParameter;
  name_ = std::string(name);
  return 0;
}

uint32_t EventSource::report(const Report& entry) const {
  if (!registered()) return kErrorInvalidHandle;
  if (entry.type != EventType::error && entry.type != EventType::warning && entry.type != EventType::information) {
    return kErrorInvalidParameter;
  }
  std::vector<std::string> strings;
  strings.reserve(entry.strings.size());
  for (const std::string& s : entry.strings) strings.push_back(ansi_to_utf8(s));
  const std::string message = format_message(name_, entry.id, language_for(cp::ansi_code_page()), strings);

  to_syslog(name_, entry, message);
  const char* path = std::getenv("OPOS_EVENTLOG");
  if (path == nullptr || *path == '\0') return 0;
  return append_line(path, json_line(name_, entry, message, strings));
}

}  // namespace platform::eventlog
