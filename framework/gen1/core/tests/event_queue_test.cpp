#include "framework/gen1/core/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"

namespace g1 = opos::gen1;
using opos::co::pump_until;
using opos::co::testing::FakeControlObject;

namespace {

// A device class as the queue sees it.
struct TestOwner : g1::CEventQueue::Owner {
  bool IsClaimed() const override { return claimed; }
  bool HasDataEvents() const override { return data_events; }
  bool HasOutputEvents() const override { return output_events; }
  bool HoldsWhileDisabled() const override { return !data_events && !deliver_while_disabled; }
  bool IsDeviceEnabled() const override { return enabled; }
  void AutoDisableDevice() override {
    enabled = false;
    ++auto_disables;
  }
  void FillDataProperties(g1::CDataEventRec& r) override {
    data_seen.push_back(r.Bytes ? *r.Bytes : "<none>");
    r.Bytes.reset();
  }
  void BeforeErrorDelivery(g1::CErrorEventRec&) override { state_error = true; }
  void AfterErrorDelivery(g1::CErrorEventRec& r) override { responses.push_back(r.ErrorResponse); }

  std::atomic<bool> claimed{true};
  bool data_events = true;
  bool output_events = false;
  bool deliver_while_disabled = false;
  std::atomic<bool> enabled{true};
  std::atomic<int> auto_disables{0};
  std::vector<std::string> data_seen;
  bool state_error = false;
  std::vector<int32_t> responses;
};

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeControlObject::create();
    ASSERT_TRUE(co_.Open(fake_.get(), 0x7F, "TestDevice"));
    co_.SetEventsEnabled(true);
    ASSERT_TRUE(queue_.Start());
  }
  void TearDown() override {
    queue_.Stop();
    co_.DestroyWindow();
  }

  void queue(int32_t type, int32_t value, std::optional<std::string> bytes = std::nullopt) {
    std::unique_ptr<g1::CEventRec> r;
    if (type == g1::kDataEvent) {
      auto d = std::make_unique<g1::CDataEventRec>();
      d->Bytes = std::move(bytes);
      r = std::move(d);
    } else if (type == g1::kErrorEvent) {
      auto e = std::make_unique<g1::CErrorEventRec>();
      e->ErrorResponse = opos::kResponseRetry;
      r = std::move(e);
    } else {
      r = std::make_unique<g1::CStatusEventRec>();
    }
    r->Type = type;
    r->Value = value;
    queue_.Queue(std::move(r));
  }

  // The callbacks so far, as "name:first number".
  std::vector<std::string> delivered() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls())
      if (c.name != "ControlObjectVersion") out.push_back(c.name + ":" + std::to_string(c.numbers.at(0)));
    return out;
  }
  bool wait_for(std::size_t n) {
    return pump_until([&] { return delivered().size() >= n && queue_.Size() == 0; });
  }
  // Runs what is queued for this thread and looks again, so "nothing more" is a real answer.
  void settle() {
    for (int i = 0; i < 3; ++i) pump_until([] { return false; }, 30);
  }

  platform::com::Ref<FakeControlObject> fake_;
  g1::CDllToCO co_;
  TestOwner owner_;
  g1::CEventQueue queue_{owner_, co_};
};

}  // namespace

TEST_F(EventQueueTest, DataWaitsForDataEventEnabledAndHoldsWhatIsBehindIt) {
  queue(g1::kStatusUpdateEvent, 1);
  queue(g1::kDataEvent, 0, "label");
  queue(g1::kStatusUpdateEvent, 2);
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 1; }));
  settle();
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOStatusUpdate:1"}));
  EXPECT_EQ(co_.GetDataCount(), 1);

  queue_.SetDataEventEnabled(true);
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOStatusUpdate:1", "SOData:0", "SOStatusUpdate:2"}));
  EXPECT_FALSE(queue_.DataEventEnabled()) << "the data step turns it off again";
  EXPECT_EQ(owner_.data_seen, std::vector<std::string>{"label"});
  EXPECT_EQ(co_.GetDataCount(), 0);
}

TEST_F(EventQueueTest, FreezeHoldsEverythingAndThawDeliversInOrder) {
  queue_.SetFreezeEvents(true);
  queue_.SetDataEventEnabled(true);
  for (int i = 1; i <= 3; ++i) queue(g1::kStatusUpdateEvent, i);
  settle();
  EXPECT_TRUE(delivered().empty());
  queue_.SetFreezeEvents(false);
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOStatusUpdate:1", "SOStatusUpdate:2", "SOStatusUpdate:3"}));

  queue_.SetControlObjectFreeze(true);
  queue(g1::kStatusUpdateEvent, 4);
  settle();
  EXPECT_EQ(delivered().size(), 3u);
  queue_.SetControlObjectFreeze(false);
  ASSERT_TRUE(wait_for(4));
}

