// CPOSPrinter: bar codes with the printer's GS k. The data is checked per symbology, the module
// width is chosen from the tables of the paper width so that the code is as wide as the
// application asked without passing the paper, and a sideways code goes out as a page-mode job.
#include <algorithm>
#include <string_view>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"
#include "so/common/barcode_data/barcode_data.h"

namespace opos::tquprt1so {

using namespace opos::ptr;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Symbologies and alignments that opos/ does not name.
constexpr int32_t kBcsUpca = 101, kBcsUpce = 102, kBcsItf = 106, kBcsCode39 = 108, kBcsCode93 = 109;
constexpr int32_t kBcsCode128 = 110, kBcsCode128Parsed = 123;
constexpr int32_t kBcLeft = -1, kBcCenter = -2, kBcRight = -3;

constexpr std::string_view kCodabarDigits = "0123456789-$";
constexpr std::string_view kCodabarOthers = "ABCD+./:";
constexpr std::string_view kCode39Extra = " $%+-./";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCode39(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || kCode39Extra.find(c) != std::string_view::npos; }

// One row: (c, w) for module widths 2..6.
struct Cell {
  int32_t c, w;
};
using Row = Cell[5];

// The tables: T384, T420, T512, T546, T576 (upright), S1104, S831 (sideways).
enum Table { kT384, kT420, kT512, kT546, kT576, kS1104, kS831 };

// The variable-length rows per table: ITF, Codabar (at most two of "ABCD+./:"), Codabar (more),
// Code 39, Code 93, Code 128.
constexpr Cell kVariable[7][6][5] = {
    {{{22, 369}, {13, 378}, {10, 375}, {7, 345}, {6, 378}},
     {{17, 382}, {8, 369}, {6, 378}, {4, 361}, {3, 378}},
     {{15, 377}, {7, 375}, {5, 367}, {3, 330}, {2, 330}},
     {{11, 375}, {6, 381}, {4, 362}, {3, 380}, {2, 378}},
     {{17, 380}, {10, 381}, {6, 364}, {4, 365}, {3, 384}},
     {{15, 378}, {8, 369}, {5, 360}, {3, 340}, {2, 342}}},
    {{{24, 401}, {14, 405}, {10, 375}, {8, 388}, {6, 378}},
     {{18, 404}, {9, 405}, {6, 378}, {5, 419}, {3, 378}},
     {{16, 402}, {8, 417}, {6, 420}, {4, 397}, {3, 414}},
     {{12, 404}, {6, 381}, {4, 362}, {3, 380}, {2, 378}},
     {{19, 416}, {11, 408}, {7, 400}, {5, 410}, {3, 384}},
     {{16, 400}, {9, 402}, {6, 404}, {4, 395}, {3, 408}}},
    {{{30, 497}, {16, 459}, {14, 511}, {10, 474}, {8, 486}},
     {{22, 492}, {11, 477}, {8, 470}, {6, 477}, {4, 450}},
     {{20, 502}, {10, 501}, {7, 473}, {5, 464}, {4, 498}},
     {{15, 491}, {8, 477}, {6, 484}, {4, 457}, {3, 474}},
     {{24, 506}, {14, 489}, {10, 508}, {7, 500}, {5, 492}},
     {{21, 510}, {12, 501}, {8, 492}, {6, 505}, {4, 474}}},
    {{{33, 545}, {18, 513}, {14, 511}, {10, 474}, {8, 486}},
     {{24, 536}, {12, 513}, {9, 516}, {7, 535}, {5, 522}},
     {{21, 527}, {11, 543}, {8, 526}, {6, 531}, {4, 498}},
     {{16, 520}, {9, 525}, {7, 545}, {5, 534}, {3, 474}},
     {{26, 542}, {16, 543}, {11, 544}, {8, 545}, {6, 546}},
     {{22, 532}, {13, 534}, {9, 536}, {6, 505}, {5, 540}}},
    {{{34, 561}, {20, 567}, {14, 511}, {12, 560}, {8, 486}},
     {{25, 558}, {13, 549}, {10, 562}, {7, 535}, {5, 522}},
     {{22, 552}, {11, 543}, {8, 526}, {6, 531}, {4, 498}},
     {{17, 549}, {10, 573}, {7, 545}, {5, 534}, {4, 570}},
     {{27, 560}, {17, 570}, {11, 544}, {8, 545}, {6, 546}},
     {{24, 576}, {14, 567}, {9, 536}, {7, 560}, {5, 540}}},
    {{{66, 1073}, {38, 1053}, {30, 1055}, {24, 1076}, {18, 1026}},
     {{49, 1086}, {28, 1089}, {21, 1068}, {16, 1057}, {13, 1098}},
     {{44, 1102}, {24, 1089}, {18, 1056}, {14, 1067}, {11, 1086}},
     {{36, 1100}, {21, 1101}, {16, 1094}, {12, 1073}, {9, 1050}},
     {{57, 1100}, {36, 1083}, {26, 1084}, {20, 1085}, {16, 1086}},
     {{48, 1104}, {30, 1062}, {22, 1064}, {16, 1055}, {13, 1068}}},
    {{{50, 817}, {28, 783}, {22, 783}, {18, 818}, {14, 810}},
     {{37, 822}, {20, 801}, {15, 792}, {12, 825}, {9, 810}},
     {{33, 827}, {17, 795}, {13, 791}, {10, 799}, {7, 750}},
     {{26, 810}, {15, 813}, {11, 789}, {8, 765}, {6, 762}},
     {{42, 830}, {26, 813}, {18, 796}, {14, 815}, {11, 816}},
     {{35, 818}, {22, 831}, {15, 800}, {11, 780}, {9, 803}}},
};

// The wide element's width for module widths 2..6.
constexpr int32_t kWide[5] = {5, 9, 11, 14, 18};

// A fixed-length row (UPC-A, UPC-E, EAN-8, EAN-13) of a table: the data length and the widths.
bool FixedRow(int32_t symbology, Table t, int32_t& length, int32_t (&w)[5]) {
  const bool narrow = t == kT384 || t == kT420;
  const int32_t upc5 = narrow ? 380 : 475;
  const int32_t upc6 = narrow ? 380 : (t == kT512 || t == kT546) ? 475 : 576;
  switch (symbology) {
    case kBcsUpca:
    case kBcsEan13: {
      length = symbology == kBcsUpca ? 12 : 13;
      const int32_t r[5] = {190, 285, 380, upc5, upc6};
      std::copy(r, r + 5, w);
      return true;
    }
    case kBcsUpce: {
      length = 12;
      const int32_t r[5] = {102, 153, 204, 255, 306};
      std::copy(r, r + 5, w);
      return true;
    }
    case kBcsEan8: {
      length = 8;
      const int32_t r[5] = {134, 201, 268, 335, t == kT384 ? 335 : 402};
      std::copy(r, r + 5, w);
      return true;
    }
    default:
      return false;
  }
}

// The variable-length row's place in kVariable, or -1.
int VariableRow(int32_t symbology, int kind) {
  switch (symbology) {
    case kBcsItf:
      return 0;
    case kBcsCodabar:
      return kind == 2 ? 2 : 1;
    case kBcsCode39:
      return 3;
    case kBcsCode93:
      return 4;
    case kBcsCode128:
    case kBcsCode128Parsed:
      return 5;
    default:
      return -1;
  }
}

}  // namespace

