// Registry set-up as text: import and export of .reg files, and the single-value operations of
// the opos-reg command, for the command itself, the demo and the tests.
//
// The file format is the registry editor's:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Demo]
//   @="TqScanSO.Scanner"
//   "Port"="COM4"
//   "Baud"=dword:00002580
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00,78,00,25,00,00,00
//   "Old"=-
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Gone]
//
// Strings are the registry's bytes as they are (the ANSI code page); inside quotes '\' and '"'
// are escaped with '\'. In a version 5 file the data of hex(1), hex(2) and hex(7) is UTF-16LE,
// as the registry editor writes it: each 16-bit unit stands for one byte of the stored text, so
// only units up to 0xFF can be imported. A REGEDIT4 file carries those bytes unconverted. Long
// hex data continues on the next line after a '\'. Lines starting with ';' are comments. Files
// in UTF-16LE with a byte-order mark are read too.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT (HKLM and HKCR on the command line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace opos::regtool {

// The outcome of an operation: 0, or the system's error number and a message for people.
struct Status {
  uint32_t error = 0;
  std::string message;
  explicit operator bool() const { return error == 0; }
};

// Applies a whole .reg text. It is checked completely first, so a text with a syntax error
// changes nothing; deleting a key or value that is not there is not an error.
Status import_text(std::string_view text);

// The largest .reg text an import reads: far beyond any real export, so that an endless input is
// refused instead of read until memory runs out.
inline constexpr std::size_t kMaxRegFileSize = std::size_t{64} << 20;
// Imports the file at `path`; only a regular file of at most kMaxRegFileSize bytes (anything else,
// a folder or a device, is refused unread).
Status import_file(const std::string& path);
// Imports what descriptor `fd` gives until its end (standard input), up to kMaxRegFileSize
// bytes; `name` is what messages call it.
Status import_descriptor(int fd, const std::string& name);

// The .reg text of `key_path` and everything below it (empty: both roots), keys and values in
// the registry's order, so that importing it into an empty registry and exporting again gives
// the same text.
Status export_text(std::string_view key_path, std::string& out);
// Writes the export to `path`, created for the owner only.
Status export_file(std::string_view key_path, const std::string& path);

// One value as a line of a .reg file (hex data may continue over several lines), without the
// final line break.
std::string format_value(std::string_view name, uint32_t type, std::string_view data);

// The value (with `name`) or the key (without: its values and its subkeys) in .reg syntax.
Status query(std::string_view key_path, const std::string* name, std::string& out);
// Creates the key path when it is missing and sets the value.
Status set_value(std::string_view key_path, std::string_view name, uint32_t type, std::string_view data);
Status delete_value(std::string_view key_path, std::string_view name);
// Deletes the key with everything below it.
Status delete_key(std::string_view key_path);

// Command-line data: a type name (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ)
// and its arguments: one text; a number (decimal or 0x-hex); hex bytes ("01,02,ff" or
// "0102ff"); one argument per text of a list.
Status parse_type(std::string_view name, uint32_t& type);
Status parse_data(uint32_t type, const std::vector<std::string>& args, std::string& data);

// Splits "ROOT\sub\key" into its root and the path below it.
Status split_key_path(std::string_view key_path, platform::registry::Key& root, std::string& subkey);

}  // namespace opos::regtool
