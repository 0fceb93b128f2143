#include "so/TqRKbdSO/pos_keyboard_layouts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include "opos/opos.h"

namespace opos::tqrkbdso {

namespace {

using namespace common::layout_text;

// ------------------------------------------------------------------------------------------
// The built-in layouts

// Columns `first` to `last` of `row` get consecutive key data from `key`; key -1 is the
// double-zero key (extra -1 as well), key 0 a position without a key.
struct KeySpan {
  int32_t row, first, last, key;
};

constexpr KeySpan kK6183K11[] = {
    {3, 9, 16, 2059},  {4, 0, 7, 2067},   {4, 8, 10, 55},   {4, 11, 16, 2075}, {5, 0, 7, 2081},   {5, 8, 10, 52},
    {5, 11, 16, 2089}, {6, 0, 5, 2095},   {6, 6, 7, 2112},  {6, 8, 10, 49},    {6, 11, 11, 2114}, {6, 12, 16, 2101},
    {7, 0, 7, 2106},   {7, 8, 8, 48},     {7, 9, 9, 48},    {7, 10, 10, -1},   {7, 11, 11, 2114}, {7, 12, 12, 13},
    {7, 13, 13, 13},   {7, 14, 14, 2115}, {7, 15, 16, 2115}};
constexpr KeySpan kK6183K12[] = {
    {3, 3, 16, 2053}, {4, 0, 1, 2067}, {4, 2, 4, 55}, {4, 5, 16, 2069}, {5, 0, 1, 2081}, {5, 2, 4, 52},
    {5, 5, 16, 2083}, {6, 0, 1, 2107}, {6, 2, 4, 49}, {6, 5, 16, 2095}, {7, 0, 1, 2107}, {7, 2, 2, 48},
    {7, 3, 3, 48},    {7, 4, 4, -1},   {7, 5, 5, 13}, {7, 6, 6, 13},    {7, 7, 7, 2109}, {7, 8, 16, 2109}};
constexpr KeySpan kK6183K13[] = {
    {3, 13, 16, 2063}, {4, 0, 11, 2067}, {4, 12, 14, 55},   {4, 15, 16, 2079}, {5, 0, 11, 2081},  {5, 12, 14, 52},
    {5, 15, 16, 2093}, {6, 0, 9, 2095},  {6, 10, 11, 2116}, {6, 12, 14, 49},   {6, 15, 15, 2105}, {6, 16, 16, 2105},
    {7, 0, 11, 2106},  {7, 12, 12, 48},  {7, 13, 13, 48},   {7, 14, 14, -1},   {7, 15, 15, 13},   {7, 16, 16, 13}};
constexpr KeySpan kK6175KB11R[] = {
    {2, 6, 6, 0},    {2, 7, 9, 2034},   {2, 10, 10, 0},    {2, 11, 13, 2037}, {3, 0, 5, 2040}, {3, 6, 6, 0},
    {3, 7, 7, 2046}, {3, 8, 9, 2046},   {3, 10, 10, 0},    {3, 11, 13, 2048}, {4, 0, 5, 2051}, {4, 6, 6, 0},
    {4, 7, 9, 55},   {4, 10, 10, 0},    {4, 11, 13, 2057}, {5, 0, 5, 2060},   {5, 6, 6, 0},    {5, 7, 9, 52},
    {5, 10, 10, 0},  {5, 11, 11, 2066}, {5, 12, 13, 2066}, {6, 0, 4, 2068},   {6, 5, 5, 2076}, {6, 6, 6, 0},
    {6, 7, 9, 49},   {6, 10, 10, 0},    {6, 11, 12, 2077}, {6, 13, 13, 2073}, {7, 0, 1, 2074}, {7, 2, 2, 2075},
    {7, 3, 3, 13},   {7, 4, 4, 13},     {7, 5, 5, 2076},   {7, 6, 6, 0},      {7, 7, 7, 48},   {7, 8, 8, 48},
    {7, 9, 9, -1},   {7, 10, 10, 0},    {7, 11, 13, 2077}};
constexpr KeySpan kK6175KB11L[] = {
    {2, 3, 3, 0},    {2, 4, 6, 2031},   {2, 7, 7, 0},     {2, 8, 13, 2034}, {3, 0, 2, 2040}, {3, 3, 3, 0},
    {3, 4, 4, 2043}, {3, 5, 6, 2043},   {3, 7, 7, 0},     {3, 8, 13, 2045}, {4, 0, 2, 2051}, {4, 3, 3, 0},
    {4, 4, 6, 55},   {4, 7, 7, 0},      {4, 8, 13, 2054}, {5, 0, 1, 2060},  {5, 2, 2, 2061}, {5, 3, 3, 0},
    {5, 4, 6, 52},   {5, 7, 7, 0},      {5, 8, 13, 2062}, {6, 0, 0, 2068},  {6, 1, 2, 2075}, {6, 3, 3, 0},
    {6, 4, 6, 49},   {6, 7, 7, 0},      {6, 8, 8, 2077},  {6, 9, 13, 2069}, {7, 0, 2, 2074}, {7, 3, 3, 0},
    {7, 4, 4, 48},   {7, 5, 5, 48},     {7, 6, 6, -1},    {7, 7, 7, 0},     {7, 8, 8, 2077}, {7, 9, 9, 13},
    {7, 10, 10, 13}, {7, 11, 11, 2078}, {7, 12, 13, 2078}};
constexpr KeySpan kVRX61R[] = {
    {0, 0, 0, 0},      {0, 1, 6, 2000},   {0, 7, 7, 0},      {0, 8, 12, 2006},  {0, 13, 14, 2010}, {0, 15, 16, 2011},
    {0, 17, 17, 0},    {0, 18, 30, 2013}, {0, 31, 33, 55},   {0, 34, 34, 2038}, {0, 35, 35, 0},    {0, 36, 47, 2026},
    {0, 48, 48, 2037}, {0, 49, 51, 52},   {0, 52, 52, 2038}, {0, 53, 53, 0},    {0, 54, 55, 2039}, {0, 56, 66, 2040},
    {0, 67, 69, 49},   {0, 70, 70, 13},   {0, 71, 71, 0},    {0, 72, 73, 2051}, {0, 74, 83, 2052}, {0, 84, 84, 2061},
    {0, 85, 85, 48},   {0, 86, 86, 48},   {0, 87, 87, -1},   {0, 88, 88, 13},   {0, 89, 89, 0},    {0, 90, 91, 2062},
    {0, 92, 92, 2063}};
constexpr KeySpan kVRX61RNSS400[] = {{0, 0, 0, 0},      {0, 1, 32, 2000},  {0, 33, 35, 55}, {0, 36, 50, 2032},
                                     {0, 51, 53, 52},   {0, 54, 68, 2047}, {0, 69, 71, 49}, {0, 72, 72, 13},
                                     {0, 73, 86, 2062}, {0, 87, 87, 48},   {0, 88, 88, 48}, {0, 89, 89, -1},
                                     {0, 90, 90, 13},   {0, 91, 92, 2076}};

struct BuiltIn {
  const char* name;
  int32_t rows, columns;
  std::span<const KeySpan> keys;
};

const BuiltIn kBuiltIns[] = {
    {"K6183K11", 8, 17, kK6183K11},          {"K6183K12", 8, 17, kK6183K12},     {"K6183K13", 8, 17, kK6183K13},
    {"K6175KB11R", 8, 14, kK6175KB11R},      {"K6175KB11L", 8, 14, kK6175KB11L}, {"VRX61R", 1, 93, kVRX61R},
    {"VRX61R_NSS400", 1, 93, kVRX61RNSS400},
};

std::unique_ptr<common::CKeyLayout> NewLayout(int32_t rows, int32_t columns, int32_t model) {
  auto layout = std::make_unique<common::CKeyLayout>();
  if (layout->Create(rows, columns, model) != kSuccess) return nullptr;
  return layout;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Layouts

std::unique_ptr<common::CKeyLayout> NewLayout(const KeyMatrix& device) {
  return NewLayout(device.Rows, device.Columns, device.Model);
}

void BuildBuiltInLayouts(common::KeyTables& tables, const KeyMatrix& device) {
  if (tables.size() < 8) return;
  tables[0] = NewLayout(device.Rows, device.Columns, device.Model);
  if (tables[0]) tables[0]->LayoutName = "NumberSerial";
  for (std::size_t i = 0; i < std::size(kBuiltIns); ++i) {
    const BuiltIn& b = kBuiltIns[i];
    std::unique_ptr<common::CKeyLayout> layout = NewLayout(b.rows, b.columns, device.Model);
    if (!layout) continue;
    layout->LayoutName = b.name;
    for (const KeySpan& s : b.keys) {
      for (int32_t c = s.first; c <= s.last; ++c) {
        const int32_t position = s.row * 256 + c;
        const int32_t key = s.key <= 0 ? s.key : s.key + (c - s.first);
        layout->SetKey(position, position, key, s.key == -1 ? -1 : 0);
      }
    }
    tables[i + 1] = std::move(layout);
  }
}

// ------------------------------------------------------------------------------------------
// Touch areas

std::vector<TouchArea> ParseTouchAreas(std::string_view text, bool cp932) {
  const std::string widened = WidenSpaces(text, cp932);
  std::map<int32_t, TouchArea> accepted;
  struct Building {
    TouchArea area;
    bool number = false, top = false, bottom = false, left = false, right = false;
  } current;
  const auto close = [&] {
    const TouchArea& a = current.area;
    if (current.number && current.top && current.bottom && current.left && current.right && a.Number >= 1 &&
        a.Number <= 8 && a.Top >= 0 && a.Top < a.Bottom && a.Bottom <= 4096 && a.Left >= 0 && a.Left < a.Right &&
        a.Right <= 4096)
      accepted[a.Number] = a;
  };
  std::string_view rest = widened;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    line = line.substr(0, line.find('#'));
    for (std::size_t start = 0; start <= line.size();) {
      const std::size_t comma = std::min(line.find(',', start), line.size());
      const std::string_view item = line.substr(start, comma - start);
      start = comma + 1;
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = Trim(item.substr(0, eq));
      std::string_view value = TrimLeft(item.substr(eq + 1));
      value = value.substr(0, value.find_first_not_of("0123456789abcdefABCDEFxX"));
      std::optional<int32_t> number;
      if (HexPrefix(value)) {
        if (value.size() > 2) number = static_cast<int32_t>(ParseHex(value.substr(2)));
      } else if (!value.empty()) {
        number = ParseDecimal(value);
      }
      if (EqualsIgnoringCase(key, "AreaNumber")) {
        close();
        current = {};
        if (number) {
          current.area.Number = *number;
          current.number = true;
        }
        continue;
      }
      const auto set = [&](int32_t& field, bool& given) {
        if (!number) return;
        field = *number;
        given = true;
      };
      if (EqualsIgnoringCase(key, "Top"))
        set(current.area.Top, current.top);
      else if (EqualsIgnoringCase(key, "Bottom"))
        set(current.area.Bottom, current.bottom);
      else if (EqualsIgnoringCase(key, "Left"))
        set(current.area.Left, current.left);
      else if (EqualsIgnoringCase(key, "Right"))
        set(current.area.Right, current.right);
    }
  }
  close();
  std::vector<TouchArea> areas;
  for (const auto& [number, area] : accepted) areas.push_back(area);
  return areas;
}

std::array<uint8_t, 9> TouchAreaRecord(const TouchArea& a) {
  const auto low = [](int32_t v) { return static_cast<uint8_t>(v & 0x7F); };
  const auto high = [](int32_t v) { return static_cast<uint8_t>((v >> 7) & 0x3F); };
  return {static_cast<uint8_t>(1u << (a.Number - 1)),
          low(a.Left),
          high(a.Left),
          low(a.Right),
          high(a.Right),
          low(a.Top),
          high(a.Top),
          low(a.Bottom),
          high(a.Bottom)};
}

int32_t ReadAreaFile(const std::string& path, std::string& text) {
  if (const int32_t rc = CheckFile(path); rc != kSuccess) return rc;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return OpenFailure(errno);
  text.clear();
  char buffer[4096];
  std::size_t n;
  while (text.size() <= common::kMaxLayoutFileBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  const bool failed = std::ferror(f) != 0 || text.size() > common::kMaxLayoutFileBytes;
  std::fclose(f);
  if (failed) return kFailure;
  return text.empty() ? kIllegal : kSuccess;
}

}  // namespace opos::tqrkbdso
