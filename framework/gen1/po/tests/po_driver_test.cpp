#include "framework/gen1/po/po_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "framework/gen1/po/dll_from_po.h"
#include "platform/com/client.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
using sim::RKbdPOControl;

namespace {

constexpr const char* kProgId = sim::kRKbdPOProgId;

class PODriverTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), pc::kOk);
    ASSERT_EQ(po.Connect(), pc::kOk);
    po.Reset();
  }
  void TearDown() override {
    driver.Destroy();
    po.Reset();
  }
  void Open() {
    ASSERT_EQ(driver.Create(kProgId), 0);
    ASSERT_EQ(driver.OpenService(u"Keylock", u"TqRKbdKeylock", sink.get(), 2, 5), 0);
    ASSERT_TRUE(driver.IsOpened());
  }
  platform::registry::TempRegistry registry;
  RKbdPOControl po;
  pc::Ref<g1::CDllFromPO> sink = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO());
  g1::CPODriver driver;
};

// --- Create: every one of the nineteen names is needed.
class MissingName : public PODriverTest, public testing::WithParamInterface<std::string_view> {};

TEST_P(MissingName, MakesCreateFailWith104AndLeavesNothingBound) {
  po.LackName(GetParam());
  EXPECT_EQ(driver.Create(kProgId), 104);
  EXPECT_FALSE(driver.IsCreated());
  EXPECT_EQ(driver.OpenService(u"Keylock", u"x", sink.get(), 2, 0), 106);
  EXPECT_EQ(driver.Destroy(), 106);
  EXPECT_EQ(po.CountCalls("OpenService"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachName, MissingName, testing::ValuesIn(g1::CPODriver::kRKbdNames),
                         [](const testing::TestParamInfo<std::string_view>& i) { return std::string(i.param); });

TEST_F(PODriverTest, NameLackedThroughTheEnvironment) {
  ::setenv("OPOS_RKBDPO_LACK", "Claim,SoundImmediate", 1);
  const int32_t code = driver.Create(kProgId);
  ::unsetenv("OPOS_RKBDPO_LACK");
  EXPECT_EQ(code, 104);
  EXPECT_EQ(driver.Create(kProgId), 0) << "read when each object is made";
}

TEST_F(PODriverTest, CreateOfAnUnregisteredProgIdIs104) {
  EXPECT_EQ(driver.Create("OPOS.PortObject.Nothing.SOIF.1"), 104);
  EXPECT_FALSE(driver.IsCreated());
}

TEST_F(PODriverTest, SecondCreateIs106WhetherCreatedOrOpened) {
  ASSERT_EQ(driver.Create(kProgId), 0);
  EXPECT_EQ(driver.Create(kProgId), 106);
  ASSERT_EQ(driver.OpenService(u"Keylock", u"x", sink.get(), 2, 0), 0);
  EXPECT_EQ(driver.Create(kProgId), 106);
}

TEST_F(PODriverTest, DestroyOfANeverCreatedDriverIs106) { EXPECT_EQ(driver.Destroy(), 106); }

TEST_F(PODriverTest, DestroyClosesAnOpenedDriverFirst) {
  Open();
  EXPECT_EQ(driver.Destroy(), 0);
  EXPECT_EQ(po.CountCalls("Close"), 1u);
  EXPECT_FALSE(driver.IsOpened());
  EXPECT_FALSE(driver.IsCreated());
  EXPECT_EQ(driver.Destroy(), 106);
}

// --- Guards: without an opened connection nothing reaches the Port Object.
struct GuardCase {
  const char* name;
  std::function<std::string(g1::CPODriver&)> call;
  std::string guard;
};
void PrintTo(const GuardCase& row, std::ostream* os) { *os << row.name; }

const GuardCase kGuards[] = {
    {"GetPropertyNumber", [](g1::CPODriver& d) { return std::to_string(d.GetPropertyNumber(4001)); }, "0"},
    {"SetPropertyNumber", [](g1::CPODriver& d) { return std::to_string(d.SetPropertyNumber(3, 1)); }, "101"},
    {"GetPropertyString", [](g1::CPODriver& d) { return d.GetPropertyString(1000102); }, "[Error]"},
    {"SetPropertyString", [](g1::CPODriver& d) { return std::to_string(d.SetPropertyString(1, u"x")); }, "101"},
    {"Close", [](g1::CPODriver& d) { return std::to_string(d.Close()); }, "101"},
    {"Claim", [](g1::CPODriver& d) { return std::to_string(d.Claim()); }, "101"},
    {"Release", [](g1::CPODriver& d) { return std::to_string(d.Release()); }, "101"},
    {"CheckHealth", [](g1::CPODriver& d) { return std::to_string(d.CheckHealth(1)); }, "101"},
    {"ClearInput", [](g1::CPODriver& d) { return std::to_string(d.ClearInput()); }, "101"},
    {"ClearOutput", [](g1::CPODriver& d) { return std::to_string(d.ClearOutput()); }, "101"},
    {"DirectIO",
     [](g1::CPODriver& d) {
       int32_t data = 0;
       pc::BStr text;
       return std::to_string(d.DirectIO(5, &data, &text));
     },
     "101"},
    {"LogicalReset", [](g1::CPODriver& d) { return std::to_string(d.LogicalReset()); }, "101"},
    {"WritePort", [](g1::CPODriver& d) { return std::to_string(d.WritePort(9, 2, "ab", 0, 0, 0)); }, "101"},
    {"ReadPort",
     [](g1::CPODriver& d) {
       std::string buffer(4, '\0');
       int32_t a = 0, n = 0;
       return std::to_string(d.ReadPort(9, 4, buffer, &a, &n));
     },
     "101"},
    {"GetOutputResult",
     [](g1::CPODriver& d) {
       int32_t v[5] = {};
       return std::to_string(d.GetOutputResult(&v[0], &v[1], &v[2], &v[3], &v[4]));
     },
     "101"},
    {"SOErrorResponse", [](g1::CPODriver& d) { return std::to_string(d.SOErrorResponse(1, 12)); }, "101"},
    {"Sound", [](g1::CPODriver& d) { return std::to_string(d.Sound(1, 2, 3, 4)); }, "101"},
    {"SoundImmediate", [](g1::CPODriver& d) { return std::to_string(d.SoundImmediate(1)); }, "101"},
};

class Guard : public PODriverTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(Guard, NotOpenedAnswersTheGuardWithoutCalling) {
  EXPECT_EQ(GetParam().call(driver), GetParam().guard) << "never created";
  ASSERT_EQ(driver.Create(kProgId), 0);
  EXPECT_EQ(GetParam().call(driver), GetParam().guard) << "created, not opened";
  EXPECT_EQ(driver.ExceptionKind(), 0);
  EXPECT_TRUE(po.Calls().empty());
}

TEST_P(Guard, OpenedCallsThePortObjectAndAFailureBecomes111) {
  Open();
  po.SetAnswer(GetParam().name, 33);
  po.SetPropertyNumber(4001, 33);
  po.SetPropertyString(1000102, u"33");
  EXPECT_EQ(GetParam().call(driver), "33");
  EXPECT_EQ(po.CountCalls(GetParam().name), 1u);
  if (std::string(GetParam().name) == "Close") return;  // the connection is gone now
  po.Throw(GetParam().name, RKbdPOControl::kDispatchException, 7);
  const std::string failed = GetParam().guard == "101" ? "111" : GetParam().guard;
  EXPECT_EQ(GetParam().call(driver), failed);
  EXPECT_EQ(driver.ExceptionKind(), 2);
  EXPECT_EQ(driver.ExceptionCode(), 7);
}

INSTANTIATE_TEST_SUITE_P(EachMember, Guard, testing::ValuesIn(kGuards),
                         [](const testing::TestParamInfo<GuardCase>& i) { return std::string(i.param.name); });

TEST_F(PODriverTest, OpenServiceBeforeCreateIs106) {
  EXPECT_EQ(driver.OpenService(u"Keylock", u"x", sink.get(), 2, 0), 106);
}

TEST_F(PODriverTest, OpenServicePassesItsArgumentsAndOpensOnZeroOnly) {
  ASSERT_EQ(driver.Create(kProgId), 0);
  po.SetAnswer("OpenService", 107);
  EXPECT_EQ(driver.OpenService(u"Keylock", u"TqRKbdKeylock", sink.get(), 2, 5), 107);
  EXPECT_FALSE(driver.IsOpened());
  EXPECT_FALSE(po.HasSink(2));
  po.SetAnswer("OpenService", 0);
  EXPECT_EQ(driver.OpenService(u"Keylock", u"TqRKbdKeylock", sink.get(), 2, 5), 0);
  EXPECT_TRUE(driver.IsOpened());
  EXPECT_TRUE(po.HasSink(2));
  auto calls = po.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].numbers, (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(calls[1].texts, (std::vector<pc::BStr>{u"Keylock", u"TqRKbdKeylock"}));
}

TEST_F(PODriverTest, DispatchExceptionIsKind2Code7AndTheNextCallClearsIt) {
  Open();
  po.Throw("Claim", RKbdPOControl::kDispatchException, 7);
  EXPECT_EQ(driver.Claim(), 111);
  EXPECT_EQ(driver.ExceptionKind(), 2);
  EXPECT_EQ(driver.ExceptionCode(), 7);
  EXPECT_EQ(driver.CheckHealth(1), 0);
  EXPECT_EQ(driver.ExceptionKind(), 0);
  EXPECT_EQ(driver.ExceptionCode(), 0);
}

TEST_F(PODriverTest, OleExceptionIsKind1WithItsStatusCode) {
  Open();
  po.Throw("Release", RKbdPOControl::kOleException, static_cast<int32_t>(pc::kInvalidArg));
  EXPECT_EQ(driver.Release(), 111);
  EXPECT_EQ(driver.ExceptionKind(), 1);
  EXPECT_EQ(driver.ExceptionCode(), static_cast<int32_t>(pc::kInvalidArg));
}

TEST_F(PODriverTest, CloseClearsOpenedOnAnyAnswerButNotOnAnException) {
  Open();
  po.Throw("Close", RKbdPOControl::kDispatchException, 3);
  EXPECT_EQ(driver.Close(), 111);
  EXPECT_TRUE(driver.IsOpened());
  po.Throw("Close", 0, 0);
  po.SetAnswer("Close", 111);
  EXPECT_EQ(driver.Close(), 111);
  EXPECT_FALSE(driver.IsOpened());
  EXPECT_TRUE(driver.IsCreated());
}

TEST_F(PODriverTest, DirectIOCarriesDataAndTextBothWays) {
  Open();
  po.SetDirectIOAnswer(5, 42, u"answer");
  int32_t data = 1;
  pc::BStr text = u"asked";
  EXPECT_EQ(driver.DirectIO(5, &data, &text), 0);
  EXPECT_EQ(data, 42);
  EXPECT_EQ(text, u"answer");
  auto calls = po.Calls();
  EXPECT_EQ(calls.back().numbers, (std::vector<int32_t>{5, 1}));
  EXPECT_EQ(calls.back().texts, (std::vector<pc::BStr>{u"asked"}));
}

TEST_F(PODriverTest, WritePortNeverSendsMoreThanTheBuffer) {
  Open();
  EXPECT_EQ(driver.WritePort(9, 10, "abc", 1, 2, 3), 0);
  EXPECT_EQ(driver.WritePort(9, -1, "abc", 0, 0, 0), 0);
  auto calls = po.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].bytes, "abc");
  EXPECT_EQ(calls[calls.size() - 2].numbers, (std::vector<int32_t>{9, 3, 1, 2, 3}));
  EXPECT_EQ(calls.back().bytes, "");
}

