#include "so/TqEVFDSO/evfd_display.h"

#include <algorithm>

namespace opos::tqevfdso {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

std::size_t Cells(int a, int b) {
  return a > 0 && b > 0 ? static_cast<std::size_t>(a) * static_cast<std::size_t>(b) : 0;
}

}  // namespace

bool DoubleByteMode(int32_t cap_character_set, int32_t character_set) {
  return (cap_character_set == 11 && character_set == 932) || character_set == 936 || character_set == 949 ||
         character_set == 950;
}

bool IsLeadByte(int32_t character_set, uint8_t b) {
  if (character_set == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (character_set == 936 || character_set == 949 || character_set == 950) return b >= 0xA1 && b <= 0xFE;
  return false;
}

void DisplayWindow::Shape(int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width, int32_t rows,
                          int32_t columns) {
  viewport_row = vp_row;
  viewport_column = vp_column;
  viewport_height = vp_height;
  viewport_width = vp_width;
  window_rows = rows;
  window_columns = columns;
  text.assign(Cells(rows, columns), kBlank);
  attributes.assign(Cells(rows, columns), 0);
  viewport_text.assign(Cells(vp_height, vp_width), kBlank);
  viewport_attributes.assign(Cells(vp_height, vp_width), 0);
}

void Planes::Create(int r, int c) {
  rows = r;
  columns = c;
  text.assign(Cells(r, c), kBlank);
  attributes.assign(Cells(r, c), 0);
  shadow_text.assign(Cells(r, c), kShadowText);
  shadow_attributes.assign(Cells(r, c), kShadowAttribute);
}

void Planes::Free() {
  rows = columns = 0;
  text.clear();
  attributes.clear();
  shadow_text.clear();
  shadow_attributes.clear();
}

void Planes::MarkAllChanged() {
  std::fill(shadow_text.begin(), shadow_text.end(), kShadowText);
  std::fill(shadow_attributes.begin(), shadow_attributes.end(), kShadowAttribute);
}

bool Planes::RowChanged(int row) const {
  const std::size_t from = Cells(row, columns);
  const auto n = static_cast<std::ptrdiff_t>(columns);
  return !std::equal(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from) + n,
                     shadow_text.begin() + static_cast<std::ptrdiff_t>(from)) ||
         !std::equal(attributes.begin() + static_cast<std::ptrdiff_t>(from),
                     attributes.begin() + static_cast<std::ptrdiff_t>(from) + n,
                     shadow_attributes.begin() + static_cast<std::ptrdiff_t>(from));
}

void WindowToViewport(DisplayWindow& w, bool dbcs) {
  const std::size_t window_cells = w.text.size();
  for (int32_t i = 0; i < w.viewport_height; ++i) {
    const int32_t row = w.origin_row + i;
    for (int32_t j = 0; j < w.viewport_width; ++j) {
      const int32_t column = w.origin_column + j;
      const std::size_t v = static_cast<std::size_t>(i) * static_cast<std::size_t>(w.viewport_width) + j;
      const bool inside = row >= 0 && row < w.window_rows && column >= 0 && column < w.window_columns;
      const std::size_t s =
          inside ? static_cast<std::size_t>(row) * static_cast<std::size_t>(w.window_columns) + column : 0;
      w.viewport_text[v] = inside ? w.text[s] : kBlank;
      w.viewport_attributes[v] = inside ? w.attributes[s] : 0;
    }
    if (!dbcs || w.viewport_width <= 0) continue;
    // Half a character at either edge shows as a blank.
    const int32_t first_row = w.origin_row + i;
    if (first_row < 0 || first_row >= w.window_rows || w.origin_column < 0 || w.origin_column >= w.window_columns)
      continue;
    const std::size_t first = static_cast<std::size_t>(first_row) * static_cast<std::size_t>(w.window_columns) +
                              static_cast<std::size_t>(w.origin_column);
    const std::size_t row_start = static_cast<std::size_t>(i) * static_cast<std::size_t>(w.viewport_width);
    if (first > 0 && first - 1 < window_cells && (w.attributes[first - 1] & kLeadFlag))
      w.viewport_text[row_start] = kBlank;
    const std::size_t last = row_start + static_cast<std::size_t>(w.viewport_width) - 1;
    if (w.viewport_attributes[last] & kLeadFlag) w.viewport_text[last] = kBlank;
  }
}