TEST_F(EventQueueTest, AutoDisableSwitchesOffAtOnceButTheDataIsStillDelivered) {
  queue_.SetAutoDisable(true);
  queue(g1::kDataEvent, 0, "x");
  EXPECT_EQ(owner_.auto_disables, 1);
  EXPECT_FALSE(owner_.enabled);
  queue_.SetDataEventEnabled(true);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(delivered(), std::vector<std::string>{"SOData:0"});
}

TEST_F(EventQueueTest, EmptyInputLeavesNoBytesAndErrorsCarryTheResponseBack) {
  fake_->set_error_response(opos::kResponseClear);
  queue_.SetDataEventEnabled(true);
  queue(g1::kDataEvent, 0);
  ASSERT_TRUE(wait_for(1));
  queue_.SetDataEventEnabled(true);
  queue(g1::kErrorEvent, 111);
  queue(g1::kStatusUpdateEvent, 1);  // delivered only after the error step has finished
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(owner_.data_seen, std::vector<std::string>{"<none>"});
  EXPECT_TRUE(owner_.state_error);
  EXPECT_EQ(owner_.responses, std::vector<int32_t>{opos::kResponseClear});
}

TEST_F(EventQueueTest, AnInputErrorBehindWaitingDataIsAnnouncedBeforeTheData) {
  queue(g1::kDataEvent, 0, "waiting");
  auto error = std::make_unique<g1::CErrorEventRec>();
  error->Type = g1::kErrorEvent;
  error->Value = 111;
  error->ErrorLocus = opos::kLocusInput;
  queue_.QueueInputError(std::move(error));
  EXPECT_EQ(queue_.Size(), 3u);
  queue_.SetDataEventEnabled(true);
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 2; }));
  queue_.SetDataEventEnabled(true);  // the data step turned it off
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOError:114", "SOData:0", "SOError:111"}));
  const auto calls = fake_->calls();
  EXPECT_EQ(calls[1].numbers, (std::vector<int32_t>{114, 0, opos::kLocusInputData, opos::kResponseContinueInput}));

  // Nothing waiting: the error alone.
  queue_.SetDataEventEnabled(true);
  auto alone = std::make_unique<g1::CErrorEventRec>();
  alone->Type = g1::kErrorEvent;
  alone->Value = 111;
  queue_.QueueInputError(std::move(alone));
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(delivered().back(), "SOError:111");
}

TEST_F(EventQueueTest, OutputCompleteIsPassedOverAndAClassWithoutDataDeliversOnlyStatusAndDirectIo) {
  owner_.data_events = false;
  queue_.SetDataEventEnabled(true);
  queue(g1::kOutputCompleteEvent, 7);
  queue(g1::kDataEvent, 0, "ignored");
  queue(g1::kStatusUpdateEvent, 1);
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 1; }));
  settle();
  EXPECT_EQ(delivered(), std::vector<std::string>{"SOStatusUpdate:1"});

  owner_.enabled = false;  // a class without data events holds while disabled
  queue(g1::kStatusUpdateEvent, 2);
  settle();
  EXPECT_EQ(delivered().size(), 1u);
  owner_.enabled = true;
  queue_.Wake();
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 2; }));
}

TEST_F(EventQueueTest, AnOutputClassThatDeliversWhileDisabledDeliversAsTheyCome) {
  owner_.data_events = false;
  owner_.output_events = true;
  owner_.deliver_while_disabled = true;
  owner_.enabled = false;
  fake_->set_error_response(opos::kResponseContinueInput);
  queue(g1::kOutputCompleteEvent, 7);
  queue(g1::kErrorEvent, 111);  // an output error waits for no DataEventEnabled
  queue(g1::kStatusUpdateEvent, 1);
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOOutputComplete:7", "SOError:111", "SOStatusUpdate:1"}));
  EXPECT_TRUE(owner_.state_error);
  EXPECT_EQ(owner_.responses, std::vector<int32_t>{opos::kResponseContinueInput});
}

