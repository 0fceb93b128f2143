// The control as a container hosts it, on the scripted Service Object: how Open finds, binds,
// checks and opens a Service Object and how Close ends it; what every member forwards, what it
// answers while closed and above the Service Object's version; the result code the control
// reports; the Service Object's callbacks as events with their by-reference answers; the
// container's freeze.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "co/power_ctl.h"
#include "co/testing/scripted_service_object.h"
#include "control/PowerCtl/tests/power_ctl_fixture.h"
#include "opos/opos.h"
#include "opos/pos_power.h"
#include "opos/power_ctl.h"

namespace powerctl_test {
namespace {

namespace id = opos::power_ctl::dispid;
using opos::co::PowerCtl;
using opos::co::testing::install_scripted;
using opos::co::testing::pump_until_delivered;
using opos::co::testing::scripted_devices;
using opos::co::testing::ScriptedDevice;
using Calls = std::vector<std::string>;

constexpr const char* kDevice = "ScriptedPower";
const std::string kOpened = "OpenService(\"POSPower\", \"ScriptedPower\", <object>)";

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

class ScriptedTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    scripted_devices().reset();
  }
  void TearDown() override {
    scripted_devices().reset();
    ControlTest::TearDown();
  }
  // The device kDevice on the scripted Service Object, of version `version`.
  ScriptedDevice& Device(int32_t version = 1009000, const std::string& name = kDevice) {
    ScriptedDevice& so = install_scripted("POSPower", name);
    so.set_number(opos::pidx::ServiceObjectVersion, version);
    return so;
  }
  // Opened on a Service Object of `version`, its calls so far forgotten.
  ScriptedDevice& Opened(PowerCtl& power, int32_t version = 1009000) {
    ScriptedDevice& so = Device(version);
    EXPECT_EQ(power.Open(kDevice), opos::kSuccess);
    so.clear_calls();
    return so;
  }
};

// --- Open

struct OpenCase {
  const char* name;
  std::function<void(ScriptedTest&)> arrange;
  const char* open_as;
  int32_t result;
  int32_t open_result;
  Calls calls;  // what the device kDevice saw
};

// Named in the test's name by its name alone.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenCases : public ScriptedTest, public ::testing::WithParamInterface<OpenCase> {
 public:
  using ScriptedTest::Device;
};

void Lacks(std::initializer_list<const char*> members) {
  for (const char* m : members) scripted_devices().lack_everywhere(m);
}

