// Event delivery under the second generation's close rule, against the fake Control Object: a
// device thread fires heap records and deletes each as soon as FireEvent returns, as the
// event-delivery thread does, while the test's thread is the window's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "framework/gen1/core/tests/waker.h"
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "framework/gen2/event/event.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "tests/support/thread_wait.h"

namespace opos::gen2::test {
namespace {

namespace pw = platform::window;
using co::pump_until;
using co::testing::FakeControlObject;
using Step = CDllToCO::Step;
using ::opos::test::Latch;

constexpr uint32_t kWait = 10000;

// Fires `record` from a thread of its own, hands it to `after` once FireEvent has returned,
// deletes it, tells `deleted` and wakes the test's pump.
class DeliveryThread {
 public:
  DeliveryThread(CDllToCO& co, std::unique_ptr<CEventRec> record, std::function<void(CEventRec&)> after = {},
                 std::function<void()> deleted = {})
      : thread_([this, &co, r = std::move(record), after = std::move(after), deleted = std::move(deleted)]() mutable {
          co.FireEvent(*r);
          if (after) after(*r);
          r.reset();
          if (deleted) deleted();
          done_ = true;
          waker_.wake();
        }) {}
  ~DeliveryThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }

 private:
  gen1_test::Waker waker_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::unique_ptr<CEventRec> Record(int32_t type, int32_t value) {
  std::unique_ptr<CEventRec> r;
  switch (type) {
    case kDataEvent:
      r = std::make_unique<CDataEventRec>();
      break;
    case kDirectIOEvent:
      r = std::make_unique<CDirectIOEventRec>();
      break;
    case kErrorEvent:
      r = std::make_unique<CErrorEventRec>();
      break;
    case kOutputCompleteEvent:
      r = std::make_unique<COutputEventRec>();
      break;
    default:
      r = std::make_unique<CStatusEventRec>();
      break;
  }
  r->Type = type;
  r->Value = value;
  return r;
}

std::vector<std::string> Names(const FakeControlObject& fake) {
  std::vector<std::string> names;
  for (const auto& c : fake.calls())
    if (c.name != "ControlObjectVersion") names.push_back(c.name);
  return names;
}

class Gen2Delivery : public ::testing::Test {
 protected:
  void Open(std::vector<std::string> missing = {}, int32_t mask = 0x7F) {
    fake_ = FakeControlObject::create(std::move(missing));
    ASSERT_TRUE(co_.Open(fake_.get(), mask, "Gen2Device"));
    co_.SetEventsEnabled(true);
  }
  void Fire(std::unique_ptr<CEventRec> record, std::function<void(CEventRec&)> after = {}) {
    DeliveryThread t(co_, std::move(record), std::move(after));
    ASSERT_TRUE(pump_until([&] { return t.done(); }, kWait));
  }

