// Key layout files of the POS keyboards, which the remote-keyboard and the keyboard-wedge
// POSKeyboard both load into their tables of CKeyLayout, and the text rules the remote keyboard's
// touch-area text shares with them.
//
// A layout file is text, read line by line: a line "LayoutName=<name>" names the layout in hand
// or, once that has keys, stores it and starts the next one with that name; a key line holds
// items "0x<position>=<value>" separated by commas (the value hexadecimal after "0x", else
// decimal; a negative decimal value is also the key's extra value); '#' starts a comment line.
// Under code page 932 a double-byte space counts as two blanks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "so/common/key_layout/key_layout.h"

namespace opos::common {

// A device's layout slots; user tables from slot 16 on.
using KeyTables = std::vector<std::unique_ptr<CKeyLayout>>;
inline constexpr int32_t kFirstUserTable = 16;

// Makes a new, empty layout in the device's matrix; nullptr when there is no memory for one.
using LayoutFactory = std::function<std::unique_ptr<CKeyLayout>()>;

// The most a layout file (or a touch-area file) may hold. Only a regular file up to this size is
// read: a device such as /dev/zero, a pipe, a folder or a larger file gives 111 at once.
inline constexpr std::uintmax_t kMaxLayoutFileBytes = 1024 * 1024;

// Loads the layout file at `path` into the slots from `slot` on (a slot a layout goes to loses
// what it held): 0; 109 when the file is not there (or its path is bad, or the disk failed), 111
// when it cannot be opened otherwise, is no regular file of at most kMaxLayoutFileBytes, a read
// fails or no layout can be made (the layouts stored until then stay).
int32_t LoadLayoutFile(KeyTables& tables, int32_t slot, const std::string& path, const LayoutFactory& new_layout,
                       bool cp932);

namespace layout_text {

std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Begins with "0x" or "0X".
bool HexPrefix(std::string_view s);
// Under code page 932 every double-byte space becomes two blanks; no other character is taken
// apart.
std::string WidenSpaces(std::string_view text, bool cp932);
// The leading hexadecimal digits, held to 32 bits unsigned.
uint32_t ParseHex(std::string_view s);
// A decimal number with an optional sign, up to the first other character, held to 32 bits.
int32_t ParseDecimal(std::string_view s);
// The result for a file that cannot be opened, from the system's error number: 109 when it is
// not there, its path is bad or the disk failed, else 111.
int32_t OpenFailure(int error);
// 0 when `path` names a regular file of at most kMaxLayoutFileBytes; else OpenFailure's 109 or
// 111 when it cannot be looked at, 111 for any other kind of file or a larger one.
int32_t CheckFile(const std::string& path);

}  // namespace layout_text

}  // namespace opos::common