void ViewportToDevice(const DisplayWindow& w, Planes& planes, bool dbcs) {
  const std::size_t total = planes.text.size();
  for (int32_t i = 0; i < w.viewport_height; ++i) {
    const int32_t row = w.viewport_row + i;
    if (row < 0 || row >= planes.rows || w.viewport_column < 0 || w.viewport_column >= planes.columns) continue;
    const int32_t width = std::min(w.viewport_width, planes.columns - w.viewport_column);
    if (width <= 0) continue;
    const std::size_t t = static_cast<std::size_t>(row) * static_cast<std::size_t>(planes.columns) +
                          static_cast<std::size_t>(w.viewport_column);
    if (dbcs) {
      if (t > 0 && (planes.attributes[t - 1] & kLeadFlag)) {
        planes.text[t - 1] = kBlank;
        planes.attributes[t - 1] &= 0x0F;
      }
      const std::size_t last = t + static_cast<std::size_t>(width) - 1;
      if ((planes.attributes[last] & kLeadFlag) && last + 1 < total) planes.text[last + 1] = kBlank;
    }
    const std::size_t v = static_cast<std::size_t>(i) * static_cast<std::size_t>(w.viewport_width);
    std::copy_n(w.viewport_text.begin() + static_cast<std::ptrdiff_t>(v), width,
                planes.text.begin() + static_cast<std::ptrdiff_t>(t));
    std::copy_n(w.viewport_attributes.begin() + static_cast<std::ptrdiff_t>(v), width,
                planes.attributes.begin() + static_cast<std::ptrdiff_t>(t));
  }
}

void MakeRowSendable(uint8_t* text, int count, int32_t cap_character_set, int32_t character_set) {
  for (int i = 0; i < count; ++i) {
    uint8_t& b = text[i];
    if (cap_character_set == 11 && character_set == 932) {
      if (b < 0x20 || b >= 0xFD) b = kBlank;
    } else if (character_set == 936 || character_set == 949 || character_set == 950) {
      if (b < 0x20 || (b >= 0x80 && b <= 0xA0) || b == 0xFF) b = kBlank;
    }
  }
}

std::optional<std::string> BuildRowPacket(int row, int count, const uint8_t* text, const uint8_t* attributes,
                                          bool attributes_allowed) {
  if (count < 1 || count > kMaxRowCharacters) return std::nullopt;
  std::string packet = {kEsc, '[', static_cast<char>(0x30 + row), ';', '1', 'H'};
  if (!attributes_allowed) {
    packet.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(count));
    return packet;
  }
  int in_effect = -1;
  for (int i = 0; i < count && packet.size() < kMaxPacket; ++i) {
    const int a = attributes[i] & 3;
    if (a != in_effect) {
      in_effect = a;
      // 3 appends nothing: the display keeps the attribute it had.
      if (a < 3 && packet.size() < kMaxPacket - 4) packet += std::string{kEsc, '[', "057"[a], 'm'};
    }
    if (packet.size() < kMaxPacket) packet += static_cast<char>(text[i]);
  }
  return packet;
}

void FlushRows(Planes& planes, int32_t cap_character_set, int32_t character_set, bool attributes_allowed,
               const std::function<int32_t(const std::string&)>& write) {
  for (int r = 0; r < planes.rows; ++r) {
    if (!planes.RowChanged(r)) continue;
    const std::size_t from = Cells(r, planes.columns);
    uint8_t* text = planes.text.data() + from;
    uint8_t* attributes = planes.attributes.data() + from;
    MakeRowSendable(text, planes.columns, cap_character_set, character_set);
    const std::optional<std::string> packet =
        BuildRowPacket(r + 1, planes.columns, text, attributes, attributes_allowed);
    if (!packet) continue;
    if (write(*packet) != 0) continue;  // tried again at the next flush
    std::copy_n(text, planes.columns, planes.shadow_text.data() + from);
    std::copy_n(attributes, planes.columns, planes.shadow_attributes.data() + from);
  }
}

char BrightnessDigit(int32_t level) {
  if (level >= 100) return '5';
  if (level >= 80) return '4';
  if (level >= 60) return '3';
  if (level >= 40) return '2';
  if (level >= 1) return '1';
  return '0';
}

std::string BrightnessCommand(int32_t level) { return {kEsc, '\\', '?', 'L', 'D', BrightnessDigit(level)}; }

std::string DescriptorCommand(const uint8_t bits[3]) {
  return {
      kEsc, '\\', '?', 'D', 'S', static_cast<char>(bits[0]), static_cast<char>(bits[1]), static_cast<char>(bits[2])};
}

