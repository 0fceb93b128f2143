#include "framework/gen1/core/dll_to_co.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "framework/gen1/core/tests/waker.h"
#include "framework/gen1/trace/tests/trace_test_support.h"

namespace g1 = opos::gen1;
using opos::co::pump_until;
using opos::co::testing::FakeControlObject;

namespace {

// Fires `record` from a device thread, as the event-delivery thread does, and wakes the test's
// pump once FireEvent has returned.
class DeviceThread {
 public:
  DeviceThread(g1::CDllToCO& co, g1::CEventRec& record)
      : thread_([&co, &record, this] {
          co.FireEvent(record);
          done_ = true;
          waker_.wake();
        }) {}
  ~DeviceThread() { thread_.join(); }
  bool done() const { return done_; }

 private:
  gen1_test::Waker waker_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Opened {
  platform::com::Ref<FakeControlObject> fake;
  g1::CDllToCO co;
};

void open(Opened& o, std::vector<std::string> missing = {}, int32_t mask = g1::CDllToCO::kInputMask) {
  o.fake = FakeControlObject::create(std::move(missing));
  ASSERT_TRUE(o.co.Open(o.fake.get(), mask, "TestDevice"));
  o.co.SetEventsEnabled(true);
}

void fire_and_pump(g1::CDllToCO& co, g1::CEventRec& record) {
  DeviceThread t(co, record);
  ASSERT_TRUE(pump_until([&] { return t.done(); }));
}

}  // namespace

TEST(CDllToCO, OpenBindsTheCallbacksTheMaskAsksFor) {
  struct Row {
    const char* name;
    std::vector<std::string> missing;
    int32_t mask;
    bool opens;
    int32_t bound_mask;
  };
  const Row rows[] = {
      {"input class, all callbacks", {}, 0x6F, true, 0x6F},
      {"no SOStatusUpdate or SOProcessID", {"SOStatusUpdate", "SOProcessID"}, 0x6F, true, 0x0F},
      {"no SOOutputComplete, input class", {"SOOutputComplete"}, 0x6F, true, 0x6F},
      {"no SOOutputComplete, output class", {"SOOutputComplete"}, 0x7D, false, 0},
      {"no SOData, no-data class", {"SOData"}, 0x65, true, 0x65},
      {"no SOData, output class", {"SOData"}, 0x7D, true, 0x7D},
      {"no SOData, input class", {"SOData"}, 0x6F, false, 0},
      {"no ControlObjectVersion", {"ControlObjectVersion"}, 0x6F, true, 0x6E},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fake = FakeControlObject::create(row.missing);
    g1::CDllToCO co;
    EXPECT_EQ(co.Open(fake.get(), row.mask, "TestDevice"), row.opens);
    EXPECT_EQ(co.IsOpen(), row.opens);
    if (row.opens) {
      EXPECT_EQ(co.EventMask(), row.bound_mask);
    }
  }
}

// The first generation looks ControlObjectVersion up and reads it whatever the mask passed.
TEST(CDllToCO, ReadsTheVersionAlsoWithoutBitZero) {
  auto fake = FakeControlObject::create();
  g1::CDllToCO co;
  ASSERT_TRUE(co.Open(fake.get(), 0x64, "TestDevice"));
  EXPECT_EQ(co.EventMask(), 0x65);
  EXPECT_EQ(co.ControlObjectVersion(), opos::co::kControlObjectVersion);
  EXPECT_EQ(fake->count("ControlObjectVersion"), 1u);
}

TEST(CDllToCO, ReadsTheVersionAndProcessAndRefusesASecondOpen) {
  Opened o;
  open(o);
  EXPECT_EQ(o.co.ControlObjectVersion(), opos::co::kControlObjectVersion);
  EXPECT_EQ(o.co.GetCOProcessID(), static_cast<int32_t>(getpid()));
  auto other = FakeControlObject::create();
  EXPECT_FALSE(o.co.Open(other.get(), g1::CDllToCO::kInputMask, "Again"));
  EXPECT_EQ(other->calls().size(), 0u) << "the second Open changed nothing";

  Opened without;
  open(without, {"SOProcessID"});
  EXPECT_EQ(without.co.GetCOProcessID(), 0);
}

TEST(CDllToCO, EveryKindReachesTheControlObjectOnTheOpeningThreadWithAnswersWrittenBack) {
  Opened o;
  open(o, {}, 0x7F);
  o.fake->set_error_response(opos::kResponseClear);
  o.fake->set_direct_io_reply(77, u"changed");

  g1::CDataEventRec data;
  data.Type = g1::kDataEvent;
  data.Value = 3;
  g1::CDirectIOEventRec dio;
  dio.Type = g1::kDirectIOEvent;
  dio.Value = 9;
  dio.Data = 5;
  dio.String = "text";
  g1::CErrorEventRec error;
  error.Type = g1::kErrorEvent;
  error.Value = 111;
  error.ResultCodeExtended = 4;
  error.ErrorLocus = opos::kLocusInput;
  error.ErrorResponse = opos::kResponseRetry;
  g1::CStatusEventRec output, status;
  output.Type = g1::kOutputCompleteEvent;
  output.Value = 42;
  status.Type = g1::kStatusUpdateEvent;
  status.Value = 2001;

  o.co.IncDataCount();
  for (g1::CEventRec* r : std::initializer_list<g1::CEventRec*>{&data, &dio, &error, &output, &status})
    fire_and_pump(o.co, *r);

  const auto calls = o.fake->calls();
  std::vector<std::string> names;
  for (const auto& c : calls) {
    if (c.name == "ControlObjectVersion") continue;
    names.push_back(c.name);
    EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SOData", "SODirectIO", "SOError", "SOOutputComplete", "SOStatusUpdate"}));
  EXPECT_EQ(o.co.GetDataCount(), 0) << "the data record left the count";
  EXPECT_EQ(dio.Data, 77) << "the data answer comes back";
  EXPECT_EQ(dio.String, "text") << "the string answer does not";
  EXPECT_EQ(error.ErrorResponse, opos::kResponseClear);
  EXPECT_EQ(calls.back().numbers, std::vector<int32_t>{2001});
}

TEST(CDllToCO, ErrorResponseStaysTheProducersWhenTheApplicationKeepsIt) {
  Opened o;
  open(o);
  o.fake->set_error_response(opos::kResponseRetry);  // the application answers what it was proposed
  g1::CErrorEventRec error;
  error.Type = g1::kErrorEvent;
  error.Value = 111;
  error.ErrorResponse = opos::kResponseRetry;
  fire_and_pump(o.co, error);
  EXPECT_EQ(error.ErrorResponse, opos::kResponseRetry);
}

TEST(CDllToCO, RecordsFiredWhileDisabledOnlyMoveTheDataCount) {
  Opened o;
  open(o);
  o.co.SetEventsEnabled(false);
  o.co.SetDataCount(1);
  g1::CDataEventRec data;
  data.Type = g1::kDataEvent;
  o.co.FireEvent(data);  // returns at once, from any thread
  EXPECT_EQ(o.co.GetDataCount(), 0);
  o.co.FireEvent(data);
  EXPECT_EQ(o.co.GetDataCount(), 0) << "never below 0";
  g1::CStatusEventRec status;
  status.Type = g1::kStatusUpdateEvent;
  o.co.FireEvent(status);
  opos::co::pump_pending();
  EXPECT_EQ(o.fake->count("SOData") + o.fake->count("SOStatusUpdate"), 0u);

  EXPECT_EQ(o.co.SetDataCount(-5), 0);
  EXPECT_EQ(o.co.IncDataCount(), 1);
  EXPECT_EQ(o.co.DecDataCount(), 0);
  EXPECT_EQ(o.co.DecDataCount(), 0);
}

TEST(CDllToCO, StatusUpdateIsDroppedWhenTheControlObjectLacksIt) {
  Opened o;
  open(o, {"SOStatusUpdate"});
  g1::CStatusEventRec status;
  status.Type = g1::kStatusUpdateEvent;
  fire_and_pump(o.co, status);
  EXPECT_EQ(o.fake->count("SOStatusUpdate"), 0u);
}

// A delivery that waits for the window while the window's thread lets the Control Object go:
// the device thread returns, the record is not delivered, and the message left in the queue is
// never acted on, even though the record is gone by then.
TEST(CDllToCO, DetachReleasesAWaitingDeliveryThatNeverReachesTheControlObject) {
  Opened o;
  open(o);
  {
    auto status = std::make_unique<g1::CStatusEventRec>();
    status->Type = g1::kStatusUpdateEvent;
    std::atomic<bool> returned{false};
    std::thread device([&] {
      o.co.FireEvent(*status);
      returned = true;
    });
    // Let the device thread post its message, without dispatching it.
    platform::window::Message m;
    while (!platform::window::peek_message(m, platform::window::Remove::No)) std::this_thread::yield();
    EXPECT_TRUE(o.co.Detach());
    device.join();
    EXPECT_TRUE(returned);
  }
  opos::co::pump_pending();  // the stale message runs now and must find nothing
  EXPECT_EQ(o.fake->count("SOStatusUpdate"), 0u);
  EXPECT_FALSE(o.co.IsOpen());
  EXPECT_FALSE(o.co.Detach()) << "a second Detach finds it closed";
}

TEST(CDllToCO, DisableEventsIsRefusedDuringADeliveryAlsoFromInsideTheHandler) {
  Opened o;
  open(o);
  int32_t from_handler = -1;
  std::atomic<int32_t> from_other_thread{-1};
  o.fake->set_on_call([&](const FakeControlObject::Call& c) {
    if (c.name != "SOStatusUpdate") return;
    from_handler = o.co.DisableEvents();  // a CloseService from inside the application's handler
    std::thread([&] { from_other_thread = o.co.DisableEvents(); }).join();
  });
  g1::CStatusEventRec status;
  status.Type = g1::kStatusUpdateEvent;
  fire_and_pump(o.co, status);
  EXPECT_EQ(from_handler, 1);
  EXPECT_EQ(from_other_thread, 1);
  EXPECT_TRUE(o.co.EventsEnabled());
  EXPECT_EQ(o.co.DisableEvents(), 0) << "after the delivery";
  EXPECT_FALSE(o.co.EventsEnabled());
}

TEST(CDllToCO, TraceSaveCommandReachesTheTraceWhileOpen) {
  g1::test::TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  g1::CTqTrace trace(folder.list());
  g1::test::FakeQvl fake(folder);
  Opened o;
  open(o);
  o.co.SetTrace(&trace, g1::kTraceNone);
  EXPECT_TRUE(
      platform::window::send(o.co.Window(), platform::window::WM_COMMAND, g1::CDllToCO::ID_SO_TRACE_SAVE, 0).ok());
  EXPECT_EQ(fake.calls("save"), 1);
  o.co.Detach();
  EXPECT_TRUE(
      platform::window::send(o.co.Window(), platform::window::WM_COMMAND, g1::CDllToCO::ID_SO_TRACE_SAVE, 0).ok());
  EXPECT_EQ(fake.calls("save"), 1);
}
