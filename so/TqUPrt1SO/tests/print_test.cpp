// Printing through co/, against the Port Object program and the ESC/POS printer: the print data's
// escape sequences as the printer receives them and as ValidateData judges them, synchronous and
// asynchronous jobs, transactions, the cut and the upside-down rotation, and an asynchronous
// job's error answered by the application.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

const std::string kEsc = "\x1B|";

class Print : public UprtTest {
 protected:
  void SetUp() override {
    UprtTest::SetUp();
    if (HasFatalFailure()) return;
    SetReceipt("Print_PaperCut", "True");
    SetReceipt("Rotate_180", "True");
    SetReceipt("Line_PaperCut", "4");
    Set("CharacterSetList", "932,998");
  }
  void Ready() {
    OpenEnabled();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitHeard(2));
    heard_.clear();
    statuses_.clear();
    Sim("clear");
  }
};

// ---- Print data ----------------------------------------------------------------------------------

struct DataRow {
  const char* name;
  std::string data;
  int32_t validated;
  std::string printed;  // what the printer receives for it (behind the job's head)
  int32_t map_mode = 1;
};
void PrintTo(const DataRow& r, std::ostream* os) { *os << r.name; }

class PrintData : public Print, public ::testing::WithParamInterface<DataRow> {};

TEST_P(PrintData, ValidatedAndPrinted) {
  const DataRow& r = GetParam();
  Ready();
  ASSERT_EQ(device_->SetLogo(1, u"TOP"), opos::kSuccess);
  device_->SetMapMode(r.map_mode);
  EXPECT_EQ(device_->ValidateData(opos::ptr::kReceipt, Wide(r.data)), r.validated);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, Wide(r.data + "<end>")), opos::kSuccess);
  EXPECT_TRUE(Saw(r.printed + "<end>", 3000)) << Ask("printed?");
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, PrintData,
    ::testing::Values(
        DataRow{"underline_without_number", kEsc + "uC", opos::kIllegal, B({0x1B, 0x2D, 1, 0x1C, 0x2D, 1})},
        DataRow{"underline_two", kEsc + "2uC", 0, B({0x1B, 0x2D, 2, 0x1C, 0x2D, 2})},
        DataRow{"cut_90", kEsc + "90P", 0, B({0x1D, 0x56, 0x01})},
        DataRow{"cut_without_number", kEsc + "P", opos::kIllegal, B({0x1D, 0x56, 0x01})},
        DataRow{"cut_100", kEsc + "100P", opos::kIllegal, B({0x1D, 0x56, 0x01})},
        DataRow{"feed_and_cut", kEsc + "90fP", 0, B({0x1B, 0x64, 4, 0x1D, 0x56, 0x01})},
        DataRow{"bitmap_21_is_dropped", kEsc + "21Babc", opos::kFailure, "abc"},
        DataRow{"unknown_letter_prints_as_text", kEsc + "3lZ", 0, "\x1B|3lZ"},
        DataRow{"cr_lf_is_one_lf", "a\r\nb", 0, "a\nb"}, DataRow{"lone_cr_is_lf", "a\rb", 0, "a\nb"},
        DataRow{"metric_feed_100", kEsc + "100uF", 0, B({0x1B, 0x4A, 16}), 4},
        DataRow{"metric_feed_2000", kEsc + "2000uF", opos::kIllegal, B({0x1B, 0x4A, 254}), 4},
        DataRow{"huge_feed_saturates", kEsc + "99999999999uF", opos::kIllegal, B({0x1B, 0x4A, 254})},
        DataRow{"double_size", kEsc + "4C", 0, B({0x1D, 0x21, 0x11})},
        DataRow{"width_3_height_kept", kEsc + "3C" + kEsc + "3hC", 0, B({0x1D, 0x21, 0x01, 0x1D, 0x21, 0x21})},
        DataRow{"bold", kEsc + "bC", 0, B({0x1B, 0x45, 0x01})},
        DataRow{"italic_is_an_error", kEsc + "iCx", opos::kFailure, "x"},
        DataRow{"centre", kEsc + "cA", 0, B({0x1B, 0x61, 0x01})},
        DataRow{"reverse", kEsc + "rvC", 0, B({0x1D, 0x42, 0x01})},
        DataRow{"red_without_two_colours", kEsc + "rCx", opos::kFailure, "x"},
        DataRow{"feed_lines_300", kEsc + "300lF", opos::kIllegal, B({0x1B, 0x64, 255})},
        DataRow{"embedded_bytes", kEsc + "3Eab|x", 0, "ab|x"},
        DataRow{"embedded_beyond_the_end", kEsc + "9Eab", opos::kFailure, "ab"},
        DataRow{"top_logo", kEsc + "tL", 0, "TOP"}, DataRow{"empty_bottom_logo", kEsc + "bL", 0, ""},
        DataRow{"normal_state", "x" + kEsc + "N", 0,
                "x" + B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0x00, 0x1C, 0x21, 0x00, 0x1B, 0x4D, 0x01,
                         0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0x01, 0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x31})},
        DataRow{"esc_space_ff", B({0x1B, 0x20, 0xFF}) + "x", 0, B({0x1B, 0x20, 0x00}) + "x"}),
    [](const ::testing::TestParamInfo<DataRow>& row) { return std::string(row.param.name); });

