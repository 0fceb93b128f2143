// Printing as an application does it: PrintNormal and its kin through the POSPrinter Control
// Object, against the printer simulator, asserting on the frames the printer took and on what it
// printed.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

namespace ptr = opos::ptr;

// ---- The thermal converter -----------------------------------------------------------------------

struct PacketCase {
  const char* name;
  int32_t station;
  std::string data;
  bool async;
  std::vector<std::string> frames;
  Values receipt = {};
  Values values = {};
  std::function<void(opos::co::POSPrinter&)> before = nullptr;
};
std::ostream& operator<<(std::ostream& o, const PacketCase& c) { return o << c.name; }

class ThermalPackets : public Printing, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(ThermalPackets, GiveTheFramesOfTheLine) {
  const PacketCase& c = GetParam();
  Start(c.values, c.receipt);
  if (c.before) c.before(*printer_);
  printer_->SetAsyncMode(c.async);
  ASSERT_EQ(Print(c.station, c.data), opos::kSuccess);
  if (c.async) {
    ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }));
  }
  EXPECT_EQ(Frames(), c.frames);
}

const std::string k40As(40, 'A');

INSTANTIATE_TEST_SUITE_P(
    Rows, ThermalPackets,
    ::testing::Values(
        PacketCase{"ALineEndsWithItsCr", ptr::kReceipt, "ABC", true, {TextFrame("81", "ABC\r")}},
        PacketCase{"AnLfEndsTheLine", ptr::kReceipt, "ABC\n", true, {TextFrame("81", "ABC\n")}},
        PacketCase{"CrLfIsOneLineEnd", ptr::kReceipt, "ABC\r\n", true, {TextFrame("81", "ABC\n")}},
        PacketCase{"ASynchronousLineEndsWithAFeed", ptr::kReceipt, "ABC", false, {TextFrame("81", "ABC\n")}},
        PacketCase{"CentredPadsHalfTheRest",
                   ptr::kReceipt,
                   kEsc + "cAAB",
                   true,
                   {TextFrame("81", std::string(19, ' ') + "AB\r")}},
        PacketCase{"RightAlignedPadsTheRest",
                   ptr::kReceipt,
                   kEsc + "rAAB",
                   true,
                   {TextFrame("81", std::string(38, ' ') + "AB\r")}},
        PacketCase{"DoubleWidthIsToggledAroundTheLine",
                   ptr::kReceipt,
                   kEsc + "2CA\n",
                   false,
                   {TextFrame("81",
                              "\x0f"
                              "A\x0f\n")}},
        PacketCase{"DoubleHeightLeadsWithACr",
                   ptr::kReceipt,
                   kEsc + "3CA\n",
                   false,
                   {TextFrame("81",
                              "\r\x1b"
                              "A\x1b\n")}},
        PacketCase{
            "DoubleHeightOnTheJournalChangesNothing", ptr::kJournal, kEsc + "4CA\n", false, {TextFrame("82", "A\n")}},
        PacketCase{"AnUnrecognisedSequencePrintsAsText",
                   ptr::kReceipt,
                   kEsc + "!bCA\n",
                   false,
                   {TextFrame("81", "\x1b|!bCA\n")}},
        PacketCase{
            "BoldWithoutTheCapabilityIsIgnored", ptr::kReceipt, "A" + kEsc + "bCB\n", false, {TextFrame("81", "AB\n")}},
        PacketCase{"BoldSwitchesToTheOtherFontAndBack",
                   ptr::kReceipt,
                   "A" + kEsc + "bCB\n",
                   false,
                   {TextFrame("81",
                              "A\x1e"
                              "B\x1e\n")},
                   {{"Print_Bold", "True"}}},
        PacketCase{"BoldFromTheLineStart",
                   ptr::kReceipt,
                   kEsc + "bCAB\n",
                   false,
                   {TextFrame("81",
                              "\x1e"
                              "AB\x1e\n")},
                   {{"Print_Bold", "True"}}},
        PacketCase{"NormalEndsBoldInTheLine",
                   ptr::kReceipt,
                   kEsc + "bCA" + kEsc + "NB\n",
                   false,
                   {TextFrame("81",
                              "\x1e"
                              "A\x1e"
                              "B\n")},
                   {{"Print_Bold", "True"}}},
        PacketCase{"AFeedOfTooManyLinesSaturates", ptr::kReceipt, kEsc + "300lF", false, {"A1:FF"}},
        PacketCase{"AFeedOfNoLinesFeedsOne", ptr::kReceipt, kEsc + "lF", false, {"A1:01"}},
        PacketCase{
            "AFeedEndsTheLineFirst", ptr::kReceipt, "AB" + kEsc + "2lF", true, {TextFrame("81", "AB\r"), "A1:02"}},
        PacketCase{"ABitmapWithoutNumberPrintsNothing", ptr::kReceipt, kEsc + "B", false, {"F0"}},
        PacketCase{"OnlyNormalStillEndsAJob", ptr::kReceipt, kEsc + "N", false, {"F0"}},
        PacketCase{"ACut", ptr::kReceipt, "A\n" + kEsc + "P", false, {TextFrame("81", "A\n"), "B0"}},
        PacketCase{"AFeedAndCut", ptr::kReceipt, kEsc + "fP", false, {"A1:05", "B0"}},
        PacketCase{"AStampAndCut", ptr::kReceipt, kEsc + "sP", false, {"A8:01"}},
        PacketCase{"TheCutIsTheReceiptsOnly", ptr::kJournal, kEsc + "P", false, {"F0"}},
        PacketCase{"LinesOfOneCallShareAPacket", ptr::kReceipt, "A\nB\nC\n", false, {TextFrame("81", "A\nB\nC\n")}},
        PacketCase{"WithoutWrapTheRestOfALongLineIsDropped",
                   ptr::kReceipt,
                   k40As + "BCD\n",
                   false,
                   {TextFrame("81", k40As + "\n")}},
        PacketCase{"WithWrapALongLineGoesOn",
                   ptr::kReceipt,
                   k40As + "BCD\n",
                   false,
                   {TextFrame("81", k40As + "\rBCD\n")},
                   {},
                   {{"Wrap_Round", "True"}}},
        PacketCase{"AWideCharacterThatDoesNotFitWraps",
                   ptr::kReceipt,
                   std::string(39, 'A') + kEsc + "2CB\n",
                   false,
                   {TextFrame("81", std::string(39, 'A') + "\x0f\x0f\r\x0f"
                                                           "B\x0f\n")},
                   {},
                   {{"Wrap_Round", "True"}}},
        PacketCase{"TheTopLogo",
                   ptr::kReceipt,
                   kEsc + "tLX\n",
                   false,
                   {TextFrame("81", "LOGO\nX\n")},
                   {},
                   {},
                   [](opos::co::POSPrinter& p) { EXPECT_EQ(p.SetLogo(1, u"LOGO\n"), opos::kSuccess); }},
        PacketCase{"AtMostFiveLinesAPacket",
                   ptr::kReceipt,
                   "1\n2\n3\n4\n5\n6\n7\n",
                   false,
                   {TextFrame("81", "1\n2\n3\n4\n5\n"), TextFrame("81", "6\n7\n")}},
        PacketCase{"ADoubleHeightLineJoinsTheLineBefore",
                   ptr::kReceipt,
                   "A\n" + kEsc + "3CB\n",
                   false,
                   {TextFrame("81",
                              "A\r\x1b"
                              "B\x1b\n")}},
        PacketCase{"ASequenceCutShortPrintsAsText", ptr::kReceipt, kEsc + "12", false, {TextFrame("81", "\x1b|12\n")}},
        PacketCase{"AnEscapeAtTheEndPrintsAsText", ptr::kReceipt, "A" + kEsc, false, {TextFrame("81", "A\x1b|\n")}},
        PacketCase{"AStoredImage", ptr::kReceipt, kEsc + "3B", false, {"C1:03"}, {{"Print_Bitmap", "True"}}},
        PacketCase{"AStoredImageCountedFromOne",
                   ptr::kReceipt,
                   kEsc + "3B",
                   false,
                   {"C1:02"},
                   {{"Print_Bitmap", "True"}},
                   {{"Bitmap_Shift", "True"}}},
        PacketCase{
            "NoStoredImageBeyondTheSixth", ptr::kReceipt, kEsc + "6B", false, {"F0"}, {{"Print_Bitmap", "True"}}},
        PacketCase{"NoStoredImageWithoutTheCapability", ptr::kReceipt, kEsc + "1B", false, {"F0"}},
        PacketCase{"AnEmptyLogoPrintsNothing", ptr::kReceipt, kEsc + "bLX\n", false, {TextFrame("81", "X\n")}},
        PacketCase{"TheTypefaceSequence",
                   ptr::kReceipt,
                   "A" + kEsc + "2fTB" + kEsc + "1fTC\n",
                   false,
                   {TextFrame("81",
                              "A\x1e"
                              "B\x1e"
                              "C\n")}}));