const OpenCase kOpenCases[] = {
    {"ByItsDeviceName", [](ScriptedTest&) {}, kDevice, 0, 0, {kOpened}},
    {"AnAliasNamesTheDeviceKeyAndTheNamePassedOn",
     [](ScriptedTest&) { SetText(ClassKey(), "Till 3", kDevice); },
     "Till 3",
     0,
     0,
     {kOpened}},
    {"AnAliasOf256BytesIsIgnored",
     [](ScriptedTest&) {
       SetText(ClassKey(), kDevice, Repeat('x', 256));  // would lead nowhere
     },
     kDevice,
     0,
     0,
     {kOpened}},
    {"AnAliasThatIsNoTextIsIgnored",
     [](ScriptedTest&) {
       reg::Opened k = reg::local_machine().create(ClassKey(), reg::kKeyAllAccess);
       ASSERT_EQ(k.key.set_dword(kDevice, 7), 0u);
     },
     kDevice,
     0,
     0,
     {kOpened}},
    {"NoClassKey",
     [](ScriptedTest&) { ASSERT_EQ(reg::local_machine().delete_tree(ClassKey()), 0u); },
     kDevice,
     opos::kNoExist,
     opos::kOpenNoDeviceKey,
     {}},
    {"NoDeviceKey", [](ScriptedTest&) {}, "Elsewhere", opos::kNoExist, opos::kOpenNoDeviceKey, {}},
    {"AProgIdOf256BytesIsNotRead",
     [](ScriptedTest&) { SetText(ClassKey() + "\\" + kDevice, "", Repeat('P', 256)); },
     kDevice,
     opos::kNoExist,
     opos::kOpenNoProgId,
     {}},
    {"AProgIdOf255BytesIsReadAndNotRegistered",
     [](ScriptedTest&) { SetText(ClassKey() + "\\" + kDevice, "", Repeat('P', 255)); },
     kDevice,
     opos::kNoService,
     opos::kOpenCreateFailed,
     {}},
    {"AProgIdThatIsNoText",
     [](ScriptedTest&) {
       reg::Opened k = reg::local_machine().create(ClassKey() + "\\" + kDevice, reg::kKeyAllAccess);
       ASSERT_EQ(k.key.set_dword("", 1), 0u);
     },
     kDevice,
     opos::kNoExist,
     opos::kOpenNoProgId,
     {}},
    {"AProgIdNotRegistered",
     [](ScriptedTest&) { SetText(ClassKey() + "\\" + kDevice, "", "OPOS.NoSuchSO"); },
     kDevice,
     opos::kNoService,
     opos::kOpenCreateFailed,
     {}},
    {"CloseClaimAndReleaseInsteadOfTheirLongNames",
     [](ScriptedTest&) {
       Lacks({"CloseService", "ClaimDevice", "ReleaseDevice"});
     },
     kDevice,
     0,
     0,
     {kOpened}},
    {"CloseServiceAndCloseMissing",
     [](ScriptedTest&) {
       Lacks({"CloseService", "Close"});
     },
     kDevice,
     opos::kNoService,
     opos::kOpenBadInterface,
     {}},
    {"AMandatoryMemberMissing",
     [](ScriptedTest&) { Lacks({"COFreezeEvents"}); },
     kDevice,
     opos::kNoService,
     opos::kOpenBadInterface,
     {}},
    {"Version1_7WithoutTheStatistics",
     [](ScriptedTest& t) {
       static_cast<OpenCases&>(t).Device(1007000);
       Lacks({"ResetStatistics"});
     },
     kDevice,
     0,
     0,
     {kOpened}},
    {"Version1_8WithoutCompareFirmwareVersion",
     [](ScriptedTest& t) {
       static_cast<OpenCases&>(t).Device(1008000);
       Lacks({"CompareFirmwareVersion"});
     },
     kDevice,
     0,
     0,
     {kOpened}},
    {"Version1_8WithoutUpdateStatistics",
     [](ScriptedTest& t) {
       static_cast<OpenCases&>(t).Device(1008000);
       Lacks({"UpdateStatistics"});
     },
     kDevice,
     opos::kNoService,
     opos::kOpenBadInterface,
     {kOpened, "CloseService()"}},
    {"Version1_9WithoutCompareFirmwareVersion",
     [](ScriptedTest&) { Lacks({"CompareFirmwareVersion"}); },
     kDevice,
     opos::kNoService,
     opos::kOpenBadInterface,
     {kOpened, "CloseService()"}},
    {"Version1_12WithoutSuspendPOS",
     [](ScriptedTest& t) {
       static_cast<OpenCases&>(t).Device(1012000);
       Lacks({"SuspendPOS"});
     },
     kDevice,
     opos::kNoService,
     opos::kOpenBadInterface,
     {kOpened, "CloseService()"}},
    {"Version2",
     [](ScriptedTest& t) { static_cast<OpenCases&>(t).Device(2001000); },
     kDevice,
     opos::kNoService,
     opos::kOpenBadVersion,
     {kOpened, "CloseService()"}},
    {"OpenServiceFailsWithItsOpenResult",
     [](ScriptedTest& t) {
       ScriptedDevice& so = static_cast<OpenCases&>(t).Device();
       so.set_result("OpenService", opos::kFailure);
       so.set_result("GetOpenResult", 455);
     },
     kDevice,
     opos::kFailure,
     455,
     {kOpened, "GetOpenResult()"}},
    {"OpenServiceFailsWithoutAnOpenResult",
     [](ScriptedTest& t) { static_cast<OpenCases&>(t).Device().set_result("OpenService", opos::kNoHardware); },
     kDevice,
     opos::kNoHardware,
     opos::kOpenServiceFailed,
     {kOpened, "GetOpenResult()"}},
};

