// CKeyLayout: one key layout of a POS keyboard, a matrix of key positions with three values a key
// that turn a press at that position into POSKeyboard data. The remote-keyboard POSKeyboard keeps
// a table of them (built in and loaded from layout files) and makes each with Create (1 to 32
// rows, 1 to 128 columns); the keyboard-wedge POSKeyboard links the same class and makes its
// layouts with Init (1 to 32 rows, 1 to 256 columns).
//
// A position is row * 256 + column: the row in the second-lowest byte, the column in the lowest.
// A key's values: its position code (normally its own position), its key data (-1 marks the
// double-zero key in the older data format) and an extra value (-1 marks it in the newer one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace opos::common {

class CKeyLayout {
 public:
  static constexpr int32_t kMaxRows = 32;
  static constexpr int32_t kMaxColumns = 128;
  static constexpr int32_t kMaxInitColumns = 256;
  // The one-row family of keyboards numbers its keys from 1999 instead of 2000.
  static constexpr int32_t kOneRowModel = 128;

  struct Key {
    int32_t PositionCode = 0;
    int32_t KeyData = 0;
    int32_t Extra = 0;
  };

  CKeyLayout() = default;

  // Makes the key table once: 0, or 106 (and nothing changed) outside 1..32 rows and 1..128
  // columns. Every key gets its own position as its code and consecutive key data in row-major
  // order from 2000 (from 1999 for a one-row layout of the one-row model), extra 0.
  int32_t Create(int32_t rows, int32_t columns, int32_t model);
  // The keyboard wedge's initialiser: 0, or 106 (and nothing changed) outside 1..32 rows and
  // 1..256 columns or when memory runs out. Key k of row r gets position r * 256 + k, key data
  // 2001 + its row-major index and extra 0.
  int32_t Init(int32_t rows, int32_t columns);
  // 0, or 106 when the position lies outside the matrix or there is no table (nothing stored).
  int32_t SetKey(int32_t position, int32_t position_code, int32_t key_data, int32_t extra);
  // 0 with the key's values, or 106 with all three 0.
  int32_t GetKey(int32_t position, int32_t* position_code, int32_t* key_data, int32_t* extra) const;

  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  bool HasTable() const { return !keys_.empty(); }

  // Shown to applications; the owner reads and writes it.
  std::string LayoutName;

 private:
  // The index of the key at `position`, or -1.
  int32_t IndexOf(int32_t position) const;
  // A table of rows x columns keys numbered from `first`; 106 when memory runs out.
  int32_t Fill(int32_t rows, int32_t columns, int32_t first);

  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::vector<Key> keys_;
};

}  // namespace opos::common
