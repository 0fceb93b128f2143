// The remote-keyboard Port Object simulator in both of its forms, as a Service Object and a test
// meet it: the Port Object created by its ProgID and called by name, the control scripting and
// watching it, callbacks into a sink of the test's own. Each case runs once against the module in
// this process and once against the program serving as a local server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/testing/sim_process.h"

namespace {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
using sim::RKbdPOControl;

// A Port Object callback sink: what it got, one line per callback; it writes back into the
// by-reference arguments so that the test sees them cross.
class Sink final : public pc::AutomationObject {
 public:
  void POData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    const pc::Bytes* b = data.bytes();
    Add("POData " + std::to_string(status) + " " + std::to_string(slot) + " " + std::to_string(length) + " " +
        (b ? std::string(b->begin(), b->end()) : std::string("<not bytes>")));
  }
  void PODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) {
    Add("PODirectIO " + std::to_string(event_number) + " " + std::to_string(*data) + " " +
        std::string(text->begin(), text->end()));
    *data += 1;
    *text += u"!";
  }
  void POError(int32_t result, int32_t extended, int32_t locus, int32_t* response) {
    Add("POError " + std::to_string(result) + " " + std::to_string(extended) + " " + std::to_string(locus) + " " +
        std::to_string(*response));
    *response = 11;
  }
  void POOutputComplete(int32_t output_id) { Add("POOutputComplete " + std::to_string(output_id)); }
  void POStatusUpdate(int32_t status) { Add("POStatusUpdate " + std::to_string(status)); }

  bool WaitFor(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return got_.size() >= n; });
  }
  std::vector<std::string> Got() {
    std::lock_guard lk(mu_);
    return got_;
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&Sink::POData>("POData"),
        pc::method<&Sink::PODirectIO>("PODirectIO"),
        pc::method<&Sink::POError>("POError"),
        pc::method<&Sink::POOutputComplete>("POOutputComplete"),
        pc::method<&Sink::POStatusUpdate>("POStatusUpdate"),
    };
    return map;
  }

 private:
  void Add(std::string line) {
    {
      std::lock_guard lk(mu_);
      got_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

struct Form {
  const char* name;
  bool local_server;
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class RKbdPOSim : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (GetParam().local_server)
      ASSERT_EQ(RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM), pc::kOk);
    else
      ASSERT_EQ(RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), pc::kOk);
    ASSERT_EQ(po.Connect(), pc::kOk);
    po.Reset();
    ASSERT_EQ(port_object.create_dispatch(sim::kRKbdPOProgId), pc::kOk);
  }
  void TearDown() override {
    port_object.release_dispatch();
    po.Reset();
  }

  // Calls a member of the Port Object; its I4 result, or -1 when the call failed.
  int32_t Call(std::string_view name, std::initializer_list<pc::Variant> args, pc::CallError* error = nullptr) {
    pc::DispId id = 0;
    if (pc::failed(port_object.get_id(name, &id))) return -1;
    pc::Variant result;
    const pc::CallError e = port_object.invoke(id, pc::InvokeKind::Method, args, &result);
    if (error) *error = e;
    int32_t n = -1;
    return !e && result.to_i4(&n) ? n : -1;
  }
  int32_t OpenService(int32_t kind) {
    return Call("OpenService",
                {pc::BStr(u"Keylock"), pc::BStr(u"TestKeylock"), pc::Variant::borrowed(sink.get()), kind, int32_t{13}});
  }

  reg::TempRegistry registry;
  RKbdPOControl po;
  pc::DispatchDriver port_object;
  pc::Ref<Sink> sink = pc::Ref<Sink>::adopt(new Sink());
};

TEST_P(RKbdPOSim, ServesInTheProcessItsFormSays) {
  const uint32_t server = po.ServerProcessId();
  ASSERT_NE(server, 0u);
  if (GetParam().local_server)
    EXPECT_NE(server, pc::current_process());
  else
    EXPECT_EQ(server, pc::current_process());
}