TEST_P(OpenCases, OpenAnswersAndTheServiceObjectSees) {
  const OpenCase& c = GetParam();
  ScriptedDevice& so = Device();
  c.arrange(*this);
  if (HasFatalFailure()) return;
  PowerCtl power;
  ASSERT_EQ(power.CreateResult(), pc::kOk);
  EXPECT_EQ(power.Open(c.open_as), c.result);
  EXPECT_EQ(power.OpenResult(), c.open_result);
  EXPECT_EQ(power.ResultCode(), c.result);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  EXPECT_EQ(so.described(), c.calls);
  if (c.result == opos::kSuccess) {
    EXPECT_EQ(power.State(), opos::kStateIdle);
    EXPECT_EQ(power.Close(), opos::kSuccess);
  } else {
    EXPECT_EQ(power.State(), opos::kStateClosed);
    EXPECT_EQ(power.ClaimDevice(0), opos::kClosed) << "nothing of the failed opening is used";
  }
}

INSTANTIATE_TEST_SUITE_P(Open, OpenCases, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& p) { return p.param.name; });

TEST_F(ScriptedTest, AnAliasOf255BytesLeadsToItsDeviceByItsName) {
  const std::string long_name = Repeat('d', 255);
  ScriptedDevice& so = Device(1009000, long_name);
  SetText(ClassKey(), "Long", long_name);
  PowerCtl power;
  ASSERT_EQ(power.Open("Long"), opos::kSuccess);
  EXPECT_EQ(so.described(), (Calls{"OpenService(\"POSPower\", \"" + long_name + "\", <object>)"}));
  EXPECT_EQ(power.DeviceName(), BStr(long_name.begin(), long_name.end()));
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, TheShortNamesAreCalled) {
  ScriptedDevice& so = Device();
  Lacks({"CloseService", "ClaimDevice", "ReleaseDevice"});
  PowerCtl power;
  ASSERT_EQ(power.Open(kDevice), opos::kSuccess);
  EXPECT_EQ(power.ClaimDevice(250), opos::kSuccess);
  EXPECT_EQ(power.ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(power.Close(), opos::kSuccess);
  EXPECT_EQ(so.described(), (Calls{kOpened, "Claim(250)", "Release()", "Close()"}));
}

TEST_F(ScriptedTest, OpenOnAnOpenedControlKeepsTheBinding) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power);
  EXPECT_EQ(power.Open(kDevice), opos::kIllegal);
  EXPECT_EQ(power.OpenResult(), opos::kOpenAlreadyOpen);
  EXPECT_EQ(power.ResultCode(), opos::kIllegal);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  EXPECT_EQ(power.State(), opos::kStateIdle);
  EXPECT_EQ(power.ClaimDevice(10), opos::kSuccess);
  EXPECT_TRUE(power.Claimed());
  EXPECT_EQ(power.ResultCode(), opos::kSuccess) << "the Service Object's own again";
  EXPECT_EQ(so.described(), (Calls{"ClaimDevice(10)"}));
  // The scripted Service Object holds the control while open: only Close lets both go.
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, CloseEndsTheBindingOnlyWhenTheServiceObjectClosed) {
  PowerCtl power;
  EXPECT_EQ(power.Close(), opos::kClosed);
  EXPECT_EQ(power.ResultCode(), opos::kClosed);
  ScriptedDevice& so = Opened(power);
  so.queue_results("CloseService", {opos::kBusy});
  EXPECT_EQ(power.Close(), opos::kBusy);
  EXPECT_EQ(power.ResultCode(), opos::kBusy);
  EXPECT_EQ(power.State(), opos::kStateIdle) << "still opened";
  EXPECT_EQ(power.Close(), opos::kSuccess);
  EXPECT_EQ(power.ResultCode(), opos::kSuccess);
  EXPECT_EQ(power.State(), opos::kStateClosed);
  EXPECT_EQ(power.Close(), opos::kClosed);
  EXPECT_EQ(so.described(), (Calls{"CloseService()", "CloseService()"}));
}

// --- Members

// A number member: its getter and the Service Object's index (0 for the control's own).
struct NumberMember {
  const char* name;
  std::function<int32_t(const PowerCtl&)> get;
  int32_t index;
  int32_t gate;
};

// The common members' indexes sit in opos::pidx, the POSPower's own in opos::pidx::pwr.
#define OPOS_MEMBER(member, ns, gate)                                                                   \
  NumberMember {                                                                                        \
#member, [](const PowerCtl& p) { return static_cast<int32_t>(p.member()); }, opos::ns::member, gate \
  }