TEST_F(Printing, ALineOfTooManyBytesIsRefusedAndNothingIsSent) {
  Start();
  std::string data = "A";
  for (int i = 0; i < 130; ++i) data += kEsc + "2C" + kEsc + "1C";
  EXPECT_EQ(Print(ptr::kReceipt, data + "\n"), opos::kIllegal);
  EXPECT_TRUE(device().frames().empty());
}

TEST_F(Printing, PaddingGivesWayToTheTextAndTheLengthsMatchTheData) {
  Start();
  // 1 character and 240 toggles: 242 bytes with the CR, and 39 cells of padding that do not fit.
  std::string data = kEsc + "rAA";
  for (int i = 0; i < 120; ++i) data += kEsc + "2C" + kEsc + "1C";
  printer_->SetAsyncMode(true);
  ASSERT_EQ(Print(ptr::kReceipt, data), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }));
  const std::vector<sim::PrinterFrame> frames = device().frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].fault, sim::PrinterFrame::Fault::None);
  ASSERT_FALSE(frames[0].data.empty());
  EXPECT_EQ(static_cast<uint8_t>(frames[0].data[0]), 251);
  EXPECT_EQ(frames[0].data.size(), 252u);
  EXPECT_EQ(frames[0].data.substr(1, 9), std::string(9, ' ')) << "the padding that fits";
  EXPECT_EQ(frames[0].data.substr(10, 1), "A") << "the text stays whole";
}

