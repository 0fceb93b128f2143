// mReg: the registry module of the testers and of the programs beside them. It reads the OPOS
// registry tree (one value as text, the names of a key's subkeys or values) and writes or deletes
// one value, always opening and closing its own key. Failures are silent: they show only in the
// result ("" or a short count).
//
// Texts are UTF-8 here and pass to the registry in the system's ANSI code page. Every name and
// data buffer holds 2048 bytes, as the system calls of the original module were given, so a name
// or data that does not fit reads as missing (and ends an enumeration).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace opos::testers::mreg {

inline constexpr uint32_t kBufferSize = 2048;
inline constexpr int kRegSz = 1;
inline constexpr int kRegDword = 4;

// The value as text: a REG_DWORD as its unsigned decimal number with at least three digits
// ("005"); any other type as its data without the last byte (the terminating zero); "" when the
// key or value is missing or larger than the buffer.
std::string QueryValue(const platform::registry::Key& root, std::string_view key_path, std::string_view name);

// The names of the key's subkeys, in the order the registry gives them, into `names` from its
// first element on; a name loses its leading blanks and is skipped when shorter than two
// characters; names beyond the array are dropped. The number stored (0 when the key is missing).
int32_t EnumSubKeys(const platform::registry::Key& root, std::string_view key_path, std::span<std::string> names);
// The same for the names of the key's values; the enumeration ends at the first value whose data
// does not fit the buffer. The unnamed default value is skipped.
int32_t EnumValueNames(const platform::registry::Key& root, std::string_view key_path, std::span<std::string> names);

// Writes one value, making the key (and every key on its path, class "REG_SZ") when missing:
// type 4 as a REG_DWORD of the whole number `value` (nothing when it is none), any other type as
// REG_SZ text with its terminating zero; then flushes the key.
void SetValue(const platform::registry::Key& root, std::string_view key_path, std::string_view name, int type,
              std::string_view value);
// Deletes one value the same way (the key is made when missing), then flushes the key.
void DeleteValue(const platform::registry::Key& root, std::string_view key_path, std::string_view name);

}  // namespace opos::testers::mreg