#define OPOS_NUMBER(member, gate) OPOS_MEMBER(member, pidx, gate)
#define OPOS_POWER_NUMBER(member, gate) OPOS_MEMBER(member, pidx::pwr, gate)
const NumberMember kNumbers[] = {
    OPOS_NUMBER(BinaryConversion, 0),
    OPOS_NUMBER(CapPowerReporting, 0),
    OPOS_NUMBER(Claimed, 0),
    OPOS_NUMBER(DeviceEnabled, 0),
    OPOS_NUMBER(FreezeEvents, 0),
    OPOS_NUMBER(PowerNotify, 0),
    OPOS_NUMBER(PowerState, 0),
    OPOS_NUMBER(ServiceObjectVersion, 0),
    OPOS_POWER_NUMBER(CapFanAlarm, 0),
    OPOS_POWER_NUMBER(CapHeatAlarm, 0),
    OPOS_POWER_NUMBER(CapQuickCharge, 0),
    OPOS_POWER_NUMBER(CapShutdownPOS, 0),
    OPOS_POWER_NUMBER(CapUPSChargeState, 0),
    OPOS_POWER_NUMBER(EnforcedShutdownDelayTime, 0),
    OPOS_POWER_NUMBER(PowerFailDelayTime, 0),
    OPOS_POWER_NUMBER(QuickChargeMode, 0),
    OPOS_POWER_NUMBER(QuickChargeTime, 0),
    OPOS_POWER_NUMBER(UPSChargeState, 0),
    OPOS_NUMBER(CapStatisticsReporting, 8),
    OPOS_NUMBER(CapUpdateStatistics, 8),
    OPOS_NUMBER(CapCompareFirmwareVersion, 9),
    OPOS_NUMBER(CapUpdateFirmware, 9),
    OPOS_POWER_NUMBER(BatteryCapacityRemaining, 9),
    OPOS_POWER_NUMBER(BatteryCriticallyLowThreshold, 9),
    OPOS_POWER_NUMBER(BatteryLowThreshold, 9),
    OPOS_POWER_NUMBER(CapBatteryCapacityRemaining, 9),
    OPOS_POWER_NUMBER(CapRestartPOS, 9),
    OPOS_POWER_NUMBER(CapStandbyPOS, 9),
    OPOS_POWER_NUMBER(CapSuspendPOS, 9),
    OPOS_POWER_NUMBER(CapVariableBatteryCriticallyLowThreshold, 9),
    OPOS_POWER_NUMBER(CapVariableBatteryLowThreshold, 9),
    OPOS_POWER_NUMBER(PowerSource, 9),
};
#undef OPOS_NUMBER
#undef OPOS_POWER_NUMBER
#undef OPOS_MEMBER

struct TextMember {
  const char* name;
  std::function<BStr(const PowerCtl&)> get;
  int32_t index;
};
const TextMember kTexts[] = {
    {"CheckHealthText", [](const PowerCtl& p) { return p.CheckHealthText(); }, opos::pidx::CheckHealthText},
    {"ServiceObjectDescription", [](const PowerCtl& p) { return p.ServiceObjectDescription(); },
     opos::pidx::ServiceObjectDescription},
    {"DeviceDescription", [](const PowerCtl& p) { return p.DeviceDescription(); }, opos::pidx::DeviceDescription},
    {"DeviceName", [](const PowerCtl& p) { return p.DeviceName(); }, opos::pidx::DeviceName},
};

