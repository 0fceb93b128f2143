// Printing text in the printers' code pages through the Control Object: double-byte and Thai
// text on the thermal printer, the glyph sets of the JapaneseDot and HangulDot printers, the
// AsianDot printer's lines rendered as images in double-byte mode, and sideways printing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

const std::string kLf = "\n";

Values CodePage(const char* page) { return {{"CharacterSetList", page}, {"CharacterSet", page}}; }

Values With(Values a, const Values& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The thermal printer's code pages ----------------------------------------------------------

struct TextCase {
  const char* name;
  sim::PrinterModel model;
  Values values;
  std::string data;
  std::vector<std::string> frames;
  Values receipt = {};
};
std::ostream& operator<<(std::ostream& o, const TextCase& c) { return o << c.name; }

class CodePagePackets : public Printing, public ::testing::WithParamInterface<TextCase> {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(GetParam().model); }
};

TEST_P(CodePagePackets, GiveTheFramesOfTheLine) {
  const TextCase& c = GetParam();
  Values values = c.values;
  values.push_back({"Model", std::string(sim::printer_model_text(c.model))});
  if (sim::is_dot_impact(c.model)) values.push_back({"Present_Slip", "True"});
  Start(values, c.receipt);
  ASSERT_EQ(Print(ptr::kReceipt, c.data), opos::kSuccess);
  EXPECT_EQ(Frames(), c.frames);
}

constexpr auto kThermal = sim::PrinterModel::Thermal;
const std::string k39 = std::string(39, 'A');

INSTANTIATE_TEST_SUITE_P(
    Thermal, CodePagePackets,
    ::testing::Values(
        TextCase{"ShiftJisIsSentAsJisBetweenShifts",
                 kThermal,
                 CodePage("932"),
                 "\x82\xa0\n",
                 {TextFrame("81", "\x0e\x24\x22\x0e\n")}},
        TextCase{"SingleBytesCloseTheShift",
                 kThermal,
                 CodePage("932"),
                 "A\x82\xa0"
                 "B\n",
                 {TextFrame("81",
                            "A\x0e\x24\x22\x0e"
                            "B\n")}},
        TextCase{"TheUserAreaPrintsFromRowNine",
                 kThermal,
                 CodePage("932"),
                 "\xf0\x40\n",
                 {TextFrame("81", "\x0e\x29\x21\x0e\n")}},
        TextCase{"AMalformedTrailPrintsTheJisSpaceAndThenItself",
                 kThermal,
                 CodePage("932"),
                 "\x82 \n",
                 {TextFrame("81", "\x0e\x21\x21\x0e \n")}},
        TextCase{
            "ALeadByteAtTheEndOfTheDataPrintsNothing", kThermal, CodePage("932"), "A\x82", {TextFrame("81", "A\n")}},
        TextCase{"AKanjiThatDoesNotFitTheLineWrapsWhole",
                 kThermal,
                 With(CodePage("932"), {{"Wrap_Round", "True"}}),
                 k39 + "\x82\xa0\n",
                 {TextFrame("81", k39 + "\r\x0e\x24\x22\x0e\n")}},
        TextCase{"WithoutWrapAKanjiThatDoesNotFitIsDropped",
                 kThermal,
                 CodePage("932"),
                 k39 + "\x82\xa0\n",
                 {TextFrame("81", k39 + "\n")}},
        TextCase{"WithoutTheKanjiSetEveryByteIsSingle",
                 sim::PrinterModel::AsianThermal,
                 CodePage("932"),
                 "\x82\xa0\n",
                 {TextFrame("81", "\x82\xa0\n")}},
        TextCase{
            "Gb2312IsCopiedWithoutShift", kThermal, CodePage("936"), "\xb0\xa1\n", {TextFrame("81", "\xb0\xa1\n")}},
        TextCase{"ALoneGb2312LeadAtTheEndPrintsNothing", kThermal, CodePage("936"), "A\xb0", {TextFrame("81", "A\n")}},
        TextCase{"KoreanUserRowsMoveToThePrintersRows",
                 kThermal,
                 CodePage("949"),
                 "\xc9\xa1\xfe\xfe\n",
                 {TextFrame("81", "\xad\xa1\xae\xfe\n")}},
        TextCase{"KoreanUserRowsStayWithAnotherTrail",
                 kThermal,
                 CodePage("949"),
                 "\xc9\x41\n",
                 {TextFrame("81", "\xc9\x41\n")}},
        TextCase{"ThaiCombiningBytesShareTheirBasesCell",
                 kThermal,
                 CodePage("874"),
                 "A\xd1\xe9\xe8"
                 "B\n",
                 {TextFrame("81",
                            "A\x07\xd1\xe9\xe8\x07"
                            "B\n")}},
        TextCase{"ThaiAtTheLineEndClosesItsShift",
                 kThermal,
                 CodePage("874"),
                 "\xd1\xe9",
                 {TextFrame("81", "\x07\xd1\xe9\x07\n")}},
        TextCase{"ThaiCellsCountOnceEach",
                 kThermal,
                 CodePage("874"),
                 k39 + "\xd1\xe9\xe8\xd1\n",
                 {TextFrame("81", k39 + "\x07\xd1\xe9\xe8\x07\n")}}));

