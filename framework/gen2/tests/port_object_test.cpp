// The second generation's Port Object client and callback sink against the test Port Object, a
// program of its own: every call and every callback crosses the process boundary.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen2/event/event.h"
#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/tests/test_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"

namespace opos::gen2::test {
namespace {

namespace pc = platform::com;

constexpr int32_t kDrawer1 = 3;  // connection kind of drawer 1

// The owner's side of the sink, as a device object holds it.
struct SinkOwner {
  SinkOwner() : sink(pc::Ref<CDllFromPO>::adopt(new CDllFromPO())) {
    wake = std::move(platform::sync::Event::create("", true, false).object);
    sink->SetOwner(wake.get(), &queue, &lock);
  }
  bool Woken() { return wake->wait(0).acquired(); }
  std::unique_ptr<platform::sync::Event> wake;
  CPORecordQueue queue;
  std::mutex lock;
  pc::Ref<CDllFromPO> sink;
};

class Gen2PortObject : public ::testing::Test {
 protected:
  void SetUp() override { Start(TEST_PO_PROGRAM); }
  void TearDown() override {
    driver_.Destroy();
    po_.Release();
  }
  void Start(const char* program) {
    ASSERT_EQ(RegisterTestPortObject(program), pc::kOk);
    ASSERT_EQ(po_.Connect(), pc::kOk);
    po_.Reset();
  }
  void Open() {
    ASSERT_EQ(driver_.Create(kTestPOProgId), 0);
    ASSERT_EQ(driver_.OpenService(u"CashDrawer", u"Gen2Drawer", owner_.sink.get(), kDrawer1, 0), 0);
    ASSERT_TRUE(driver_.IsOpened());
  }

