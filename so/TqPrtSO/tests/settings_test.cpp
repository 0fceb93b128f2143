// The printer's device key as the settings readers take it: each value's type, default, range and
// fall-back, the model prefixes, the character sets, the stations' capabilities and settings.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "so/TqPrtSO/settings/map_mode.h"
#include "so/TqPrtSO/settings/printer_settings.h"

namespace opos::tqprtso {
namespace {

namespace reg = platform::registry;

constexpr const char* kKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\TestPrinter";

// A value to store: text, a DWORD, or nothing (the value is missing).
struct V {
  std::string name;
  std::optional<std::string> text;
  std::optional<uint32_t> dword;
};
V Text(std::string name, std::string text) { return {std::move(name), std::move(text), std::nullopt}; }
V Dword(std::string name, uint32_t v) { return {std::move(name), std::nullopt, v}; }

class Settings : public ::testing::Test {
 protected:
  void Write(const std::string& key, const std::vector<V>& values) {
    reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    for (const V& v : values) {
      if (v.text) {
        EXPECT_EQ(k.key.set_string(v.name, *v.text), 0u);
      }
      if (v.dword) {
        EXPECT_EQ(k.key.set_dword(v.name, *v.dword), 0u);
      }
    }
  }
  void WriteDevice(const std::vector<V>& values) { Write(kKey, values); }
  void WriteStation(Station s, const std::vector<V>& values) {
    Write(std::string(kKey) + "\\" + std::string(SubkeyName(s)), values);
  }
  // The device values as OpenService reads them, onto `s`.
  void ReadDevice(PrinterSettings& s, PrintMode& mode) {
    reg::CRegUty key;
    ASSERT_EQ(key.Open(reg::local_machine(), kKey, reg::kKeyRead), 0);
    ReadDeviceValues(key, s, mode);
  }
  PrinterSettings ReadDevice(const std::vector<V>& values) {
    WriteDevice(values);
    PrinterSettings s;
    PrintMode mode;
    ReadDevice(s, mode);
    return s;
  }