// The substitution table of DirectIO 14 applies to the Shift-JIS codes before they become JIS.
class Substitution : public Printing {};

TEST_F(Substitution, AMappedShiftJisCharacterPrintsItsReplacement) {
  Start({{"Model", std::string(sim::printer_model_text(kThermal))},
         {"CharacterSetList", "932"},
         {"CharacterSet", "932"}});
  int32_t data = 1;  // the definitions are the text
  BStr text = Wide("0x82A0=0x82A2");
  ASSERT_EQ(printer_->DirectIO(14, &data, &text), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "\x82\xa0\x82\xa1\n"), opos::kSuccess);
  // 0x82A0 prints as 0x82A2 (JIS 2424); 0x82A1, not in the table, as itself (JIS 2423).
  EXPECT_EQ(Frames(), (std::vector<std::string>{TextFrame("81", "\x0e\x24\x24\x24\x23\x0e\n")}));
}

// ---- The dot-impact printers' glyph sets -------------------------------------------------------

constexpr auto kJapanese = sim::PrinterModel::JapaneseDot;
constexpr auto kHangul = sim::PrinterModel::HangulDot;

INSTANTIATE_TEST_SUITE_P(
    Dot, CodePagePackets,
    ::testing::Values(
        TextCase{"VrxDot437TranslatesAndMarksDoubleWidth",
                 sim::PrinterModel::VrxDot,
                 CodePage("437"),
                 kEsc + "2CA\x81\n",
                 {TextFrame("81", "\xc1\x9e"), "A1"}},
        TextCase{
            "JapaneseDotUnitsComeFromTheThirdSet", kJapanese, {}, "kg\n", {TextFrame("81", "\x0f\xfc\xfa\x0f"), "A1"}},
        TextCase{"JapaneseDotPrintsCapitals",
                 kJapanese,
                 {},
                 "a\n",
                 {TextFrame("81",
                            "\x0b"
                            "A\x0b"),
                  "A1"}},
        TextCase{"JapaneseDotKanjiFromItsSet",
                 kJapanese,
                 CodePage("932"),
                 "A\x82\xe9"
                 "B\n",
                 {TextFrame("81",
                            "\x0b"
                            "A\x0b\x0e\x61\x0e\x0b"
                            "B\x0b"),
                  "A1"}},
        TextCase{"JapaneseDotKanjiItHasNotIsTwoSpaces",
                 kJapanese,
                 CodePage("932"),
                 "\x88\x9f\n",
                 {TextFrame("81", "\x0b  \x0b"), "A1"}},
        TextCase{"JapaneseDotKanjiItHasNotWrapsAsTwoSpaces",
                 kJapanese,
                 With(CodePage("932"), {{"Wrap_Round", "True"}}),
                 k39 + "\x88\x9f"
                       "B\n",
                 {TextFrame("81", "\x0b" + k39 + " \x0b"), "A1", TextFrame("81", "\x0b B\x0b"), "A1"}},
        TextCase{"JapaneseDotKanjiItHasNotCutAtTheLineEndLeavesTheNextLineAlone",
                 kJapanese,
                 CodePage("932"),
                 k39 + "\x88\x9f\nB\n",
                 {TextFrame("81", "\x0b" + k39 + " \x0b"), "A1",
                  TextFrame("81",
                            "\x0b"
                            "B\x0b"),
                  "A1"}},
        TextCase{"JapaneseDotDoubleWidth",
                 kJapanese,
                 {},
                 kEsc + "2CA\n",
                 {TextFrame("81",
                            "\x0b\x09"
                            "A\x09\x0b"),
                  "A1"}},
        TextCase{"JapaneseDotPadsInItsMainSet",
                 kJapanese,
                 {},
                 kEsc + "cAAB\n",
                 {TextFrame("81", "\x0b" + std::string(19, ' ') +
                                      "\x0b\x0b"
                                      "AB\x0b"),
                  "A1"}},
        TextCase{"JapaneseDotBoldOverstrikesInItsSet",
                 kJapanese,
                 {},
                 "A" + kEsc + "bCB\n",
                 {TextFrame("81",
                            "\x0b"
                            "AB\x0b"),
                  TextFrame("81",
                            "\x0b \x0b\x0b"
                            "B\x0b"),
                  "A1"},
                 {{"Print_Bold", "True"}}},
        TextCase{
            "HangulDotUnitsComeFromTheMainSet", kHangul, {}, "kg|\n", {TextFrame("81", "\x0b\x6c\x6a\x64\x0b"), "A1"}},
        TextCase{"HangulDotHangulFromItsSet",
                 kHangul,
                 CodePage("949"),
                 "\xb4\xca\n",
                 {TextFrame("81", "\x0f\x12\x0f"), "A1"}},
        TextCase{"HangulDotHangulItHasNotIsTwoSpaces",
                 kHangul,
                 CodePage("949"),
                 "\xb0\xa1\n",
                 {TextFrame("81", "\x0b  \x0b"), "A1"}},
        TextCase{"HangulDotSkipsALeadAtTheEnd",
                 kHangul,
                 CodePage("949"),
                 "A\xb0",
                 {TextFrame("81",
                            "\x0b"
                            "A\x0b")}}));

