#include "framework/gen1/po/dll_from_po.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "framework/gen1/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;

namespace {

pc::HResult Invoke(pc::Dispatch* d, std::string_view name, std::vector<pc::Variant> args, pc::Variant* result = nullptr,
                   pc::InvokeKind kind = pc::InvokeKind::Method) {
  pc::DispId id = 0;
  if (pc::HResult hr = d->get_ids_of_names(name, pc::kLocaleSystemDefault, &id); pc::failed(hr)) return hr;
  pc::ExcepInfo excep;
  return d->invoke(id, pc::kLocaleSystemDefault, kind, args, result, &excep);
}

// The owner's side of the sink, as a device object holds it.
struct Owner {
  Owner() : sink(pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO())) {
    wake_up = platform::sync::Event::create("", true, false).object;
    sink->SetOwner(wake_up.get(), &queue, &lock);
  }
  bool Signalled(uint32_t timeout_ms) { return wake_up->wait(timeout_ms).acquired(); }
  std::size_t Size() {
    std::lock_guard lk(lock);
    return queue.size();
  }
  std::unique_ptr<platform::sync::Event> wake_up;
  g1::CPORecordQueue queue;
  std::mutex lock;
  pc::Ref<g1::CDllFromPO> sink;
};

template <class T>
const T& As(const std::unique_ptr<g1::CEventRec>& r) {
  const T* p = dynamic_cast<const T*>(r.get());
  if (!p) throw std::runtime_error("record of another class");
  return *p;
}

struct SinkCase {
  const char* name;
  std::function<void(pc::Dispatch*)> call;
  std::function<void(const g1::CPORecordQueue&)> check;  // null: nothing may be queued
};
void PrintTo(const SinkCase& row, std::ostream* os) { *os << row.name; }

int32_t g_data = 9;
int32_t g_response = 12;

const SinkCase kSinkCases[] = {
    {"DataOfLengthZero",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {0, 3, 0, pc::Variant(pc::Bytes{})});
     },
     [](const g1::CPORecordQueue& q) {
       const auto& r = As<g1::CPODataEventRec>(q.at(0));
       EXPECT_EQ(r.Type, 1);
       EXPECT_EQ(r.Length, 0);
       EXPECT_EQ(r.PortBytes, "");
       EXPECT_FALSE(r.Bytes.has_value());
     }},
    {"DataOfThreeBytes",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {7, 3, 3, pc::Variant(pc::Bytes{1, 2, 0})});
     },
     [](const g1::CPORecordQueue& q) {
       const auto& r = As<g1::CPODataEventRec>(q.at(0));
       EXPECT_EQ(r.Value, 7);
       EXPECT_EQ(r.Slot, 3);
       EXPECT_EQ(r.Length, 3);
       EXPECT_EQ(r.PortBytes, std::string("\x01\x02\x00", 3));
     }},
    {"DataLongerThanItsArrayIsCutToTheArray",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {0, 1, 1000, pc::Variant(pc::Bytes{0x41, 0x42})});
     },
     [](const g1::CPORecordQueue& q) {
       const auto& r = As<g1::CPODataEventRec>(q.at(0));
       EXPECT_EQ(r.Length, 2);
       EXPECT_EQ(r.PortBytes, "AB");
     }},
    {"DataShorterThanItsArrayTakesTheLength",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {0, 1, 1, pc::Variant(pc::Bytes{0x41, 0x42})});
     },
     [](const g1::CPORecordQueue& q) { EXPECT_EQ(As<g1::CPODataEventRec>(q.at(0)).PortBytes, "A"); }},
    {"DataOfNegativeLengthIsEmpty",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {0, 1, -5, pc::Variant(pc::Bytes{1})});
     },
     [](const g1::CPORecordQueue& q) { EXPECT_EQ(As<g1::CPODataEventRec>(q.at(0)).Length, 0); }},
    {"DataThatIsNotAnArrayIsDropped",
     [](pc::Dispatch* s) {
       Invoke(s, "POData", {0, 1, 4, pc::Variant(5)});
     },
     nullptr},
    {"DirectIOWithEmptyString",
     [](pc::Dispatch* s) {
       pc::BStr text;
       Invoke(s, "PODirectIO", {5, pc::Variant(&g_data), pc::Variant(&text)});
     },
     [](const g1::CPORecordQueue& q) {
       const auto& r = As<g1::CDirectIOEventRec>(q.at(0));
       EXPECT_EQ(r.Type, 2);
       EXPECT_EQ(r.Value, 5);
       EXPECT_EQ(r.Data, 9);
       EXPECT_EQ(r.String, "");
     }},
    {"DirectIOWithText",
     [](pc::Dispatch* s) {
       pc::BStr text = u"KEY 2";
       Invoke(s, "PODirectIO", {6, pc::Variant(&g_data), pc::Variant(&text)});
     },
     [](const g1::CPORecordQueue& q) { EXPECT_EQ(As<g1::CDirectIOEventRec>(q.at(0)).String, "KEY 2"); }},
    {"ErrorKeepsTheProposedResponse",
     [](pc::Dispatch* s) {
       Invoke(s, "POError", {111, 0, 2, pc::Variant(&g_response)});
     },
     [](const g1::CPORecordQueue& q) {
       const auto& r = As<g1::CErrorEventRec>(q.at(0));
       EXPECT_EQ(r.Type, 3);
       EXPECT_EQ(r.Value, 111);
       EXPECT_EQ(r.ErrorLocus, 2);
       EXPECT_EQ(r.ErrorResponse, 12);
     }},
    {"OutputComplete", [](pc::Dispatch* s) { Invoke(s, "POOutputComplete", {8}); },
     [](const g1::CPORecordQueue& q) {
       EXPECT_EQ(q.at(0)->Type, 4);
       EXPECT_EQ(q.at(0)->Value, 8);
     }},
    {"StatusUpdate", [](pc::Dispatch* s) { Invoke(s, "POStatusUpdate", {2}); },
     [](const g1::CPORecordQueue& q) {
       EXPECT_EQ(q.at(0)->Type, 5);
       EXPECT_EQ(q.at(0)->Value, 2);
     }},
};

