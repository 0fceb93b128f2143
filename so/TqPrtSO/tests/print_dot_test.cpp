// Printing on the dot-impact printers: the dot-impact converter's packets, two-station printing
// on journal and receipt or journal and slip, and the slip's insertion and removal.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class DotPrinting : public Printing {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(Model()); }
  virtual sim::PrinterModel Model() const { return sim::PrinterModel::VrxDot; }
  // A dot-impact printer with journal, receipt and slip, concurrent printing and a cover sensor.
  void StartDot(const Values& values = {}, const Values& receipt = {}, const Values& journal = {}) {
    Values v{{"Model", std::string(sim::printer_model_text(Model()))},
             {"Present_Slip", "True"},
             {"Concurrent_Jrn_Rec", "True"},
             {"Concurrent_Jrn_Slp", "True"},
             {"Sensor_CoverOpen", "True"},
             {"Version_Behavior", "1002"}};
    v.insert(v.end(), values.begin(), values.end());
    Start(v, receipt, journal, {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Sensor_Paper_Empty", "True"}});
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const std::string& f : Frames()) out.push_back(f.substr(0, 2));
    return out;
  }
};

// ---- The dot-impact converter --------------------------------------------------------------------

struct DotCase {
  const char* name;
  int32_t station;
  std::string data;
  std::vector<std::string> frames;
  Values values = {};
  Values receipt = {};
};
std::ostream& operator<<(std::ostream& o, const DotCase& c) { return o << c.name; }

class DotPackets : public DotPrinting, public ::testing::WithParamInterface<DotCase> {};

TEST_P(DotPackets, GiveTheFramesOfTheLine) {
  const DotCase& c = GetParam();
  StartDot(c.values, c.receipt);
  ASSERT_EQ(Print(c.station, c.data), opos::kSuccess);
  EXPECT_EQ(Frames(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DotPackets,
    ::testing::Values(
        DotCase{"ALineAndItsFeed", ptr::kReceipt, "ABC\n", {TextFrame("81", "ABC"), "A1"}},
        DotCase{"ACrPrintsWithoutAFeed", ptr::kReceipt, "ABC\r", {TextFrame("81", "ABC")}},
        DotCase{"DoubleWidthIsBitSeven", ptr::kReceipt, kEsc + "2CA\n", {TextFrame("81", "\xc1"), "A1"}},
        DotCase{"CodePage437IsTranslated",
                ptr::kReceipt,
                "\x81\n",
                {TextFrame("81", "\x1e"), "A1"},
                {{"CharacterSetList", "437"}, {"CharacterSet", "437"}}},
        DotCase{"AByteOfNoTableIsASpace", ptr::kReceipt, "\x81\n", {TextFrame("81", " "), "A1"}},
        DotCase{"ManyFeedsAreOneCommandEach", ptr::kReceipt, kEsc + "3lF", {"A1", "A1", "A1"}},
        DotCase{"AFeedOfTooManyLinesSaturates", ptr::kJournal, kEsc + "300lF", std::vector<std::string>(255, "A2")},
        DotCase{"AReverseFeedOfTwoAtMost", ptr::kReceipt, kEsc + "5rF", {"B9", "B9"}},
        DotCase{"NoReverseFeedOnTheSlipStation", ptr::kJournal, kEsc + "1rF", {"BA"}},
        DotCase{"RightAligned", ptr::kReceipt, kEsc + "rAAB\n", {TextFrame("81", std::string(38, ' ') + "AB"), "A1"}},
        DotCase{"BoldOverstrikesTheLine",
                ptr::kReceipt,
                "A" + kEsc + "bCB\n",
                {TextFrame("81", "AB"), TextFrame("81", " B"), "A1"},
                {},
                {{"Print_Bold", "True"}}},
        DotCase{
            "TheStampFeedsAndCuts", ptr::kReceipt, kEsc + "sP", {"A1", "A1", "C1", "B0"}, {}, {{"Line_PaperCut", "6"}}},
        DotCase{"WithWrapALongLineGoesOnAfterAFeed",
                ptr::kReceipt,
                std::string(40, 'A') + "BC\n",
                {TextFrame("81", std::string(40, 'A')), "A1", TextFrame("81", "BC"), "A1"},
                {{"Wrap_Round", "True"}}},
        DotCase{"WithoutWrapTheRestIsDropped",
                ptr::kReceipt,
                std::string(40, 'A') + "BC\n",
                {TextFrame("81", std::string(40, 'A')), "A1"}},
        DotCase{"CentredPadsHalfTheRest",
                ptr::kReceipt,
                kEsc + "cAAB\n",
                {TextFrame("81", std::string(19, ' ') + "AB"), "A1"}},
        DotCase{"TheCutIsTheReceiptsOnly", ptr::kJournal, kEsc + "fP", {"E8"}},
        DotCase{"TheTypefaceSequenceDoesNothing", ptr::kReceipt, kEsc + "2fTA\n", {TextFrame("81", "A"), "A1"}},
        DotCase{"OnlyNormalEndsAJobWithTheVrxCommand", ptr::kReceipt, kEsc + "N", {"E8"}}));

TEST_F(DotPrinting, WhatTheReceiptShows) {
  StartDot({}, {{"Print_Bold", "True"}});
  ASSERT_EQ(Print(ptr::kReceipt, "plain\n" + kEsc + "bCbold" + kEsc + "N and " + kEsc + "2Cwide\n"), opos::kSuccess);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"plain", "<b>bold</b> and <w>wide</w>"}));
}

