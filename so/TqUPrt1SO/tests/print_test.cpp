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
  // Commands 1 and 2 end once their bytes are written, not when the printer answers: the
  // printer may take them a moment later.
  EXPECT_TRUE(Saw("raw1|"));
  EXPECT_TRUE(Saw("raw2|"));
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

// ---- Stray bytes from the printer ----------------------------------------------------------------

// A byte the printer sends unasked, then at once a synchronous line: it completes with 0 and is
// printed once, on a line as fast as the port and on one paced at the printer's baud rate. A
// status byte reaches the application as the Port Object's DirectIO; a lead byte of a reply
// block must not take the line's completion reply into its block.
struct StrayRow {
  const char* name;
  const char* hex;
  bool paced;
  const char* heard;  // what the application hears of the byte, "" nothing
  friend void PrintTo(const StrayRow& row, std::ostream* os) { *os << row.name; }
};

class StrayPrint : public Print, public ::testing::WithParamInterface<StrayRow> {
 protected:
  void SetUp() override {
    paced_ = GetParam().paced;
    Print::SetUp();
  }
};

TEST_P(StrayPrint, TheNextSynchronousLineCompletesAndIsPrintedOnce) {
  const StrayRow& row = GetParam();
  Ready();
  Sim(std::string("send ") + row.hex);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"after the stray byte\n"), opos::kSuccess);
  EXPECT_EQ(Count("after the stray byte\n"), 1);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, u"and the next\n"), opos::kSuccess);
  EXPECT_EQ(Count("and the next\n"), 1);
  const std::size_t heard = row.heard[0] != '\0' ? 1 : 0;
  EXPECT_TRUE(WaitHeard(heard));
  ASSERT_TRUE(QuietFor(heard)) << ::testing::PrintToString(heard_);
  if (heard != 0) {
    EXPECT_EQ(heard_[0], row.heard);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayPrint,
                         ::testing::Values(StrayRow{"status_ff", "FF", false, "dio 0 255"},
                                           StrayRow{"status_ff_paced", "FF", true, "dio 0 255"},
                                           StrayRow{"lead_5f", "5F", false, ""},
                                           StrayRow{"lead_5f_paced", "5F", true, ""}),
                         [](const ::testing::TestParamInfo<StrayRow>& row) { return std::string(row.param.name); });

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
