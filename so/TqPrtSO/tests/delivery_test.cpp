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
#include <vector>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "opos/pos_printer.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/printer_device.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {
namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
namespace px = opos::pidx::ptr;
using opos::co::pump_until;
using opos::co::testing::FakeControlObject;

constexpr const char* kDevice = "DeliveryPrinter";

std::string UniqueVport() {
  static int n = 0;
  return "prtdlv" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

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

class PrinterDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OPOS_EVENTLOG", (registry_.folder() + "/events.log").c_str(), 1);
    const std::string vport = UniqueVport();
    sim_ = std::make_unique<sim::PrinterSimulator>(vport);
    ASSERT_EQ(sim_->sim().error(), 0u);
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    EXPECT_EQ(map.key.set_string("ZMRPTR", "vport:" + vport), 0u);
    reg::Opened k =
        reg::local_machine().create(std::string(kServiceOposKey) + "\\POSPrinter\\" + kDevice, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("Port", "\\\\.\\ZMRPTR"), 0u);
    EXPECT_EQ(k.key.set_string("Model", "Thermal"), 0u);
    EXPECT_EQ(k.key.set_string("Present_Receipt", "True"), 0u);
    EXPECT_EQ(k.key.set_string("Present_Journal", "True"), 0u);

    fake_ = FakeControlObject::create();
    printer_ = pc::Ref<CPOSPrinter>::adopt(new CPOSPrinter());
    ASSERT_EQ(printer_->OpenService(u"POSPrinter", u"DeliveryPrinter", fake_.get()), kSuccess);
    ASSERT_EQ(printer_->Claim(1000), kSuccess);
  }
  void TearDown() override {
    if (printer_) printer_->Close();
    printer_ = nullptr;
    unsetenv("OPOS_EVENTLOG");
  }

  CPOSPrinter& p() { return *printer_.get(); }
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
  int32_t Number(int32_t index) { return p().GetPropertyNumber(index); }
  void Set(int32_t index, int32_t value) { p().SetPropertyNumber(index, value); }

  // The callbacks so far, as "name:first number".
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls())
      if (c.name != "ControlObjectVersion" && c.name != "SOProcessID")
        out.push_back(c.name + ":" + std::to_string(c.numbers.at(0)));
    return out;
  }
  bool WaitDelivered(std::size_t n) {
    return pump_until([&] { return Delivered().size() >= n; });
  }
  // Waits for a state that no event announces (the delivery thread's own fields), pumping this
  // thread meanwhile; bounded in real time.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i)
      if (pump_until(done, 20)) return true;
    return done();
  }
  // Runs what is queued for this thread and looks again, so "nothing more" is a real answer.
  void Settle() {
    for (int i = 0; i < 3; ++i) pump_until([] { return false; }, 30);
  }

  reg::TempRegistry registry_;
  std::unique_ptr<sim::PrinterSimulator> sim_;
  pc::Ref<FakeControlObject> fake_;
  pc::Ref<CPOSPrinter> printer_;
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
  std::vector<int32_t> sent;  // SendQueue afterwards, by OutputID
  std::vector<int32_t> held;  // RetryQueue afterwards
  int32_t state;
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
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOError:114", "SOStatusUpdate:1001"}));
  const auto calls = fake_->calls();
  const auto error = *std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "SOError"; });
  EXPECT_EQ(error.numbers, (std::vector<int32_t>{kExtended, ptr::kExtRecEmpty, kLocusOutput, kResponseRetry}));
  EXPECT_EQ(seen.state, kStateError);
  EXPECT_EQ(seen.station, ptr::kReceipt);
  EXPECT_EQ(seen.level, ptr::kErrorLevelRecoverable);
  EXPECT_FALSE(seen.pending) << "cleared as the event goes out";
  EXPECT_EQ(OutputIds(p().SendQueue), c.sent);
  EXPECT_EQ(OutputIds(p().RetryQueue), c.held);
  EXPECT_EQ(Number(pidx::State), c.state);
  EXPECT_FALSE(p().ErrorPending());
  EXPECT_EQ(p().PendingErrorEvents(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterErrorResponse,
    ::testing::Values(ResponseCase{"RetrySendsEverythingAgain", kResponseRetry, {5, 5, 6}, {}, kStateBusy},
                      ResponseCase{"ClearDropsTheFailedJobAndRetriesTheRest", kResponseClear, {6}, {}, kStateBusy},
                      ResponseCase{"ContinueInputKeepsItHeld", kResponseContinueInput, {}, {5, 5, 6}, kStateError},
                      ResponseCase{"ZeroRetries", 0, {5, 5, 6}, {}, kStateBusy},
                      ResponseCase{"AnyOtherValueRetries", 99, {5, 5, 6}, {}, kStateBusy}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PrinterDelivery, ClearWithOnlyTheFailedJobHeldLeavesNothing) {
  p().QueueRetryCommand(Job(9, true));
  fake_->set_error_response(kResponseClear);
  p().QueueAsyncError(ptr::kJournal, kFailure, 302, ptr::kErrorLevelFatal);
  Status(ptr::kSueIdle);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_TRUE(OutputIds(p().RetryQueue).empty());
  EXPECT_TRUE(OutputIds(p().SendQueue).empty());
  EXPECT_EQ(Number(px::ErrorStation), ptr::kJournal);
  EXPECT_EQ(Number(px::ErrorLevel), ptr::kErrorLevelFatal);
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
  // A synchronous frame in flight behind the failed asynchronous job: its caller learns that the
  // work was discarded.
  auto sync = Job(0, true);
  sync->Kind = CommandKind::Sync;
  {
    std::lock_guard lk(p().SendQueue.Lock);
    p().SendQueue.Records.push_back(std::move(sync));
  }
  p().QueueRetryCommand(Job(4, true));
  p().QueueAsyncError(ptr::kReceipt, kFailure, 301, ptr::kErrorLevelRecoverable);
  Status(ptr::kSueIdle);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(OutputIds(p().SendQueue), std::vector<int32_t>{4});
  EXPECT_EQ(Number(pidx::ResultCode), kFailure);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), 309);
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
