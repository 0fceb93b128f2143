// The test device's events as an application meets them through co/: records queued by a
// producer thread and by the Port Object's callbacks, delivered on the opening thread, a close
// from inside a handler, and the Port Object program going away under the device.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "co/control_object.h"
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "framework/gen2/tests/gen2_test_support.h"
#include "framework/gen2/tests/test_device.h"
#include "framework/gen2/tests/test_port_object.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/com/client.h"

namespace opos::gen2::test {
namespace {

namespace pc = platform::com;
using co::BStr;
using co::pump_until;

constexpr uint32_t kWait = 10000;

struct Event {
  std::string name;
  int32_t value;
  std::thread::id thread;
};

class Gen2Events : public Gen2Test {
 protected:
  void SetUp() override {
    Gen2Test::SetUp();
    ASSERT_EQ(pc::register_server(TEST_DEVICE_PATH, false), pc::kOk);
    auto& e = device_.events();
    e.data = [this](int32_t status) {
      Record("SOData", status);
      device_.SetDataEventEnabled(true);  // ready for the next input
    };
    e.direct_io = [this](int32_t number, int32_t* data, BStr* text) {
      Record("SODirectIO", number);
      *data = 77;
      *text = u"changed";
    };
    e.error = [this](int32_t result, int32_t, int32_t, int32_t* response) {
      Record("SOError", result);
      *response = opos::kResponseClear;
    };
    e.output_complete = [this](int32_t id) { Record("SOOutputComplete", id); };
    e.status_update = [this](int32_t status) { Record("SOStatusUpdate", status); };
  }
  void TearDown() override {
    device_.Close();
    Gen2Test::TearDown();
  }

  int32_t Open(const std::vector<KeyValue>& values = {}) {
    MakeDeviceKey(Device(), values);
    const int32_t rc = device_.Open(Device());
    if (rc == 0) {
      device_.SetDeviceEnabled(true);
      device_.SetDataEventEnabled(true);
    }
    return rc;
  }
  int32_t Queue(const std::string& records) {
    int32_t data = 0;
    BStr text = W(records);
    return device_.DirectIO(kQueueEvents, &data, &text);
  }
  void Record(std::string name, int32_t value) {
    events_.push_back({std::move(name), value, std::this_thread::get_id()});
  }
  bool WaitFor(std::size_t n) {
    return pump_until([&] { return events_.size() >= n; }, kWait);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Event& e : events_) names.push_back(e.name + ":" + std::to_string(e.value));
    return names;
  }
  // What kReadDelivery reports: version, major, DataCount, last error response.
  std::string Delivery(int32_t* mask = nullptr) {
    int32_t data = 0;
    BStr text;
    if (device_.DirectIO(kReadDelivery, &data, &text) != 0) return "failed";
    if (mask) *mask = data;
    return N(text);
  }

