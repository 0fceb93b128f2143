#include "so/TqScanSO/scanner_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace opos::tqscanso {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

ScannerKind ParseScannerType(const std::optional<std::string>& text) {
  if (!text) return ScannerKind::Default;
  static constexpr std::pair<std::string_view, ScannerKind> kTypes[] = {
      {"TQ TABLETOP", ScannerKind::TableTop}, {"TQ OEM", ScannerKind::Oem},
      {"VRX HAND", ScannerKind::VrxHand},     {"VRX TABLETOP", ScannerKind::VrxTableTop},
      {"VRX KORVEN", ScannerKind::VrxKorven}, {"SEI MULTI", ScannerKind::SeiMulti},
      {"CUSTOM", ScannerKind::Custom},
  };
  for (const auto& [name, kind] : kTypes)
    if (EqualsNoCase(*text, name)) return kind;
  return ScannerKind::Default;
}

bool HasReliabilityBlock(ScannerKind kind) { return kind == ScannerKind::Default || kind == ScannerKind::TableTop; }
int32_t CounterCount(ScannerKind kind) {
  return kind == ScannerKind::Default ? 1 : kind == ScannerKind::TableTop ? 6 : 0;
}
bool ChecksCtsAtClaim(ScannerKind kind) { return kind != ScannerKind::SeiMulti && kind != ScannerKind::Custom; }
bool IsVrx(ScannerKind kind) {
  return kind == ScannerKind::VrxHand || kind == ScannerKind::VrxTableTop || kind == ScannerKind::VrxKorven;
}

ModelTexts ModelTextsFor(const std::optional<std::string>& model) {
  static constexpr std::pair<std::string_view, ModelTexts> kModels[] = {
      {"Talmaro6159BT", {"Orvanta Talmaro Handheld Scanner", "Talmaro Handheld Scanner"}},
      {"Talmaro8317H11", {"Orvanta Talmaro Table Top Scanner", "Talmaro Table Top Scanner"}},
      {"Talmaro8317F31", {"Orvanta Talmaro Handsfree Scanner", "Talmaro Handsfree Scanner"}},
      {"Talmaro6183C11", {"Orvanta Talmaro Handsfree Scanner", "Talmaro Handsfree Scanner"}},
      {"Talmaro6183D11", {"Orvanta Talmaro Table Top Scanner", "Talmaro Table Top Scanner"}},
      {"TalmaroScanner", {"Talmaro Table Top Scanner", "Talmaro Table Top Scanner"}},
      {"TalmaroM8806B", {"Orvanta VRX Presentation Scanner", "VRX Presentation Scanner"}},
      {"VRX6418", {"Orvanta VRX Table Top Scanner", "VRX Table Top Scanner"}},
      {"VRX38467", {"Orvanta VRX Table Top Scanner", "VRX Table Top Scanner"}},
      {"VRX61935", {"Orvanta VRX Table Top Scanner", "VRX Table Top Scanner"}},
      {"VRX27583", {"Orvanta VRX Handheld Scanner", "VRX Handheld Scanner"}},
      {"HalvernTM5000", {"Orvanta Halvern Multi Reader", "Halvern Multi Reader"}},
  };
  if (model)
    for (const auto& [name, texts] : kModels)
      if (EqualsNoCase(*model, name)) return texts;
  return kModels[0].second;
}

std::string EnableCommand(ScannerKind kind) {
  switch (kind) {
    case ScannerKind::VrxHand:
      return "R\r";
    case ScannerKind::Default:
    case ScannerKind::TableTop:
    case ScannerKind::Oem:
    case ScannerKind::VrxTableTop:
      return "\x88\r";
    default:
      return {};
  }
}

std::string DisableCommand(ScannerKind kind) {
  switch (kind) {
    case ScannerKind::VrxHand:
      return "Z\r";
    case ScannerKind::Default:
    case ScannerKind::TableTop:
    case ScannerKind::Oem:
    case ScannerKind::VrxTableTop:
      return "\x86\r";
    default:
      return {};
  }
}

// --- Frames.

uint32_t CFrameCutter::ReadSize() const {
  const std::size_t room = carry_.size() >= kBufferSize ? 0 : kBufferSize - carry_.size();
  return static_cast<uint32_t>(std::min(room, kMaxRead));
}

std::string CFrameCutter::Feed(std::string_view bytes) {
  std::string frame = std::move(carry_);
  carry_.clear();
  frame.append(bytes);
  if (frame.empty() || frame.back() == sentinel_) return frame;
  const std::size_t last = frame.rfind(sentinel_);
  const std::size_t keep = last == std::string::npos ? 0 : last + 1;
  carry_ = frame.substr(keep);
  frame.resize(keep);
  // A full buffer without a sentinel can never become a frame.
  if (frame.empty() && carry_.size() >= kBufferSize) carry_.clear();
  return frame;
}