std::string CharacterSetCommand(bool sbcs, bool mbcs, int32_t international, int32_t character_set) {
  std::string out;
  if (mbcs) {
    if (sbcs) out += std::string{kEsc, '[', static_cast<char>(character_set == 932 ? 2 : 1)};
    char c = '0';
    switch (character_set) {
      case 936:
        c = '3';
        break;
      case 949:
        c = '2';
        break;
      case 950:
        c = '4';
        break;
      case 101:
      case 437:
      case 998:
        c = '1';
        break;
      default:
        c = '0';
    }
    out += std::string{kEsc, '\\', 'C', 'C', c};
  } else if (sbcs) {
    if (international >= 0) out += std::string{kEsc, 'R', static_cast<char>(international)};
    int n = 0;
    switch (character_set) {
      case 101:
        n = 6;
        break;
      case 850:
        n = 2;
        break;
      case 858:
        n = 19;
        break;
      case 860:
        n = 3;
        break;
      case 863:
        n = 4;
        break;
      case 865:
        n = 5;
        break;
      case 932:
        n = 7;
        break;
      default:
        n = 0;  // 437 and any other set
    }
    out += std::string{kEsc, 't', static_cast<char>(n)};
  }
  return out;
}

const DeviceRequest kRequests[kRequestCount] = {
    {"\x1B[cFR", 0, 7, false, ""},    // FirmwareRevision
    {"\x1B[cSR", 0, 4, false, "A"},   // SerialNumber
    {"\x1B[cMR", 0, 5, false, "AD"},  // ManufactureDate
    {"\x1B[cTR", 1, 0, true, "SN"},   // HoursPoweredCount
    {"\x1B[cER", 2, 1, false, ""},    // M_Configuration
    {"\x1B[cPR", 2, 2, false, "S"},   // M_USBProductID
};
const DeviceRequest kPoweredTimeClear = {"\x1B[cTC", 1, 0, true, "XN"};

std::optional<std::string> CheckReply(std::string_view reply, const char* checks) {
  std::string text(reply);
  for (const char* c = checks; *c; ++c) {
    switch (*c) {
      case 'A':
        if (text.find_first_not_of('0') == std::string::npos) return std::nullopt;
        break;
      case 'D':
        if (text.size() != 6) return std::nullopt;
        text = text.substr(0, 4) + "-" + text.substr(4, 2) + "-01";
        break;
      case 'S':
        if (text.find_first_not_of("*.") == std::string::npos) return std::nullopt;
        break;
      case 'X':
        if (text.find('*') != std::string::npos) return std::nullopt;
        break;
      case 'N': {
        uint32_t value = 0;
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
          value = value * 10u + static_cast<uint32_t>(text[digits++] - '0');
        if (digits == 0) return std::nullopt;
        text = std::to_string(value);
        break;
      }
      default:
        break;
    }
  }
  return text;
}

std::vector<std::string> ExtractReplies(std::string& buffer) {
  std::vector<std::string> replies;
  std::size_t p = 0;
  while (true) {
    const std::size_t stx = buffer.find(kStx, p);
    if (stx == std::string::npos) {
      buffer.clear();
      break;
    }
    const std::size_t etx = buffer.find(kEtx, stx + 1);
    if (etx == std::string::npos) {
      buffer.erase(0, stx);
      break;
    }
    if (etx > stx + 1) replies.push_back(buffer.substr(stx + 1, etx - stx - 1));
    p = etx + 1;
  }
  return replies;
}

// ---------------------------------------------------------------------------------------------
// Text

std::size_t StripEscapes(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == kEsc && i + 3 < text.size() && text[i + 1] == '|') {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > i + 2 && j < text.size() && text[j] == 'B') {
        i = j + 1;  // ESC | digits B: no effect here
        continue;
      }
    }
    out += text[i++];
  }
  text = std::move(out);
  return text.size();
}

void BlankDoubleByte(std::string& text, int32_t cap_character_set, int32_t character_set) {
  if (cap_character_set == 11 || character_set != 932) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsLeadByte(932, static_cast<uint8_t>(text[i]))) continue;
    text[i] = ' ';
    if (i + 1 < text.size()) text[++i] = ' ';
  }
}

void RepairPairs(std::string& text, int32_t cs) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const auto trail = static_cast<uint8_t>(text[i + 1]);
    if (!IsLeadByte(cs, lead)) continue;
    bool valid = true;
    const char* blank = "";
    if (cs == 932) {
      valid = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
      blank = "\x81\x40";
    } else if (cs == 936 || cs == 949) {
      valid = trail >= 0xA1 && trail <= 0xFE;
      blank = "\xA1\xA1";
    } else if (cs == 950) {
      valid = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
      blank = "\xA1\x40";
    }
    if (!valid) {
      text[i] = blank[0];
      text[i + 1] = blank[1];
    }
    ++i;  // the byte after a lead is not looked at as a lead itself
  }
}

