// The statistics files of CTqRAS: the counter text read from and written to a named file, with
// the sharing the counters need (readers exclude writers, one writer at a time) and failures as
// OPOS codes: 109 when the file or its folder is missing, the path is bad or the device fails,
// 111 for anything else. Files this code creates are for the owner only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opos::gen1::stat_file {

// Whether the file can be opened for reading, or, when it does not exist, created; a file made
// only for the test is removed again. 0, 109 or 111.
int32_t Check(const std::string& path);

// The whole file into `text`: 0; 106 for an empty file; 109 or 111 when it cannot be opened;
// 111 when it is not a plain file, is too large to be a counter text, or cannot be read whole.
int32_t Read(const std::string& path, std::string& text);

// Creates or truncates the file and writes `text`: 0, 109 or 111.
int32_t Write(const std::string& path, std::string_view text);

}  // namespace opos::gen1::stat_file
