#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "platform/profile/profile.h"

namespace platform::profile {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

FileState open_failure(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ? FileState::kMissing : FileState::kUnreadable;
}

// The whole file into `text`, when the path names a regular file of at most kMaxFileBytes.
FileState load(const std::string& path, std::string& text) {
  // Looked at before it is opened, so that a device named as the file is never opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return open_failure(errno);
  if (!S_ISREG(st.st_mode)) return FileState::kNotRegular;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return FileState::kTooLarge;
  // O_NONBLOCK: a FIFO put in the file's place since the look must not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return open_failure(errno);
  FileState state = FileState::kRead;
  if (::fstat(fd, &st) != 0) {
    state = FileState::kUnreadable;
  } else if (!S_ISREG(st.st_mode)) {
    state = FileState::kNotRegular;
  } else {
    // One byte more than the bound tells a file that grew past it.
    text.resize(static_cast<std::size_t>(kMaxFileBytes) + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        state = FileState::kUnreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (state == FileState::kRead && got > kMaxFileBytes) state = FileState::kTooLarge;
  }
  ::close(fd);
  if (state != FileState::kRead) text.clear();
  return state;
}

std::optional<std::string> find(std::string_view text, std::string_view section, std::string_view key) {
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end_of_line = text.find('\n');
    const std::string_view l = trim(text.substr(0, end_of_line));
    text.remove_prefix(end_of_line == std::string_view::npos ? text.size() : end_of_line + 1);
    if (l.empty() || l.front() == ';') continue;
    if (l.front() == '[') {
      const std::size_t end = l.find(']');
      inside = end != std::string_view::npos && same(trim(l.substr(1, end - 1)), trim(section));
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos || !same(trim(l.substr(0, eq)), trim(key))) continue;
    std::string_view value = trim(l.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, std::min(value.size(), kMaxValue)));
  }
  return std::nullopt;
}

}  // namespace

std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback, FileState* state) {
  std::string text;
  const FileState found = load(path, text);
  if (state) *state = found;
  if (found == FileState::kRead)
    if (std::optional<std::string> v = find(text, section, key)) return *v;
  return std::string(fallback.substr(0, std::min(fallback.size(), kMaxValue)));
}

std::string refusal_text(FileState state) {
  switch (state) {
    case FileState::kNotRegular:
      return "is no regular file";
    case FileState::kTooLarge:
      return "is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    case FileState::kUnreadable:
      return "cannot be read";
    default:
      return "";
  }
}

}  // namespace platform::profile