std::vector<FramePart> SortFrame(ScannerKind kind, std::string_view frame, char sentinel, bool scan_time_pending) {
  std::vector<FramePart> parts;
  if (kind == ScannerKind::TableTop && scan_time_pending && frame.size() == 3 && frame[2] == sentinel) {
    parts.push_back({PartKind::ScanningTime, std::string(frame)});
    return parts;
  }
  for (std::size_t start = 0; start < frame.size();) {
    const std::size_t end = std::min(frame.find(sentinel, start), frame.size() - 1) + 1;
    const std::string_view piece = frame.substr(start, end - start);
    start = end;
    PartKind part = PartKind::LabelData;
    if (piece.starts_with("[9") && piece.size() == 17)
      part = PartKind::Identification;
    else if (StartsWithNoCase(piece, "[K8317") || StartsWithNoCase(piece, "[48261"))
      part = PartKind::Announcement;
    else if (piece.starts_with("[") && piece.size() <= 6)
      part = PartKind::StatusReply;
    parts.push_back({part, std::string(piece)});
  }
  return parts;
}

std::string RewriteComposite(ScannerKind kind, std::string_view f, char s) {
  const std::size_t n = f.size();
  const auto at = [&](std::size_t i) { return i < n && f[i] == s; };
  const auto piece = [&](std::size_t from, std::size_t to) { return std::string(f.substr(from, to - from + 1)); };
  const auto rest = [&](std::size_t after) { return std::string(f.substr(after + 1)); };
  if (n == 0) return std::string(f);
  const char first = f[0];
  if (kind == ScannerKind::TableTop && (first == 'C' || first == 'c')) {
    if (at(27) && n > 27) return "F" + piece(1, 13) + s + "F" + piece(14, 26) + s + rest(27);
    if (at(22) && n > 22) return "F" + piece(1, 13) + s + "FF" + piece(14, 21) + s + rest(22);
    if (at(17) && n > 17) return "FF" + piece(1, 8) + s + "FF" + piece(9, 16) + s + rest(17);
  } else if (kind == ScannerKind::Oem && (first == 'F' || first == 'f') && n > 16) {
    std::string out(f);
    if (out[10] == 'F' || out[10] == 'f') out.insert(out.begin() + 10, s);
    if (out[14] == 'F' || out[14] == 'f') out.insert(out.begin() + 14, s);
    return out;
  } else if (kind == ScannerKind::SeiMulti && (first == 'F' || first == 'f') && (n == 18 || n == 28)) {
    if (at(27) && n > 27) return "F" + piece(1, 13) + s + "F" + piece(14, 26) + s + rest(27);
    if (at(17) && n > 17) return "F" + piece(1, 8) + s + "F" + piece(9, 16) + s + rest(17);
  }
  return std::string(f);
}

std::vector<std::string> SplitLabels(std::string_view frame, char sentinel) {
  std::vector<std::string> labels;
  const auto low7 = static_cast<unsigned char>(sentinel) & 0x7F;
  std::size_t start = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if ((static_cast<unsigned char>(frame[i]) & 0x7F) != low7) continue;
    if (i > start) labels.emplace_back(frame.substr(start, i - start));
    start = i + 1;
  }
  return labels;
}

StatusReply StatusReplyFor(ScannerKind kind, std::string_view reply) {
  if (kind != ScannerKind::TableTop) return {};
  static constexpr struct {
    std::string_view text;
    StatusReply reply;
  } kReplies[] = {
      {"[0]", {1, 0xC0000140, 0x140, false}}, {"[2]", {2, 0xC0000141, 0x141, false}},
      {"[3]", {3, 0xC0000142, 0x142, false}}, {"[4]", {4, 0xC0000143, 0x143, false}},
      {"[F]", {5, 0xC0000144, 0x144, false}}, {"[W]", {-1, 0x40000145, 0x145, true}},
  };
  for (const auto& r : kReplies)
    if (EqualsNoCase(reply, r.text)) return r.reply;
  return {};
}

// --- Labels.