class GlyphSetPaper : public Printing {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(kJapanese); }
};

TEST_F(GlyphSetPaper, TheReceiptShowsTheGlyphsInTheirSets) {
  Start(With(CodePage("932"), {{"Model", "JapaneseDot"}, {"Present_Slip", "True"}}), {{"Print_Bold", "True"}});
  ASSERT_EQ(Print(ptr::kReceipt, "5kg A" + kEsc + "bCB" + kEsc + "N" + kEsc + "2CW\n" + kEsc + "1CA\x82\xe9\n"),
            opos::kSuccess);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"5<g3>\xfc\xfa</g3> A<b>B</b><w>W</w>", "A<g2>a</g2>"}));
}

// ---- Rendered lines of the AsianDot printer in double-byte mode --------------------------------

class RenderedLines : public Printing {
 protected:
  sim::PrinterSetup Setup() const override {
    sim::PrinterSetup s = sim::PrinterSetup::for_model(sim::PrinterModel::AsianDot);
    s.receipt_width = 300;
    return s;
  }
  void SetUp() override {
    // Double-byte mode needs the system's code page to be the printer's.
    ::setenv("OPOS_CODEPAGE", "932", 1);
    Printing::SetUp();
  }
  void TearDown() override {
    Printing::TearDown();
    ::unsetenv("OPOS_CODEPAGE");
  }
  void StartAsian(const std::string& width = "300") {
    Start(With(CodePage("932"), {{"Model", "AsianDot"}, {"Present_Slip", "True"}}),
          {{"Line_Chars_List", "30"}, {"Line_Chars", "30"}, {"Line_Width", width}});
  }
  // Whether any dot of the rendered picture lies in the columns [from, to).
  static bool Ink(const std::vector<std::string>& picture, std::size_t from, std::size_t to) {
    for (const std::string& row : picture)
      for (std::size_t x = from; x < to && x < row.size(); ++x)
        if (row[x] == '#') return true;
    return false;
  }
};

TEST_F(RenderedLines, AThreeHundredDotLineIsFourStripsOfHalfTheLine) {
  StartAsian();
  ASSERT_EQ(Print(ptr::kReceipt, "A\n"), opos::kSuccess);
  const std::vector<std::string> frames = Frames();
  ASSERT_EQ(frames.size(), 6u);
  // Command, length (150 + 2), strip number with the receipt's bit, raster mark, 150 bytes.
  for (int i : {0, 1, 3, 4}) {
    const int strip = i < 2 ? i : i - 1;
    EXPECT_EQ(frames[static_cast<std::size_t>(i)].substr(0, 9),
              "D0:98" + Hex(std::string(1, char(0x20 + strip))) + "02");
    EXPECT_EQ(frames[static_cast<std::size_t>(i)].size(), 3 + 2 * 153u);
  }
  EXPECT_EQ(frames[2], "A1") << "the line feed between the bands";
  EXPECT_EQ(frames[5], "A1") << "the line's own feed";
  const std::vector<std::string> picture = device().paper().receipt.picture;
  ASSERT_EQ(picture.size(), 16u);
  EXPECT_EQ(picture[0].size(), 300u);
}