  reg::TempRegistry registry_;
};

// ---- Device values -------------------------------------------------------------------------------

struct ModelCase {
  const char* name;
  std::optional<std::string> model;
  int32_t kind;
  int32_t printer_model;
};
std::ostream& operator<<(std::ostream& o, const ModelCase& c) { return o << c.name; }

class ModelPrefix : public Settings, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelPrefix, TheFirstNameTheTextBeginsWithDecides) {
  std::vector<V> values = {Text("Port", "COM5")};
  if (GetParam().model) values.push_back(Text("Model", *GetParam().model));
  const PrinterSettings s = ReadDevice(values);
  EXPECT_EQ(s.PrinterKind, GetParam().kind);
  EXPECT_EQ(s.PrinterModel, GetParam().printer_model);
}

INSTANTIATE_TEST_SUITE_P(Rows, ModelPrefix,
                         ::testing::Values(ModelCase{"Thermal", "Thermal", kThermal, kModelThermal},
                                           ModelCase{"LongerTextWithAnyCase", "thermalXYZ", kThermal, kModelThermal},
                                           ModelCase{"JapaneseThermal", "JapaneseThermal", kThermal, kModelThermal},
                                           ModelCase{"AsianThermal", "ASIANTHERMAL", kThermal, kModelAsianThermal},
                                           ModelCase{"VRXDot", "VRXDot", kDotImpact, kModelVrxDot},
                                           ModelCase{"AsianDotWithSuffix", "AsianDot 2", kDotImpact, kModelAsianDot},
                                           ModelCase{"JapaneseDot", "japanesedot", kDotImpact, kModelJapaneseDot},
                                           ModelCase{"HangulDot", "HangulDot", kDotImpact, kModelHangulDot},
                                           ModelCase{"DotMatchesNoName", "Dot", kThermal, kModelThermal},
                                           ModelCase{"ShorterThanAName", "Asian", kThermal, kModelThermal},
                                           ModelCase{"Missing", std::nullopt, kThermal, kModelThermal}),
                         [](const auto& row) { return std::string(row.param.name); });

struct NumberCase {
  const char* name;
  std::vector<V> values;
  int32_t expected;
};
std::ostream& operator<<(std::ostream& o, const NumberCase& c) { return o << c.name; }

class CommandTimeout : public Settings, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(CommandTimeout, BelowFiveHundredMillisecondsGivesTwelveSeconds) {
  EXPECT_EQ(ReadDevice(GetParam().values).CommandTimeout, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandTimeout,
                         ::testing::Values(NumberCase{"Missing", {}, 12000},
                                           NumberCase{"JustBelow", {Text("Command_Timeout", "499")}, 12000},
                                           NumberCase{"Lowest", {Text("Command_Timeout", "500")}, 500},
                                           NumberCase{"Dword", {Dword("Command_Timeout", 20000)}, 20000},
                                           NumberCase{"Negative", {Text("Command_Timeout", "-1")}, 12000},
                                           NumberCase{"NotANumber", {Text("Command_Timeout", "soon")}, 12000}),
                         [](const auto& row) { return std::string(row.param.name); });

class DefaultStamp : public Settings, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(DefaultStamp, OutOfRangeGivesOneAndBitmapShiftMovesTheEnds) {
  EXPECT_EQ(ReadDevice(GetParam().values).DefaultStamp, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultStamp,
    ::testing::Values(NumberCase{"Missing", {}, 1}, NumberCase{"Three", {Text("Default_Stamp", "3")}, 3},
                      NumberCase{"AboveSix", {Text("Default_Stamp", "7")}, 1},
                      NumberCase{"Negative", {Dword("Default_Stamp", 0xFFFFFFFF)}, 1},
                      NumberCase{"SixWithoutShift", {Text("Default_Stamp", "6")}, 5},
                      NumberCase{"SixWithShift", {Text("Default_Stamp", "6"), Text("Bitmap_Shift", "True")}, 6},
                      NumberCase{"ZeroWithShift", {Text("Default_Stamp", "0"), Text("Bitmap_Shift", "true")}, 1},
                      NumberCase{"ZeroWithoutShift", {Text("Default_Stamp", "0")}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

class VersionBehavior : public Settings, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(VersionBehavior, ALongerTextIsAVersionAndBelowOneThousandGivesTheDefault) {
  EXPECT_EQ(ReadDevice(GetParam().values).VersionBehavior, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionBehavior,
                         ::testing::Values(NumberCase{"Missing", {}, 1001},
                                           NumberCase{
                                               "ThreeCharactersStayDefault", {Text("Version_Behavior", "1.3")}, 1001},
                                           NumberCase{"OnePointThree", {Text("Version_Behavior", "1.3.0")}, 1003},
                                           NumberCase{"BelowOneThousand", {Text("Version_Behavior", "0.9.1")}, 1001},
                                           NumberCase{"OneNumberIsNoVersion", {Text("Version_Behavior", "1002")}, 1001},
                                           NumberCase{"TwoPointFive", {Text("Version_Behavior", "2.5.7")}, 2005}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Settings, MissingDeviceValuesTakeTheirDefaults) {
  const PrinterSettings s = ReadDevice({});
  EXPECT_EQ(s.PortName, "COM3");
  EXPECT_EQ(s.PortSettings, "19200,N,8,1");
  EXPECT_TRUE(s.TraceEnable);
  EXPECT_FALSE(s.TraceSeparate);
  EXPECT_FALSE(s.Journal.Present || s.Receipt.Present || s.Slip.Present);
  EXPECT_FALSE(s.WrapRound || s.FontTypeSequence || s.ResultExpand || s.BitmapShift);
  EXPECT_EQ(s.FontName, "");
}

TEST_F(Settings, JournalInvertNeedsTheJournalAndAltAnkFontSetsItsBit) {
  PrinterSettings s;
  PrintMode mode;
  WriteDevice({Text("Journal_Invert", "TRUE"), Text("Alt_ANKFont", "T")});
  ReadDevice(s, mode);
  EXPECT_FALSE(s.JournalInvert) << "no journal";
  EXPECT_EQ(mode.PrintModeByte, kPrintModeAltAnkFont);
  WriteDevice({Text("Present_Journal", "True")});
  ReadDevice(s, mode);
  EXPECT_TRUE(s.JournalInvert);
  EXPECT_EQ(mode.PrintModeByte, kPrintModeAltAnkFont | kPrintModeUpsideDown);
}

TEST_F(Settings, FontNameOfThirtyOneCharactersKeepsTheNameBefore) {
  PrinterSettings s;
  PrintMode mode;
  const std::string thirty(30, 'F');
  WriteDevice({Text("Font_Name", thirty)});
  ReadDevice(s, mode);
  EXPECT_EQ(s.FontName, thirty);
  WriteDevice({Text("Font_Name", std::string(31, 'G'))});
  ReadDevice(s, mode);
  EXPECT_EQ(s.FontName, thirty);
}

// ---- Character sets ------------------------------------------------------------------------------

struct CharsetCase {
  const char* name;
  std::optional<std::string> model;
  uint32_t code_page;
  std::vector<V> values;
  std::string list;
  int32_t asian_code_page;
  int32_t default_set;
  int32_t cap;
};
std::ostream& operator<<(std::ostream& o, const CharsetCase& c) { return o << c.name; }

class CharacterSets : public Settings, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharacterSets, ListDefaultAndCapabilityFollowTheModelAndTheCodePage) {
  const CharsetCase& c = GetParam();
  std::vector<V> values = c.values;
  if (c.model) values.push_back(Text("Model", *c.model));
  PrinterSettings s = ReadDevice(values);
  ReadCommonCapabilities(kKey, c.code_page, s);
  DeriveFromModel(c.code_page, s);
  EXPECT_EQ(s.CharacterSetList, c.list);
  EXPECT_EQ(s.AsianDotCodePage, c.asian_code_page);
  EXPECT_EQ(s.DefaultCharacterSet, c.default_set);
  EXPECT_EQ(s.CapCharacterSet, c.cap);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CharacterSets,
    ::testing::Values(
        CharsetCase{"MissingListGives998", std::nullopt, 1252, {}, "998", 0, 998, 11},
        CharsetCase{
            "AsianDotAddsItsCodePage", "AsianDot", 936, {Text("CharacterSetList", "998")}, "998,936", 936, 936, 998},
        CharsetCase{"AsianDotKeepsAListThatHasIt",
                    "AsianDot",
                    949,
                    {Text("CharacterSetList", "949,998")},
                    "949,998",
                    949,
                    949,
                    998},
        CharsetCase{"AsianDotUnderJapaneseIsKanji",
                    "AsianDot",
                    932,
                    {Text("CharacterSetList", "998")},
                    "998,932",
                    932,
                    932,
                    11},
        CharsetCase{"AsianDotTextMatchInsideANumber",
                    "AsianDot",
                    932,
                    {Text("CharacterSetList", "9320")},
                    "9320",
                    932,
                    998,
                    11},
        CharsetCase{"AsianDotWithoutListAddsNothing", "AsianDot", 936, {}, "998", 0, 998, 998},
        CharsetCase{
            "AsianDotUnderAWesternCodePage", "AsianDot", 1252, {Text("CharacterSetList", "998")}, "998", 0, 998, 998},
        CharsetCase{
            "ThermalUnderChineseAddsNothing", "Thermal", 936, {Text("CharacterSetList", "998")}, "998", 0, 998, 11},
        CharsetCase{
            "AnsiCodePageInTheList", "Thermal", 1252, {Text("CharacterSetList", "998,1252")}, "998,1252", 0, 1252, 11},
        CharsetCase{"CharacterSetTakenAsIs",
                    "AsianThermal",
                    1252,
                    {Text("CharacterSetList", "998,1252"), Dword("CharacterSet", 437)},
                    "998,1252",
                    0,
                    437,
                    10},
        CharsetCase{"JapaneseDotIsKanji", "JapaneseDot", 1252, {}, "998", 0, 998, 11},
        CharsetCase{"VrxDotIsAscii", "VRXDot", 932, {}, "998", 0, 998, 998}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Settings, OnlyTheThermalModelHasTypefaces) {
  PrinterSettings s = ReadDevice({});
  DeriveFromModel(1252, s);
  EXPECT_EQ(s.FontTypefaceList, "Mincho,Gothic");
  EXPECT_EQ(s.TypefaceCount, 2);
  s = ReadDevice({Text("Model", "HangulDot")});
  DeriveFromModel(1252, s);
  EXPECT_EQ(s.FontTypefaceList, "");
  EXPECT_EQ(s.TypefaceCount, 0);
  EXPECT_EQ(s.CapCharacterSet, 998);
}

// ---- Station capabilities ------------------------------------------------------------------------

TEST_F(Settings, AMissingSubkeyLeavesTheStationWithoutCapabilitiesButPresent) {
  PrinterSettings s = ReadDevice({Text("Present_Receipt", "T"), Text("Present_Slip", "T")});
  s.Receipt.Bold = true;
  s.Receipt.LineCharsList = "30,40";
  s.Slip.LineCharsList = "40,45";
  s.SlipMaxLineChars = 45;
  ReadStationCapabilities(kKey, Station::Receipt, s);
  ReadStationCapabilities(kKey, Station::Slip, s);
  EXPECT_TRUE(s.Receipt.Present);
  EXPECT_FALSE(s.Receipt.Bold);
  EXPECT_EQ(s.Receipt.LineCharsList, "");
  EXPECT_TRUE(s.Receipt.LineCharsValues.empty());
  EXPECT_EQ(s.Receipt.BarCodeRotationList, "");
  EXPECT_EQ(s.Slip.LineCharsList, "");
  EXPECT_EQ(s.SlipMaxLineChars, 0);
}

TEST_F(Settings, StationValuesGoToTheirStationAndListsTakeTheirDefaults) {
  PrinterSettings s = ReadDevice({Text("Present_Journal", "T"), Text("Present_Receipt", "T")});
  WriteStation(Station::Journal,
               {Text("Print_Bold", "True"), Text("Print_Barcode", "True"), Text("Rotate_180", "True")});
  WriteStation(Station::Receipt, {Text("Print_PaperCut", "T"), Text("Print_Stamp", "T"), Text("Rotate_Left90", "T"),
                                  Text("Sensor_Paper_NearEnd", "T"), Text("Line_Chars_List", "42, 30,48,30")});
  ReadStationCapabilities(kKey, Station::Journal, s);
  ReadStationCapabilities(kKey, Station::Receipt, s);
  EXPECT_TRUE(s.Journal.Bold);
  EXPECT_TRUE(s.Journal.BarCode) << "the journal's own bar-code flag";
  EXPECT_FALSE(s.Journal.Rotate180) << "the journal has no rotation values";
  EXPECT_EQ(s.Journal.LineCharsList, "30");
  EXPECT_EQ(s.Journal.LineCharsValues, (std::vector<uint32_t>{30}));
  EXPECT_TRUE(s.Receipt.Papercut && s.Receipt.Stamp && s.Receipt.Left90 && s.Receipt.NearEndSensor);
  EXPECT_EQ(s.Receipt.LineCharsValues, (std::vector<uint32_t>{30, 42, 48}));
  EXPECT_EQ(s.Receipt.BarCodeRotationList, "0") << "thermal default";
}

TEST_F(Settings, TheSlipKeepsItsListWhenTheValueIsMissingAndItsLargestLineNeedsTwoEntries) {
  PrinterSettings s = ReadDevice({Text("Model", "VRXDot"), Text("Present_Slip", "T"), Text("Present_Receipt", "T")});
  WriteStation(Station::Slip, {Text("Slip_FullSize", "T"), Text("Line_Chars_List", "45,40")});
  WriteStation(Station::Receipt, {});
  ReadStationCapabilities(kKey, Station::Slip, s);
  ReadStationCapabilities(kKey, Station::Receipt, s);
  EXPECT_TRUE(s.Slip.Fullslip);
  EXPECT_EQ(s.SlipMaxLineChars, 45);
  EXPECT_EQ(s.Receipt.BarCodeRotationList, "") << "dot-impact default";

  WriteStation(Station::Slip, {});
  EXPECT_EQ(
      reg::local_machine().open(std::string(kKey) + "\\Slip", reg::kKeyAllAccess).key.delete_value("Line_Chars_List"),
      0u);
  ReadStationCapabilities(kKey, Station::Slip, s);
  EXPECT_EQ(s.Slip.LineCharsList, "45,40") << "kept from before";
  WriteStation(Station::Slip, {Text("Line_Chars_List", "40")});
  ReadStationCapabilities(kKey, Station::Slip, s);
  EXPECT_EQ(s.SlipMaxLineChars, 0) << "one entry";
}

// ---- Station settings ----------------------------------------------------------------------------

class StationSettingsTest : public Settings {
 protected:
  PrinterSettings Caps(const std::vector<V>& device) {
    PrinterSettings s = ReadDevice(device);
    for (Station st : {Station::Journal, Station::Receipt, Station::Slip}) ReadStationCapabilities(kKey, st, s);
    return s;
  }
  int32_t Read(const PrinterSettings& s, Station st, StationSettings& out) {
    return ReadStationSettings(kKey, st, s, out, mode_, surplus_);
  }
  PrintMode mode_;
  int32_t surplus_ = -1;
};

TEST_F(StationSettingsTest, LineCharsNotInTheListStopsTheReadingButIsKept) {
  WriteStation(Station::Journal,
               {Text("Line_Chars_List", "30,40"), Text("Line_Chars", "35"), Text("Line_Width", "360")});
  const PrinterSettings s = Caps({Text("Present_Journal", "T")});
  StationSettings j;
  j.LineWidth = 111;
  EXPECT_EQ(Read(s, Station::Journal, j), kFailure);
  EXPECT_EQ(j.LineChars, 35);
  EXPECT_EQ(j.LineWidth, 111) << "the rest keeps its value";
}

TEST_F(StationSettingsTest, LineCharsThatOccurInsideAnEntryPasses) {
  WriteStation(Station::Journal,
               {Text("Line_Chars_List", "30,40"), Text("Line_Chars", "3"), Text("Line_Width", "360")});
  const PrinterSettings s = Caps({Text("Present_Journal", "T"), Text("Model", "VRXDot")});
  StationSettings j;
  EXPECT_EQ(Read(s, Station::Journal, j), 0);
  EXPECT_EQ(j.LineChars, 3);
  EXPECT_EQ(j.LineWidth, 360);
}

TEST_F(StationSettingsTest, APresentSlipWithoutLineCharsTakesFortyAndTheSurplusToItsLargest) {
  WriteStation(Station::Slip, {Text("Line_Chars_List", "40,45"), Text("Sideways_MaxChars", "33")});
  PrinterSettings s = Caps({Text("Model", "VRXDot"), Text("Present_Slip", "T")});
  StationSettings slip;
  EXPECT_EQ(Read(s, Station::Slip, slip), 0);
  EXPECT_EQ(slip.LineChars, 40);
  EXPECT_EQ(surplus_, 5);
  EXPECT_EQ(slip.SidewaysMaxChars, 34) << "rounded up to an even number";
  WriteStation(Station::Slip, {Text("Line_Chars_List", "40")});
  s = Caps({Text("Model", "VRXDot"), Text("Present_Slip", "T")});
  Read(s, Station::Slip, slip);
  EXPECT_EQ(surplus_, 0) << "one entry: no largest line";
}

TEST_F(StationSettingsTest, AMissingSubkeyClearsTheStation) {
  const PrinterSettings s = Caps({Text("Present_Slip", "T")});
  StationSettings slip;
  slip.LineChars = 40;
  slip.MaxLines = 9;
  EXPECT_EQ(Read(s, Station::Slip, slip), 0);
  EXPECT_EQ(slip.LineChars, 0);
  EXPECT_EQ(slip.MaxLines, 0);
  EXPECT_EQ(surplus_, 0);
}

TEST_F(StationSettingsTest, AThermalReceiptChoosesItsFontPitchAndSidewaysLines) {
  WriteStation(Station::Receipt, {Text("Line_Chars_List", "30,42"), Text("Line_Chars", "42"), Text("Line_Spacing", "3"),
                                  Text("Line_Height", "20"), Text("Font_Type", "1"), Text("Sideways_MaxLines", "99")});
  const PrinterSettings s = Caps({Text("Present_Receipt", "T")});
  StationSettings r;
  ASSERT_EQ(Read(s, Station::Receipt, r), 0);
  EXPECT_EQ(r.Font, 3);
  EXPECT_EQ(mode_.PitchMode, 1);
  EXPECT_EQ(mode_.PrintModeByte & kPrintModeNarrowPitch, kPrintModeNarrowPitch);
  EXPECT_EQ(r.LineSpacing, 3);
  EXPECT_EQ(r.LineHeight, 27) << "font 3 with a gap of 3 dots";
  EXPECT_EQ(r.SidewaysMaxLines, 13);
  EXPECT_EQ(r.FontType, 1);
  EXPECT_EQ(r.FontTypeCopy, 1);
}

TEST_F(StationSettingsTest, ADotImpactReceiptKeepsItsValuesAsRead) {
  WriteStation(Station::Receipt,
               {Text("Line_Chars_List", "42"), Text("Line_Chars", "42"), Text("Line_Height", "20"),
                Text("Sideways_MaxLines", "7"), Text("Line_PaperCut", "5"), Text("Print_Letter_Quality", "2")});
  const PrinterSettings s = Caps({Text("Present_Receipt", "T"), Text("Model", "JapaneseDot")});
  StationSettings r;
  ASSERT_EQ(Read(s, Station::Receipt, r), 0);
  EXPECT_EQ(r.LineHeight, 20);
  EXPECT_EQ(r.SidewaysMaxLines, 7);
  EXPECT_EQ(r.LinesToPaperCut, 5);
  EXPECT_EQ(r.LetterQuality, 2);
  EXPECT_EQ(mode_.PitchMode, 0);
}

}  // namespace
}  // namespace opos::tqprtso