TEST_F(DotPrinting, ValidateDataKnowsTheModel) {
  StartDot();
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide(kEsc + "2rF")), opos::kSuccess);
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide(kEsc + "3rF")), opos::kIllegal);
  EXPECT_EQ(printer_->ValidateData(ptr::kSlip, Wide(kEsc + "1rF")), opos::kFailure);
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide("AB\rCD\n")), opos::kSuccess) << "overprinting is fine here";
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide(kEsc + "3C")), opos::kFailure);
}

// ---- Two stations ----------------------------------------------------------------------------------

TEST_F(DotPrinting, TwoStationLinesPairUpAndTheRestGoesToItsStation) {
  StartDot();
  ASSERT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, u"R1\nR2\nR3\n", u"J1\n"), opos::kSuccess);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"83", "A3", "81", "A1", "81", "A1"}));
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"J1"}));
}

TEST_F(DotPrinting, WithoutASecondTextBothStationsPrintTheFirst) {
  StartDot();
  ASSERT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, u"AB\n", u""), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"83:024142024142", "A3"}));
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"AB"}));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"AB"}));
}

TEST_F(DotPrinting, ATwoStationLineThatDoesNotFitOnePacketIsRefused) {
  StartDot({}, {{"Line_Chars_List", "200"}, {"Line_Chars", "200"}},
           {{"Line_Chars_List", "200"}, {"Line_Chars", "200"}});
  // Both copies of a 130-byte line do not fit one packet: nothing is sent.
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, Wide(std::string(130, 'A') + "\n"), u""), opos::kIllegal);
  // Nor does a pair of lines of 130 and 125 bytes.
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, Wide(std::string(130, 'R') + "\n"),
                                     Wide(std::string(125, 'J') + "\n")),
            opos::kIllegal);
  EXPECT_TRUE(device().frames().empty());
  ASSERT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, Wide(std::string(125, 'A') + "\n"), u""), opos::kSuccess);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"83", "A3"}));
}

TEST_F(DotPrinting, TwoStationPrintingChecksItsStations) {
  StartDot();
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kReceiptSlip, u"A\n", u""), opos::kIllegal) << "no concurrent rec/slp";
  EXPECT_EQ(printer_->PrintTwoNormal(9, u"A\n", u""), opos::kIllegal);
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, u"", u"A\n"), opos::kIllegal);
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalSlip, u"A\n", u""), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtSlpEmpty) << "no form inserted";
  EXPECT_TRUE(device().frames().empty());
}

TEST_F(DotPrinting, TwoStationPrintingWithTheCoverOpen) {
  StartDot();
  device().set_cover_open(true);
  ASSERT_EQ(Print(ptr::kReceipt, "A\n"), opos::kSuccess);  // its answers bring the cover's state
  ASSERT_TRUE(printer_->CoverOpen());
  device().clear();
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, u"A\n", u""), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtCoverOpen);
  EXPECT_TRUE(device().frames().empty());
}

struct ResetCase {
  const char* name;
  const char* result_expand;
  int32_t extended;
};
std::ostream& operator<<(std::ostream& o, const ResetCase& c) { return o << c.name; }

