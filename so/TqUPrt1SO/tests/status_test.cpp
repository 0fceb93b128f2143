// The enabled POSPrinter through co/, against the Port Object program and the ESC/POS printer:
// the property setters and what they send, status events from the printer's status, power
// reporting, event holding, DirectIO, statistics, and a Port Object that dies under a command.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"
#include "tests/support/child_process.h"

namespace uprt_test {
namespace {

using opos::co::POSPrinter;
namespace pidx = opos::pidx;

const std::string kSelect = B({0x1B, 0x3D, 0x01});

class Enabled : public UprtTest {
 protected:
  void SetUp() override {
    UprtTest::SetUp();
    if (HasFatalFailure()) return;
    SetReceipt("Line_Spacing", "24");
    SetReceipt("Line_Width", "384");
    SetReceipt("Rotate_Right90", "True");
  }
  // Enabled, with the first status reported (cover closed, paper fine) and heard.
  void Ready() {
    OpenEnabled();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitHeard(2));
    heard_.clear();
    statuses_.clear();
  }
};

TEST_F(Enabled, SidewaysLimitsAndPaperCut) {
  OpenEnabled();
  EXPECT_EQ(device_->RecLinesToPaperCut(), 0) << "the registry's value until the spacing changes";
  device_->SetRecLineSpacing(30);
  device_->SetRecLineSpacing(24);
  EXPECT_EQ(device_->RecLinesToPaperCut(), 4);
  EXPECT_EQ(device_->RecSidewaysMaxLines(), 15);
  EXPECT_EQ(Text(device_->GetPropertyString(pidx::ptr::PageModePrintArea)), "");
  device_->SetPropertyString(pidx::ptr::PageModePrintArea, u"");
  EXPECT_EQ(device_->ResultCode(), opos::kSuccess);
  device_->SetPropertyString(pidx::ptr::PageModePrintArea, u"1,2");
  EXPECT_EQ(device_->ResultCode(), opos::kIllegal);
}

// ---- Status --------------------------------------------------------------------------------------

TEST_F(Enabled, CoverOpenedAndClosed) {
  Ready();
  EXPECT_EQ(Reported(0x4000000B).size(), 0u);
  Change("cover open");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(device_->CoverOpen());
  Change("cover closed");
  ASSERT_TRUE(WaitHeard(2));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(Reported(0x4000000B).size(), 1u);
}

TEST_F(Enabled, PaperEmptyNearEndAndRefilled) {
  Ready();
  Change("paper end");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(device_->RecEmpty());
  Change("paper ok");
  ASSERT_TRUE(WaitHeard(2));
  Change("paper near");
  ASSERT_TRUE(WaitHeard(3));
  EXPECT_TRUE(device_->RecNearEnd());
  Change("paper ok");
  ASSERT_TRUE(WaitHeard(4));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{24, 26, 25, 26}));
  EXPECT_EQ(Reported(0x40000018).size(), 1u);
  EXPECT_EQ(Reported(0x40000019).size(), 1u);
}

TEST_F(Enabled, PowerNotifyPrinterLostAndBack) {
  OpenClaimed();
  device_->SetPowerNotify(1);
  ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
  device_->SetDeviceEnabled(true);
  ASSERT_TRUE(device_->DeviceEnabled());
  ASSERT_TRUE(WaitUntil([&] { return std::count(statuses_.begin(), statuses_.end(), 2001) == 1; }))
      << ::testing::PrintToString(heard_);
  auto not_exist = Named("RurIvuPO_NotExist_");
  SetNamed(kPowerFail, true);
  Sim("cts off");
  ASSERT_TRUE(not_exist->wait(5000).acquired());
  SetNamed(kPowerFail, false);
  ASSERT_TRUE(WaitUntil([&] { return std::count(statuses_.begin(), statuses_.end(), 2004) == 1; }));
  EXPECT_EQ(device_->PowerState(), opos::kPowerOffOffline);
  Sim("cts on");
  // The printer's next status block tells the Port Object that it is back; the Port Object takes
  // it up after its watchdog's time (5.5 s), so the wait is generous.
  Change("feed on");
  Change("feed off");
  ASSERT_TRUE(WaitUntil([&] { return std::count(statuses_.begin(), statuses_.end(), 2001) == 2; }, 20000))
      << ::testing::PrintToString(heard_) << " not-exist " << not_exist->wait(0).acquired() << " busy "
      << Named("RurIvuPO_Busy_")->wait(0).acquired() << " cts " << Named("RurIvuPO_CTS_")->wait(0).acquired();
  EXPECT_EQ(device_->PowerState(), opos::kPowerOnline);
}

// ---- Events --------------------------------------------------------------------------------------