TEST_F(RenderedLines, InkStaysInsideEachCharactersCells) {
  StartAsian();
  ASSERT_EQ(Print(ptr::kReceipt, "A\x82\xa0 B\n"), opos::kSuccess);
  const std::vector<std::string> picture = device().paper().receipt.picture;
  ASSERT_EQ(picture.size(), 16u);
  EXPECT_TRUE(Ink(picture, 0, 10)) << "A";
  EXPECT_TRUE(Ink(picture, 10, 30)) << "the kanji in two cells";
  EXPECT_FALSE(Ink(picture, 30, 40)) << "the space";
  EXPECT_TRUE(Ink(picture, 40, 50)) << "B";
  EXPECT_FALSE(Ink(picture, 50, 300));
}

TEST_F(RenderedLines, DoubleWidthSpreadsACharacterOverTwiceItsCells) {
  StartAsian();
  ASSERT_EQ(Print(ptr::kReceipt, "I" + kEsc + "2CI\n"), opos::kSuccess);
  const std::vector<std::string> picture = device().paper().receipt.picture;
  ASSERT_EQ(picture.size(), 16u);
  EXPECT_TRUE(Ink(picture, 0, 10));
  EXPECT_TRUE(Ink(picture, 10, 20));
  EXPECT_TRUE(Ink(picture, 20, 30)) << "the wide I reaches into its second cell";
  EXPECT_FALSE(Ink(picture, 30, 300));
}

TEST_F(RenderedLines, AlignmentMovesTheImage) {
  StartAsian();
  ASSERT_EQ(Print(ptr::kReceipt, kEsc + "rAW\n"), opos::kSuccess);
  const std::vector<std::string> picture = device().paper().receipt.picture;
  ASSERT_EQ(picture.size(), 16u);
  EXPECT_FALSE(Ink(picture, 0, 290));
  EXPECT_TRUE(Ink(picture, 290, 300));
}

TEST_F(RenderedLines, TheHeadNeverFiresOnePinInNeighbouringColumns) {
  StartAsian();
  ASSERT_EQ(Print(ptr::kReceipt, "\x81\xa1\x81\xa1WM\n"), opos::kSuccess);  // two black squares
  const std::vector<std::string> picture = device().paper().receipt.picture;
  ASSERT_EQ(picture.size(), 16u);
  EXPECT_TRUE(Ink(picture, 0, 60));
  for (const std::string& row : picture) EXPECT_EQ(row.find("##"), std::string::npos) << row;
}

TEST_F(RenderedLines, ALineTooWideForAStripFails) {
  StartAsian("512");
  EXPECT_EQ(Print(ptr::kReceipt, "A\n"), opos::kFailure);
  EXPECT_TRUE(device().frames().empty());
}

// ---- Sideways printing -------------------------------------------------------------------------

struct SidewaysCase {
  const char* name;
  int32_t rotation;
  std::string data;
  std::vector<std::string> frames;
  std::vector<std::string> grid;
  Values values = {};
  Values receipt = {};
};
std::ostream& operator<<(std::ostream& o, const SidewaysCase& c) { return o << c.name; }

class Sideways : public Printing {
 protected:
  void StartSideways(const Values& values = {}, const Values& receipt = {}) {
    Start(
        values,
        With({{"Line_Chars", "30"}, {"Rotate_Left90", "True"}, {"Rotate_Right90", "True"}, {"Sideways_MaxChars", "8"}},
             receipt));
  }
  std::vector<std::string> Grid() { return sim::sideways_lines(device().paper().receipt.columns); }
};

class SidewaysPackets : public Sideways, public ::testing::WithParamInterface<SidewaysCase> {};

TEST_P(SidewaysPackets, GiveTheColumnsOfTheGrid) {
  const SidewaysCase& c = GetParam();
  StartSideways(c.values, c.receipt);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, c.rotation), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, c.data), opos::kSuccess);
  EXPECT_TRUE(device().frames().empty()) << "collected until the rotation ends";
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(Grid(), c.grid);
}