// A method: the call, what the Service Object records of it, and its gate.
struct MethodMember {
  const char* name;
  std::function<int32_t(PowerCtl&)> call;
  const char* recorded;
  int32_t gate;
};
const MethodMember kMethods[] = {
    {"ClaimDevice", [](PowerCtl& p) { return p.ClaimDevice(5); }, "ClaimDevice(5)", 0},
    {"ReleaseDevice", [](PowerCtl& p) { return p.ReleaseDevice(); }, "ReleaseDevice()", 0},
    {"CheckHealth", [](PowerCtl& p) { return p.CheckHealth(1); }, "CheckHealth(1)", 0},
    {"DirectIO",
     [](PowerCtl& p) {
       int32_t data = 3;
       BStr text = u"t";
       return p.DirectIO(7, &data, &text);
     },
     "DirectIO(7, 3, \"t\")", 0},
    {"ShutdownPOS", [](PowerCtl& p) { return p.ShutdownPOS(); }, "ShutdownPOS()", 0},
    {"ResetStatistics", [](PowerCtl& p) { return p.ResetStatistics(u"a"); }, "ResetStatistics(\"a\")", 8},
    {"RetrieveStatistics",
     [](PowerCtl& p) {
       BStr buffer = u"b";
       return p.RetrieveStatistics(&buffer);
     },
     "RetrieveStatistics(\"b\")", 8},
    {"UpdateStatistics", [](PowerCtl& p) { return p.UpdateStatistics(u"c=1"); }, "UpdateStatistics(\"c=1\")", 8},
    {"CompareFirmwareVersion",
     [](PowerCtl& p) {
       int32_t result = 0;
       return p.CompareFirmwareVersion(u"f", &result);
     },
     "CompareFirmwareVersion(\"f\", 0)", 9},
    {"UpdateFirmware", [](PowerCtl& p) { return p.UpdateFirmware(u"f"); }, "UpdateFirmware(\"f\")", 9},
    {"RestartPOS", [](PowerCtl& p) { return p.RestartPOS(); }, "RestartPOS()", 9},
    {"StandbyPOS", [](PowerCtl& p) { return p.StandbyPOS(2); }, "StandbyPOS(2)", 9},
    {"SuspendPOS", [](PowerCtl& p) { return p.SuspendPOS(3); }, "SuspendPOS(3)", 9},
};

// A writable property: the write, its index, its gate, and whether it marks the control modified.
struct SetterMember {
  const char* name;
  std::function<void(PowerCtl&, int32_t)> set;
  int32_t index;
  int32_t gate;
  bool marks_modified;
};
const SetterMember kSetters[] = {
    {"BinaryConversion", [](PowerCtl& p, int32_t v) { p.SetBinaryConversion(v); }, opos::pidx::BinaryConversion, 0,
     true},
    {"DeviceEnabled", [](PowerCtl& p, int32_t v) { p.SetDeviceEnabled(v != 0); }, opos::pidx::DeviceEnabled, 0, false},
    {"FreezeEvents", [](PowerCtl& p, int32_t v) { p.SetFreezeEvents(v != 0); }, opos::pidx::FreezeEvents, 0, false},
    {"PowerNotify", [](PowerCtl& p, int32_t v) { p.SetPowerNotify(v); }, opos::pidx::PowerNotify, 0, true},
    {"EnforcedShutdownDelayTime", [](PowerCtl& p, int32_t v) { p.SetEnforcedShutdownDelayTime(v); },
     opos::pidx::pwr::EnforcedShutdownDelayTime, 0, true},
    {"BatteryCriticallyLowThreshold", [](PowerCtl& p, int32_t v) { p.SetBatteryCriticallyLowThreshold(v); },
     opos::pidx::pwr::BatteryCriticallyLowThreshold, 9, true},
    {"BatteryLowThreshold", [](PowerCtl& p, int32_t v) { p.SetBatteryLowThreshold(v); },
     opos::pidx::pwr::BatteryLowThreshold, 9, true},
};

TEST_F(ScriptedTest, WhileClosedTheControlAnswersItselfAndCallsNothing) {
  ScriptedDevice& so = Device();
  PowerCtl power;
  for (const NumberMember& m : kNumbers) EXPECT_EQ(m.get(power), 0) << m.name;
  for (const TextMember& m : kTexts) EXPECT_EQ(m.get(power), u"[Error]") << m.name;
  EXPECT_EQ(power.State(), opos::kStateClosed);
  EXPECT_EQ(power.ResultCode(), opos::kClosed);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  EXPECT_EQ(power.OpenResult(), 0);
  EXPECT_EQ(power.ControlObjectVersion(), opos::power_ctl::kControlObjectVersion);
  EXPECT_EQ(power.ControlObjectDescription(), u"OPOS POSPower OLE Control Object");
  for (const MethodMember& m : kMethods) {
    EXPECT_EQ(m.call(power), opos::kClosed) << m.name;
    EXPECT_EQ(power.ResultCode(), opos::kClosed) << m.name;
  }
  for (const SetterMember& m : kSetters) {
    m.set(power, 1);
    EXPECT_EQ(power.ResultCode(), opos::kClosed) << m.name;
  }
  EXPECT_FALSE(power.Modified()) << "a refused write changes nothing";
  // A failed Open leaves its OpenResult readable.
  EXPECT_EQ(power.Open("Nowhere"), opos::kNoExist);
  EXPECT_EQ(power.OpenResult(), opos::kOpenNoDeviceKey);
  EXPECT_EQ(power.ControlObjectVersion(), opos::power_ctl::kControlObjectVersion);
  EXPECT_TRUE(so.described().empty());
}