class DotReset : public DotPrinting, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(DotReset, APrinterResetFailsPrintingUntilEnabledAgain) {
  StartDot({{"Result_Expand", GetParam().result_expand}});
  device().fail_next(sim::kAnswerReset, 0);
  // One frame, answered with the printer's reset.
  (void)Print(ptr::kReceipt, "A");
  device().clear();
  EXPECT_EQ(printer_->PrintTwoNormal(ptr::kJournalReceipt, u"A\n", u""), opos::kFailure);
  EXPECT_EQ(printer_->ResultCodeExtended(), GetParam().extended);
  EXPECT_EQ(Print(ptr::kReceipt, "A\n"), opos::kFailure);
  EXPECT_EQ(Frames(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, DotReset,
                         ::testing::Values(ResetCase{"Plain", "False", 0},
                                           ResetCase{"Expanded", "True", ptr::kExtPrinterReset}));

// ---- The slip --------------------------------------------------------------------------------------

TEST_F(DotPrinting, InsertionWithoutAFormTimesOutAtOnce) {
  StartDot();
  EXPECT_EQ(printer_->BeginInsertion(0), opos::kTimeout);
  EXPECT_TRUE(device().wait_command(0xC2)) << "the slip station opened";
}

TEST_F(DotPrinting, InsertionWithoutAFormTimesOutAfterItsTime) {
  StartDot();
  const auto begin = steady_clock::now();
  EXPECT_EQ(printer_->BeginInsertion(1000), opos::kTimeout);
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin).count(), 900);
  EXPECT_EQ(printer_->ResultCodeExtended(), 0);
}

TEST_F(DotPrinting, AnInsertedFormEndsTheInsertion) {
  StartDot();
  std::thread inserter([&] {
    ASSERT_TRUE(device().wait_command(0xC2));
    device().set_slip_status(3);
  });
  EXPECT_EQ(printer_->BeginInsertion(-1), opos::kSuccess);
  inserter.join();
  EXPECT_FALSE(printer_->SlpEmpty());
  EXPECT_EQ(printer_->EndInsertion(), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kSlip, "on the form\n"), opos::kSuccess);
  EXPECT_EQ(Slip(), (std::vector<std::string>{"on the form"}));
  // The form is in: the receipt waits.
  EXPECT_EQ(Print(ptr::kReceipt, "A\n"), opos::kIllegal);
  std::thread remover([&] {
    ASSERT_TRUE(device().wait_command(0xC8));
    device().set_slip_status(0);
  });
  EXPECT_EQ(printer_->BeginRemoval(1000), opos::kSuccess);
  remover.join();
  EXPECT_EQ(printer_->EndRemoval(), opos::kSuccess);
}

TEST_F(DotPrinting, EndInsertionWithoutAFormAnswers204) {
  StartDot();
  EXPECT_EQ(printer_->EndInsertion(), opos::kIllegal) << "not in insertion mode";
  EXPECT_EQ(printer_->BeginInsertion(0), opos::kTimeout);
  EXPECT_EQ(printer_->EndInsertion(), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtSlpEmpty);
}

TEST_F(DotPrinting, EndRemovalWithTheFormStillInAnswers205AndEndsTheRemoval) {
  StartDot();
  device().set_slip_leaves(false);
  device().set_slip_status(3);
  ASSERT_EQ(printer_->BeginInsertion(0), opos::kSuccess);
  ASSERT_FALSE(printer_->SlpEmpty());
  EXPECT_EQ(printer_->BeginRemoval(0), opos::kTimeout);
  EXPECT_EQ(printer_->EndRemoval(), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtSlpForm);
  EXPECT_EQ(printer_->EndRemoval(), opos::kIllegal) << "removal mode ended";
}

TEST_F(DotPrinting, ARemovalAfterAnEndlessInsertionEndsAfterItsOwnTimeout) {
  StartDot();
  device().set_slip_leaves(false);
  std::thread inserter([&] {
    ASSERT_TRUE(device().wait_command(0xC2));
    device().set_slip_status(3);
  });
  ASSERT_EQ(printer_->BeginInsertion(-1), opos::kSuccess);
  inserter.join();
  const auto begin = steady_clock::now();
  EXPECT_EQ(printer_->BeginRemoval(1000), opos::kTimeout);
  const auto spent = std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin);
  EXPECT_GE(spent.count(), 900);
  EXPECT_LT(spent.count(), 8000) << "the insertion's endless run does not hold it";
}

TEST_F(DotPrinting, SlipPrintingWithoutAFormAnswers204) {
  StartDot();
  EXPECT_EQ(Print(ptr::kSlip, "A\n"), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtSlpEmpty);
}

class FeedOutPrinting : public DotPrinting {
 protected:
  sim::PrinterModel Model() const override { return sim::PrinterModel::HangulDot; }
};

TEST_F(FeedOutPrinting, TheFormIsFedOutEightLinesAtATime) {
  StartDot();
  device().set_slip_leaves(true, 16);
  device().set_slip_status(3);
  ASSERT_EQ(printer_->BeginInsertion(0), opos::kSuccess);
  device().clear();
  EXPECT_EQ(printer_->BeginRemoval(-1), opos::kSuccess);
  EXPECT_EQ(Commands(), std::vector<std::string>(16, "A4"));
  EXPECT_EQ(printer_->EndRemoval(), opos::kSuccess);
}

}  // namespace
}  // namespace printer_test