TEST_P(RKbdPOSim, AnswersAsScriptedAndRecordsEveryCall) {
  po.SetAnswer("Claim", 107);
  po.SetPropertyNumber(4001, 3);
  po.SetPropertyString(1000102, u"FW1.02");
  ASSERT_EQ(OpenService(2), 0);
  EXPECT_TRUE(po.HasSink(2));
  EXPECT_FALSE(po.HasSink(3));
  EXPECT_EQ(Call("Claim", {}), 107);
  EXPECT_EQ(Call("Release", {}), 0);
  EXPECT_EQ(Call("GetPropertyNumber", {int32_t{4001}}), 3);
  pc::DispId id = 0;
  ASSERT_EQ(port_object.get_id("GetPropertyString", &id), pc::kOk);
  pc::Variant text;
  ASSERT_FALSE(port_object.invoke(id, pc::InvokeKind::Method, {int32_t{1000102}}, &text));
  ASSERT_TRUE(text.bstr());
  EXPECT_EQ(*text.bstr(), u"FW1.02");
  EXPECT_EQ(Call("WritePort", {int32_t{9}, int32_t{3}, pc::Bytes{'a', 0, 'c'}, int32_t{1}, int32_t{2}, int32_t{3}}), 0);

  const auto calls = po.Calls();
  std::vector<std::string> names;
  for (const auto& c : calls) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"OpenService", "Claim", "Release", "GetPropertyNumber",
                                             "GetPropertyString", "WritePort"}));
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].numbers, (std::vector<int32_t>{2, 13}));
  EXPECT_EQ(calls[0].texts, (std::vector<pc::BStr>{u"Keylock", u"TestKeylock"}));
  EXPECT_EQ(calls[5].numbers, (std::vector<int32_t>{9, 3, 1, 2, 3}));
  EXPECT_EQ(calls[5].bytes, std::string("a\0c", 3));
  EXPECT_EQ(po.CountCalls("claim"), 1u) << "names compare without regard to case";
  for (const auto& c : calls) EXPECT_EQ(c.kind, 2) << c.name << " is the Keylock connection's";
}