namespace {

struct Rule {
  int32_t type;
  std::size_t removed;
};

// The identifiers the default, table-top, VRX presentation and custom kinds share with the others.
std::optional<Rule> CommonRule(char c0, char c1, std::size_t L, bool e_tests_second) {
  switch (c0) {
    case 'A':
      return Rule{L <= 13 ? 101 : 111, 1};
    case 'D':
      return Rule{c1 >= '1' && c1 <= '5' ? 113 + (c1 - '1') : 0, 2};
    case 'E':
      if (!e_tests_second) return Rule{L <= 8 ? 102 : 112, 1};
      if (c1 == '0') return Rule{L <= 8 ? 102 : 112, 2};
      return Rule{0, 2};
    case 'F':
      if (c1 == 'F') return Rule{L <= 10 ? 103 : 118, 2};
      return Rule{L <= 14 ? 104 : 119, 1};
    default:
      return std::nullopt;
  }
}

Rule RuleFor(ScannerKind kind, std::string_view label) {
  const std::size_t L = label.size();
  const char c0 = label[0];
  const char c1 = L > 1 ? label[1] : '\0';
  switch (kind) {
    case ScannerKind::Oem: {
      if (auto r = CommonRule(c0, c1, L, true)) return *r;
      switch (c0) {
        case 'L':
          return {108, 1};
        case 'O':
          return {105, 1};
        case 'Q':
          return {110, 1};
        case 'S':
          return {107, 1};
        case 'T':
          return {106, 1};
        default:
          return {0, 1};
      }
    }
    case ScannerKind::VrxHand: {
      if (c0 != 'E')
        if (auto r = CommonRule(c0, c1, L, true)) return *r;
      switch (c0) {
        case 'E':
          return *CommonRule(c0, c1, L, false);
        case 'M':
          return {108, 1};
        case 'N':
          return {107, 1};
        case 'O':
          return {105, 1};
        case 'P':
          return {106, 1};
        case 'Q':
          return {110, 1};
        default:
          return {0, 1};
      }
    }
    case ScannerKind::VrxTableTop: {
      if (auto r = CommonRule(c0, c1, L, true)) return *r;
      switch (c0) {
        case 'H':
          return {105, 3};
        case 'I':
          return {106, 3};
        case 'L':
          return {109, 3};
        case 'N':
          return {107, 3};
        case 'M':
          return {108, 1};
        case 'Q':
          return {110, 1};
        default:
          return {0, 1};
      }
    }
    case ScannerKind::SeiMulti: {
      if (c0 == 'a') return {122, 1};
      if (c0 != 'F') return {0, 1};
      if (L == 16 || L == 19) return {119, 1};
      if (L == 11) return {118, 1};
      if (L == 15 || L == 18) return {111, 1};
      if (L > 13) return {104, 1};
      if (L == 13) return {101, 1};
      if (L >= 9) return {103, 1};
      if (L >= 7) return {102, 1};
      return {0, 1};
    }
    default: {
      if (auto r = CommonRule(c0, c1, L, true)) return *r;
      switch (c0) {
        case 'M':
          return {108, 1};
        case 'N':
          return {107, 1};
        case 'O':
          return {105, 1};
        case 'P':
          return {106, 1};
        case 'Q':
          return {110, 1};
        case 'R':
          return c1 == 'Z' ? Rule{132, 2} : Rule{131, 1};
        case 'W':
          return {120, 1};
        default:
          return {0, 1};
      }
    }
  }
}

}  // namespace

DecodedLabel DecodeLabel(ScannerKind kind, std::string_view label) {
  DecodedLabel out;
  if (label.empty()) return out;
  const Rule rule = RuleFor(kind, label);
  out.ScanDataType = rule.type;
  out.ScanDataLabel = std::string(label.substr(std::min(rule.removed, label.size())));
  if ((rule.type == 102 || rule.type == 112) && kind != ScannerKind::VrxHand) {
    if (auto check = UpcECheckDigit(out.ScanDataLabel)) out.ScanDataLabel.insert(out.ScanDataLabel.begin() + 6, *check);
  }
  return out;
}

std::string ToBinaryForm(std::string_view bytes, int32_t mode) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (mode == 1) {
      out += static_cast<char>(0x30 + (b >> 4));
      out += static_cast<char>(0x30 + (b & 0x0F));
    } else if (mode == 2) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(b));
      out += digits;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FromBinaryForm(std::string_view text, int32_t mode) {
  std::string out;
  if (mode == 1) {
    if (text.empty() || text.size() % 2 != 0) return {};
    for (std::size_t i = 0; i < text.size(); i += 2)
      out += static_cast<char>(((static_cast<unsigned char>(text[i]) & 0x0F) << 4) |
                               (static_cast<unsigned char>(text[i + 1]) & 0x0F));
    return out;
  }
  if (mode == 2) {
    if (text.empty() || text.size() % 3 != 0) return {};
    for (std::size_t i = 0; i < text.size(); i += 3) {
      const int v = (text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
      out += static_cast<char>(v & 0xFF);
    }
    return out;
  }
  return std::string(text);
}

// --- Dual bar-code configuration.

namespace {

// 1 to `most` numbers of 1 to 4 digits, separated by single commas; each a 4-byte field padded with "F".
std::optional<std::vector<std::string>> Numbers(std::string_view section, std::size_t most) {
  std::vector<std::string> out;
  if (section.empty()) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = section.find(',', start);
    const std::string_view number =
        section.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (number.empty() || number.size() > 4 || !std::all_of(number.begin(), number.end(), IsDigit)) return std::nullopt;
    out.push_back(std::string(number) + std::string(4 - number.size(), 'F'));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.size() > most) return std::nullopt;
  return out;
}

std::string Join(const std::vector<std::string>& fields) {
  std::string s;
  for (const auto& f : fields) s += f;
  return s;
}

}  // namespace