struct DoubleByteRow {
  const char* name;
  int32_t character_set;
  std::string data;
  std::string printed;
};
void PrintTo(const DoubleByteRow& r, std::ostream* os) { *os << r.name; }

class DoubleBytes : public Print, public ::testing::WithParamInterface<DoubleByteRow> {};

TEST_P(DoubleBytes, LeadAndTrail) {
  const DoubleByteRow& r = GetParam();
  Ready();
  device_->SetCharacterSet(r.character_set);
  ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
  Sim("clear");
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, Wide("<" + r.data + ">")), opos::kSuccess);
  EXPECT_TRUE(Saw("<" + r.printed + ">", 3000));
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, DoubleBytes,
                         ::testing::Values(DoubleByteRow{"sjis_pair", 932, B({0x82, 0xA0}), B({0x82, 0xA0})},
                                           DoubleByteRow{"sjis_user_area", 932, B({0xF0, 0x41}), B({0xEC, 0x41})},
                                           DoubleByteRow{"sjis_bad_trail", 932, B({0x82, 0x20}), B({0x81, 0x40})},
                                           DoubleByteRow{"single_byte_set", 998, B({0x82, 0xA0}), B({0x82, 0xA0})}),
                         [](const ::testing::TestParamInfo<DoubleByteRow>& row) {
                           return std::string(row.param.name);
                         });

// ---- Jobs ----------------------------------------------------------------------------------------

TEST_F(Print, SynchronousAndAsynchronous) {
  Ready();
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"sync line\n"), opos::kSuccess);
  EXPECT_EQ(Count("sync line\n"), 1);
  device_->SetAsyncMode(true);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"async line\n"), opos::kSuccess);
  EXPECT_EQ(device_->OutputID(), 2);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(heard_[0], "complete 2");
  EXPECT_EQ(Count("async line\n"), 1);
}

TEST_F(Print, StationsAndRefusedMethods) {
  Ready();
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kJournal, u"x"), opos::kIllegal);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kSlip, u"x"), opos::kIllegal);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u""), opos::kIllegal);
  EXPECT_EQ(device_->PrintTwoNormal(opos::ptr::kReceipt, u"a", u"b"), opos::kIllegal);
  EXPECT_EQ(device_->BeginInsertion(0), opos::kIllegal);
  device_->SetDeviceEnabled(false);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"x"), opos::kDisabled);
}

TEST_F(Print, TooLongDataIsRefusedWhole) {
  Ready();
  const std::string data(300000, 'x');
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, Wide(data)), opos::kIllegal);
  EXPECT_EQ(device_->ValidateData(opos::ptr::kReceipt, Wide(data)), opos::kIllegal);
  EXPECT_EQ(Count("xxxx"), 0);
}

TEST_F(Print, Transaction) {
  Ready();
  EXPECT_EQ(device_->TransactionPrint(opos::ptr::kReceipt, 12), opos::kSuccess) << "nothing collected";
  device_->SetAsyncMode(true);
  ASSERT_EQ(device_->TransactionPrint(opos::ptr::kReceipt, 11), opos::kSuccess);
  for (const char16_t* line : {u"one\n", u"two\n", u"three\n"})
    ASSERT_EQ(device_->PrintNormal(opos::ptr::kReceipt, line), opos::kSuccess);
  EXPECT_EQ(device_->CutPaper(100), opos::kSuccess);
  EXPECT_EQ(Count("one\n"), 0) << "nothing before the transaction ends";
  EXPECT_EQ(device_->TransactionPrint(opos::ptr::kReceipt, 12), opos::kSuccess);
  EXPECT_EQ(device_->OutputID(), 2);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(heard_, std::vector<std::string>{"complete 2"}) << "one job, one completion";
  EXPECT_TRUE(Saw("three\n"));
  EXPECT_EQ(Count(B({0x1D, 0x56, 0x01})), 1);
}

TEST_F(Print, CutAndUpsideDown) {
  Ready();
  EXPECT_EQ(device_->CutPaper(50), opos::kSuccess);
  EXPECT_EQ(device_->CutPaper(100), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1D, 0x56, 0x01})), 2);
  EXPECT_EQ(device_->RotatePrint(opos::ptr::kReceipt, opos::ptr::kRotate180), opos::kSuccess);
  EXPECT_EQ(device_->RotatePrint(opos::ptr::kReceipt, opos::ptr::kRotate180), opos::kSuccess);
  EXPECT_EQ(device_->RotatePrint(opos::ptr::kReceipt, opos::ptr::kRotateNormal), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1B, 0x7B, 0x01})), 1);
  EXPECT_EQ(Count(B({0x1B, 0x7B, 0x00})), 1);
}