TEST_P(RKbdPOSim, RecordsEachCallWithItsConnection) {
  ASSERT_EQ(Call("Claim", {}), 0);
  ASSERT_EQ(OpenService(5), 0);
  pc::DispatchDriver other;
  ASSERT_EQ(other.create_dispatch(sim::kRKbdPOProgId), pc::kOk);
  pc::DispId id = 0;
  ASSERT_EQ(other.get_id("OpenService", &id), pc::kOk);
  pc::Variant result;
  ASSERT_FALSE(other.invoke(
      id, pc::InvokeKind::Method,
      {pc::BStr(u"MSR"), pc::BStr(u"TestMSR"), pc::Variant::borrowed(sink.get()), int32_t{3}, int32_t{13}}, &result));
  ASSERT_EQ(other.get_id("Release", &id), pc::kOk);
  ASSERT_FALSE(other.invoke(id, pc::InvokeKind::Method, {}, &result));
  ASSERT_EQ(Call("LogicalReset", {}), 0);
  const auto calls = po.Calls();
  const auto names = [](const std::vector<sim::RKbdPOCall>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(names(sim::calls_of_kind(calls, 0)), (std::vector<std::string>{"Claim"})) << "before its OpenService";
  EXPECT_EQ(names(sim::calls_of_kind(calls, 5)), (std::vector<std::string>{"OpenService", "LogicalReset"}));
  EXPECT_EQ(names(sim::calls_of_kind(calls, 3)), (std::vector<std::string>{"OpenService", "Release"}));
}

TEST_P(RKbdPOSim, AnswersAConnectionKindAsScriptedForIt) {
  po.SetAnswer("Claim", 106);
  po.SetAnswerOfKind(5, "Claim", 107);
  ASSERT_EQ(OpenService(5), 0);
  EXPECT_EQ(Call("Claim", {}), 107);
  pc::DispatchDriver other;
  ASSERT_EQ(other.create_dispatch(sim::kRKbdPOProgId), pc::kOk);
  pc::DispId id = 0;
  ASSERT_EQ(other.get_id("Claim", &id), pc::kOk);
  pc::Variant result;
  ASSERT_FALSE(other.invoke(id, pc::InvokeKind::Method, {}, &result));
  int32_t n = -1;
  ASSERT_TRUE(result.to_i4(&n));
  EXPECT_EQ(n, 106) << "another connection gets the member's answer";
}

TEST_P(RKbdPOSim, AnswersOnePropertyIndexOrCommandAsScriptedForIt) {
  po.SetAnswerFor("SetPropertyNumber", 7003, 106);
  po.SetAnswerFor("DirectIO", 7, 111);
  po.SetAnswer("DirectIO", 5);
  ASSERT_EQ(OpenService(3), 0);
  EXPECT_EQ(Call("SetPropertyNumber", {int32_t{7003}, int32_t{4}}), 106);
  EXPECT_EQ(Call("SetPropertyNumber", {int32_t{3}, int32_t{1}}), 0);
  int32_t data = 3;
  pc::BStr text;
  EXPECT_EQ(Call("DirectIO", {int32_t{7}, pc::Variant(&data), pc::Variant(&text)}), 111);
  EXPECT_EQ(Call("DirectIO", {int32_t{9}, pc::Variant(&data), pc::Variant(&text)}), 5) << "the member's answer";
}

TEST_P(RKbdPOSim, EachConnectionAnswersDeviceEnabledAsItsLastAcceptedSetLeftIt) {
  po.SetPropertyNumber(3, 7);  // until a connection sets it
  ASSERT_EQ(OpenService(1), 0);
  pc::DispatchDriver other;
  ASSERT_EQ(other.create_dispatch(sim::kRKbdPOProgId), pc::kOk);
  const auto other_number = [&](int32_t index) {
    pc::DispId id = 0;
    EXPECT_EQ(other.get_id("GetPropertyNumber", &id), pc::kOk);
    pc::Variant v;
    EXPECT_FALSE(other.invoke(id, pc::InvokeKind::Method, {index}, &v));
    int32_t n = -1;
    v.to_i4(&n);
    return n;
  };
  EXPECT_EQ(Call("GetPropertyNumber", {int32_t{3}}), 7);
  EXPECT_EQ(Call("SetPropertyNumber", {int32_t{3}, int32_t{1}}), 0);
  EXPECT_EQ(Call("GetPropertyNumber", {int32_t{3}}), 1);
  EXPECT_EQ(other_number(3), 7) << "another connection keeps its own";
  po.SetAnswerFor("SetPropertyNumber", 3, 107);
  EXPECT_EQ(Call("SetPropertyNumber", {int32_t{3}, int32_t{0}}), 107);
  EXPECT_EQ(Call("GetPropertyNumber", {int32_t{3}}), 1) << "a refused set changes nothing";
}

TEST_P(RKbdPOSim, RaisesTheScriptedExceptionsAsTheirKind) {
  po.Throw("Claim", RKbdPOControl::kDispatchException, 7);
  po.Throw("Release", RKbdPOControl::kOleException, static_cast<int32_t>(pc::kInvalidArg));
  pc::CallError e;
  Call("Claim", {}, &e);
  EXPECT_EQ(e.kind, pc::ExceptionKind::Dispatch);
  EXPECT_EQ(e.code, 7);
  Call("Release", {}, &e);
  EXPECT_EQ(e.kind, pc::ExceptionKind::Ole);
  EXPECT_EQ(e.code, static_cast<int32_t>(pc::kInvalidArg));
  po.Throw("Claim", 0, 0);
  EXPECT_EQ(Call("Claim", {}, &e), 0);
  EXPECT_FALSE(e);
  EXPECT_EQ(po.CountCalls("Claim"), 2u) << "a call that raised is recorded too";
}

TEST_P(RKbdPOSim, CallbacksReachTheSinkInOrderAndWhatItWritesBackIsKept) {
  ASSERT_EQ(OpenService(2), 0);
  po.FirePOData(2, 0, 9, 3, "abc");
  po.FirePODataVariant(2, 0, 9, 3, pc::Variant(int32_t{42}));
  po.FirePODirectIO(2, 5, 77, u"text");
  po.FirePOError(2, 111, 0, 2, 12);
  po.FirePOOutputComplete(2, 4);
  po.FirePOStatusUpdate(0, 3);  // the last OpenService's sink
  po.FirePOStatusUpdate(5, 9);  // no sink of that kind: dropped
  ASSERT_TRUE(po.Flush(10000));
  ASSERT_TRUE(sink->WaitFor(6));
  EXPECT_EQ(sink->Got(),
            (std::vector<std::string>{"POData 0 9 3 abc", "POData 0 9 3 <not bytes>", "PODirectIO 5 77 text",
                                      "POError 111 0 2 12", "POOutputComplete 4", "POStatusUpdate 3"}));
  EXPECT_EQ(po.LastDirectIOData(), 78);
  EXPECT_EQ(po.LastDirectIOText(), u"text!");
  EXPECT_EQ(po.LastErrorResponse(), 11);

  EXPECT_EQ(Call("Close", {}), 0);
  EXPECT_FALSE(po.HasSink(2)) << "Close lets the sink go";
}

TEST_P(RKbdPOSim, WaitForCallsWakesOnCallsFromAnotherThread) {
  ASSERT_EQ(OpenService(2), 0);
  std::thread caller([&] {
    for (int i = 0; i < 3; ++i) Call("Claim", {});
  });
  EXPECT_TRUE(po.WaitForCalls("Claim", 3, 10000));
  caller.join();
  EXPECT_FALSE(po.WaitForCalls("Release", 1, 100));
}

TEST_P(RKbdPOSim, SetsTheNamedObjectsOfARealPortObject) {
  po.SetKeyPosition("COM\\7", 4);
  auto mapping = psync::SharedMemory::open("RurIvuPO_KeyPosition_COM/7", psync::SharedMemory::View::ReadOnly);
  ASSERT_TRUE(mapping);
  int32_t position = 0;
  std::memcpy(&position, mapping->data(), sizeof position);
  EXPECT_EQ(position, 4);

  po.SetQueueCount("COM\\7", 11);
  auto count = psync::SharedMemory::open("RurIvuPO_QueueCount_COM/7", psync::SharedMemory::View::ReadOnly);
  ASSERT_TRUE(count);
  int32_t waiting = 0;
  std::memcpy(&waiting, count->data(), sizeof waiting);
  EXPECT_EQ(waiting, 11);

  po.SetNamedEvent("RurIvuPO_NotExist_COM7", true);
  auto event = psync::Event::open("RurIvuPO_NotExist_COM7");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->wait(0).acquired());
  po.SetNamedEvent("RurIvuPO_NotExist_COM7", false);
  EXPECT_FALSE(event->wait(0).acquired());

  // A hardware-information request is answered at once, unless the answer is held back.
  auto answer = std::move(psync::Event::create("Tq61KB TCO Message Event", true, false).object);
  ASSERT_TRUE(answer);
  ASSERT_EQ(OpenService(2), 0);
  po.SetHardwareAnswerReady(false);
  EXPECT_EQ(Call("WritePort", {int32_t{9}, int32_t{1}, pc::Bytes{2}, int32_t{0}, int32_t{0}, int32_t{0}}), 0);
  EXPECT_FALSE(answer->wait(0).acquired());
  po.SetHardwareAnswerReady(true);
  EXPECT_EQ(Call("WritePort", {int32_t{9}, int32_t{1}, pc::Bytes{2}, int32_t{0}, int32_t{0}, int32_t{0}}), 0);
  EXPECT_TRUE(answer->wait(0).acquired());
}