class SinkCaseTest : public testing::TestWithParam<SinkCase> {};

TEST_P(SinkCaseTest, QueuesWhatTheCallCarries) {
  Owner owner;
  g_data = 9;
  g_response = 12;
  GetParam().call(owner.sink.get());
  EXPECT_EQ(g_data, 9) << "by-reference arguments are left alone";
  EXPECT_EQ(g_response, 12);
  std::lock_guard lk(owner.lock);
  if (GetParam().check) {
    ASSERT_EQ(owner.queue.size(), 1u);
    EXPECT_TRUE(owner.wake_up->wait(0).acquired());
    GetParam().check(owner.queue);
  } else {
    EXPECT_TRUE(owner.queue.empty());
    EXPECT_FALSE(owner.wake_up->wait(0).acquired());
  }
}

TEST_P(SinkCaseTest, SinkWithoutOwnerDropsTheCall) {
  auto sink = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO());
  g_data = 9;
  g_response = 12;
  GetParam().call(sink.get());  // must neither crash nor queue anywhere
  EXPECT_EQ(g_response, 12);
}

INSTANTIATE_TEST_SUITE_P(Rows, SinkCaseTest, testing::ValuesIn(kSinkCases),
                         [](const testing::TestParamInfo<SinkCase>& i) { return std::string(i.param.name); });

TEST(CDllFromPO, ProcessIdIsTheSameTwiceAndThisProcesses) {
  Owner owner;
  pc::Variant a, b;
  ASSERT_EQ(Invoke(owner.sink.get(), "POProcessID", {}, &a), pc::kOk);
  ASSERT_EQ(Invoke(owner.sink.get(), "POProcessID", {}, &b), pc::kOk);
  ASSERT_TRUE(a.i4() && b.i4());
  EXPECT_EQ(*a.i4(), *b.i4());
  EXPECT_EQ(static_cast<uint32_t>(*a.i4()), pc::current_process());
}

TEST(CDllFromPO, ServiceObjectVersionIsReadAndWritten) {
  Owner owner;
  pc::Variant v;
  ASSERT_EQ(Invoke(owner.sink.get(), "ServiceObjectVersion", {1005000}, nullptr, pc::InvokeKind::PropertyPut), pc::kOk);
  ASSERT_EQ(Invoke(owner.sink.get(), "ServiceObjectVersion", {}, &v, pc::InvokeKind::PropertyGet), pc::kOk);
  ASSERT_TRUE(v.i4());
  EXPECT_EQ(*v.i4(), 1005000);
}