std::optional<std::string> BuildDualBarcode(std::string_view text) {
  if (text.size() > 256) return std::nullopt;
  std::string up;
  for (char c : text) up += Upper(c);
  char type = 'A';
  static constexpr std::pair<std::string_view, char> kPrefixes[] = {
      {"T1313,", 'A'}, {"T138,", 'B'}, {"T813,", 'C'}, {"T88,", 'D'}};
  for (const auto& [prefix, letter] : kPrefixes) {
    if (up.starts_with(prefix)) {
      type = letter;
      up.erase(0, prefix.size());
      break;
    }
  }
  if (up.empty() || up.back() == ',' || up.find(",,") != std::string::npos) return std::nullopt;
  std::string cmd = std::string("p") + type + '\xE4';
  if (up.starts_with("U,")) {
    const std::size_t u = up.find('U');
    const std::size_t d = up.find('D');
    if (d == std::string::npos || d < u) return std::nullopt;
    const std::string_view usec = std::string_view(up).substr(u + 1, d - u - 1);
    if (usec.size() < 2 || usec.front() != ',' || usec.back() != ',') return std::nullopt;
    const auto ulist = Numbers(usec.substr(1, usec.size() - 2), 10);
    const std::size_t s = up.find('S', d);
    std::string_view dsec = std::string_view(up).substr(d + 1, s == std::string::npos ? std::string::npos : s - d - 1);
    if (dsec.empty() || dsec.front() != ',') return std::nullopt;
    if (s != std::string::npos) {
      if (dsec.back() != ',') return std::nullopt;
      dsec.remove_suffix(1);
    }
    const auto dlist = Numbers(dsec.substr(1), 10);
    if (!ulist || !dlist) return std::nullopt;
    // A U number that begins a D number (or the other way round) would make the scanner's choice ambiguous.
    for (const auto& un : *ulist)
      for (const auto& dn : *dlist) {
        const std::string a = un.substr(0, un.find('F')), b = dn.substr(0, dn.find('F'));
        const std::size_t k = std::min(a.size(), b.size());
        if (a.compare(0, k, b, 0, k) == 0) return std::nullopt;
      }
    cmd += '\x60' + Join(*ulist) + '\xE4' + '\xE2' + Join(*dlist) + '\xE4';
    if (s != std::string::npos) {
      std::string_view ssec = std::string_view(up).substr(s + 1);
      if (ssec.empty() || ssec.front() != ',') return std::nullopt;
      const auto slist = Numbers(ssec.substr(1), 3);
      if (!slist) return std::nullopt;
      cmd += '\xE8' + Join(*slist) + '\xE4';
    }
    return cmd + kCR;
  }
  if (up.starts_with("S,")) {
    const auto slist = Numbers(std::string_view(up).substr(2), 3);
    if (!slist) return std::nullopt;
    return cmd + '\xE8' + Join(*slist) + '\xE4' + kCR;
  }
  return std::nullopt;
}

Identification ParseIdentification(const std::string& r) {
  Identification id;
  if (r.size() != 16) {
    id.ModelName = id.SerialNumber = id.FirmwareRevision = id.Interface = id.Status = "N/A";
    return id;
  }
  id.ModelName = r.substr(1, 4);
  id.SerialNumber = r;
  id.FirmwareRevision = r.substr(6, 7);
  switch (r[4]) {
    case '2':
      id.Interface = "OCIA";
      break;
    case '3':
      id.Interface = "IBM";
      break;
    case '4':
      id.Interface = "MDL";
      break;
    case '5':
      id.Interface = "OCR";
      break;
    case '6':
      id.Interface = "TQ";
      break;
    default:
      id.Interface = "RS232";
      break;
  }
  unsigned value = 0;
  for (char c : r.substr(13, 2)) {
    const char u = Upper(c);
    const int v = IsDigit(u) ? u - '0' : (u >= 'A' && u <= 'F') ? u - 'A' + 10 : 0;
    value = value * 16 + static_cast<unsigned>(v);
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", value);
  id.Status = hex;
  return id;
}

}  // namespace opos::tqscanso
