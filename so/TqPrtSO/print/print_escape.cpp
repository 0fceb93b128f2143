// The OPOS escape sequences of print data: their grammar (ESC, "|", an optional number, optional
// lower-case letters, one upper-case letter), the check that decides which ones the converters
// perform, and ValidateData's judgement of what a station can print.
#include <cstring>
#include <limits>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsLower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool IsUpper(char ch) { return ch >= 'A' && ch <= 'Z'; }

bool Is(const EscapeSequence& e, const char* letters) { return std::strcmp(e.Letters, letters) == 0; }
bool OneOf(const EscapeSequence& e, const char* choices) {
  return std::strlen(e.Letters) == 1 && std::strchr(choices, e.Letters[0]) != nullptr;
}

constexpr int32_t kSubstitute = 1;
constexpr int32_t kCannot = 2;

// The first upper-case letter at or after `p`, or the terminating NUL.
const char* CommandLetter(const char* p, EscapeScan* scan) {
  if (scan && scan->From && p >= scan->From && p <= scan->Letter) return scan->Letter;
  const char* q = p;
  while (*q && !IsUpper(*q)) ++q;
  if (scan) *scan = {p, q};
  return q;
}

}  // namespace

EscapeSequence ParseEscape(const char*& input, EscapeScan* scan) {
  EscapeSequence e;
  const char* p = input;
  // ESC and "|".
  for (int i = 0; i < 2 && *p; ++i) ++p;
  if (IsDigit(*p) || *p == '+' || *p == '-') {
    // A number too long for 32 bits is held at the nearest 32-bit value.
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    int64_t value = 0;
    for (; IsDigit(*q); ++q) {
      value = value * 10 + (*q - '0');
      if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
        value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    e.Number = static_cast<int32_t>(value);
  }
  while (IsDigit(*p) || *p == '+' || *p == '-') ++p;
  std::size_t n = 0;
  while (IsLower(*p)) {
    if (n < sizeof(e.Letters) - 1) e.Letters[n++] = *p;
    ++p;
  }
  e.Letters[n] = 0;
  p = CommandLetter(p, scan);
  if (*p) e.Command = *p++;
  input = p;
  return e;
}

int32_t CheckEscape(const char* input, EscapeScan* scan) {
  const char* p = input;
  const EscapeSequence e = ParseEscape(p, scan);
  const bool number = e.Number != -1;
  bool ok = false;
  switch (e.Command) {
    case 'A':
      ok = (Is(e, "c") || Is(e, "r")) && !number;
      break;
    case 'B':
      ok = NoLetters(e);
      break;
    case 'C':
      ok = (NoLetters(e) && e.Number >= 1 && e.Number <= 4) || (OneOf(e, "bir") && !number) || OneOf(e, "hsuv") ||
           (Is(e, "rv") && !number);
      break;
    case 'F':
      ok = OneOf(e, "lur");
      break;
    case 'L':
      ok = OneOf(e, "tbs") && !number;
      break;
    case 'N':
      ok = NoLetters(e) && !number;
      break;
    case 'P':
      ok = NoLetters(e) || Is(e, "f") || Is(e, "s");
      break;
    case 'T':
      ok = Is(e, "f");
      break;
    default:
      break;
  }
  return ok ? kSuccess : kIllegal;
}

int32_t CPOSPrinter::FeedLinesFromUnits(const CPrintContext& c, int32_t units) const {
  const int32_t dots = MapUnitsToDots(map_mode_, settings_.PrinterKind, true, units < 1 ? 1 : units);
  const StationSettings& s = (c.Station & ptr::kReceipt) ? receipt_ : journal_;
  int32_t unit = settings_.VersionBehavior < 1002 ? s.LineHeight : s.LineSpacing;
  if (unit < 1) unit = 1;
  const int64_t lines = (int64_t{dots} - 1 + unit) / unit;
  return lines < 1 ? 1 : lines > 255 ? 255 : static_cast<int32_t>(lines);
}

// ------------------------------------------------------------------------------------------
// ValidateData

int32_t CPOSPrinter::CheckEscapeSupport(const CPrintContext& c, const EscapeSequence& e, int depth) {
  const bool thermal = settings_.PrinterKind == kThermal;
  const bool receipt = c.Station == ptr::kReceipt;
  const bool rotated = receipt && print_state_.rotation_mode[kRec] == ptr::kRotateRight90;
  const bool number = e.Number != -1;
  const int32_t n = e.Number;
  const int32_t model = settings_.PrinterModel;
  const StationCapabilities& caps = settings_.Caps(c.Station == ptr::kJournal   ? Station::Journal
                                                   : c.Station == ptr::kReceipt ? Station::Receipt
                                                                                : Station::Slip);
  switch (e.Command) {
    case 0:
      return kCannot;
    case 'A':
      if (Is(e, "c") || Is(e, "r")) return rotated ? kCannot : 0;
      return kCannot;
    case 'B': {
      if (!NoLetters(e)) return kCannot;
      if (!caps.Bitmap) return kCannot;
      if (thermal) return MapBitmapNumber(n, 1) == kIllegal || rotated ? kCannot : 0;
      return (model != kModelVrxDot && model != kModelAsianDot) || n != 1 ? kCannot : 0;
    }
    case 'C':
      if (NoLetters(e)) {
        if (n == 1 || n == 2) return 0;
        if (n == 3 || n == 4) return model != kModelThermal || !receipt ? kCannot : 0;
        return kCannot;
      }
      if (Is(e, "b")) return number ? kCannot : caps.Bold ? 0 : kCannot;
      if (Is(e, "h")) return n < 1 || n > 2 ? kSubstitute : 0;
      if (Is(e, "v")) {
        if (!thermal || !receipt) return n != 1 ? kCannot : 0;
        return n < 1 || n > 2 ? kSubstitute : 0;
      }
      return kCannot;
    case 'F':
      if (Is(e, "l")) return n > 255 ? kSubstitute : 0;
      if (Is(e, "u")) return kSubstitute;
      if (Is(e, "r")) {
        if (thermal || c.Station == ptr::kSlip) return kCannot;
        return n > 2 ? kSubstitute : 0;
      }
      return kCannot;
    case 'L': {
      if (number) return kCannot;
      if (Is(e, "t") || Is(e, "b")) {
        const std::string& logo = Is(e, "t") ? print_state_.top_logo : print_state_.bottom_logo;
        // A logo holds no logo escapes (SetLogo refuses them); one level is all there is.
        if (logo.empty() || depth > 0) return 0;
        CPrintContext nested = c;
        nested.Input = logo.c_str();
        const int32_t rc = ValidatePrintData(nested, depth + 1);
        return rc == kFailure ? kCannot : rc == kIllegal ? kSubstitute : 0;
      }
      if (Is(e, "s")) return !receipt || rotated ? kCannot : 0;
      return kCannot;
    }
    case 'N':
      return NoLetters(e) && !number ? 0 : kCannot;
    case 'P':
      if (NoLetters(e) || Is(e, "f") || Is(e, "s")) {
        if (!receipt || !settings_.Receipt.Papercut || rotated) return kCannot;
        return n != 90 ? kSubstitute : 0;
      }
      return kCannot;
    case 'T':
      if (Is(e, "f")) return n < 0 || n > settings_.TypefaceCount ? kCannot : 0;
      return kCannot;
    default:
      return kCannot;
  }
}

int32_t CPOSPrinter::ValidatePrintData(CPrintContext& c, int depth) {
  const bool overprint_matters = settings_.PrinterKind == kThermal || print_state_.dbcs_mode;
  int32_t bits = 0;
  bool bare_cr = false;
  while (*c.Input) {
    const char ch = *c.Input;
    if (ch == kEscape && c.Input[1] == '|') {
      const EscapeSequence e = ParseEscape(c.Input);
      bits |= CheckEscapeSupport(c, e, depth);
      continue;
    }
    ++c.Input;
    if (ch == '\r') {
      bare_cr = true;
    } else if (ch == '\n') {
      bare_cr = false;
    } else {
      // The text after a CR without LF would print over the line before it.
      if (bare_cr && overprint_matters) bits |= kCannot;
      bare_cr = false;
    }
  }
  if (bits & kCannot) return kFailure;
  if (bits & kSubstitute) return kIllegal;
  return kSuccess;
}

}  // namespace opos::tqprtso