// ---- The checks ----------------------------------------------------------------------------------

bool CPOSPrinter::IsRotationInList(std::string_view list, std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view element = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    if (element.substr(0, name.size()) == name) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

std::string_view CPOSPrinter::RotationName(int32_t rotation) {
  switch (rotation) {
    case kRotateNormal:
      return "0";
    case kRotateRight90:
      return "R90";
    case kRotateLeft90:
      return "L90";
    case kRotate180:
      return "180";
    default:
      return "";
  }
}

int32_t CPOSPrinter::CheckBarCodeRotation(int32_t station) {
  if (station != kReceipt || !caps_[pidx::ptr::CapRecBarCode - 8501] || rec_bar_code_rotation_list_.empty())
    return kIllegal;
  return IsRotationInList(rec_bar_code_rotation_list_, RotationName(rotate_special_)) ? kSuccess : kIllegal;
}

// ---- Code 128 ------------------------------------------------------------------------------------

int32_t CPOSPrinter::ConvertCode128Data(std::string& data) {
  if (data.size() < 2) return 0;
  code128_switches_ = 0;
  const std::string in = data;
  std::string out;
  bool in_switch = false;  // the last byte opened a switch
  bool code_c = false;     // code set C: digit pairs
  bool just_c = false;     // right after "{C"
  int pending = -1;        // the first digit of a code-set C pair
  for (const char ch : in) {
    if (in_switch) {
      in_switch = false;
      out += ch;
      code_c = ch == 'C';
      just_c = code_c;
      continue;
    }
    if (ch == '{') {
      if (just_c) return -1;
      pending = -1;  // a lone digit ends with its code set
      code_c = false;
      ++code128_switches_;
      out += ch;
      in_switch = true;
      continue;
    }
    just_c = false;
    if (code_c) {
      if (!IsDigit(ch)) return -1;
      if (pending < 0) {
        pending = ch - '0';
      } else {
        out += static_cast<char>(pending * 10 + (ch - '0'));
        pending = -1;
      }
      continue;
    }
    out += ch;
  }
  data = out;
  return static_cast<int32_t>(out.size());
}

// ---- Widths --------------------------------------------------------------------------------------

int32_t CPOSPrinter::BarCodeWidth(int32_t symbology, int32_t count, int index) const {
  const int32_t n_mod = index + 2, wide = kWide[index], n = count;
  switch (symbology) {
    case kBcsItf:
      return wide + (3 * n_mod + 2 * wide) * n + 6 * n_mod;
    case kBcsCodabar: {
      const int32_t d = codabar_digits_;
      return (3 * wide + 4 * n_mod) * (n - d) + (5 * n_mod + 2 * wide) * d + (n + 1) * n_mod;
    }
    case kBcsCode39:
      return (3 * wide + 7 * n_mod) * n + 6 * wide + 13 * n_mod;
    case kBcsCode93:
      return (9 * n + 37) * n_mod;
    case kBcsCode128:
    case kBcsCode128Parsed:
      return (11 * n + 24) * n_mod;
    default:
      return 0;
  }
}

int32_t CPOSPrinter::SelectModuleWidth(int32_t symbology, int32_t& width, int32_t count) const {
  const bool sideways = rotate_special_ == kRotateRight90 || rotate_special_ == kRotateLeft90;
  Table t = kT576;
  switch (rec_line_width_) {
    case 384:
      t = sideways ? kS1104 : kT384;
      break;
    case 420:
      t = sideways ? kS1104 : kT420;
      break;
    case 512:
      t = sideways ? kS831 : kT512;
      break;
    case 546:
      t = sideways ? kS831 : kT546;
      break;
    default:
      t = sideways ? kS831 : kT576;
      break;
  }
  int32_t length = 0, fixed[5] = {};
  if (FixedRow(symbology, t, length, fixed)) {
    if (count != length && count != length - 1) return 0;
    if (width > fixed[4]) return 0;
    for (int i = 0; i < 5; ++i)
      if (fixed[i] >= width) {
        width = fixed[i];
        return i + 2;
      }
    return 0;
  }
  const int row = VariableRow(symbology, barcode_kind_);
  if (row < 0) return 0;
  const Cell* cells = kVariable[t][row];
  if (symbology == kBcsCode128 || symbology == kBcsCode128Parsed) count -= code128_switches_;
  if (count > cells[0].c) return 0;
  if (std::all_of(cells, cells + 4, [&](const Cell& cell) { return width > cell.w; })) return 0;
  int index = 0;
  for (int i = 4; i >= 0; --i)
    if (count <= cells[i].c) {
      index = i;
      break;
    }
  width = BarCodeWidth(symbology, count, index);
  return index + 2;
}

int32_t CPOSPrinter::AlignmentOffset(int32_t line_width, int32_t code_width, int32_t alignment, int32_t& offset) const {
  switch (alignment) {
    case kBcLeft:
      offset = 0;
      return kSuccess;
    case kBcCenter:
      offset = std::max(0, (line_width - code_width) / 2);
      return kSuccess;
    case kBcRight:
      offset = std::max(0, line_width - code_width);
      return kSuccess;
    default: {
      const int64_t dots = UnitsToDots(map_mode_, alignment);
      if (alignment < 0 || dots < 0 || dots + code_width > line_width) return kIllegal;
      offset = static_cast<int32_t>(dots);
      return kSuccess;
    }
  }
}

// ---- PrintBarCode --------------------------------------------------------------------------------

int32_t CPOSPrinter::PrintBarCode(int32_t station, const BStr& data, int32_t symbology, int32_t height, int32_t width,
                                  int32_t alignment, int32_t text_position) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MBCD", 2, station, symbology);
  if (!CheckOutputState()) return Finish(result_code_, "mBCD");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess) return Finish(rc, "mBCD");
  if (const int32_t rc = CheckBarCodeRotation(station); rc != kSuccess) return Finish(rc, "mBCD");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(station, kModeSync); rc != kSuccess) return Finish(rc, "mBCD");
  std::string bytes;
  if (Decode(data, bytes) != kSuccess) return Finish(kIllegal, "mBCD");
  const int32_t height_dots = UnitsToDots(map_mode_, height);
  int32_t width_dots = UnitsToDots(map_mode_, width);
  if (height_dots < 24 || height_dots > 255) return Finish(kIllegal, "mBCD");

  // The data by symbology; `count` is what the width tables measure.
  barcode_kind_ = 0;
  codabar_digits_ = 0;
  code128_switches_ = 0;
  int32_t count = static_cast<int32_t>(bytes.size());
  uint8_t m = 0;
  bool ok = true;
  switch (symbology) {
    case kBcsUpca:
    case kBcsUpce:
    case kBcsEan8:
    case kBcsEan13:
      m = symbology == kBcsUpca ? 0x41 : symbology == kBcsUpce ? 0x42 : symbology == kBcsEan8 ? 0x44 : 0x43;
      ok = common::IsAllDigits(bytes);
      break;
    case kBcsItf:
      m = 0x46;
      barcode_kind_ = 1;
      ok = common::IsAllDigits(bytes) && bytes.size() >= 2 && bytes.size() % 2 == 0;
      break;
    case kBcsCodabar: {
      m = 0x47;
      barcode_kind_ = 1;
      int32_t others = 0;
      for (const char ch : bytes) {
        if (kCodabarDigits.find(ch) != std::string_view::npos)
          ++codabar_digits_;
        else if (kCodabarOthers.find(ch) != std::string_view::npos)
          ++others;
        else
          ok = false;
      }
      if (others > 2) barcode_kind_ = 2;
      break;
    }
    case kBcsCode39:
      m = 0x45;
      barcode_kind_ = 1;
      ok = std::all_of(bytes.begin(), bytes.end(), IsCode39);
      break;
    case kBcsCode93:
      m = 0x48;
      barcode_kind_ = 1;
      for (const char ch : bytes) {
        if (static_cast<uint8_t>(ch) >= 0x80) ok = false;
        if (!IsCode39(ch)) ++count;  // a shifted character takes two symbol characters
      }
      break;
    case kBcsCode128:
    case kBcsCode128Parsed: {
      m = 0x49;
      barcode_kind_ = 1;
      const int32_t converted = ConvertCode128Data(bytes);
      ok = converted >= 0;
      if (converted == 0) bytes.clear();
      count = std::max(converted, 0);
      break;
    }
    default:
      ok = false;
      break;
  }
  if (!ok) return Finish(kIllegal, "mBCD");
  const int32_t module = SelectModuleWidth(symbology, width_dots, count);
  if (module == 0) return Finish(kIllegal, "mBCD");

  const int32_t rotate = rotate_special_;
  const bool sideways = rotate == kRotateRight90 || rotate == kRotateLeft90;
  int32_t offset = 0;
  if (!sideways)
    if (AlignmentOffset(rec_line_width_, width_dots, alignment, offset) != kSuccess) return Finish(kIllegal, "mBCD");
  int hri = 0;
  switch (text_position) {
    case kBcTextNone:
      hri = 0;
      break;
    case kBcTextAbove:
      hri = 1;
      break;
    case kBcTextBelow:
      hri = 2;
      break;
    default:
      return Finish(kIllegal, "mBCD");
  }

  const bool upside_down = rotation_ == kRotate180;
  const int32_t spacing = rec_line_spacing_;
  std::string out;
  if (rotate == kRotateNormal && upside_down) out += Bytes({0x1B, 0x7B, 0x00});
  if (rotate == kRotate180 && !upside_down) out += Bytes({0x1B, 0x7B, 0x01});
  if (sideways) {
    const int32_t lw = rec_line_width_, page = 2 * width_dots;
    // ESC J takes one byte: a feed past it is held to the largest one.
    const int32_t feed = std::min(height_dots + (hri == 1 ? 24 : 0), 255);
    out += Bytes({0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, lw & 0xFF, (lw >> 8) & 0xFF, page & 0xFF, (page >> 8) & 0xFF});
    out += Bytes({0x1B, 0x54, rotate == kRotateLeft90 ? 0x31 : 0x33, 0x1B, 0x4A, feed, 0x1B, 0x33, spacing & 0xFF});
  }
  out += Bytes({0x1B, 0x24, offset & 0xFF, (offset >> 8) & 0xFF, 0x1D, 0x48, hri, 0x1D, 0x66,
                symbology == kBcsItf ? 1 : 0, 0x1D, 0x68, height_dots, 0x1D, 0x77, module});
  out += Bytes({0x1D, 0x6B, m, static_cast<int>(bytes.size() & 0xFF)});
  out += bytes;
  if (rotate == kRotateNormal && upside_down) out += Bytes({0x1B, 0x7B, 0x01});
  if (rotate == kRotate180 && !upside_down) out += Bytes({0x1B, 0x7B, 0x00});
  if (sideways) out += Bytes({0x0C, 0x1B, 0x33, (2 * spacing) & 0xFF});

  const bool queue = transaction_state_ == kTransaction;
  const int32_t kind = queue ? kModeTransaction : (async_mode_ ? kModeAsync : kModeSync);
  const int32_t rc = QueueOrSend(kReceipt, out, kind, queue);
  if (rc == kSuccess) stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatBarcodePrintedCount);
  return Finish(rc, "mBCD");
}

}  // namespace opos::tquprt1so