  co::ControlObject device_{kDeviceClass};
  std::vector<Event> events_;
};

TEST_F(Gen2Events, TheFiveKindsReachTheApplicationOnTheOpeningThreadInOrder) {
  ASSERT_EQ(Open(), 0);
  int32_t mask = 0;
  EXPECT_EQ(Delivery(&mask), "1011000 11 0 0");
  EXPECT_EQ(mask, 0x7F);
  ASSERT_EQ(Queue("1:3 2:9:5 3:111:11 4:42 5:2001"), 0);
  ASSERT_TRUE(WaitFor(5));
  EXPECT_EQ(Names(), (std::vector<std::string>{"SOData:3", "SODirectIO:9", "SOError:111", "SOOutputComplete:42",
                                               "SOStatusUpdate:2001"}));
  for (const Event& e : events_) EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
  EXPECT_EQ(Delivery(), "1011000 11 0 12") << "DataCount back to 0, the application's response came back";
}

TEST_F(Gen2Events, RecordsWaitWhileFrozenAndAStatusUpdateWhileDisabledIsNotQueued) {
  ASSERT_EQ(Open(), 0);
  device_.SetDeviceEnabled(false);
  device_.SetFreezeEvents(true);
  ASSERT_EQ(Queue("5:1"), 0);  // disabled: not queued at all
  device_.SetDeviceEnabled(true);
  ASSERT_EQ(Queue("5:2 4:3"), 0);
  opos::co::pump_pending();
  EXPECT_TRUE(events_.empty()) << "frozen";
  device_.SetFreezeEvents(false);
  ASSERT_TRUE(WaitFor(2));
  EXPECT_EQ(Names(), (std::vector<std::string>{"SOStatusUpdate:2", "SOOutputComplete:3"}));
}

TEST_F(Gen2Events, ACloseFromAnotherThreadDuringADeliveryIsBusy) {
  ASSERT_EQ(Open(), 0);
  int32_t from_other_thread = -1;
  device_.events().status_update = [&](int32_t status) {
    Record("SOStatusUpdate", status);
    std::thread([&] { from_other_thread = device_.Close(); }).join();
  };
  ASSERT_EQ(Queue("5:1"), 0);
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(from_other_thread, 113);
  EXPECT_EQ(device_.State(), opos::kStateIdle) << "still open";
  EXPECT_EQ(device_.Close(), 0);
}

// The application closes (and so releases the device object) inside its handler, then answers:
// the close succeeds, the rest of the queue is never delivered, and nothing of the device is
// touched again (AddressSanitizer).
struct CloseCase {
  const char* name;
  const char* records;
  const char* first;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Gen2CloseInHandler : public Gen2Events, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Gen2CloseInHandler, ClosesAndNothingIsDeliveredAfter) {
  ASSERT_EQ(Open(), 0);
  int32_t rc = -1;
  auto close = [&](const char* name, int32_t value) {
    Record(name, value);
    if (rc == -1) rc = device_.Close();
  };
  auto& e = device_.events();
  e.status_update = [&](int32_t status) { close("SOStatusUpdate", status); };
  e.direct_io = [&](int32_t number, int32_t* data, BStr* text) {
    close("SODirectIO", number);
    *data = 77;  // after the close: into the delivery's own storage
    *text = u"changed";
  };
  e.error = [&](int32_t result, int32_t, int32_t, int32_t* response) {
    close("SOError", result);
    *response = opos::kResponseClear;
  };
  ASSERT_EQ(Queue(GetParam().records), 0);
  ASSERT_TRUE(pump_until([&] { return rc != -1; }, kWait));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(device_.State(), opos::kStateClosed);
  opos::co::pump_pending();
  EXPECT_EQ(Names(), std::vector<std::string>{GetParam().first});
}

INSTANTIATE_TEST_SUITE_P(Handlers, Gen2CloseInHandler,
                         ::testing::Values(CloseCase{"StatusUpdate", "5:1 5:2 2:3", "SOStatusUpdate:1"},
                                           CloseCase{"DirectIO", "2:1:0 5:2 2:3", "SODirectIO:1"},
                                           CloseCase{"Error", "3:111:11 5:2 3:112", "SOError:111"}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// ---- Delivery traces ----

class Gen2EventTrace : public Gen2Events {
 protected:
  void SetUp() override {
    Gen2Events::SetUp();
    folder_.add_fake(FAKE_QVLDUMP_FULL);
    setting_ = std::make_unique<gen1::test::ScopedEnv>(kTraceFolderSetting, folder_.path());
    fake_ = std::make_unique<gen1::test::FakeQvl>(folder_);
  }
  void TearDown() override {
    Gen2Events::TearDown();
    setting_.reset();
  }
  std::vector<gen1::test::FakeQvl::Record> Records(int32_t handle) const {
    std::vector<gen1::test::FakeQvl::Record> out;
    for (const auto& r : fake_->records())
      if (r.handle == handle) out.push_back(r);
    return out;
  }

  gen1::test::TempFolder folder_;
  std::unique_ptr<gen1::test::ScopedEnv> setting_;
  std::unique_ptr<gen1::test::FakeQvl> fake_;
};

std::string Word(int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

TEST_F(Gen2EventTrace, EachDeliveryIsTracedBeforeAndAfterInTheEventStream) {
  ASSERT_EQ(Open({Text("Trace_Separate", "TRUE")}), 0);
  ASSERT_EQ(Queue("1:3 2:9:5 3:111:11 4:42 5:2001"), 0);
  ASSERT_TRUE(WaitFor(5));
  const auto records = Records(101);  // the event stream "E"
  std::vector<std::string> tags;
  for (const auto& r : records) tags.push_back(r.bytes.substr(0, 4));
  EXPECT_EQ(tags,
            (std::vector<std::string>{"EDat", "eDat", "EDio", "eDio", "EErr", "eErr", "EOut", "eOut", "ESup", "eSup"}));
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0].bytes.substr(0, 16), "EDat" + Word(3) + Word(0) + Word(0)) << "status, Extra, DataCount";
  EXPECT_EQ(records[2].bytes, "EDio" + Word(9) + Word(5) + std::string("dio\0", 4)) << "with the event's text";
  EXPECT_EQ(records[5].bytes.substr(0, 8), "eErr" + Word(opos::kResponseClear)) << "with the application's answer";
  EXPECT_EQ(records[6].bytes.substr(0, 8), "EOut" + Word(42));
}

// ---- Through the Port Object program ----

class Gen2EventsWithPortObject : public Gen2Events {
 protected:
  void SetUp() override {
    Gen2Events::SetUp();
    ASSERT_EQ(RegisterTestPortObject(TEST_PO_PROGRAM), pc::kOk);
    ASSERT_EQ(po_.Connect(), pc::kOk);
    po_.Reset();
  }
  void TearDown() override {
    Gen2Events::TearDown();
    po_.Release();
  }
  int32_t OpenWithPortObject() { return Open({Text("PortObject", kTestPOProgId)}); }
  int32_t PortObjectDirectIO(int32_t* data, std::string* text) {
    BStr t;
    const int32_t rc = device_.DirectIO(kPortObjectDirectIO, data, &t);
    *text = N(t);
    return rc;
  }

  TestPOControl po_;
};

TEST_F(Gen2EventsWithPortObject, CallbacksReachTheApplicationOnTheOpeningThreadAlsoDuringACallOfTheDevice) {
  ASSERT_EQ(OpenWithPortObject(), 0);
  ASSERT_TRUE(po_.HasSink());
  po_.FirePOStatusUpdate(2001);  // from a thread of the Port Object's own
  ASSERT_TRUE(WaitFor(1));
  po_.FireDuring("DirectIO", 7);  // from inside the device's next call
  int32_t data = 0;
  std::string text;
  EXPECT_EQ(PortObjectDirectIO(&data, &text), 0);
  EXPECT_EQ(data, 0) << "no exception";
  ASSERT_TRUE(WaitFor(2));
  po_.FirePOData(3, 0, 2, pc::Bytes{'a', 'b'});
  ASSERT_TRUE(WaitFor(3));
  EXPECT_EQ(Names(), (std::vector<std::string>{"SOStatusUpdate:2001", "SOStatusUpdate:7", "SOData:3"}));
  for (const Event& e : events_) EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
  EXPECT_EQ(device_.DataCount(), 0);
  EXPECT_EQ(device_.Close(), 0);
  EXPECT_NE(po_.Calls().find("Close"), std::string::npos) << "CloseService closed the connection";
}

TEST_F(Gen2EventsWithPortObject, OnceThePortObjectIsKilledACallGives111AndCloseServiceCompletes) {
  ASSERT_EQ(OpenWithPortObject(), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(po_.ProcessId()), SIGKILL), 0);
  int32_t data = 0;
  std::string text;
  EXPECT_EQ(PortObjectDirectIO(&data, &text), 111);
  EXPECT_EQ(data, 1) << "an OLE exception";
  EXPECT_EQ(text, std::to_string(static_cast<int32_t>(pc::kDisconnected)));
  EXPECT_EQ(device_.Close(), 0);
}

TEST_F(Gen2EventsWithPortObject, APortObjectThatRefusesTheConnectionFailsOpenServiceWithItsCode) {
  po_.SetAnswer("OpenService", 109);
  EXPECT_EQ(OpenWithPortObject(), 109);
  EXPECT_EQ(device_.State(), opos::kStateClosed);
}

}  // namespace
}  // namespace opos::gen2::test