TEST_F(Print, ClearOutputSendsTheRecovery) {
  Ready();
  EXPECT_EQ(device_->ClearOutput(), opos::kSuccess);
  EXPECT_TRUE(Saw(B({0x1B, 0x3D, 0x01, 0x10, 0x05, 0x02, 0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08})));
  EXPECT_EQ(device_->State(), opos::kStateIdle);
}

TEST_F(Print, SecondSynchronousJobOfABusyKind) {
  Ready();
  Sim("silent on");
  std::atomic<int32_t> first{-1};
  std::thread waiting([&] { first = device_->PrintNormal(opos::ptr::kReceipt, u"first\n"); });
  ASSERT_TRUE(Saw("first\n"));
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"second\n"), opos::kBusy);
  waiting.join();
  EXPECT_EQ(Count("second\n"), 0);
  EXPECT_NE(first, opos::kSuccess) << "the silent printer never completed it";
}

TEST_F(Print, DirectIOPrinterData) {
  Ready();
  int32_t data = 0;
  BStr text = u"raw0|";
  EXPECT_EQ(device_->DirectIO(0, &data, &text), opos::kSuccess);
  text = u"7261773521";  // "raw5!"
  EXPECT_EQ(device_->DirectIO(5, &data, &text), opos::kSuccess);
  text = u"raw1|";
  EXPECT_EQ(device_->DirectIO(1, &data, &text), opos::kSuccess);
  text = u"raw2|";
  EXPECT_EQ(device_->DirectIO(2, &data, &text), opos::kSuccess);
  EXPECT_EQ(Count("raw0|"), 1);
  EXPECT_EQ(Count("raw5!"), 1);
  EXPECT_EQ(Count("raw1|"), 1);
  EXPECT_EQ(Count("raw2|"), 1);
  text = u"";
  EXPECT_EQ(device_->DirectIO(0, &data, &text), opos::kIllegal);
  text = u"zz";
  EXPECT_EQ(device_->DirectIO(5, &data, &text), opos::kIllegal);
}

TEST_F(Print, PowerFailureGate) {
  Ready();
  SetNamed(kPowerFail, true);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"first\n"), opos::kNoHardware) << "the printer just went away";
  EXPECT_EQ(device_->PowerState(), opos::kPowerOffOffline);
  SetNamed(kPowerFail, false);
  // The printer was there all along: the next output goes out.
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"second\n"), opos::kSuccess);
  EXPECT_EQ(Count("first\n"), 0);
  EXPECT_EQ(Count("second\n"), 1);
}

// ---- Errors --------------------------------------------------------------------------------------

TEST_F(Print, AsynchronousJobWithTheCoverOpenRetried) {
  Ready();
  Change("cover open");
  ASSERT_TRUE(WaitHeard(1));
  device_->SetAsyncMode(true);
  error_response_ = opos::kResponseRetry;
  // The application closes the cover before it answers.
  on_error_ = [&] {
    EXPECT_EQ(device_->ErrorLevel(), 2);
    EXPECT_EQ(Text(device_->ErrorString()), "Cover Open");
    Change("cover closed");
  };
  ASSERT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"held job\n"), opos::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return heard_.size() >= 2; })) << ::testing::PrintToString(heard_) << Ask("printed?");
  EXPECT_EQ(heard_[1], "error 114/201 1");
  EXPECT_TRUE(Saw("held job\n")) << ::testing::PrintToString(heard_) << " state " << device_->State();
  ASSERT_TRUE(WaitUntil([&] { return std::find(heard_.begin(), heard_.end(), "complete 2") != heard_.end(); }));
}

TEST_F(Print, AsynchronousJobAtPaperEndCleared) {
  Ready();
  Change("paper end");
  ASSERT_TRUE(WaitHeard(1));
  device_->SetAsyncMode(true);
  error_response_ = opos::kResponseClear;
  ASSERT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"dropped job\n"), opos::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return heard_.size() >= 2; }));
  EXPECT_EQ(heard_[1], "error 114/203 1");
  EXPECT_EQ(Text(device_->ErrorString()), "Paper End");
  ASSERT_TRUE(WaitUntil([&] { return device_->State() == opos::kStateIdle; }));
  Change("paper ok");
  EXPECT_TRUE(QuietFor(3, 500));
  EXPECT_EQ(Count("dropped job\n"), 0);
}

}  // namespace
}  // namespace uprt_test