INSTANTIATE_TEST_SUITE_P(Rows, SidewaysPackets,
                         ::testing::Values(SidewaysCase{"TwoLinesLeft",
                                                        ptr::kRotateLeft90,
                                                        "AB\nC",
                                                        {TextFrame("81",
                                                                   "\x1d"
                                                                   "ABC \x1d\n")},
                                                        {"AB", "C "}},
                                           SidewaysCase{"TwoLinesRight",
                                                        ptr::kRotateRight90,
                                                        "AB\nC",
                                                        {TextFrame("81",
                                                                   "\x1d"
                                                                   "ABC \x1d\n")},
                                                        {"AB", "C "}},
                                           SidewaysCase{"WithWrapALongLineGoesOnTheNextGridLine",
                                                        ptr::kRotateLeft90,
                                                        "ABCDEFGHIJ\n",
                                                        {TextFrame("81",
                                                                   "\x1d"
                                                                   "ABIJ\x1d\r\x1d"
                                                                   "CD  \x1d\r\x1d"
                                                                   "EF  \x1d\r\x1dGH  \x1d\n")},
                                                        {"ABCDEFGH", "IJ      "},
                                                        {{"Wrap_Round", "True"}}},
                                           SidewaysCase{"WithoutWrapTheRestOfTheLineIsDropped",
                                                        ptr::kRotateLeft90,
                                                        "ABCDEFGHIJ\n",
                                                        {TextFrame("81",
                                                                   "\x1d"
                                                                   "AB\x1d\r\x1d"
                                                                   "CD\x1d\r\x1d"
                                                                   "EF\x1d\r\x1dGH\x1d\n")},
                                                        {"ABCDEFGH"}},
                                           SidewaysCase{"ADoubleWidthColumnTakesTheNextWithIt",
                                                        ptr::kRotateLeft90,
                                                        kEsc + "2CAB\n",
                                                        {TextFrame("81",
                                                                   "\x1d\x0f"
                                                                   "AB\x0f\x1d\r\x1d  \x1d\n")},
                                                        {"AB  "}},
                                           SidewaysCase{"KanjiSidewaysIsJisBetweenShifts",
                                                        ptr::kRotateLeft90,
                                                        "\x82\xa0"
                                                        "A\n",
                                                        {TextFrame("81",
                                                                   "\x1d\x0e\x24\x22\x0e\x1d\r\x1d"
                                                                   "A \x1d\n")},
                                                        {"$\"A "},
                                                        CodePage("932")}));

TEST_F(Sideways, SidewaysTextOfSeveralCallsIsOneGrid) {
  StartSideways();
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateLeft90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "side 1"), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "side 2\n"), opos::kSuccess);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  EXPECT_EQ(Grid(), (std::vector<std::string>{"side 1", "side 2"}));
}

TEST_F(Sideways, AGridFullToTheLastLinePrintsAndOneLineMoreFails) {
  StartSideways();
  const int32_t lines = printer_->RecSidewaysMaxLines();
  ASSERT_GT(lines, 0);
  std::string text;
  for (int32_t i = 0; i < lines; ++i) text += "L" + std::to_string(i % 10) + "\n";
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateLeft90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, text), opos::kSuccess);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  EXPECT_EQ(Grid().size(), static_cast<std::size_t>(lines));

  device().clear();
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateLeft90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, text + "lost?\n"), opos::kSuccess);
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kFailure)
      << "a line the grid cannot hold is not dropped without a word";
  EXPECT_TRUE(device().frames().empty());
}

TEST_F(Sideways, RotatedTextInATransactionPrintsWithIt) {
  StartSideways();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "before\n"), opos::kSuccess);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateRight90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "AB\nC"), opos::kSuccess);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "after\n"), opos::kSuccess);
  EXPECT_TRUE(device().frames().empty()) << "collected until the transaction ends";
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{TextFrame("81",
                                                          "before\n\x1d"
                                                          "ABC \x1d\nafter\n")}));
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"before", "<r>ABC </r>", "after"}));
}

TEST_F(Sideways, TheEndOfATransactionPrintsTheSidewaysTextCollectedSoFar) {
  StartSideways();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateLeft90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "AB\nC"), opos::kSuccess);
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{TextFrame("81",
                                                          "\x1d"
                                                          "ABC \x1d\n")}));
  device().clear();
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  EXPECT_TRUE(device().frames().empty()) << "nothing is printed twice";
}

}  // namespace
}  // namespace printer_test
