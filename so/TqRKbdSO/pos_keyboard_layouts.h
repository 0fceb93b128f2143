// The POSKeyboard's key layouts and touch areas: the eight layouts built in (one per keyboard
// model), user tables loaded from layout files, and the areas of the touch panel defined from an
// area text. Plain functions of their inputs; CPOSKeyboard holds the table and its lock.
//
// Layout files (layout_file.h): "0x070A=-1" makes a double-zero key.
// Area text: items "AreaNumber=n, Top=t, Bottom=b, Left=l, Right=r" (hexadecimal with 0x, else
// decimal) separated by commas, over one or more lines; '#' comments to the end of the line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "so/common/key_layout/key_layout.h"
#include "so/common/key_layout/layout_file.h"

namespace opos::tqrkbdso {

// The table's slots: 0 to 7 built in, 8 to 15 empty, user tables from 16 on (KeyTables).

struct KeyMatrix {
  int32_t Rows = 7;
  int32_t Columns = 17;
  int32_t Model = 13;
};

// Fills slots 0 to 7: "NumberSerial" in the device's matrix, then the seven keyboards' layouts.
void BuildBuiltInLayouts(common::KeyTables& tables, const KeyMatrix& device);
// A new layout in the device's matrix with the default numbering; nullptr without memory.
std::unique_ptr<common::CKeyLayout> NewLayout(const KeyMatrix& device);

struct TouchArea {
  int32_t Number = 0;
  int32_t Top = 0, Bottom = 0, Left = 0, Right = 0;
};
// The areas the text defines whole and valid (1 to 8, 0 <= Top < Bottom <= 4096, the same for
// Left and Right), in area-number order; a later definition of a number replaces an earlier.
std::vector<TouchArea> ParseTouchAreas(std::string_view text, bool cp932);
// An area as the keyboard takes it: its bit, then Left, Right, Top, Bottom as 7 low bits and
// the 6 bits above them.
std::array<uint8_t, 9> TouchAreaRecord(const TouchArea& area);
// The whole file: 0; 106 when it is empty; 109 or 111 as LoadLayoutFile.
int32_t ReadAreaFile(const std::string& path, std::string& text);

}  // namespace opos::tqrkbdso
