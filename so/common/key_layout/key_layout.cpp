#include "so/common/key_layout/key_layout.h"

#include <new>

#include "opos/opos.h"

namespace opos::common {

int32_t CKeyLayout::Create(int32_t rows, int32_t columns, int32_t model) {
  if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) return kIllegal;
  return Fill(rows, columns, model == kOneRowModel && rows == 1 ? 1999 : 2000);
}

int32_t CKeyLayout::Init(int32_t rows, int32_t columns) {
  if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxInitColumns) return kIllegal;
  return Fill(rows, columns, 2001);
}

int32_t CKeyLayout::Fill(int32_t rows, int32_t columns, int32_t first) {
  std::vector<Key> keys;
  try {
    keys.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  } catch (const std::bad_alloc&) {
    keys_.clear();
    return kIllegal;
  }
  int32_t i = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c, ++i) keys[static_cast<std::size_t>(i)] = {r * 256 + c, first + i, 0};
  keys_ = std::move(keys);
  rows_ = rows;
  columns_ = columns;
  return kSuccess;
}

int32_t CKeyLayout::IndexOf(int32_t position) const {
  if (keys_.empty()) return -1;
  // Truncating remainders: a negative position addresses nothing, except that a negative
  // multiple of 65536 comes out as row 0, column 0.
  const int32_t row = (position >> 8) % 256;
  const int32_t column = position % 256;
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return -1;
  return row * columns_ + column;
}

int32_t CKeyLayout::SetKey(int32_t position, int32_t position_code, int32_t key_data, int32_t extra) {
  const int32_t i = IndexOf(position);
  if (i < 0) return kIllegal;
  keys_[static_cast<std::size_t>(i)] = {position_code, key_data, extra};
  return kSuccess;
}

int32_t CKeyLayout::GetKey(int32_t position, int32_t* position_code, int32_t* key_data, int32_t* extra) const {
  const int32_t i = IndexOf(position);
  const Key key = i < 0 ? Key{} : keys_[static_cast<std::size_t>(i)];
  if (position_code) *position_code = key.PositionCode;
  if (key_data) *key_data = key.KeyData;
  if (extra) *extra = key.Extra;
  return i < 0 ? kIllegal : kSuccess;
}

}  // namespace opos::common
