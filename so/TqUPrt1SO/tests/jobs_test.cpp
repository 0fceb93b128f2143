// Jobs on their way through the Port Object, through co/ against the Port Object program and the
// ESC/POS printer: an urgent job ahead of queued asynchronous output, a synchronous waiter that
// ClearOutput or ReleaseDevice releases with 111/100021, the printer lost while a job waits, and
// the Port Object killed under a stream of asynchronous lines.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"
#include "tests/support/thread_wait.h"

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

// A transaction's synchronous end waits for the printer's completion byte, which the line loses,
// until `releasing` lets it go; the released call's result, 111/100021, is the last word in the
// result properties, also when they are read after the releasing call. The printer's one answer
// is lost, not every answer for a while: a silence lifted before the printer had read the job's
// marker would let its answer through, and it would end the next job's wait.
class Released : public Print {
 protected:
  void WaiterKeepsItsResult(const std::function<int32_t()>& releasing) {
    ASSERT_EQ(device_->TransactionPrint(kRec, 11), opos::kSuccess);
    for (const char16_t* line : {u"record one\n", u"record two\n", u"record three\n"})
      ASSERT_EQ(device_->PrintNormal(kRec, line), opos::kSuccess);
    Sim("drop 1");
    std::atomic<int32_t> result{-1};
    std::atomic<int32_t> code{-1};
    std::atomic<int32_t> extended{-1};
    opos::test::Latch released;
    std::thread waiting([&] {
      result = device_->TransactionPrint(kRec, 12);
      released.Wait();
      code = device_->ResultCode();
      extended = device_->ResultCodeExtended();
    });
    ASSERT_TRUE(Saw("record three\n"));
    EXPECT_EQ(releasing(), opos::kSuccess);
    released.Set();
    waiting.join();
    EXPECT_EQ(result, opos::kFailure);
    EXPECT_EQ(code, opos::kFailure);
    EXPECT_EQ(extended, 100021);
  }
};

TEST_F(Released, ByClearOutput) {
  Ready();
  WaiterKeepsItsResult([&] { return device_->ClearOutput(); });
  // The printer serves the next job.
  EXPECT_EQ(device_->PrintNormal(kRec, u"next job\n"), opos::kSuccess);
  EXPECT_EQ(Count("next job\n"), 1);
}

TEST_F(Released, ByReleaseDevice) {
  Ready();
  WaiterKeepsItsResult([&] { return device_->ReleaseDevice(); });
  EXPECT_FALSE(device_->Claimed());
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
  // The status thread takes the loss up beside the failed line, and may come after its return.
  EXPECT_TRUE(WaitUntil([&] { return device_->PowerState() == opos::kPowerOffOffline; }))
      << "PowerState " << device_->PowerState();
}

// Every asynchronous job the Port Object accepted ends in its completion event or in an error
// event, in order, also when the Port Object dies: eight lines printed and completed, the printer
// then silent, 52 more accepted and waiting in the Port Object, and the Port Object killed while
// the printer holds the ninth. None of the 52 is reported complete; each ends with 111. The
// Service Object's clock runs fifty times slower than real time: the end of the Port Object is
// heard as it comes, where a look for it once a second would come only after 50 s.
TEST_F(Print, PortObjectKilledUnderAStreamOfAsynchronousLines) {
  FastClock(0.02);
  Ready();
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0);
  device_->SetAsyncMode(true);
  const auto line = [](int n) { return std::string("line ") + (n < 10 ? "0" : "") + std::to_string(n) + "\n"; };
  std::vector<int32_t> ids;
  for (int n = 1; n <= 60; ++n) {
    if (n == 9) {
      ASSERT_TRUE(WaitHeard(8)) << ::testing::PrintToString(heard_);
      Sim("silent on");
    }
    ASSERT_EQ(device_->PrintNormal(kRec, Wide(line(n))), opos::kSuccess) << n;
    ids.push_back(device_->OutputID());
  }
  ASSERT_TRUE(Saw(line(9)));
  ASSERT_TRUE(opos::test::kill_and_wait_gone(program));
  ASSERT_TRUE(WaitHeard(60, 20000)) << heard_.size() << " of 60: " << ::testing::PrintToString(heard_);
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(heard_[static_cast<std::size_t>(n - 1)],
              "complete " + std::to_string(ids[static_cast<std::size_t>(n - 1)]));
    EXPECT_EQ(Count(line(n)), 1) << "printed before it was reported complete";
  }
  for (std::size_t i = 8; i < 60; ++i) EXPECT_EQ(heard_[i], "error 111/0 1") << i;
  EXPECT_TRUE(QuietFor(60, Real(300))) << "nothing more";
  EXPECT_EQ(device_->State(), opos::kStateError);
}

}  // namespace
}  // namespace uprt_test