TEST_P(RKbdPOSim, LacksTheNamesItIsToldInObjectsMadeAfterwards) {
  po.LackName("SoundImmediate");
  pc::DispId id = 0;
  EXPECT_EQ(port_object.get_id("SoundImmediate", &id), pc::kOk) << "made before";
  pc::DispatchDriver later;
  ASSERT_EQ(later.create_dispatch(sim::kRKbdPOProgId), pc::kOk);
  EXPECT_NE(later.get_id("SoundImmediate", &id), pc::kOk);
  EXPECT_EQ(later.get_id("Sound", &id), pc::kOk);
}

TEST_P(RKbdPOSim, ResetForgetsTheScriptTheCallsAndTheSinks) {
  po.SetAnswer("Claim", 107);
  ASSERT_EQ(OpenService(2), 0);
  po.Reset();
  EXPECT_FALSE(po.HasSink(0));
  EXPECT_TRUE(po.Calls().empty());
  EXPECT_EQ(Call("Claim", {}), 0);
}

// The buzzer of a ToneIndicator connection: on the port of the device key, outcomes handed out
// one per GetOutputResult while the connection's event is set, the busy event while a tone plays.
TEST_P(RKbdPOSim, TheBuzzerPlaysAcceptedTonesAndHandsOutTheirEndsOneAtATime) {
  reg::Opened key =
      reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\ToneIndicator\\TestTone", reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  EXPECT_EQ(key.key.set_string("Port", "COM\\9"), 0u);
  ASSERT_EQ(Call("OpenService", {pc::BStr(u"ToneIndicator"), pc::BStr(u"TestTone"), pc::Variant::borrowed(sink.get()),
                                 int32_t{4}, int32_t{128}}),
            0);
  const int32_t n = Call("GetPropertyNumber", {int32_t{106}});
  ASSERT_GE(n, 1);
  auto result = psync::Event::open("RurIvuPO_Buzzer_COM/9_" + std::to_string(n));
  auto busy = psync::Event::open("RurIvuPO_BuzzerBusy_COM/9");
  ASSERT_TRUE(result);
  ASSERT_TRUE(busy);
  const auto is_set = [](auto& e) { return e->wait(0).acquired(); };
  EXPECT_FALSE(is_set(result));

  struct Outcome {
    int32_t code, kind, result, extended, id;
  };
  const auto fetch = [&] {
    pc::DispId id = 0;
    Outcome o{-1, -1, 0, 0, 0};
    if (pc::failed(port_object.get_id("GetOutputResult", &id))) return o;
    pc::Variant r;
    // The outcome's fields stay as they were when the call fails; the test compares them.
    (void)port_object.invoke(id, pc::InvokeKind::Method,
                             {pc::Variant(&o.kind), pc::Variant(&o.result), pc::Variant(&o.extended),
                              pc::Variant(&o.id), pc::Variant(&o.code)},
                             &r);
    o.code = r.i4() ? *r.i4() : -1;
    return o;
  };

  // By default a tone ends at once, before its Sound returns.
  EXPECT_EQ(Call("Sound", {int32_t{1}, int32_t{0}, int32_t{0}, int32_t{0}}), 0);
  EXPECT_EQ(Call("SoundImmediate", {int32_t{0}}), 0);
  EXPECT_TRUE(is_set(result));
  EXPECT_FALSE(is_set(busy));
  Outcome o = fetch();
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.kind, 2);
  EXPECT_TRUE(is_set(result)) << "one more waits";
  EXPECT_EQ(po.OutputResultsWaiting(), 1);
  o = fetch();
  EXPECT_EQ(o.kind, 8);
  EXPECT_FALSE(is_set(result));
  EXPECT_EQ(fetch().code, 106) << "nothing waits";

  // A tone that waits for the test plays until then.
  po.SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  EXPECT_EQ(Call("Sound", {int32_t{2}, int32_t{10}, int32_t{5}, int32_t{0}}), 0);
  EXPECT_TRUE(is_set(busy));
  EXPECT_EQ(po.TonesPlaying(), 1);
  EXPECT_FALSE(is_set(result));
  ASSERT_TRUE(po.CompleteTone(111, 300));
  EXPECT_FALSE(is_set(busy));
  o = fetch();
  EXPECT_EQ(o.kind, 4);
  EXPECT_EQ(o.result, 111);
  EXPECT_EQ(o.extended, 300);
  EXPECT_EQ(o.id, 5);
  EXPECT_FALSE(po.CompleteTone(0, 0));

  // A refused tone does not play; one that never ends plays until ClearOutput.
  po.SetAnswer("Sound", 106);
  EXPECT_EQ(Call("Sound", {int32_t{1}, int32_t{0}, int32_t{0}, int32_t{0}}), 106);
  EXPECT_EQ(po.TonesPlaying(), 0);
  po.SetAnswer("Sound", 0);
  po.SetToneEnd("Sound", RKbdPOControl::kToneEndsNever, 0, 0, 0);
  EXPECT_EQ(Call("Sound", {int32_t{1}, int32_t{0}, int32_t{0}, int32_t{0}}), 0);
  po.QueueOutputResult(4, 0, 0, 77);
  EXPECT_TRUE(is_set(busy));
  EXPECT_EQ(Call("ClearOutput", {}), 0);
  EXPECT_FALSE(is_set(busy));
  EXPECT_FALSE(is_set(result));
  EXPECT_EQ(po.TonesPlaying(), 0);
  EXPECT_EQ(po.CountCalls("ClearOutput"), 1u);

  // After a time.
  po.SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsAfter, 114, 2, 30);
  EXPECT_EQ(Call("SoundImmediate", {int32_t{0}}), 0);
  ASSERT_TRUE(result->wait(10000).acquired());
  o = fetch();
  EXPECT_EQ(o.kind, 8);
  EXPECT_EQ(o.result, 114);
  EXPECT_EQ(o.extended, 2);
}