TEST_F(Printing, WhatTheReceiptShows) {
  Start({}, {{"Print_Bold", "True"}});
  ASSERT_EQ(
      Print(ptr::kReceipt, kEsc + "cATOTAL\n" + kEsc + "bCSum" + kEsc + "N 12.00\n" + kEsc + "2CBig\n" + kEsc + "fP"),
      opos::kSuccess);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{std::string(17, ' ') + "TOTAL", "<f>Sum</f> 12.00", "<w>Big</w>", "",
                                                 "", "", "", "", "[cut]"}));
}

// ---- ValidateData ----------------------------------------------------------------------------------

struct ValidateCase {
  const char* name;
  int32_t station;
  std::string data;
  int32_t result;
};
std::ostream& operator<<(std::ostream& o, const ValidateCase& c) { return o << c.name; }

class ThermalValidate : public Printing, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ThermalValidate, JudgesTheData) {
  const ValidateCase& c = GetParam();
  Start();
  EXPECT_EQ(printer_->ValidateData(c.station, Wide(c.data)), c.result);
  EXPECT_TRUE(device().frames().empty()) << "ValidateData sends nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThermalValidate,
    ::testing::Values(ValidateCase{"PlainText", ptr::kReceipt, "ABC\n", opos::kSuccess},
                      ValidateCase{"ACutOfFiftyPercentIsAFullCut", ptr::kReceipt, kEsc + "50P", opos::kIllegal},
                      ValidateCase{"ACutOfNinetyPercent", ptr::kReceipt, kEsc + "90P", opos::kSuccess},
                      ValidateCase{"NoCutOnTheJournal", ptr::kJournal, kEsc + "90P", opos::kFailure},
                      ValidateCase{"TextAfterABareCrOverprints", ptr::kReceipt, "AB\rCD\n", opos::kFailure},
                      ValidateCase{"CrLfIsFine", ptr::kReceipt, "AB\r\nCD\n", opos::kSuccess},
                      ValidateCase{"DoubleHighOnTheReceipt", ptr::kReceipt, kEsc + "4C", opos::kSuccess},
                      ValidateCase{"DoubleHighOnTheJournal", ptr::kJournal, kEsc + "3C", opos::kFailure},
                      ValidateCase{"BoldWithoutTheCapability", ptr::kReceipt, kEsc + "bC", opos::kFailure},
                      ValidateCase{"ItalicCannotBePrinted", ptr::kReceipt, kEsc + "iC", opos::kFailure},
                      ValidateCase{"AFeedOfTooManyLines", ptr::kReceipt, kEsc + "300lF", opos::kIllegal},
                      ValidateCase{"AFeedInUnits", ptr::kReceipt, kEsc + "100uF", opos::kIllegal},
                      ValidateCase{"NoReverseFeedOnThermal", ptr::kReceipt, kEsc + "1rF", opos::kFailure},
                      ValidateCase{"AnUnknownCommand", ptr::kReceipt, kEsc + "Z", opos::kFailure},
                      ValidateCase{"NoCommandLetter", ptr::kReceipt, kEsc + "12", opos::kFailure},
                      ValidateCase{"ATypefaceOutOfRange", ptr::kReceipt, kEsc + "3fT", opos::kFailure},
                      ValidateCase{"ATypeface", ptr::kReceipt, kEsc + "2fT", opos::kSuccess},
                      ValidateCase{"AHugeNumberSaturates", ptr::kReceipt, kEsc + "99999999999999999999lF",
                                   opos::kIllegal}));

