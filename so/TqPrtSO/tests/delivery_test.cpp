// The printer's event queue and delivery, with the device object in the test's process, a fake
// Control Object, the printer simulator on the port, and records queued directly as the link's
// threads queue them: the freezes, the wake-ups, the error responses, and what ClearOutput,
// Release and Close do to queued records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/printer.h"
#include "so/TqPrtSO/tests/device_bench.h"

namespace opos::tqprtso {
namespace {

namespace px = opos::pidx::ptr;
using opos::co::pump_until;
using opos::co::testing::FakeControlObject;

std::unique_ptr<CCommandRec> Job(int32_t output_id, bool last) {
  auto r = std::make_unique<CCommandRec>();
  r->Station = ptr::kReceipt;
  r->Buffer = {4, 0, 0x81, 0, 0};
  r->Length = 5;
  r->OutputId = output_id;
  r->Kind = CommandKind::Async;
  r->Last = last;
  return r;
}

std::vector<int32_t> OutputIds(CommandQueue& q) {
  std::lock_guard lk(q.Lock);
  std::vector<int32_t> ids;
  for (const auto& r : q.Records) ids.push_back(r->OutputId);
  return ids;
}

class PrinterDelivery : public testing::DeviceBench {
 protected:
  void Status(int32_t value) {
    auto r = std::make_unique<gen1::CStatusEventRec>();
    r->Type = gen1::kStatusUpdateEvent;
    r->Value = value;
    p().Enqueue(std::move(r));
  }
  void OutputComplete(int32_t id) {
    auto r = std::make_unique<COutputCompleteEventRec>();
    r->Type = gen1::kOutputCompleteEvent;
    r->Value = id;
    p().Enqueue(std::move(r));
  }
};

TEST_F(PrinterDelivery, FreezeEventsHoldsEverythingAndThawDeliversInOrder) {
  Set(pidx::FreezeEvents, 1);
  Status(ptr::kSueCoverOpen);
  OutputComplete(7);
  Status(ptr::kSueCoverOk);
  Settle();
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(Number(pidx::FreezeEvents), 1);
  Set(pidx::FreezeEvents, 0);
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOStatusUpdate:11", "SOOutputComplete:7", "SOStatusUpdate:12"}));
}

TEST_F(PrinterDelivery, TheControlObjectsFreezeHoldsUntilItEndsWhateverFreezeEventsDoes) {
  EXPECT_EQ(p().COFreezeEvents(true), kSuccess);
  Status(1);
  Status(2);
  Set(pidx::FreezeEvents, 1);
  Set(pidx::FreezeEvents, 0);
  Settle();
  EXPECT_TRUE(Delivered().empty());
  Set(pidx::FreezeEvents, 1);
  EXPECT_EQ(p().COFreezeEvents(false), kSuccess);
  Settle();
  EXPECT_TRUE(Delivered().empty()) << "FreezeEvents still holds";
  Set(pidx::FreezeEvents, 0);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOStatusUpdate:1", "SOStatusUpdate:2"}));
}

TEST_F(PrinterDelivery, ARecordQueuedAsTheThreadGoesToSleepIsDeliveredWithoutAnother) {
  // Each record is queued just after the one before was delivered, while the thread turns to
  // wait: none may sleep in the queue until a further record comes.
  for (int i = 1; i <= 200; ++i) {
    Status(i);
    ASSERT_TRUE(pump_until([&] { return Delivered().size() == static_cast<std::size_t>(i); }, 5000)) << "record " << i;
  }
}

TEST_F(PrinterDelivery, AStatusChangeWhileDisabledQueuesNothing) {
  p().QueueStatusEvent(ptr::kSueRecEmpty);
  Settle();
  EXPECT_TRUE(Delivered().empty());
  Set(pidx::DeviceEnabled, 1);
  ASSERT_EQ(Number(pidx::ResultCode), kSuccess);
  p().QueueStatusEvent(ptr::kSueRecEmpty);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"SOStatusUpdate:24"});
}

// ---- Error responses -----------------------------------------------------------------------------

struct ResponseCase {
  const char* name;
  int32_t response;
  std::vector<int32_t> completed;  // the OutputComplete events that follow, by OutputID
  std::vector<int32_t> held;       // RetryQueue afterwards
};
std::ostream& operator<<(std::ostream& o, const ResponseCase& c) { return o << c.name; }

