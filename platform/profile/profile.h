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
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::profile {

// The longest value the reader gives (its buffer of 128 characters, 127 offered, one for the
// terminating zero).
inline constexpr std::size_t kMaxValue = 126;

std::string read_value(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback);

}  // namespace platform::profile