  platform::com::Ref<FakeControlObject> fake_;
  CDllToCO co_{kCloseRule};
};

// ---- Open ----

struct OpenCase {
  const char* name;
  std::vector<std::string> missing;
  int32_t version;
  int32_t mask;
  bool opens;
  int32_t bound_mask;
  int32_t co_version;  // what ControlObjectVersion gives after Open
  int32_t major;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Gen2Open : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Gen2Open, BindsWhatTheMaskAsksFor) {
  const OpenCase& c = GetParam();
  auto fake = FakeControlObject::create(c.missing);
  fake->set_version(c.version);
  CDllToCO co(kCloseRule);
  EXPECT_EQ(co.Open(fake.get(), c.mask, "Gen2Device"), c.opens);
  EXPECT_EQ(co.IsOpen(), c.opens);
  // Only the names of the bits passed are looked up; bit 0 is not added to the look-ups.
  for (const std::string& name : fake->lookups()) {
    const auto* found = std::find(std::begin(CCODriver::kNames), std::end(CCODriver::kNames), name);
    ASSERT_NE(found, std::end(CCODriver::kNames)) << name;
    EXPECT_NE(c.mask & (1 << (found - std::begin(CCODriver::kNames))), 0) << name << " looked up";
  }
  if (!c.opens) return;
  EXPECT_EQ(co.EventMask(), c.bound_mask);
  EXPECT_EQ(co.ControlObjectVersion(), c.co_version);
  EXPECT_EQ(co.ControlObjectVersionMajor(), c.major);
  EXPECT_EQ(fake->count("ControlObjectVersion"), c.co_version != 0 ? 1u : 0u) << "reads of ControlObjectVersion";
}

const std::vector<std::string> kPrinterDrawerOnly = {"SOData", "SOError", "SOOutputComplete"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Gen2Open,
    ::testing::Values(
        OpenCase{"NoDataMaskWithOnlyTheFourItNeeds", kPrinterDrawerOnly, 1011000, 0x65, true, 0x65, 1011000, 11},
        OpenCase{"InputMaskWithoutSOData", kPrinterDrawerOnly, 1011000, 0x6F, false, 0, 0, 0},
        OpenCase{"WithoutControlObjectVersion", {"ControlObjectVersion"}, 1011000, 0x65, true, 0x64, 0, 0},
        OpenCase{"Version1009001IsMajor9", {}, 1009001, 0x65, true, 0x65, 1009001, 9},
        OpenCase{"MaskWithoutBitZeroReadsNoVersion", {}, 1011000, 0x64, true, 0x65, 0, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

TEST_F(Gen2Delivery, ASecondOpenIsRefusedAndDetachOfAClosedObjectIsFalse) {
  Open();
  auto other = FakeControlObject::create();
  EXPECT_FALSE(co_.Open(other.get(), 0x65, "Again"));
  EXPECT_TRUE(other->calls().empty()) << "the second Open changed nothing";
  EXPECT_TRUE(co_.Detach());
  EXPECT_FALSE(co_.Detach());
  EXPECT_TRUE(co_.Open(other.get(), 0x65, "Again")) << "open again after Detach";
}

// ---- Answers ----

TEST_F(Gen2Delivery, TheApplicationsAnswersReachTheRecordButItsStringDoesNot) {
  Open();
  fake_->set_error_response(opos::kResponseClear);
  fake_->set_direct_io_reply(77, u"changed");
  auto dio = Record(kDirectIOEvent, 9);
  static_cast<CDirectIOEventRec&>(*dio).Data = 5;
  static_cast<CDirectIOEventRec&>(*dio).String = "text";
  int32_t data = 0;
  std::string text;
  Fire(std::move(dio), [&](CEventRec& r) {
    data = static_cast<CDirectIOEventRec&>(r).Data;
    text = static_cast<CDirectIOEventRec&>(r).String;
  });
  EXPECT_EQ(data, 77);
  EXPECT_EQ(text, "text");

  auto error = Record(kErrorEvent, 111);
  static_cast<CErrorEventRec&>(*error).ErrorResponse = opos::kResponseRetry;
  int32_t response = 0;
  Fire(std::move(error), [&](CEventRec& r) { response = static_cast<CErrorEventRec&>(r).ErrorResponse; });
  EXPECT_EQ(response, opos::kResponseClear);
  const auto calls = fake_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().numbers, (std::vector<int32_t>{111, 0, 0, opos::kResponseRetry}))
      << "the application saw the proposed response";
}

// ---- A close inside the handler ----

TEST_F(Gen2Delivery, DisableEventsInsideTheHandlerSucceedsAndLetsTheDeliveringThreadGoAtOnce) {
  Open();
  int32_t from_handler = -1;
  std::atomic<int32_t> from_other_thread{-1};
  bool released_during_handler = false;
  Latch returned;
  fake_->set_on_call([&](const FakeControlObject::Call& c) {
    if (c.name != "SOStatusUpdate") return;
    std::thread([&] { from_other_thread = co_.DisableEvents(); }).join();
    from_handler = co_.DisableEvents();  // a CloseService from inside the application's handler
    released_during_handler = returned.Wait();
  });
  Fire(Record(kStatusUpdateEvent, 1), [&](CEventRec&) { returned.Set(); });
  EXPECT_EQ(from_other_thread, 1) << "a delivery runs on another thread";
  EXPECT_EQ(from_handler, 0);
  EXPECT_TRUE(released_during_handler) << "FireEvent returned while the handler still ran";
  EXPECT_FALSE(co_.EventsEnabled());
}

// The application closes from inside SODirectIO or SOError and answers afterwards: FireEvent has
// returned and the record is deleted by then, so the answer must land in the delivery's own
// storage (AddressSanitizer sees any write through the record), and no after-trace is written.
struct CloseCase {
  const char* name;
  int32_t type;
  const char* callback;
  const char* after_tag;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Gen2CloseInsideHandler : public Gen2Delivery, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Gen2CloseInsideHandler, AnswersAfterTheCloseTouchNoRecordAndWriteNoAfterTrace) {
  gen1::test::TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  CTqTrace trace(folder.list());
  gen1::test::FakeQvl qvl(folder);
  trace.SetTraceEnable(true);
  int32_t handle = kTraceNone;
  int32_t* handles[] = {&handle};
  trace.Open("Gen2Device", 1, "E", handles);
  ASSERT_GE(handle, 0);

  Open();
  co_.SetTrace(&trace, handle);
  fake_->set_error_response(opos::kResponseClear);
  fake_->set_direct_io_reply(77, u"changed");
  Latch deleted;
  fake_->set_on_call([&](const FakeControlObject::Call& c) {
    if (c.name != GetParam().callback) return;
    // What the device's CloseService does, then the answer comes once the record is gone.
    EXPECT_EQ(co_.DisableEvents(), 0);
    co_.Detach();
    co_.SetTrace(nullptr, kTraceNone);
    EXPECT_TRUE(deleted.Wait());
  });
  DeliveryThread t(co_, Record(GetParam().type, 111), {}, [&] { deleted.Set(); });
  ASSERT_TRUE(pump_until([&] { return t.done() && fake_->count(GetParam().callback) == 1; }, kWait));
  t.Join();
  opos::co::pump_pending();

  std::vector<std::string> tags;
  for (const auto& r : qvl.records())
    if (r.handle == handle) tags.push_back(r.bytes.substr(0, 4));
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), std::string(GetParam().after_tag)), 0);
  EXPECT_FALSE(co_.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, Gen2CloseInsideHandler,
                         ::testing::Values(CloseCase{"DirectIO", kDirectIOEvent, "SODirectIO", "eDio"},
                                           CloseCase{"Error", kErrorEvent, "SOError", "eErr"},
                                           CloseCase{"StatusUpdate", kStatusUpdateEvent, "SOStatusUpdate", "eSup"}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// ---- Detach at each step of a delivery ----

enum class Detacher { kWindowThread, kOtherThread };
struct DetachCase {
  const char* name;
  Step step;
  Detacher who;
};
void PrintTo(const DetachCase& c, std::ostream* os) { *os << c.name; }

class Gen2DetachAtEachStep : public Gen2Delivery, public ::testing::WithParamInterface<DetachCase> {};

TEST_P(Gen2DetachAtEachStep, NeverHangs) {
  const DetachCase& c = GetParam();
  constexpr uint32_t kDetachRequest = pw::WM_USER + 1;
  const pw::Window requests(pw::create_window([this](uint32_t message, pw::WParam, pw::LParam) -> uint32_t {
                              if (message == kDetachRequest) co_.Detach();
                              return 0;
                            }).hwnd);
  Open();
  std::atomic<bool> acted{false};
  Latch releasing;
  std::vector<std::thread> helpers;
  std::mutex helpers_mu;
  auto spawn = [&](std::function<void()> f) {
    std::lock_guard lk(helpers_mu);
    helpers.emplace_back(std::move(f));
  };
  co_.SetStepHook([&](Step step) {
    if (step == Step::kDetachReleasing) {
      releasing.Set();
      return;
    }
    if (step != c.step || acted.exchange(true)) return;
    const bool on_window_thread = step == Step::kHandlerTook || step == Step::kHandlerCalled;
    if (on_window_thread) {
      if (c.who == Detacher::kWindowThread)
        co_.Detach();
      else
        std::thread([&] { co_.Detach(); }).join();
      return;
    }
    // The delivering thread holds the open lock here: the Detach runs elsewhere, and this thread
    // goes on once it has let the delivery go.
    if (c.who == Detacher::kWindowThread)
      spawn([&] { EXPECT_TRUE(pw::send(requests.hwnd(), kDetachRequest, 0, 0).ok()); });
    else
      spawn([&] { co_.Detach(); });
    EXPECT_TRUE(releasing.Wait());
  });
  DeliveryThread t(co_, Record(kStatusUpdateEvent, 1));
  ASSERT_TRUE(pump_until([&] { return t.done() && !co_.IsOpen(); }, kWait)) << "hung";
  t.Join();
  std::lock_guard lk(helpers_mu);
  for (std::thread& h : helpers) h.join();  // each has finished its Detach, or its send has run
  co_.SetStepHook(nullptr);
  opos::co::pump_pending();  // a stale message finds nothing
  EXPECT_TRUE(acted);
  EXPECT_LE(fake_->count("SOStatusUpdate"), 1u);
  EXPECT_FALSE(co_.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Gen2DetachAtEachStep,
    ::testing::Values(DetachCase{"FireLockedByTheWindowThread", Step::kFireLocked, Detacher::kWindowThread},
                      DetachCase{"FireLockedByAnotherThread", Step::kFireLocked, Detacher::kOtherThread},
                      DetachCase{"FirePostedByTheWindowThread", Step::kFirePosted, Detacher::kWindowThread},
                      DetachCase{"FirePostedByAnotherThread", Step::kFirePosted, Detacher::kOtherThread},
                      DetachCase{"HandlerTookByTheWindowThread", Step::kHandlerTook, Detacher::kWindowThread},
                      DetachCase{"HandlerTookByAnotherThread", Step::kHandlerTook, Detacher::kOtherThread},
                      DetachCase{"HandlerCalledByTheWindowThread", Step::kHandlerCalled, Detacher::kWindowThread},
                      DetachCase{"HandlerCalledByAnotherThread", Step::kHandlerCalled, Detacher::kOtherThread}),
    [](const ::testing::TestParamInfo<DetachCase>& i) { return std::string(i.param.name); });

// ---- DataCount ----

TEST_F(Gen2Delivery, EveryDataRecordThatIsSkippedLowersDataCountOnce) {
  Open();
  co_.SetDataCount(4);

  // Fired while disabled.
  co_.SetEventsEnabled(false);
  Fire(Record(kDataEvent, 1));
  EXPECT_EQ(co_.GetDataCount(), 3);

  // Disabled after the post, before the window took it: the stale message is dropped later.
  co_.SetEventsEnabled(true);
  co_.SetStepHook([&](Step step) {
    if (step == Step::kFirePosted) {
      EXPECT_EQ(co_.DisableEvents(), 0);
    }
  });
  {
    DeliveryThread t(co_, Record(kDataEvent, 2));
    t.Join();  // let go by the disabling, without the window's help
  }
  co_.SetStepHook(nullptr);
  opos::co::pump_pending();
  EXPECT_EQ(co_.GetDataCount(), 2);

  // Delivered: the application sees the lowered count.
  co_.SetEventsEnabled(true);
  std::optional<int32_t> seen;
  fake_->set_on_call([&](const FakeControlObject::Call& c) {
    if (c.name == "SOData") seen = co_.GetDataCount();
  });
  Fire(Record(kDataEvent, 3));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(co_.GetDataCount(), 1);
  EXPECT_EQ(Names(*fake_.get()), std::vector<std::string>{"SOData"});
}

TEST_F(Gen2Delivery, ADataRecordWhoseBitIsClearIsDroppedAndLowersDataCount) {
  Open({}, 0x65);
  co_.SetDataCount(1);
  Fire(Record(kDataEvent, 1));
  EXPECT_EQ(co_.GetDataCount(), 0);
  Fire(Record(kDataEvent, 1));
  EXPECT_EQ(co_.GetDataCount(), 0) << "never below 0";
  EXPECT_TRUE(Names(*fake_.get()).empty());
}

// ---- Worker threads ----

TEST(Gen2Threads, StopWorkerThreadResumesASuspendedThreadUntilItEndsAndClearsThePointer) {
  std::atomic<bool> stop{false};
  std::atomic<bool> ran{false};
  auto thread = std::make_unique<platform::thread::Thread>([&] {
    ran = true;
    while (!stop) platform::thread::Thread::suspend_self();  // waiting for work
    return 0u;
  });
  EXPECT_TRUE(IsValidThread(thread));
  thread->resume();
  stop = true;  // the device's stop flag; the thread is woken by the stop itself
  StopWorkerThread(thread);
  EXPECT_TRUE(ran);
  EXPECT_EQ(thread, nullptr);
  EXPECT_FALSE(IsValidThread(thread));
}

}  // namespace
}  // namespace opos::gen2::test