std::size_t ParseEscape(std::string_view text, int32_t& attribute, const Attributes& allowed) {
  if (text.size() < 3 || text[0] != kEsc || text[1] != '|') return 0;
  if (text[2] == 'N') {
    attribute = 0;
    return 3;
  }
  auto combine = [&](int32_t bit) {
    if (allowed.Allowed(attribute | bit))
      attribute |= bit;
    else if (allowed.Allowed(bit))
      attribute = bit;
  };
  if (text.size() >= 4 && text.substr(0, 4) == "\x1B|kC") {
    combine(1);
    return 4;
  }
  if (text.size() >= 5 && text.substr(0, 5) == "\x1B|rvC") {
    combine(2);
    return 5;
  }
  return 0;
}

void TextWriter::ScrollUp(DisplayWindow& w) {
  const auto cols = static_cast<std::size_t>(std::max(w.window_columns, 0));
  if (cols == 0 || w.text.size() < cols) return;
  std::copy(w.text.begin() + static_cast<std::ptrdiff_t>(cols), w.text.end(), w.text.begin());
  std::copy(w.attributes.begin() + static_cast<std::ptrdiff_t>(cols), w.attributes.end(), w.attributes.begin());
  std::fill(w.text.end() - static_cast<std::ptrdiff_t>(cols), w.text.end(), kBlank);
  std::fill(w.attributes.end() - static_cast<std::ptrdiff_t>(cols), w.attributes.end(), 0);
}

void TextWriter::Put(DisplayWindow& w, uint8_t byte, uint8_t attribute) {
  if (w.CursorRow < 0 || w.CursorRow >= w.window_rows || w.CursorColumn < 0 || w.CursorColumn >= w.window_columns)
    return;
  const std::size_t pos = static_cast<std::size_t>(w.CursorRow) * static_cast<std::size_t>(w.window_columns) +
                          static_cast<std::size_t>(w.CursorColumn);
  w.text[pos] = byte;
  w.attributes[pos] = attribute;
  ++w.CursorColumn;
}

bool TextWriter::Step(DisplayWindow& w, std::string_view text, std::size_t& next) {
  if (next >= text.size()) return false;
  if (w.window_rows <= 0 || w.window_columns <= 0) {
    next = text.size();
    return false;
  }
  const auto b = static_cast<uint8_t>(text[next]);
  const int32_t cols = w.window_columns;
  const int32_t last_row = w.window_rows - 1;
  // A lead byte does not start on the last column: a blank there, and the pair on the next line.
  if (dbcs_ && !trail_expected_ && IsLeadByte(character_set_, b) && w.CursorColumn + 1 == cols)
    Put(w, kBlank, static_cast<uint8_t>(attribute_ & 3));
  if (b == 0x0D) {
    w.CursorColumn = 0;
    ++next;
    return next < text.size();
  }
  if (b == static_cast<uint8_t>(kEsc)) {
    if (const std::size_t n = ParseEscape(text.substr(next), attribute_, allowed_); n > 0) {
      next += n;
      return next < text.size();
    }
  }
  // The line end first.
  if (w.CursorRow >= last_row && (b == 0x0A || w.CursorColumn >= cols)) {
    ScrollUp(w);
    w.CursorRow = last_row;
    w.CursorColumn = 0;
  } else if (b == 0x0A) {
    w.CursorColumn = 0;
    ++w.CursorRow;
  } else if (w.CursorColumn >= cols) {
    w.CursorColumn = 0;
    ++w.CursorRow;
  }
  if (b != 0x0A && w.CursorRow >= 0 && w.CursorRow <= last_row && w.CursorColumn >= 0 && w.CursorColumn < cols) {
    const std::size_t pos = static_cast<std::size_t>(w.CursorRow) * static_cast<std::size_t>(cols) +
                            static_cast<std::size_t>(w.CursorColumn);
    if (dbcs_ && !trail_expected_) {
      // Writing over half of a pair: the other half goes.
      if (pos > 0 && (w.attributes[pos - 1] & kLeadFlag)) {
        w.text[pos - 1] = kBlank;
        w.attributes[pos - 1] &= 0x0F;
      }
      if ((w.attributes[pos] & kLeadFlag) && pos + 1 < w.text.size()) w.text[pos + 1] = kBlank;
    }
    if (trail_expected_)
      trail_expected_ = false;
    else
      trail_expected_ = IsLeadByte(character_set_, b);
    Put(w, b, static_cast<uint8_t>((attribute_ & 3) | (trail_expected_ ? kLeadFlag : 0)));
  }
  ++next;
  return next < text.size();
}

}  // namespace opos::tqevfdso