TEST_F(Printing, ValidateDataNeedsAPresentStationAndSomeText) {
  Start();
  EXPECT_EQ(printer_->ValidateData(ptr::kSlip, u"A"), opos::kIllegal);
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, u""), opos::kIllegal);
  EXPECT_EQ(printer_->ValidateData(7, u"A"), opos::kIllegal);
}

TEST_F(Printing, ALogoIsValidatedByItsOwnText) {
  Start();
  ASSERT_EQ(printer_->SetLogo(2, Wide(kEsc + "iCthanks\n")), opos::kSuccess);
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide(kEsc + "bL")), opos::kFailure);
  ASSERT_EQ(printer_->SetLogo(2, Wide("thanks\n")), opos::kSuccess);
  EXPECT_EQ(printer_->ValidateData(ptr::kReceipt, Wide(kEsc + "bL")), opos::kSuccess);
}

TEST_F(Printing, SetLogoRefusesLogosInLogosAndUnknownLocations) {
  Start();
  EXPECT_EQ(printer_->SetLogo(1, Wide("A" + kEsc + "tL")), opos::kIllegal);
  EXPECT_EQ(printer_->SetLogo(2, Wide(kEsc + "bL")), opos::kIllegal);
  EXPECT_EQ(printer_->SetLogo(3, u"A"), opos::kIllegal);
  EXPECT_TRUE(device().frames().empty());
}

// ---- Jobs --------------------------------------------------------------------------------------------

TEST_F(Printing, AnEmptyTextIsRefused) {
  Start();
  EXPECT_EQ(printer_->PrintNormal(ptr::kReceipt, u""), opos::kIllegal);
  EXPECT_EQ(printer_->PrintNormal(ptr::kSlip, u"A"), opos::kIllegal) << "no slip station";
  EXPECT_EQ(printer_->PrintNormal(9, u"A"), opos::kIllegal);
  EXPECT_TRUE(device().frames().empty());
}

TEST_F(Printing, TheMethodsNeedAnEnabledDevice) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  EXPECT_EQ(Print(ptr::kReceipt, "A"), opos::kNotClaimed);
  ASSERT_EQ(printer_->ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(Print(ptr::kReceipt, "A"), opos::kDisabled);
  EXPECT_EQ(printer_->CutPaper(100), opos::kDisabled);
}

