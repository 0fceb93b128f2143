// The character substitution table: character codes that the code-page conversion replaces before
// it sends them, filled by the application's definitions ("0x41=0x42,0x8140=0x2020") as text or
// from a file of such lines.
//
// The table is a list of 32-bit entries, the key (a 16-bit code) in the low half and its
// replacement in the high half, sorted by key without duplicates, so that the lookup of every
// converted character is a binary search. A definition names its key in hexadecimal after "0x";
// its value is hexadecimal after "0x", else decimal of at least three characters (a shorter one
// only as 0). Key 0 empties the table, value 0 removes the key's entry. Definitions never fail: an item that does not
// follow the grammar, or whose key or value does not fit in 16 bits, is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace opos::tqprtso {

using CharMapTable = std::vector<uint32_t>;

// Applies one pair: key 0 empties the table, value 0 removes the key, anything else is inserted
// at its sorted place or replaces the key's value. 0.
int32_t SetCharMapEntry(CharMapTable& table, int32_t key, int32_t value);
// The replacement of `key`, or -1 when the table has none.
int32_t LookupCharMap(const CharMapTable& table, int32_t key);
// Applies the definitions of `text` in order. 0.
int32_t ParseCharMapText(CharMapTable& table, std::string_view text);

// What reading a definitions file came to: 0, 109 (no such file or path, or an I/O error while
// opening), or 111 (another open failure, or a read error: the pairs read until then stay).
struct CharMapFileResult {
  int32_t Code = 0;
  bool ReadFailed = false;  // a 111 of the reading rather than of the opening
};
// Reads the definitions file `path` line by line: with `ideographic_spaces` (the ANSI code page
// is 932) every double-byte ideographic space becomes two blanks; a line is trimmed; empty
// lines and lines that begin with "#" or "=" are skipped; every other line is parsed.
CharMapFileResult LoadCharMapFile(CharMapTable& table, const std::string& path, bool ideographic_spaces);

}  // namespace opos::tqprtso