  platform::registry::TempRegistry registry_;
  TestPOControl po_;
  SinkOwner owner_;
  CPODriver driver_;
};

// ---- Create and the guards ----

class Gen2PortObjectWithoutOpenDrawer : public Gen2PortObject {
 protected:
  void SetUp() override { Start(TEST_PO_NO_DRAWER_PROGRAM); }
};

TEST_F(Gen2PortObjectWithoutOpenDrawer, CreateIs104AndLeavesTheDriverEmpty) {
  EXPECT_EQ(driver_.Create(kTestPOProgId), 104);
  EXPECT_FALSE(driver_.IsCreated());
  EXPECT_EQ(driver_.OpenService(u"CashDrawer", u"Gen2Drawer", owner_.sink.get(), kDrawer1, 0), 106);
  EXPECT_EQ(driver_.Destroy(), 106);
  EXPECT_EQ(po_.Calls(), "") << "the Port Object was never called";
}

TEST_F(Gen2PortObject, CreateBindsTheEighteenNamesOnceAndASecondCreateIs106) {
  ASSERT_EQ(driver_.Create(kTestPOProgId), 0);
  EXPECT_TRUE(driver_.IsCreated());
  EXPECT_EQ(driver_.Create(kTestPOProgId), 106);
  ASSERT_EQ(driver_.OpenService(u"CashDrawer", u"Gen2Drawer", owner_.sink.get(), kDrawer1, 0), 0);
  EXPECT_EQ(driver_.Create(kTestPOProgId), 106) << "also when opened";
}

TEST_F(Gen2PortObject, MembersAnswerTheirGuardsBeforeTheConnectionIsThere) {
  EXPECT_EQ(driver_.OpenService(u"CashDrawer", u"Gen2Drawer", owner_.sink.get(), kDrawer1, 0), 106);
  ASSERT_EQ(driver_.Create(kTestPOProgId), 0);
  EXPECT_EQ(driver_.Claim(), 101);
  EXPECT_EQ(driver_.OpenDrawer(0), 101);
  EXPECT_EQ(driver_.GetPropertyNumber(106), 0);
  EXPECT_EQ(driver_.ExceptionKind(), 0);
  EXPECT_EQ(po_.Calls(), "");
}

TEST_F(Gen2PortObject, AnOpenServiceThatAnswers109LeavesItClosedSoClaimIs101) {
  po_.SetAnswer("OpenService", 109);
  ASSERT_EQ(driver_.Create(kTestPOProgId), 0);
  EXPECT_EQ(driver_.OpenService(u"CashDrawer", u"Gen2Drawer", owner_.sink.get(), kDrawer1, 0), 109);
  EXPECT_FALSE(driver_.IsOpened());
  EXPECT_EQ(driver_.Claim(), 101);
  EXPECT_EQ(po_.Calls(), "OpenService ");
}

TEST_F(Gen2PortObject, OpenDrawerAndTheOtherMembersReachThePortObjectWithItsAnswers) {
  po_.SetNumber(106, 5);
  po_.SetAnswer("OpenDrawer", 105);
  Open();
  EXPECT_EQ(driver_.GetPropertyNumber(106), 5);
  EXPECT_EQ(driver_.SetPropertyNumber(1101, 1), 0);
  EXPECT_EQ(driver_.Claim(), 0);
  EXPECT_EQ(driver_.OpenDrawer(0), 105);
  int32_t values[5] = {-1, -1, -1, -1, -1};
  EXPECT_EQ(driver_.GetOutputResult(&values[0], &values[1], &values[2], &values[3], &values[4]), 0);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(driver_.Release(), 0);
  EXPECT_EQ(po_.Calls(), "OpenService GetPropertyNumber SetPropertyNumber Claim OpenDrawer GetOutputResult Release ");
}

TEST_F(Gen2PortObject, DestroyOfAnOpenedDriverClosesThePortObject) {
  Open();
  EXPECT_TRUE(po_.HasSink());
  EXPECT_EQ(driver_.Destroy(), 0);
  EXPECT_FALSE(driver_.IsCreated());
  EXPECT_EQ(po_.Calls(), "OpenService Close ");
  EXPECT_FALSE(po_.HasSink());
}

TEST_F(Gen2PortObject, ACallAfterThePortObjectDiedIs111WithTheOleKindAndItsStatusCode) {
  Open();
  const uint32_t pid = po_.ProcessId();
  ASSERT_NE(pid, pc::current_process());
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_EQ(driver_.Claim(), 111);
  EXPECT_EQ(driver_.ExceptionKind(), 1);
  EXPECT_EQ(driver_.ExceptionCode(), static_cast<int32_t>(pc::kDisconnected));
  EXPECT_EQ(driver_.GetPropertyNumber(106), 0);
  EXPECT_EQ(driver_.ExceptionKind(), 1);
  EXPECT_EQ(driver_.Destroy(), 0) << "the dead connection is let go";
  EXPECT_FALSE(driver_.IsCreated());
}

// ---- The sink, called back from the Port Object's process ----

struct SinkCase {
  const char* name;
  std::function<void(TestPOControl&)> fire;
  std::function<void(const CPORecordQueue&)> check;  // null: nothing may be queued
};
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

template <class T>
const T& As(const std::unique_ptr<CEventRec>& r) {
  const T* p = dynamic_cast<const T*>(r.get());
  if (!p) throw std::runtime_error("a record of another class");
  return *p;
}

std::function<void(const CPORecordQueue&)> DataRecord(int32_t status, int32_t slot, const std::string& bytes) {
  return [=](const CPORecordQueue& q) {
    ASSERT_EQ(q.size(), 1u);
    const auto& r = As<CPODataEventRec>(q[0]);
    EXPECT_EQ(r.Type, kDataEvent);
    EXPECT_EQ(r.Value, status);
    EXPECT_EQ(r.Slot, slot);
    EXPECT_EQ(r.Length, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(r.PortBytes, bytes);
  };
}

class Gen2Sink : public Gen2PortObject, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(Gen2Sink, QueuesWhatTheCallCarries) {
  Open();
  GetParam().fire(po_);
  std::lock_guard lk(owner_.lock);
  if (!GetParam().check) {
    EXPECT_TRUE(owner_.queue.empty());
    return;
  }
  GetParam().check(owner_.queue);
  EXPECT_TRUE(owner_.Woken());
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, Gen2Sink,
    ::testing::Values(SinkCase{"DataOfThreeBytes",
                               [](TestPOControl& po) {
                                 po.FirePOData(7, 2, 3, pc::Bytes{1, 2, 3});
                               },
                               DataRecord(7, 2, "\x01\x02\x03")},
                      SinkCase{"DataOfLengthZero", [](TestPOControl& po) { po.FirePOData(7, 2, 0, pc::Bytes{9}); },
                               DataRecord(7, 2, "")},
                      SinkCase{"DataLongerThanItsArray",
                               [](TestPOControl& po) {
                                 po.FirePOData(1, 0, 10, pc::Bytes{4, 5});
                               },
                               DataRecord(1, 0, "\x04\x05")},
                      SinkCase{"DataOfNegativeLength",
                               [](TestPOControl& po) {
                                 po.FirePOData(1, 0, -5, pc::Bytes{4, 5});
                               },
                               DataRecord(1, 0, "")},
                      SinkCase{"DataThatIsANumber",
                               [](TestPOControl& po) { po.FirePOData(1, 0, 4, pc::Variant(int32_t{1234})); }, nullptr},
                      SinkCase{"ErrorKeepsThePortObjectsResponse",
                               [](TestPOControl& po) {
                                 int32_t response = 12;
                                 po.FirePOError(111, 0, 2, &response);
                                 EXPECT_EQ(response, 12);
                               },
                               [](const CPORecordQueue& q) {
                                 ASSERT_EQ(q.size(), 1u);
                                 const auto& r = As<CErrorEventRec>(q[0]);
                                 EXPECT_EQ(r.Value, 111);
                                 EXPECT_EQ(r.ErrorLocus, 2);
                                 EXPECT_EQ(r.ErrorResponse, 12);
                               }},
                      SinkCase{"DirectIOWithAnEmptyStringLeavesTheCallersValues",
                               [](TestPOControl& po) {
                                 int32_t data = 9;
                                 pc::BStr text;
                                 po.FirePODirectIO(5, &data, &text);
                                 EXPECT_EQ(data, 9);
                                 EXPECT_EQ(text, u"");
                               },
                               [](const CPORecordQueue& q) {
                                 ASSERT_EQ(q.size(), 1u);
                                 const auto& r = As<CDirectIOEventRec>(q[0]);
                                 EXPECT_EQ(r.Value, 5);
                                 EXPECT_EQ(r.Data, 9);
                                 EXPECT_EQ(r.String, "");
                               }},
                      SinkCase{"OutputComplete", [](TestPOControl& po) { po.FirePOOutputComplete(8); },
                               [](const CPORecordQueue& q) {
                                 ASSERT_EQ(q.size(), 1u);
                                 EXPECT_EQ(As<COutputEventRec>(q[0]).Value, 8);
                               }},
                      SinkCase{"TwoStatusUpdatesInOrder",
                               [](TestPOControl& po) {
                                 po.FirePOStatusUpdate(1);
                                 po.FirePOStatusUpdate(2);
                               },
                               [](const CPORecordQueue& q) {
                                 ASSERT_EQ(q.size(), 2u);
                                 EXPECT_EQ(q[0]->Type, kStatusUpdateEvent);
                                 EXPECT_EQ(q[0]->Value, 1);
                                 EXPECT_EQ(q[1]->Value, 2);
                               }}),
    [](const ::testing::TestParamInfo<SinkCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace opos::gen2::test