TEST_F(Printing, TheCoverOpenRefusesASynchronousPrint) {
  Start({{"Sensor_CoverOpen", "True"}});
  device().set_cover_open(true);
  // A command answered with the cover open brings the status in.
  (void)printer_->CheckHealth(opos::kHealthInternal);
  ASSERT_TRUE(printer_->CoverOpen());
  device().clear();
  EXPECT_EQ(Print(ptr::kReceipt, "A"), opos::kExtended);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtCoverOpen);
  EXPECT_TRUE(device().frames().empty());
}

TEST_F(Printing, AsynchronousPrintsCompleteWithTheirOutputIds) {
  Start();
  std::vector<std::thread::id> threads;
  printer_->events().output_complete = [&](int32_t id) {
    completed_.push_back(id);
    threads.push_back(std::this_thread::get_id());
  };
  printer_->SetAsyncMode(true);
  ASSERT_EQ(Print(ptr::kReceipt, "one\n"), opos::kSuccess);
  const int32_t first = printer_->OutputID();
  ASSERT_EQ(Print(ptr::kReceipt, "two\n"), opos::kSuccess);
  const int32_t second = printer_->OutputID();
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(pump_until([&] { return completed_.size() == 2; }));
  EXPECT_EQ(completed_, (std::vector<int32_t>{first, second}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id())) << "on the opening thread";
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Printing, PrintImmediatePrintsAtOnceAndNeverJoinsATransaction) {
  Start();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "collected\n"), opos::kSuccess);
  ASSERT_EQ(printer_->PrintImmediate(ptr::kReceipt, u"now\n"), opos::kSuccess);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"now"}));
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"now", "collected"}));
}

TEST_F(Printing, ATransactionSendsNothingUntilItEndsThenOneJob) {
  Start();
  printer_->SetAsyncMode(true);
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "line 1\n"), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "line 2\n"), opos::kSuccess);
  ASSERT_EQ(printer_->CutPaper(50), opos::kSuccess);
  EXPECT_TRUE(device().frames().empty());
  const int32_t before = printer_->OutputID();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(printer_->OutputID(), before + 1) << "one job";
  ASSERT_TRUE(pump_until([&] { return completed_.size() == 1; }));
  EXPECT_EQ(completed_[0], before + 1);
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"line 1", "line 2", "[cut]"}));
}

TEST_F(Printing, AnEmptyTransactionStillEndsAJob) {
  Start();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"F0"}));
  EXPECT_EQ(device().end_of_job_frames(), 1);
}

TEST_F(Printing, CutPaperSendsTheSameCutForAnyPercentage) {
  Start();
  ASSERT_EQ(printer_->CutPaper(50), opos::kSuccess);
  ASSERT_EQ(printer_->CutPaper(100), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"B0", "B0"}));
}

TEST_F(Printing, WithoutACutterCutPaperFeedsToTheCut) {
  Start({}, {{"Print_PaperCut", "False"}});
  ASSERT_EQ(printer_->CutPaper(100), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"A1:05"}));
}

TEST_F(Printing, RotationBy180WrapsThePrintingInThePrintMode) {
  Start({}, {{"Line_Chars_List", "30,40"}, {"Line_Chars", "30"}, {"Rotate_180", "True"}});
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotate180), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "upside down\n"), opos::kSuccess);
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
  const std::vector<std::string> frames = Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].substr(0, 3), "A6:");
  EXPECT_EQ(std::stoi(frames[0].substr(3), nullptr, 16) & 1, 1);
  EXPECT_EQ(frames[1], TextFrame("81", "upside down\n"));
  EXPECT_EQ(std::stoi(frames[2].substr(3), nullptr, 16) & 1, 0);
}

TEST_F(Printing, RotationNeedsTheCapabilityAndANarrowReceipt) {
  Start({}, {{"Rotate_Right90", "True"}});
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateRight90), opos::kIllegal) << "40 characters a line";
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotate180), opos::kIllegal) << "no capability";
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, 7), opos::kIllegal);
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kSuccess);
}