TEST_F(ScriptedTest, OpenedEveryMemberReachesItsIndexOrItsMethod) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power);
  int32_t value = 100;
  for (const NumberMember& m : kNumbers) {
    // The booleans read any nonzero number as true.
    const int32_t v = ++value;
    so.set_number(m.index, v);
    const int32_t got = m.get(power);
    EXPECT_TRUE(got == v || got == -1 || got == 1) << m.name << " " << got;
  }
  for (const TextMember& m : kTexts) {
    so.set_string(m.index, std::u16string(u"text of ") + BStr(m.name, m.name + std::char_traits<char>::length(m.name)));
    EXPECT_EQ(m.get(power), u"text of " + BStr(m.name, m.name + std::char_traits<char>::length(m.name))) << m.name;
  }
  so.clear_calls();
  Calls expected;
  int32_t result = 200;
  for (const MethodMember& m : kMethods) {
    so.set_result(m.name, ++result);
    so.set_number(opos::pidx::ResultCodeExtended, result + 1000);
    EXPECT_EQ(m.call(power), result) << m.name;
    EXPECT_EQ(power.ResultCode(), result) << m.name;
    EXPECT_EQ(power.ResultCodeExtended(), result + 1000) << m.name << ": the Service Object's own";
    expected.push_back(m.recorded);
  }
  EXPECT_EQ(so.described(), expected);
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, TheSettersWriteTheirIndexAndSomeMarkTheControlModified) {
  for (const SetterMember& m : kSetters) {
    PowerCtl power;
    ScriptedDevice& so = Opened(power);
    EXPECT_FALSE(power.Modified());
    m.set(power, 1);
    EXPECT_EQ(power.ResultCode(), opos::kSuccess) << m.name;
    EXPECT_EQ(so.number(m.index), 1) << m.name;
    EXPECT_EQ(power.Modified(), m.marks_modified) << m.name;
    ASSERT_EQ(so.calls().size(), 1u) << m.name;
    EXPECT_EQ(so.calls()[0].method, "SetPropertyNumber") << m.name;
    EXPECT_EQ(so.calls()[0].numbers[0], m.index) << m.name;
    so.refuse_number(m.index, opos::kIllegal);
    m.set(power, 0);
    EXPECT_EQ(power.ResultCode(), opos::kIllegal) << m.name << ": the Service Object's own result";
    EXPECT_EQ(power.Close(), opos::kSuccess);
    scripted_devices().reset();
  }
}

struct GateCase {
  const char* name;
  int32_t version;
  int32_t forwarded_from;  // members of gates up to this one are forwarded
};
const GateCase kGates[] = {{"Version1_5", 1005000, 0}, {"Version1_8", 1008000, 8}, {"Version1_9", 1009000, 9}};

