// Jobs on their way through the Port Object, through co/ against the Port Object program and the
// ESC/POS printer: an urgent job ahead of queued asynchronous output, a synchronous waiter that
// ClearOutput releases with 111/100021, and the printer lost while a job waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

constexpr int32_t kRec = opos::ptr::kReceipt;

TEST_F(Print, ImmediateGoesAheadOfQueuedAsynchronousOutput) {
  Ready();
  // The printer takes the first job and answers nothing: the rest waits in the Port Object.
  Sim("silent on");
  device_->SetAsyncMode(true);
  for (const char16_t* line : {u"async one\n", u"async two\n", u"async three\n"})
    ASSERT_EQ(device_->PrintNormal(kRec, line), opos::kSuccess);
  ASSERT_TRUE(Saw("async one\n"));
  std::atomic<int32_t> urgent{-1};
  std::thread immediate([&] { urgent = device_->PrintImmediate(kRec, u"urgent\n"); });
  EXPECT_TRUE(Saw("urgent\n"));
  EXPECT_EQ(Count("async two\n"), 0) << "the urgent job went first";
  Sim("silent off");
  immediate.join();
}

TEST_F(Print, ClearOutputReleasesASynchronousWaiter) {
  Ready();
  ASSERT_EQ(device_->TransactionPrint(kRec, 11), opos::kSuccess);
  for (const char16_t* line : {u"record one\n", u"record two\n", u"record three\n"})
    ASSERT_EQ(device_->PrintNormal(kRec, line), opos::kSuccess);
  // The job's last record waits for the printer's completion byte, which the silent printer
  // never sends.
  Sim("silent on");
  std::atomic<int32_t> result{-1};
  std::atomic<int32_t> extended{-1};
  std::thread waiting([&] {
    result = device_->TransactionPrint(kRec, 12);
    extended = device_->ResultCodeExtended();
  });
  ASSERT_TRUE(Saw("record three\n"));
  EXPECT_EQ(device_->ClearOutput(), opos::kSuccess);
  waiting.join();
  EXPECT_EQ(result, opos::kFailure);
  EXPECT_EQ(extended, 100021);
  Sim("silent off");
  // The printer serves the next job.
  EXPECT_EQ(device_->PrintNormal(kRec, u"next job\n"), opos::kSuccess);
  EXPECT_EQ(Count("next job\n"), 1);
}

TEST_F(Print, PrinterLostMidJob) {
  Ready();
  Sim("silent on");
  std::atomic<int32_t> result{-1};
  std::thread waiting([&] { result = device_->PrintNormal(kRec, u"lost job\n"); });
  ASSERT_TRUE(Saw("lost job\n"));
  // The power goes and the printer with it: the Port Object reports it missing.
  auto not_exist = Named("RurIvuPO_NotExist_");
  SetNamed(kPowerFail, true);
  Sim("cts off");
  ASSERT_TRUE(not_exist->wait(5000).acquired());
  waiting.join();
  EXPECT_EQ(result, opos::kNoHardware);
  EXPECT_EQ(device_->PowerState(), opos::kPowerOffOffline);
}

}  // namespace
}  // namespace uprt_test