TEST_F(Printing, SidewaysTextWithoutRoomSidewaysFailsRatherThanVanishes) {
  Start({}, {{"Line_Chars", "30"}, {"Rotate_Left90", "True"}});
  ASSERT_EQ(printer_->RecSidewaysMaxChars(), 0);
  ASSERT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateLeft90), opos::kSuccess);
  ASSERT_EQ(Print(ptr::kReceipt, "side 1"), opos::kSuccess);
  EXPECT_TRUE(device().frames().empty()) << "collected, nothing printed";
  EXPECT_EQ(printer_->RotatePrint(ptr::kReceipt, ptr::kRotateNormal), opos::kFailure);
  EXPECT_TRUE(device().frames().empty());
}

// ---- An asynchronous failure -------------------------------------------------------------------------

class PrintingFailure : public Printing {
 protected:
  // An asynchronous receipt line that fails with a mechanical error.
  void FailOneLine() {
    printer_->SetAsyncMode(true);
    device().fail_command(0x81, sim::kAnswerFailed, 0x04);
    ASSERT_EQ(Print(ptr::kReceipt, "held\n"), opos::kSuccess);
    held_ = printer_->OutputID();
    ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }));
    EXPECT_EQ(errors_[0], (std::pair<int32_t, int32_t>{opos::kFailure, ptr::kExtMechanicalError}));
  }
  int Resyncs() {
    int n = 0;
    for (const sim::PrinterFrame& f : device().frames()) n += f.framed && f.command == 0xE1;
    return n;
  }
  int32_t held_ = 0;
};

TEST_F(PrintingFailure, RetryReprintsTheHeldJob) {
  Start();
  on_error_ = [](int32_t* response) { *response = opos::kResponseRetry; };
  FailOneLine();
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }));
  EXPECT_EQ(completed_, (std::vector<int32_t>{held_}));
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"held"}));
}

TEST_F(PrintingFailure, ClearDropsTheHeldJobAndPrintsTheNext) {
  Start();
  on_error_ = [](int32_t* response) { *response = opos::kResponseClear; };
  FailOneLine();
  ASSERT_EQ(Print(ptr::kReceipt, "next\n"), opos::kSuccess);
  const int32_t next = printer_->OutputID();
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }));
  EXPECT_EQ(completed_, (std::vector<int32_t>{next}));
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"next"}));
}

TEST_F(PrintingFailure, ContinueHoldsTheJobUntilClearOutput) {
  Start();
  on_error_ = [](int32_t* response) { *response = opos::kResponseContinueInput; };
  FailOneLine();
  EXPECT_EQ(printer_->State(), opos::kStateError) << "held";
  EXPECT_EQ(printer_->ClearOutput(), opos::kSuccess);
  printer_->SetAsyncMode(false);
  ASSERT_EQ(Print(ptr::kReceipt, "after\n"), opos::kSuccess);
  opos::co::pump_pending();
  EXPECT_EQ(Receipt(), (std::vector<std::string>{"after"})) << "the held job went with ClearOutput";
  EXPECT_TRUE(completed_.empty());
}

TEST_F(PrintingFailure, AHeldErrorUnderFreezeEventsMakesSynchronousPrintsBusy) {
  Start();
  printer_->SetFreezeEvents(true);
  ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  printer_->SetAsyncMode(true);
  device().fail_command(0x81, sim::kAnswerFailed, 0x04);
  ASSERT_EQ(Print(ptr::kReceipt, "held\n"), opos::kSuccess);
  // No event can tell it while they are frozen: the state is watched.
  ASSERT_TRUE(Eventually([&] { return printer_->State() == opos::kStateError; }));
  printer_->SetAsyncMode(false);
  device().clear();
  EXPECT_EQ(Print(ptr::kReceipt, "sync\n"), opos::kBusy);
  printer_->SetDeviceEnabled(false);
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kBusy);
  EXPECT_TRUE(device().frames().empty());
  EXPECT_TRUE(errors_.empty()) << "frozen";
  // Counted as the event comes: what the Clear answer sends after it is not the event's.
  int resyncs_at_the_event = -1;
  on_error_ = [&](int32_t* response) {
    resyncs_at_the_event = Resyncs();
    *response = opos::kResponseClear;
  };
  printer_->SetFreezeEvents(false);
  ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }));
  EXPECT_EQ(resyncs_at_the_event, 1) << "one resynchronisation before the error event";
}

}  // namespace
}  // namespace printer_test
