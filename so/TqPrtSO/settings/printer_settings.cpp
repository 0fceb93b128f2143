#include "so/TqPrtSO/settings/printer_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "platform/registry/registry.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {

namespace reg = platform::registry;
using reg::CRegUty;

namespace {

// A text value; an empty one counts as missing.
std::optional<std::string> Text(const CRegUty& key, std::string_view name) {
  std::optional<std::string> v = key.ReadString(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

bool StartsWithNoCase(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  return std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool IsAsianCodePage(uint32_t cp) { return cp == 932 || cp == 936 || cp == 949; }

bool Holds(const std::vector<uint32_t>& values, uint32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Up to the next even number; the largest odd 32-bit number stays one below it.
int32_t RoundUpEven(int32_t v) {
  if (v % 2 == 0) return v;
  return v == INT32_MAX ? v - 1 : v + 1;
}

std::string StationKey(std::string_view device_key, Station station) {
  return std::string(device_key) + "\\" + std::string(SubkeyName(station));
}

}  // namespace

std::string_view SubkeyName(Station station) {
  switch (station) {
    case Station::Journal:
      return "Journal";
    case Station::Receipt:
      return "Receipt";
    case Station::Slip:
      return "Slip";
  }
  return {};
}

Model ModelFromText(std::string_view text) {
  struct Row {
    std::string_view name;
    Model model;
  };
  static constexpr std::array<Row, 7> kModels = {{
      {"Thermal", {kThermal, kModelThermal}},
      {"JapaneseThermal", {kThermal, kModelThermal}},
      {"AsianThermal", {kThermal, kModelAsianThermal}},
      {"VRXDot", {kDotImpact, kModelVrxDot}},
      {"AsianDot", {kDotImpact, kModelAsianDot}},
      {"JapaneseDot", {kDotImpact, kModelJapaneseDot}},
      {"HangulDot", {kDotImpact, kModelHangulDot}},
  }};
  for (const Row& r : kModels)
    if (StartsWithNoCase(text, r.name)) return r.model;
  return {};
}

void ReadDeviceValues(const CRegUty& key, PrinterSettings& s, PrintMode& mode) {
  s.PortName = Text(key, "Port").value_or("COM3");
  s.PortSettings = Text(key, "Port_Initialize_String").value_or("19200,N,8,1");
  const int32_t timeout = key.ReadLong("Command_Timeout");
  s.CommandTimeout = timeout < 500 ? 12000 : timeout;
  const Model model = ModelFromText(Text(key, "Model").value_or(""));
  s.PrinterKind = model.PrinterKind;
  s.PrinterModel = model.PrinterModel;
  s.Journal.Present = key.ReadBool("Present_Journal");
  s.Receipt.Present = key.ReadBool("Present_Receipt");
  s.Slip.Present = key.ReadBool("Present_Slip");
  s.JournalInvert = s.Journal.Present && key.ReadBool("Journal_Invert");
  if (s.JournalInvert) mode.PrintModeByte |= kPrintModeUpsideDown;
  mode.PitchMode = 0;
  s.WrapRound = key.ReadBool("Wrap_Round");
  s.AltAnkFont = key.ReadBool("Alt_ANKFont");
  if (s.AltAnkFont) mode.PrintModeByte |= kPrintModeAltAnkFont;
  const int32_t stamp = key.ReadLongDefNeg("Default_Stamp");
  s.DefaultStamp = stamp < 0 || stamp > 6 ? 1 : stamp;
  s.BitmapShift = key.ReadBool("Bitmap_Shift");
  if (s.BitmapShift && s.DefaultStamp == 0) s.DefaultStamp = 1;
  if (!s.BitmapShift && s.DefaultStamp == 6) s.DefaultStamp = 5;
  s.FontTypeSequence = key.ReadBool("FontType_Sequence");
  s.ResultExpand = key.ReadBool("Result_Expand");
  int32_t version = 1001;
  if (const auto text = Text(key, "Version_Behavior"); text && text->size() > 3) version = CRegUty::ParseVersion(*text);
  s.VersionBehavior = version < 1000 ? 1001 : version;
  if (const auto name = Text(key, "Font_Name"); name && name->size() < 31) s.FontName = *name;
  s.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
  s.TraceSeparate = key.ReadBool("Trace_Separate");
  s.TraceTick = key.ReadBool("Trace_Tick");
}

int32_t ReadCommonCapabilities(std::string_view device_key, uint32_t ansi_code_page, PrinterSettings& s) {
  CRegUty key;
  key.Open(reg::local_machine(), device_key, reg::kKeyRead);
  s.CapConcurrentJrnRec = key.ReadBool("Concurrent_Jrn_Rec");
  s.CapConcurrentJrnSlp = key.ReadBool("Concurrent_Jrn_Slp");
  s.CapConcurrentRecSlp = key.ReadBool("Concurrent_Rec_Slp");
  s.CapCoverSensor = key.ReadBool("Sensor_CoverOpen");

  s.AsianDotCodePage = 0;
  if (const auto list = Text(key, "CharacterSetList")) {
    s.CharacterSetList = *list;
    if (IsAsianCodePage(ansi_code_page) && s.PrinterModel == kModelAsianDot) {
      s.AsianDotCodePage = static_cast<int32_t>(ansi_code_page);
      const std::string cp = std::to_string(ansi_code_page);
      if (s.CharacterSetList.find(cp) == std::string::npos) s.CharacterSetList += "," + cp;
    }
  } else {
    s.CharacterSetList = "998";
  }
  s.CharacterSetValues.clear();
  CRegUty::ParseNumberList(s.CharacterSetList, s.CharacterSetValues);

  const int32_t set = key.ReadLong("CharacterSet");
  if (set != 0)
    s.DefaultCharacterSet = set;
  else
    s.DefaultCharacterSet = Holds(s.CharacterSetValues, ansi_code_page) ? static_cast<int32_t>(ansi_code_page) : 998;
  return 0;
}

int32_t ReadStationCapabilities(std::string_view device_key, Station station, PrinterSettings& s) {
  StationCapabilities& c = s.Caps(station);
  CRegUty key;
  if (key.Open(reg::local_machine(), StationKey(device_key, station), reg::kKeyRead) != 0) {
    // Presence is a device value; everything the subkey would give goes.
    const bool present = c.Present;
    c = StationCapabilities{};
    c.Present = present;
    if (station == Station::Slip) s.SlipMaxLineChars = 0;
    return 0;
  }
  c.TwoColor = key.ReadBool("Print_2Color");
  c.BarCode = key.ReadBool("Print_Barcode");
  c.Bitmap = key.ReadBool("Print_Bitmap");
  c.Bold = key.ReadBool("Print_Bold");
  c.Dhigh = key.ReadBool("Print_High");
  c.Dwide = key.ReadBool("Print_Wide");
  c.DwideDhigh = key.ReadBool("Print_Wide_High");
  c.Italic = key.ReadBool("Print_Italic");
  c.EmptySensor = key.ReadBool("Sensor_Paper_Empty");
  c.NearEndSensor = key.ReadBool("Sensor_Paper_NearEnd");
  c.Underline = key.ReadBool("Print_Underline");
  if (station != Station::Journal) {
    c.Rotate180 = key.ReadBool("Rotate_180");
    c.Left90 = key.ReadBool("Rotate_Left90");
    c.Right90 = key.ReadBool("Rotate_Right90");
  }
  if (station == Station::Receipt) {
    c.Papercut = key.ReadBool("Print_PaperCut");
    c.Stamp = key.ReadBool("Print_Stamp");
  }
  if (station == Station::Slip) c.Fullslip = key.ReadBool("Slip_FullSize");

  if (const auto list = Text(key, "Line_Chars_List"))
    c.LineCharsList = *list;
  else if (station != Station::Slip)
    c.LineCharsList = "30";
  if (station != Station::Journal) {
    const auto rotations = Text(key, "RotateList_BarCode");
    if (rotations)
      c.BarCodeRotationList = *rotations;
    else
      c.BarCodeRotationList = station == Station::Receipt && s.PrinterKind == kThermal ? "0" : "";
  }

  c.LineCharsValues.clear();
  CRegUty::ParseNumberList(c.LineCharsList, c.LineCharsValues);
  if (station == Station::Slip)
    s.SlipMaxLineChars = c.LineCharsValues.size() >= 2 ? static_cast<int32_t>(c.LineCharsValues.back()) : 0;
  return 0;
}

void DeriveFromModel(uint32_t ansi_code_page, PrinterSettings& s) {
  s.FontTypefaceList.clear();
  s.TypefaceCount = 0;
  switch (s.PrinterModel) {
    case kModelThermal:
      s.CapCharacterSet = 11;
      s.FontTypefaceList = "Mincho,Gothic";
      s.TypefaceCount = 2;
      return;
    case kModelAsianThermal:
      s.CapCharacterSet = 10;
      return;
    case kModelJapaneseDot:
      s.CapCharacterSet = 11;
      return;
    case kModelAsianDot:
      if (IsAsianCodePage(ansi_code_page) && static_cast<int32_t>(ansi_code_page) == s.AsianDotCodePage) {
        s.CapCharacterSet = ansi_code_page == 932 ? 11 : 998;
        return;
      }
      s.CapCharacterSet = 998;
      return;
    default:
      s.CapCharacterSet = 998;
      return;
  }
}

int32_t ReadStationSettings(std::string_view device_key, Station station, const PrinterSettings& s,
                            StationSettings& out, PrintMode& mode, int32_t& slip_surplus) {
  const StationCapabilities& caps = s.Caps(station);
  CRegUty key;
  if (key.Open(reg::local_machine(), StationKey(device_key, station), reg::kKeyRead) != 0) {
    out = StationSettings{};
    if (station == Station::Slip) slip_surplus = 0;
    return 0;
  }
  int32_t chars = key.ReadLong("Line_Chars");
  // The list is searched as text: a value that is part of an entry passes.
  if (chars != 0 && caps.LineCharsList.find(std::to_string(chars)) == std::string::npos) {
    out.LineChars = chars;
    return kFailure;
  }
  if (chars == 0 && caps.Present) chars = station == Station::Slip ? 40 : 30;
  out.LineChars = chars;
  if (station == Station::Slip) slip_surplus = std::max(0, s.SlipMaxLineChars - chars);

  out.LineHeight = key.ReadLong("Line_Height");
  out.LineSpacing = key.ReadLong("Line_Spacing");
  out.LineWidth = key.ReadLong("Line_Width");
  out.LetterQuality = station == Station::Journal ? (key.ReadBool("Print_Letter_Quality") ? 1 : 0)
                                                  : key.ReadLong("Print_Letter_Quality");
  if (station == Station::Receipt) out.LinesToPaperCut = key.ReadLong("Line_PaperCut");
  if (station == Station::Slip) {
    out.LinesNearEndToEnd = key.ReadLong("Line_NearEndToEnd");
    out.MaxLines = key.ReadLong("Line_MaxLines");
  }
  if (station != Station::Journal) {
    out.SidewaysMaxLines = key.ReadLong("Sideways_MaxLines");
    out.SidewaysMaxChars = RoundUpEven(key.ReadLong("Sideways_MaxChars"));
  }
  if (station == Station::Slip) return 0;

  out.Font = 0;
  out.FontType = key.ReadLong("Font_Type");
  out.FontTypeCopy = out.FontType;
  if (!caps.Present || s.PrinterKind != kThermal) return 0;
  const int32_t vb = s.VersionBehavior;
  SelectFont(vb, FontBy::LineChars, out.LineChars, out.Font, out.LineHeight, out.LineSpacing);
  if (out.LineChars == 32 || out.LineChars == 42 || out.LineChars == 48) {
    mode.PitchMode = 1;
    mode.PrintModeByte |= kPrintModeNarrowPitch;
  } else {
    mode.PitchMode = 0;
    mode.PrintModeByte &= ~kPrintModeNarrowPitch;
  }
  SelectFont(vb, FontBy::Spacing, out.LineSpacing, out.Font, out.LineHeight, out.LineSpacing);
  SelectFont(vb, FontBy::Height, out.LineHeight, out.Font, out.LineHeight, out.LineSpacing);
  if (station == Station::Receipt) out.SidewaysMaxLines = SidewaysMaxLinesFor(vb, out.LineSpacing);
  return 0;
}

}  // namespace opos::tqprtso