TEST_F(EventQueueTest, ClearOutputErrorsKeepsTheOthersInOrderAndClearEmptiesTheQueue) {
  owner_.data_events = false;
  owner_.output_events = true;
  queue_.SetFreezeEvents(true);
  queue(g1::kStatusUpdateEvent, 1);
  queue(g1::kErrorEvent, 111);
  queue(g1::kOutputCompleteEvent, 2);
  queue(g1::kErrorEvent, 112);
  queue_.ClearOutputErrors();
  EXPECT_EQ(queue_.Size(), 2u);
  queue_.SetFreezeEvents(false);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOStatusUpdate:1", "SOOutputComplete:2"}));

  queue_.SetFreezeEvents(true);
  queue(g1::kStatusUpdateEvent, 3);
  queue(g1::kErrorEvent, 111);
  queue_.Clear();
  EXPECT_EQ(queue_.Size(), 0u);
  queue_.SetFreezeEvents(false);
  settle();
  EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(EventQueueTest, AnOutputClassDeliversCompletionsAndErrorsInOrderWithoutDataEventEnabled) {
  owner_.data_events = false;
  owner_.output_events = true;
  fake_->set_error_response(opos::kResponseClear);
  queue(g1::kOutputCompleteEvent, 7);
  queue(g1::kErrorEvent, 111);
  queue(g1::kDataEvent, 0, "never");
  queue(g1::kStatusUpdateEvent, 1);
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 3; }));
  settle();
  EXPECT_EQ(delivered(), (std::vector<std::string>{"SOOutputComplete:7", "SOError:111", "SOStatusUpdate:1"}));
  EXPECT_TRUE(owner_.state_error);
  EXPECT_EQ(owner_.responses, std::vector<int32_t>{opos::kResponseClear});

  owner_.enabled = false;  // held while disabled, like every class without data events
  queue(g1::kOutputCompleteEvent, 8);
  settle();
  EXPECT_EQ(delivered().size(), 3u);
  owner_.enabled = true;
  queue_.Wake();
  ASSERT_TRUE(pump_until([&] { return delivered().size() == 4; }));
}

TEST_F(EventQueueTest, ClearOutputErrorsRemovesTheErrorsOnly) {
  owner_.enabled = false;  // everything stays queued: the delivery thread takes nothing meanwhile
  queue(g1::kErrorEvent, 111);
  queue(g1::kOutputCompleteEvent, 5);
  queue(g1::kErrorEvent, 112);
  queue(g1::kStatusUpdateEvent, 1);
  queue(g1::kDataEvent, 0, "a");
  queue_.ClearOutputErrors();
  EXPECT_EQ(queue_.Size(), 3u);
}

TEST_F(EventQueueTest, ReleaseDropsWhatIsQueuedAndTheCountReturnsToZero) {
  queue(g1::kDataEvent, 0, "a");
  queue(g1::kDataEvent, 0, "b");
  EXPECT_EQ(co_.GetDataCount(), 2);
  queue_.Stop();
  EXPECT_EQ(queue_.Size(), 0u);
  EXPECT_EQ(co_.GetDataCount(), 0);
  settle();
  EXPECT_TRUE(delivered().empty());
}

TEST_F(EventQueueTest, ClearInputRemovesDataAndErrorsOnly) {
  queue(g1::kDataEvent, 0, "a");
  queue(g1::kOutputCompleteEvent, 5);
  queue(g1::kErrorEvent, 111);
  queue(g1::kDataEvent, 0, "b");
  queue_.ClearInput();
  EXPECT_EQ(queue_.Size(), 1u);
  EXPECT_EQ(co_.GetDataCount(), 0);
}

// The window's thread releases the device while a delivery waits for that very thread: the stop
// must not hang, and the delivery's message, still queued, must never touch the deleted record.
TEST_F(EventQueueTest, ReleaseWhileADeliveryWaitsForTheReleasingThreadDoesNotHang) {
  queue(g1::kStatusUpdateEvent, 1);
  platform::window::Message m;
  while (!platform::window::peek_message(m, platform::window::Remove::No)) std::this_thread::yield();
  co_.SetEventsEnabled(false);  // what ReleaseDevice does first
  queue_.SetClosing(true);
  queue_.Stop();
  queue_.SetClosing(false);
  settle();
  EXPECT_TRUE(delivered().empty());
}

TEST_F(EventQueueTest, RecordsOfAnUnclaimedDeviceAreDroppedUndelivered) {
  owner_.claimed = false;
  queue(g1::kStatusUpdateEvent, 1);
  queue(g1::kStatusUpdateEvent, 2);
  // Nothing announces a drop: watch the queue empty, then make sure nothing was posted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue_.Size() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(queue_.Size(), 0u);
  settle();
  EXPECT_TRUE(delivered().empty());
}