TEST_F(ScriptedTest, MembersAboveTheServiceObjectsVersionAreNotForwarded) {
  for (const GateCase& g : kGates) {
    SCOPED_TRACE(g.name);
    PowerCtl power;
    ScriptedDevice& so = Opened(power, g.version);
    for (const NumberMember& m : kNumbers) so.set_number(m.index, 1);
    so.set_number(opos::pidx::ServiceObjectVersion, g.version);
    so.set_number(opos::pidx::ResultCodeExtended, 77);
    for (const NumberMember& m : kNumbers) {
      if (m.gate == 0) continue;
      EXPECT_EQ(m.get(power) != 0, m.gate <= g.forwarded_from) << m.name << ": a gated getter asks nothing";
    }
    Calls expected;
    for (const MethodMember& m : kMethods) {
      if (m.gate == 0) continue;
      const int32_t rc = m.call(power);
      if (m.gate <= g.forwarded_from) {
        EXPECT_EQ(rc, opos::kSuccess) << m.name;
        expected.push_back(m.recorded);
      } else {
        EXPECT_EQ(rc, opos::kNoService) << m.name;
        EXPECT_EQ(power.ResultCode(), opos::kNoService) << m.name;
        EXPECT_EQ(power.ResultCodeExtended(), 0) << m.name << ": a refusal of the control's own";
      }
    }
    for (const SetterMember& m : kSetters) {
      if (m.gate == 0) continue;
      m.set(power, 5);
      if (m.gate <= g.forwarded_from) {
        EXPECT_EQ(power.ResultCode(), opos::kSuccess) << m.name;
        expected.push_back("SetPropertyNumber(" + std::to_string(m.index) + ", 5)");
      } else {
        EXPECT_EQ(power.ResultCode(), opos::kNoService) << m.name;
        EXPECT_FALSE(power.Modified()) << m.name;
      }
    }
    EXPECT_EQ(so.described(), expected);
    EXPECT_EQ(power.Close(), opos::kSuccess);
    scripted_devices().reset();
  }
}

TEST_F(ScriptedTest, TheResultOverrideLastsUntilTheNextForwardingMember) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power, 1008000);
  so.set_number(opos::pidx::ResultCodeExtended, 55);
  so.set_number(opos::pidx::ResultCode, 0);
  EXPECT_EQ(power.RestartPOS(), opos::kNoService);
  // Getters keep it.
  EXPECT_FALSE(power.Claimed());
  EXPECT_EQ(power.DeviceName(), u"ScriptedPower");
  EXPECT_EQ(power.ResultCode(), opos::kNoService);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  // A forwarding member clears it: the Service Object's own result again.
  so.set_result("CheckHealth", opos::kFailure);
  EXPECT_EQ(power.CheckHealth(2), opos::kFailure);
  EXPECT_EQ(power.ResultCode(), opos::kFailure);
  EXPECT_EQ(power.ResultCodeExtended(), 55);
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, ByReferenceArgumentsAreTheApplicationsVariables) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power);
  so.set_out("DirectIO", 42, u"written");
  so.set_out("RetrieveStatistics", std::nullopt, u"<UPOSStat/>");
  so.set_out("CompareFirmwareVersion", 2, std::nullopt);
  int32_t data = 1;
  BStr text = u"in";
  EXPECT_EQ(power.DirectIO(1, &data, &text), opos::kSuccess);
  EXPECT_EQ(data, 42);
  EXPECT_EQ(text, u"written");
  BStr buffer = u"U_,M_";
  EXPECT_EQ(power.RetrieveStatistics(&buffer), opos::kSuccess);
  EXPECT_EQ(buffer, u"<UPOSStat/>");
  int32_t compared = -1;
  EXPECT_EQ(power.CompareFirmwareVersion(u"fw", &compared), opos::kSuccess);
  EXPECT_EQ(compared, 2);
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, AWriteOfAReadOnlyPropertyIsRefusedAndReachesNothing) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power);
  const pc::DispId read_only[] = {id::CapPowerReporting,    id::CheckHealthText,      id::Claimed,      id::OpenResult,
                                  id::PowerState,           id::ResultCode,           id::State,        id::PowerSource,
                                  id::ControlObjectVersion, id::ServiceObjectVersion, id::CapRestartPOS};
  for (pc::DispId member : read_only)
    EXPECT_EQ(power.Put(member, opos::co::Variant(1)), pc::kSetNotSupported) << member;
  EXPECT_TRUE(so.described().empty());
  EXPECT_FALSE(power.Modified());
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

// --- Events