TEST_F(Enabled, BothFreezesHoldEvents) {
  Ready();
  device_->SetFreezeEvents(true);
  Change("cover open");
  EXPECT_TRUE(QuietFor(0));
  device_->SetFreezeEvents(false);
  ASSERT_TRUE(WaitHeard(1));
  device_->Call("COFreezeEvents", {opos::co::Variant(true)});
  Change("cover closed");
  EXPECT_TRUE(QuietFor(1));
  device_->Call("COFreezeEvents", {opos::co::Variant(false)});
  ASSERT_TRUE(WaitHeard(2));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{11, 12}));
}

TEST_F(Enabled, StatusByteBecomesADirectIOEvent) {
  Ready();
  Sim("send 80");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(heard_[0], "dio 0 128");
  EXPECT_TRUE(QuietFor(1)) << "no other event";
}

TEST_F(Enabled, DirectIO) {
  OpenEnabled();
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(device_->DirectIO(3, &data, &text), opos::kIllegal);
  EXPECT_EQ(device_->DirectIO(200, &data, &text), opos::kIllegal);
  // A reset through the Port Object, and the printer initialised again after it.
  FastClock(20);
  Sim("clear");
  EXPECT_EQ(device_->DirectIO(100, &data, &text), opos::kSuccess);
  EXPECT_TRUE(Saw(kSelect + B({0x1B, 0x61, 0x00})));
  EXPECT_EQ(device_->State(), opos::kStateIdle);
}

TEST_F(Enabled, DirectIOResetWithTheHeadHotAfterIt) {
  OpenEnabled();
  FastClock(20);
  std::atomic<int32_t> reset_result{-1};
  std::thread reset([&] {
    int32_t data = 0;
    BStr text;
    reset_result = device_->DirectIO(100, &data, &text);
  });
  // While the Port Object resets the printer, the head overheats.
  ASSERT_TRUE(WaitUntil([&] { return device_->State() == opos::kStateBusy; }));
  Change("error recoverable on");
  reset.join();
  EXPECT_EQ(reset_result, opos::kNoHardware);
  EXPECT_EQ(device_->State(), opos::kStateError);
}

TEST_F(Enabled, SetterWhileTheResetRuns) {
  OpenEnabled();
  std::atomic<bool> done{false};
  std::atomic<int32_t> reset_result{-1};
  std::thread reset([&] {
    int32_t data = 0;
    BStr text;
    reset_result = device_->DirectIO(100, &data, &text);
    done = true;
  });
  // The reset holds the setters off from its start on.
  ASSERT_TRUE(WaitUntil([&] { return device_->State() == opos::kStateBusy; }));
  bool refused = false;
  for (int32_t v = 0; !done && !refused; v ^= 1) {
    device_->SetRecLetterQuality(v != 0);
    refused = device_->ResultCode() == opos::kFailure;
  }
  reset.join();
  EXPECT_EQ(reset_result, opos::kSuccess);
  EXPECT_TRUE(refused);
}

TEST_F(Enabled, DirectIOForTheEventLogUnclaimed) {
  ASSERT_EQ(Open(), opos::kSuccess);
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(device_->DirectIO(113, &data, &text), opos::kSuccess);
}

// ---- Statistics ----------------------------------------------------------------------------------

TEST_F(Enabled, Statistics) {
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr stats;
  EXPECT_EQ(device_->RetrieveStatistics(&stats), opos::kSuccess);
  EXPECT_EQ(device_->ResultCodeExtended(), 400) << "the printer's values not fresh while disabled";
  const platform::clock::LocalTime now = platform::clock::clock().local_time();
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.year, now.month, now.day);
  const std::string xml = Text(stats);
  EXPECT_NE(xml.find(today), std::string::npos) << xml;
  EXPECT_NE(xml.find("Talmaro"), std::string::npos);
  ASSERT_EQ(device_->ClaimDevice(1000), opos::kSuccess);
  device_->SetDeviceEnabled(true);
  EXPECT_EQ(device_->UpdateStatistics(u"DeviceCategory=Other"), opos::kIllegal);
  EXPECT_EQ(device_->UpdateStatistics(u"CommunicationErrorCount=5"), opos::kSuccess);
}

// ---- The Port Object gone ------------------------------------------------------------------------

TEST_F(Enabled, PortObjectKilledDuringASetter) {
  OpenEnabled();
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0);
  Sim("silent on");
  std::thread killer([&] {
    if (Saw(kSelect + B({0x1D, 0x62, 1}), 5000)) opos::test::kill_and_wait_gone(program);
  });
  const auto start = std::chrono::steady_clock::now();
  device_->SetRecLetterQuality(true);
  const auto spent = std::chrono::steady_clock::now() - start;
  killer.join();
  EXPECT_EQ(device_->ResultCode(), opos::kFailure);
  EXPECT_LT(spent, 10s);
  EXPECT_FALSE(device_->RecLetterQuality());
}

}  // namespace
}  // namespace uprt_test