TEST_P(RKbdPOSim, ACallCanCallTheSinkBackBeforeItReturns) {
  ASSERT_EQ(OpenService(4), 0);
  po.CallBackDuring("SOErrorResponse", "POStatusUpdate", 42);
  EXPECT_EQ(Call("SOErrorResponse", {int32_t{11}, int32_t{0}}), 0);
  EXPECT_EQ(sink->Got(), std::vector<std::string>{"POStatusUpdate 42"}) << "made before the call returned";
  EXPECT_EQ(Call("Claim", {}), 0);
  EXPECT_EQ(sink->Got().size(), 1u) << "only the member it was scripted for";
}

INSTANTIATE_TEST_SUITE_P(Forms, RKbdPOSim, ::testing::Values(Form{"InProcess", false}, Form{"LocalServer", true}),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Started by hand, the program registers itself as the local server of both classes.
TEST(RKbdPOSimProgram, RegistersAndUnregistersItself) {
  reg::TempRegistry registry;
  const std::string clsid_key = pc::class_key(sim::kRKbdPOClsid) + "\\LocalServer32";
  const auto program_of = [&] {
    reg::Opened k = reg::classes_root().open(clsid_key, reg::kKeyRead);
    if (!k) return std::string("<none>");
    const reg::Value v = k.key.query_value("");
    return v ? std::string(v.data.c_str()) : std::string("<none>");
  };
  EXPECT_EQ(sim::testing::SimProcess(RKBD_PO_SIM_PROGRAM, {"-RegServer"}).wait(), 0);
  EXPECT_EQ(program_of(), RKBD_PO_SIM_PROGRAM);

  RKbdPOControl po;
  ASSERT_EQ(po.Connect(), pc::kOk);
  EXPECT_NE(po.ServerProcessId(), pc::current_process());

  EXPECT_EQ(sim::testing::SimProcess(RKBD_PO_SIM_PROGRAM, {"-UnregServer"}).wait(), 0);
  EXPECT_EQ(program_of(), "<none>");
}

}  // namespace