TEST_F(ScriptedTest, EventsComeInsideTheCallbackWithTheAnswersGoingBack) {
  PowerCtl power;
  ScriptedDevice& so = Opened(power);
  std::vector<std::string> seen;
  power.events().error = [&](int32_t rc, int32_t extended, int32_t locus, int32_t* response) {
    seen.push_back("error " + std::to_string(rc) + " " + std::to_string(extended) + " " + std::to_string(locus) + " " +
                   std::to_string(*response));
    *response = opos::kResponseClear;  // 12
  };
  power.events().direct_io = [&](int32_t number, int32_t* data, BStr* text) {
    seen.push_back("directio " + std::to_string(number) + " " + std::to_string(*data));
    *data = 99;
    *text = u"answered";
  };
  Seen other;
  const uint32_t cookie = power.Connect([&] {
    opos::co::PowerCtlEvents e = other.handlers();
    e.status_update = [&](int32_t s) {
      EXPECT_TRUE(so.replies().empty() || so.replies().back().event != "StatusUpdateEvent")
          << "the Service Object's callback has not returned yet";
      other.statuses.push_back(s);
    };
    return e;
  }());
  ASSERT_NE(cookie, 0u);
  std::size_t first_statuses = 0;
  power.events().status_update = [&](int32_t s) {
    EXPECT_EQ(other.statuses.size(), first_statuses++) << "the first sink first";
    seen.push_back("status " + std::to_string(s));
  };

  so.fire_error(opos::kFailure, 3, opos::kLocusInput, opos::kResponseRetry);
  so.fire_direct_io(5, 6, u"asked");
  so.fire_status_update(opos::kPowerOffOffline);
  ASSERT_TRUE(pump_until_delivered(so));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "error 111 3 " + std::to_string(opos::kLocusInput) + " " + std::to_string(opos::kResponseRetry),
                      "directio 5 6", "status " + std::to_string(opos::kPowerOffOffline)}));
  EXPECT_EQ(other.statuses, (std::vector<int32_t>{opos::kPowerOffOffline}));
  const auto replies = so.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].response, opos::kResponseClear) << "the Service Object reads the handler's response";
  EXPECT_EQ(replies[1].data, 99);
  EXPECT_EQ(replies[1].text, u"answered");

  // A sink let go is not called again.
  power.Disconnect(cookie);
  so.fire_status_update(opos::kPowerOnline);
  ASSERT_TRUE(pump_until_delivered(so));
  EXPECT_EQ(other.statuses.size(), 1u);
  EXPECT_EQ(seen.back(), "status " + std::to_string(opos::kPowerOnline));
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, ACallbackDuringOpenServiceIsDropped) {
  ScriptedDevice& so = Device();
  so.status_update_in_open(opos::kPowerOnline);
  PowerCtl power;
  Seen seen;
  power.events() = seen.handlers();
  ASSERT_EQ(power.Open(kDevice), opos::kSuccess);
  ASSERT_TRUE(pump_until_delivered(so));
  ASSERT_EQ(so.replies().size(), 1u) << "the callback came and returned";
  EXPECT_TRUE(seen.statuses.empty());
  so.fire_status_update(opos::kPowerOff);
  ASSERT_TRUE(pump_until_delivered(so));
  EXPECT_EQ(seen.statuses, (std::vector<int32_t>{opos::kPowerOff}));
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(ScriptedTest, TheContainersFreezeReachesTheServiceObjectAtTheOutermostLevel) {
  ScriptedDevice& so = Device();
  PowerCtl power;
  ASSERT_EQ(power.Freeze(false), pc::kOk);  // a thaw without its freeze: nothing to tell
  ASSERT_EQ(power.Freeze(true), pc::kOk);
  ASSERT_EQ(power.Freeze(true), pc::kOk);
  ASSERT_EQ(power.Open(kDevice), opos::kSuccess);
  EXPECT_EQ(so.described(), (Calls{kOpened, "COFreezeEvents(True)"})) << "frozen at once";
  ASSERT_EQ(power.Freeze(false), pc::kOk);
  EXPECT_EQ(so.described().size(), 2u) << "frozen twice, thawed once";
  ASSERT_EQ(power.Freeze(false), pc::kOk);
  ASSERT_EQ(power.Freeze(false), pc::kOk);
  ASSERT_EQ(power.Freeze(true), pc::kOk);
  EXPECT_EQ(so.described(), (Calls{kOpened, "COFreezeEvents(True)", "COFreezeEvents(False)", "COFreezeEvents(True)"}));
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

}  // namespace
}  // namespace powerctl_test