TEST_F(PODriverTest, ReadPortCopiesAtMostTheMaximum) {
  Open();
  po.SetReadPortData("12345");
  std::string buffer = "abc";
  int32_t a = 0, count = 0;
  EXPECT_EQ(driver.ReadPort(9, 3, buffer, &a, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(buffer, "123");
}

TEST_F(PODriverTest, GetPropertyStringComesBackAsBytes) {
  Open();
  po.SetPropertyString(1000103, u"TQ-61 V1.2");
  EXPECT_EQ(driver.GetPropertyString(1000103), "TQ-61 V1.2");
}

TEST_F(PODriverTest, CopyBindingsGivesAThreadDriverThatCallsTheSameObject) {
  Open();
  po.Throw("Claim", RKbdPOControl::kDispatchException, 7);
  driver.Claim();
  g1::CPODriver worker;
  worker.CopyBindings(driver);
  EXPECT_TRUE(worker.IsCreated());
  EXPECT_TRUE(worker.IsOpened());
  EXPECT_EQ(worker.ExceptionKind(), 2);
  EXPECT_EQ(worker.ExceptionCode(), 7);
  auto stream = pc::marshal_inter_thread(driver.GetDispatch());
  pc::Ref<pc::Dispatch> marshalled = pc::unmarshal_and_release(std::move(stream));
  worker.AttachDispatch(marshalled.get(), false);
  po.SetPropertyNumber(112, 61);
  EXPECT_EQ(worker.GetPropertyNumber(112), 61);
  EXPECT_EQ(worker.ExceptionKind(), 0);
  worker.CopyBindings(worker);  // itself: nothing happens
  EXPECT_TRUE(worker.IsOpened());
  worker.DetachDispatch();
}

// A Port Object with another name list: a member whose name is not in it answers its guard.
TEST_F(PODriverTest, NameListIsAParameter) {
  static constexpr std::string_view kShort[] = {"GetPropertyNumber", "OpenService", "Close"};
  g1::CPODriver small{std::span<const std::string_view>(kShort)};
  ASSERT_EQ(small.Create(kProgId), 0);
  ASSERT_EQ(small.OpenService(u"Keylock", u"x", sink.get(), 2, 0), 0);
  EXPECT_EQ(small.SoundImmediate(1), 101);
  EXPECT_EQ(po.CountCalls("SoundImmediate"), 0u);
  EXPECT_EQ(small.Destroy(), 0);
}

}  // namespace