TEST(CDllFromPO, RecordsQueueInCallOrder) {
  Owner owner;
  Invoke(owner.sink.get(), "POStatusUpdate", {1});
  Invoke(owner.sink.get(), "POStatusUpdate", {2});
  std::lock_guard lk(owner.lock);
  ASSERT_EQ(owner.queue.size(), 2u);
  EXPECT_EQ(owner.queue[0]->Value, 1);
  EXPECT_EQ(owner.queue[1]->Value, 2);
}

// The simulator's callbacks come from its own thread and land on the owner's queue.
class SimulatorToSink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), pc::kOk);
    ASSERT_EQ(po.Connect(), pc::kOk);
    po.Reset();
    ASSERT_EQ(driver.Create(sim::kRKbdPOProgId), 0);
    ASSERT_EQ(driver.OpenService(u"Keylock", u"TqRKbdKeylock", owner.sink.get(), 2, 0), 0);
  }
  void TearDown() override {
    driver.Destroy();
    po.Reset();
  }
  // Takes `n` records off the queue, waiting for each on the wake-up event as an owner's thread does.
  std::vector<std::unique_ptr<g1::CEventRec>> Take(std::size_t n) {
    std::vector<std::unique_ptr<g1::CEventRec>> out;
    while (out.size() < n) {
      if (!owner.Signalled(5000)) break;
      std::lock_guard lk(owner.lock);
      for (auto& r : owner.queue) out.push_back(std::move(r));
      owner.queue.clear();
      owner.wake_up->reset();
    }
    return out;
  }
  platform::registry::TempRegistry registry;
  sim::RKbdPOControl po;
  Owner owner;
  g1::CPODriver driver;
};

TEST_F(SimulatorToSink, EveryCallbackReachesTheQueueInOrder) {
  ASSERT_TRUE(po.HasSink(2));
  po.FirePOData(2, 0, 2, 3, std::string("\x02\x06\x02", 3));
  po.FirePODirectIO(2, 5, 77, u"text");
  po.FirePOError(2, 111, 0, 2, 12);
  po.FirePOOutputComplete(2, 4);
  po.FirePOStatusUpdate(0, 3);
  auto records = Take(5);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(As<g1::CPODataEventRec>(records[0]).PortBytes, std::string("\x02\x06\x02", 3));
  EXPECT_EQ(As<g1::CDirectIOEventRec>(records[1]).Data, 77);
  EXPECT_EQ(As<g1::CDirectIOEventRec>(records[1]).String, "text");
  EXPECT_EQ(As<g1::CErrorEventRec>(records[2]).ErrorResponse, 12);
  EXPECT_EQ(records[3]->Type, 4);
  EXPECT_EQ(records[4]->Type, 5);
  EXPECT_EQ(records[4]->Value, 3);
  ASSERT_TRUE(po.Flush(5000));
  EXPECT_EQ(po.LastDirectIOData(), 77) << "the sink writes nothing back";
  EXPECT_EQ(po.LastDirectIOText(), u"text");
  EXPECT_EQ(po.LastErrorResponse(), 12);
}

TEST_F(SimulatorToSink, MalformedDataFromThePortObjectIsBoundOrDropped) {
  po.FirePODataVariant(2, 0, 2, 4, pc::Variant(u"not bytes"));
  po.FirePOData(2, 0, 2, 64, "ab");
  auto records = Take(1);
  ASSERT_TRUE(po.Flush(5000));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(As<g1::CPODataEventRec>(records[0]).Length, 2);
  EXPECT_EQ(owner.Size(), 0u);
}

TEST_F(SimulatorToSink, CloseLetsTheSinkGo) {
  EXPECT_EQ(driver.Close(), 0);
  EXPECT_FALSE(po.HasSink(2));
  po.FirePOStatusUpdate(2, 1);
  ASSERT_TRUE(po.Flush(5000));
  EXPECT_EQ(owner.Size(), 0u);
}

}  // namespace
