// Settings files of the profile form ("INI" files): sections in brackets, one `key=value` a line.
//
//   std::string delay = platform::profile::read_value(path, "TQPowerMgnt", "StartDelay", "0");
//
// Reading follows the system's profile reader: section and key names match without regard to
// case, blanks around a key and its value go, a value in matching quotes loses them, a line
// that begins with ';' is a comment, the first of two keys of one name counts. A value is cut
// to at most kMaxValue characters. The default comes only for a missing file, section or key; a
// key with an empty value gives the empty text. The file is read afresh at every call, so a
// program sees what was written meanwhile.
//
// Only a regular file of at most kMaxFileBytes is read: anything else at the path (a device
// without end such as /dev/zero, a FIFO nobody writes, a folder, a larger file, one that cannot
// be opened) is read as no file, at once, and `refused` says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::profile {

// The longest value the reader gives (its buffer of 128 characters, 127 offered, one for the
// terminating zero).
inline constexpr std::size_t kMaxValue = 126;

// The most a settings file may hold; far above any settings file, and bounded so that a path
// that names something else cannot hold the reader or fill the memory.
inline constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// What the reader found at the path.
enum class FileState {
  kRead,        // a regular file of at most kMaxFileBytes, read
  kMissing,     // nothing there (or a folder on the way is missing): no file, as usual
  kNotRegular,  // a device, a FIFO, a folder or a socket: read as no file
  kTooLarge,    // a regular file above kMaxFileBytes (also one that grew past it while read)
  kUnreadable,  // there, but it cannot be opened or read (no right to it, a failing disk)
};

// The value of `key` in `section`, or `fallback` when the file, the section or the key is
// missing; `state`, when given, receives what was found at `path`.
std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback, FileState* state = nullptr);

// What a state that reads as no file says of the path ("is no regular file", "cannot be read");
// empty for kRead and kMissing.
std::string refusal_text(FileState state);

}  // namespace platform::profile