class PrinterErrorResponse : public PrinterDelivery, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(PrinterErrorResponse, TheApplicationsAnswerDecidesWhatBecomesOfTheHeldOutput) {
  const ResponseCase& c = GetParam();
  // Two asynchronous jobs held behind a failure of the first.
  p().QueueRetryCommand(Job(5, false));
  p().QueueRetryCommand(Job(5, true));
  p().QueueRetryCommand(Job(6, true));
  fake_->set_error_response(c.response);
  struct Seen {
    int32_t state = 0, station = 0, level = 0;
    bool pending = true;
  } seen;
  fake_->set_on_call([&](const FakeControlObject::Call& call) {
    if (call.name != "SOError") return;
    seen = {Number(pidx::State), Number(px::ErrorStation), Number(px::ErrorLevel), p().ErrorPending()};
  });
  p().QueueAsyncError(ptr::kReceipt, kExtended, ptr::kExtRecEmpty, ptr::kErrorLevelRecoverable);
  EXPECT_TRUE(p().ErrorPending());
  // A marker behind the error: delivered once the answer has been applied.
  Status(ptr::kSueIdle);
  ASSERT_TRUE(WaitDelivered(2 + c.completed.size()));
  Settle();
  std::vector<std::string> expected{"SOError:114", "SOStatusUpdate:1001"};
  for (int32_t id : c.completed) expected.push_back("SOOutputComplete:" + std::to_string(id));
  EXPECT_EQ(Delivered(), expected);
  const auto calls = fake_->calls();
  const auto error = *std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "SOError"; });
  EXPECT_EQ(error.numbers, (std::vector<int32_t>{kExtended, ptr::kExtRecEmpty, kLocusOutput, kResponseRetry}));
  EXPECT_EQ(seen.state, kStateError);
  EXPECT_EQ(seen.station, ptr::kReceipt);
  EXPECT_EQ(seen.level, ptr::kErrorLevelRecoverable);
  EXPECT_FALSE(seen.pending) << "cleared as the event goes out";
  EXPECT_EQ(OutputIds(p().RetryQueue), c.held);
  EXPECT_FALSE(p().ErrorPending());
  EXPECT_EQ(p().PendingErrorEvents(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterErrorResponse,
    ::testing::Values(ResponseCase{"RetrySendsEverythingAgain", kResponseRetry, {5, 6}, {}},
                      ResponseCase{"ClearDropsTheFailedJobAndRetriesTheRest", kResponseClear, {6}, {}},
                      ResponseCase{"ContinueInputKeepsItHeld", kResponseContinueInput, {}, {5, 5, 6}},
                      ResponseCase{"ZeroRetries", 0, {5, 6}, {}}, ResponseCase{"AnyOtherValueRetries", 99, {5, 6}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PrinterDelivery, ClearWithOnlyTheFailedJobHeldLeavesNothing) {
  p().QueueRetryCommand(Job(9, true));
  fake_->set_error_response(kResponseClear);
  int32_t station = 0, level = 0;
  fake_->set_on_call([&](const FakeControlObject::Call& call) {
    if (call.name != "SOError") return;
    station = Number(px::ErrorStation);
    level = Number(px::ErrorLevel);
  });
  p().QueueAsyncError(ptr::kJournal, kFailure, 302, ptr::kErrorLevelFatal);
  Status(ptr::kSueIdle);
  ASSERT_TRUE(WaitDelivered(2));
  Settle();
  EXPECT_TRUE(OutputIds(p().RetryQueue).empty());
  EXPECT_EQ(p().CountQueuedOutput(), 0u);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOError:111", "SOStatusUpdate:1001"})) << "the job was dropped";
  EXPECT_EQ(station, ptr::kJournal);
  EXPECT_EQ(level, ptr::kErrorLevelFatal);
}

TEST_F(PrinterDelivery, TwoErrorsBackToBackKeepTheDeviceInErrorUntilTheSecondIsDelivered) {
  fake_->set_error_response(kResponseContinueInput);
  // The application holds the events after the first error.
  fake_->set_on_call([&](const FakeControlObject::Call& call) {
    if (call.name == "SOError" && fake_->count("SOError") == 1) Set(pidx::FreezeEvents, 1);
  });
  p().QueueAsyncError(ptr::kReceipt, kFailure, 301, ptr::kErrorLevelRecoverable);
  p().QueueAsyncError(ptr::kReceipt, kFailure, 303, ptr::kErrorLevelFatal);
  ASSERT_TRUE(WaitDelivered(1));
  ASSERT_TRUE(WaitFor([&] { return p().ErrorPending(); })) << "set again once the first has returned";
  EXPECT_EQ(p().PendingErrorEvents(), 1);
  EXPECT_EQ(Number(pidx::State), kStateError);
  Set(pidx::DeviceEnabled, 1);
  EXPECT_EQ(Number(pidx::ResultCode), kBusy) << "an error still waits for the application";
  EXPECT_EQ(Number(pidx::DeviceEnabled), 0);
  Set(pidx::FreezeEvents, 0);
  ASSERT_TRUE(WaitDelivered(2));
  // The second answer has been applied once the marker behind it is delivered.
  Status(ptr::kSueIdle);
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_FALSE(p().ErrorPending());
  EXPECT_EQ(p().PendingErrorEvents(), 0);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOError:111", "SOError:111", "SOStatusUpdate:1001"}));
}

TEST_F(PrinterDelivery, ARetryCompletesTheSynchronousCallersItDropsAndASetterClearsTheirCodes) {
  // A synchronous command written and not yet answered when the application retries output
  // held behind an asynchronous failure: its caller learns that the work was discarded.
  device().withhold_answers(true);
  int32_t rc = -1, extended = -1;
  std::thread caller([&] {
    rc = p().SendCommand(0, 0xE4, CommandKind::Sync);
    extended = Number(pidx::ResultCodeExtended);
  });
  ASSERT_TRUE(device().wait_command(0xE4));
  // The withheld answer must not come late to the next frame.
  device().withhold_answers(false);
  p().QueueRetryCommand(Job(4, true));
  p().QueueAsyncError(ptr::kReceipt, kFailure, 301, ptr::kErrorLevelRecoverable);
  ASSERT_TRUE(WaitDelivered(1));
  caller.join();
  EXPECT_EQ(rc, kFailure);
  EXPECT_EQ(extended, 309);
  ASSERT_TRUE(WaitDelivered(2)) << "the held job completes";
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOError:111", "SOOutputComplete:4"}));
  Set(px::MapMode, ptr::kMapTwips);
  EXPECT_EQ(Number(pidx::ResultCode), kSuccess);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), 0);
}

TEST_F(PrinterDelivery, ASecondOpenServiceAnswers106AndChangesNothing) {
  EXPECT_EQ(p().OpenService(u"POSPrinter", u"AnotherPrinter", fake_.get()), kIllegal);
  EXPECT_EQ(Number(pidx::Claimed), 1);
  EXPECT_EQ(Number(pidx::ResultCode), kIllegal);
  Status(3);
  ASSERT_TRUE(WaitDelivered(1)) << "the first Control Object still gets the events";
}

TEST_F(PrinterDelivery, AClosedPrinterAnswersItsMethodsAndItsFreezeStillWorks) {
  EXPECT_EQ(p().Close(), kSuccess);
  EXPECT_EQ(p().Close(), kClosed);
  EXPECT_EQ(p().COFreezeEvents(true), kSuccess);
  EXPECT_EQ(Number(pidx::ResultCode), kClosed) << "the freeze leaves the result code";
  EXPECT_EQ(p().COFreezeEvents(false), kSuccess);
  EXPECT_EQ(p().ClearOutput(), kNotClaimed);
  EXPECT_EQ(p().Release(), kClosed);
  EXPECT_EQ(p().Claim(0), kClosed);
  EXPECT_EQ(p().CheckHealth(1), kClosed);
}

// ---- What ClearOutput, Release and Close do to queued records ------------------------------------

TEST_F(PrinterDelivery, ClearOutputRemovesAQueuedErrorButNotTheStatus) {
  Set(pidx::FreezeEvents, 1);
  p().QueueRetryCommand(Job(3, true));
  p().QueueAsyncError(ptr::kReceipt, kFailure, 301, ptr::kErrorLevelRecoverable);
  Status(ptr::kSueCoverOpen);
  EXPECT_EQ(p().ClearOutput(), kSuccess);
  EXPECT_FALSE(p().ErrorPending());
  EXPECT_EQ(p().PendingErrorEvents(), 0);
  EXPECT_EQ(p().CountQueuedOutput(), 0u);
  EXPECT_EQ(Number(pidx::State), kStateIdle);
  Set(pidx::FreezeEvents, 0);
  ASSERT_TRUE(WaitDelivered(1));
  Settle();
  EXPECT_EQ(Delivered(), std::vector<std::string>{"SOStatusUpdate:11"});
}

TEST_F(PrinterDelivery, ReleaseDeletesQueuedRecordsAndNothingArrivesAfterIt) {
  Set(pidx::FreezeEvents, 1);
  Status(1);
  OutputComplete(2);
  p().QueueAsyncError(ptr::kReceipt, kFailure, 301, ptr::kErrorLevelRecoverable);
  EXPECT_EQ(p().Release(), kSuccess);
  EXPECT_FALSE(p().ErrorPending());
  Set(pidx::FreezeEvents, 0);
  ASSERT_EQ(p().Claim(1000), kSuccess);
  Settle();
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(PrinterDelivery, ReleaseAndCloseAreBusyDuringADeliveryAndChangeNothing) {
  int32_t release = -1, close = -1;
  fake_->set_on_call([&](const FakeControlObject::Call& call) {
    if (call.name != "SOStatusUpdate") return;
    release = p().Release();
    close = p().Close();
  });
  Status(5);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(release, kBusy);
  EXPECT_EQ(close, kBusy);
  EXPECT_EQ(Number(pidx::Claimed), 1);
  fake_->set_on_call(nullptr);
  Status(6);
  ASSERT_TRUE(WaitDelivered(2)) << "events still flow";
  EXPECT_EQ(p().Release(), kSuccess);
  EXPECT_EQ(p().Close(), kSuccess);
}

TEST_F(PrinterDelivery, CloseEndsTheThreadWithRecordsStillQueued) {
  Set(pidx::FreezeEvents, 1);
  for (int i = 0; i < 5; ++i) Status(i);
  EXPECT_EQ(p().Close(), kSuccess);
  EXPECT_EQ(Number(pidx::State), kStateClosed);
  Settle();
  EXPECT_TRUE(Delivered().empty());
}

}  // namespace
}  // namespace opos::tqprtso
