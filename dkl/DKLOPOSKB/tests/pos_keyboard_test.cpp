// The DKL POS keyboard as an application meets it: registered from the module, opened through the
// POSKeyboard Control Object, its keys typed on `opos-sim keyboard` run as a process of its own,
// with the registry and event log of the test.
#include "co/pos_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/keyboard/keyboard.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
namespace pk = platform::keyboard;
namespace psync = platform::sync;
namespace pw = platform::window;
using opos::co::BStr;
using opos::co::pump_until;
using opos::test::Child;

constexpr const char* kProgId = "DKLOPOSKB.DKLOPOSKBImpl.1";
constexpr const char* kDevice = "DklKeyboard";
constexpr const char* kOtherReady = "dkloposkb-test other ready";
constexpr const char* kOtherSaw = "dkloposkb-test other saw";

// Set-1 bytes of a press and release.
constexpr const char* kA = "1e 9e";
constexpr const char* kB = "30 b0";
constexpr const char* kC = "2e ae";
constexpr int32_t kVkA = 0x41, kVkB = 0x42, kVkC = 0x43;

void WriteDeviceKey(const char* device, uint32_t cap_key_up) {
  reg::Opened k =
      reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSKeyboard\\" + device, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", kProgId), 0u);
  ASSERT_EQ(k.key.set_dword("CapKeyUp", cap_key_up), 0u);
  ASSERT_EQ(k.key.set_string("Description", "DKL OPOS Keyboard"), 0u);
  ASSERT_EQ(k.key.set_string("Service", "DKLOPOSKB.dll"), 0u);
  ASSERT_EQ(k.key.set_string("Version", "1.0.0.18"), 0u);
}

std::unique_ptr<psync::Event> NamedEvent(const char* name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// Waits for a state that no message announces (a key the hook held, not posted), pumping the
// thread meanwhile: a hook call runs inside the pump's wait without ending it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end)
    if (pump_until(done, 20)) return true;
  return done();
}

// Pumps until the event is set: hook calls run meanwhile.
bool PumpUntilSet(psync::Event& event, uint32_t timeout_ms = 20000) {
  psync::Waitable* objects[] = {&event};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (event.wait(0).acquired()) return true;
    (void)pw::msg_wait_any(objects, 100);
    opos::co::pump_pending();
  }
  return event.wait(0).acquired();
}

struct DataEvent {
  int32_t status, key, type, count;
  bool operator==(const DataEvent&) const = default;
};
void PrintTo(const DataEvent& e, std::ostream* os) {
  *os << "{" << e.status << ", 0x" << std::hex << e.key << std::dec << ", " << e.type << ", " << e.count << "}";
}

// A Control Object and the data events it got, each with the key values its handler read.
class Keyboard {
 public:
  Keyboard() {
    co_.events().data = [this](int32_t status) {
      events_.push_back({status, co_.POSKeyData(), co_.POSKeyEventType(), co_.DataCount()});
      if (on_data_) on_data_(status);
    };
  }
  opos::co::POSKeyboard* operator->() { return &co_; }
  opos::co::POSKeyboard& co() { return co_; }
  int32_t Start(const char* device = kDevice) {
    if (const int32_t r = co_.Open(device); r != opos::kSuccess) return r;
    if (const int32_t r = co_.ClaimDevice(0); r != opos::kSuccess) return r;
    co_.SetDeviceEnabled(true);
    co_.SetDataEventEnabled(true);
    return co_.ResultCode();
  }
  std::vector<int32_t> keys() const {
    std::vector<int32_t> out;
    for (const DataEvent& e : events_) out.push_back(e.key);
    return out;
  }
  bool WaitEvents(std::size_t n) {
    return pump_until([&] { return events_.size() >= n; }, 20000);
  }
  std::vector<DataEvent> events_;
  std::function<void(int32_t)> on_data_;

 private:
  opos::co::POSKeyboard co_;
};

class Dkloposkb : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_.c_str(), 1);
    ASSERT_EQ(pc::register_server(DKLOPOSKB_PATH, false), pc::kOk);
    WriteDeviceKey(kDevice, 0);
    ASSERT_EQ(keyboard_.first_line(), "ready keyboard");
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }
  // Types once a host reads the keyboard for its hooks.
  void Type(const std::string& bytes) {
    if (!reading_) {
      ASSERT_TRUE(keyboard_.say("reading?"));
      ASSERT_EQ(keyboard_.next_line(), "reading yes");
      reading_ = true;
    }
    ASSERT_TRUE(keyboard_.say("type " + bytes));
  }

  reg::TempRegistry registry_;
  std::string log_;
  sim::testing::SimProcess keyboard_ = sim::testing::SimProcess::opos_sim({"keyboard"});
  bool reading_ = false;
};

// ---- Key events ------------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  uint32_t cap_key_up;
  int32_t event_types;
  int32_t event_types_read;  // after the setter
  int32_t setter_code;
  std::vector<DataEvent> events;  // of A pressed and released, then B's sentinel
};

class DkloposkbKeys : public Dkloposkb, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DkloposkbKeys, APressAndReleaseGiveTheEventsOfTheEventTypes) {
  const KeyCase& c = GetParam();
  WriteDeviceKey(kDevice, c.cap_key_up);
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  kb->SetEventTypes(c.event_types);
  EXPECT_EQ(kb->ResultCode(), c.setter_code);
  EXPECT_EQ(kb->EventTypes(), c.event_types_read);
  EXPECT_EQ(kb->CapKeyUp(), c.cap_key_up != 0);
  Type(std::string(kA) + " " + kB);
  ASSERT_TRUE(kb.WaitEvents(c.events.size()));
  pump_until([] { return false; }, 200);
  // The count each handler read depends on how many keys the hook had recorded by then.
  for (DataEvent& e : kb.events_) e.count = 0;
  EXPECT_EQ(kb.events_, c.events);
  EXPECT_EQ(kb->DataCount(), static_cast<int32_t>(c.events.size()));  // the keys fired stay queued
}

const KeyCase kKeyCases[] = {
    {"DownEvents", 0, 1, 1, opos::kIllegal, {{1, kVkA, 1, 0}, {1, kVkB, 1, 0}}},
    {"UpEventsWithCapKeyUp", 1, 2, 2, opos::kIllegal, {{2, kVkA, 2, 0}, {2, kVkB, 2, 0}}},
    {"EventTypesTwoWithoutCapKeyUpStoresOne", 0, 2, 1, opos::kIllegal, {{1, kVkA, 1, 0}, {1, kVkB, 1, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Keys, DkloposkbKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& k) { return std::string(k.param.name); });

TEST_F(Dkloposkb, AutoDisableHoldsTheKeysUntilDataEventsAreEnabledAgain) {
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  kb->SetAutoDisable(true);
  Type(std::string(kA) + " " + kB + " " + kC);
  ASSERT_TRUE(WaitFor([&] { return kb->DataCount() == 3; }));
  pump_until([] { return false; }, 100);
  EXPECT_TRUE(kb.events_.empty());
  EXPECT_FALSE(kb->DataEventEnabled());
  kb->SetDataEventEnabled(true);
  // Each key's data before its event; the queue is gone once the replay is over.
  EXPECT_EQ(kb.keys(), (std::vector<int32_t>{kVkA, kVkB, kVkC}));
  EXPECT_EQ(kb->DataCount(), 0);
  EXPECT_EQ(kb->POSKeyData(), kVkC);
}

TEST_F(Dkloposkb, AReplayDeliversOnlyTheKeysNotDeliveredYet) {
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  Type(kA);
  ASSERT_TRUE(kb.WaitEvents(1));
  EXPECT_EQ(kb->DataCount(), 1);
  kb->SetDataEventEnabled(true);
  EXPECT_EQ(kb.keys(), std::vector<int32_t>{kVkA});
  EXPECT_EQ(kb->DataCount(), 0);
}

TEST_F(Dkloposkb, CloseServiceRemovesTheHookAndALaterClaimInstallsANewOne) {
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  EXPECT_EQ(pk::hook_chain(pk::WH_JOURNALRECORD).size(), 1u);
  ASSERT_EQ(kb->Call("CloseService", {}), opos::kSuccess);
  EXPECT_TRUE(pk::hook_chain(pk::WH_JOURNALRECORD).empty());
  EXPECT_TRUE(kb->Claimed());  // claimed and enabled stay
  EXPECT_TRUE(kb->DeviceEnabled());
  ASSERT_EQ(kb->ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(pk::hook_chain(pk::WH_JOURNALRECORD).size(), 1u);
  Type(kA);
  ASSERT_TRUE(kb.WaitEvents(1));
  EXPECT_EQ(kb.keys(), std::vector<int32_t>{kVkA});
}

TEST_F(Dkloposkb, ReleaseKeepsTheHookAndOpenServiceKeepsTheKeysAutoDisableAndKeyData) {
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  kb->SetAutoDisable(true);
  Type(kA);
  ASSERT_TRUE(WaitFor([&] { return kb->DataCount() == 1; }));
  ASSERT_EQ(kb->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(pk::hook_chain(pk::WH_JOURNALRECORD).size(), 1u);
  ASSERT_EQ(kb->Call("OpenService", {pc::Variant(BStr(u"POSKeyboard")), pc::Variant(BStr(u"DklKeyboard")),
                                     pc::Variant::borrowed(kb->dispatch())}),
            opos::kSuccess);
  EXPECT_EQ(kb->DataCount(), 1);
  EXPECT_TRUE(kb->AutoDisable());
  EXPECT_EQ(kb->POSKeyData(), kVkA);
  EXPECT_FALSE(kb->Claimed());
  EXPECT_EQ(kb->EventTypes(), 1);
}

TEST_F(Dkloposkb, PropertiesCodesAndHealth) {
  Keyboard kb;
  ASSERT_EQ(kb->Open(kDevice), opos::kSuccess);
  auto& co = kb.co();
  EXPECT_EQ(co.CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(co.CheckHealthText(), u"Keyboard CHealth INTERNAL: Failure");
  struct Case {
    int32_t index, value, rc, rcex;
  };
  const Case cases[] = {
      {opos::pidx::ServiceObjectVersion, 1011001, 0, 0},
      {opos::pidx::State, 2, 0, 0},
      {opos::pidx::OutputID, 106, 106, -1},
      {opos::pidx::PowerNotify, 2001, 106, -1},
      {opos::pidx::PowerState, 1, 106, -1},
      {opos::pidx::CapPowerReporting, 1, 0, 0},
      {opos::pidx::CapStatisticsReporting, 0, 0, 0},
      {7001, 0, 0, 0},
      {7002, 0, 0, 0},
      {7003, 3, 0, 0},
      {7004, 1, 0, 0},
      {7005, 0, 0, 0},
      {7501, 0, 0, 0},
      {7504, 1, 0, 0},
      {opos::pidx::kbd::EventTypes, 1, 0, 0},
      {opos::pidx::kbd::CapKeyUp, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    co.SetPropertyNumber(opos::pidx::AutoDisable, 0);  // codes 0
    EXPECT_EQ(co.GetPropertyNumber(c.index), c.value);
    EXPECT_EQ(co.ResultCode(), c.rc);
    EXPECT_EQ(co.ResultCodeExtended(), c.rcex);
  }
  co.SetPropertyNumber(opos::pidx::DeviceEnabled, 1);
  EXPECT_EQ(co.ResultCode(), opos::kNotClaimed);
  // Members that leave the codes alone.
  co.SetPropertyNumber(999, 0);
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(co.DirectIO(1, &data, &text), opos::kSuccess);
  EXPECT_EQ(co.Call("COFreezeEvents", {pc::Variant(true)}), opos::kSuccess);
  EXPECT_EQ(co.ResultCode(), opos::kIllegal);
  EXPECT_EQ(co.ResultCodeExtended(), -1);
  ASSERT_EQ(co.ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(co.CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(co.CheckHealthText(), u"Keyboard CHealth INTERNAL: Successful");
  EXPECT_EQ(co.CheckHealth(opos::kHealthExternal), opos::kIllegal);
}

TEST_F(Dkloposkb, AMissingDeviceKeyIsNoDevice) {
  pc::DispatchDriver so;
  ASSERT_EQ(so.create_dispatch(kProgId), pc::kOk);
  pc::DispId open = 0, get = 0;
  ASSERT_EQ(so.get_id("OpenService", &open), pc::kOk);
  ASSERT_EQ(so.get_id("GetPropertyNumber", &get), pc::kOk);
  pc::Variant result;
  ASSERT_FALSE(so.invoke(
      open, pc::InvokeKind::Method,
      {pc::Variant(BStr(u"POSKeyboard")), pc::Variant(BStr(u"Nothing")), pc::Variant(pc::Ref<pc::Dispatch>())},
      &result));
  EXPECT_EQ(*result.i4(), opos::kNoExist);
  ASSERT_FALSE(so.invoke(get, pc::InvokeKind::Method, {pc::Variant(opos::pidx::ResultCode)}, &result));
  EXPECT_EQ(*result.i4(), opos::kFailure);
}

// ---- Re-entry ------------------------------------------------------------------------------

TEST_F(Dkloposkb, AHandlerThatEnablesDataEventsInEveryEventGetsEachKeyOnce) {
  for (bool auto_disable : {false, true}) {
    SCOPED_TRACE(auto_disable);
    Keyboard kb;
    ASSERT_EQ(kb.Start(), opos::kSuccess);
    kb->SetAutoDisable(auto_disable);
    kb.on_data_ = [&](int32_t) { kb->SetDataEventEnabled(true); };
    Type(std::string(kA) + " " + kB + " " + kC);
    if (auto_disable) {
      // Every key held first: a key the hook records after the replay is held again, with data
      // events off, and waits for the next enable.
      ASSERT_TRUE(WaitFor([&] { return kb->DataCount() >= 3; }));
      kb->SetDataEventEnabled(true);
    }
    ASSERT_TRUE(kb.WaitEvents(3));
    pump_until([] { return false; }, 300);
    EXPECT_EQ(kb.keys(), (std::vector<int32_t>{kVkA, kVkB, kVkC}));
    ASSERT_EQ(kb->Close(), opos::kSuccess);
  }
}

// Installs a low-level hook of its own and counts the key presses of B and C it sees; says so
// when it has seen both.
OPOS_CHILD_ROLE(other_hook) {
  int seen = 0;
  auto saw = NamedEvent(kOtherSaw);
  const pk::Installed hook =
      pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [&](int, pk::WParam wparam, pk::LParam lparam) {
        const auto* ll = reinterpret_cast<const pk::KbdLlHookStruct*>(lparam);
        if (wparam == pk::WM_KEYDOWN && (ll->vkCode == 0x42 || ll->vkCode == 0x43) && ++seen == 2) saw->set();
        return pk::call_next_hook_ex(0, 0, wparam, lparam);
      });
  if (!hook) return 2;
  NamedEvent(kOtherReady)->set();
  pump_until([] { return false; }, 30000);
  return 0;
}

TEST_F(Dkloposkb, AHandlerThatWaitsGetsTheKeysTypedMeanwhileAfterwardsAndHoldsUpNoOtherHook) {
  auto ready = NamedEvent(kOtherReady);
  auto saw = NamedEvent(kOtherSaw);
  Child other = Child::spawn("other_hook");
  ASSERT_TRUE(PumpUntilSet(*ready));
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  bool inside = false, nested = false, other_saw = false;
  kb.on_data_ = [&](int32_t) {
    nested = nested || inside;
    if (kb.events_.size() != 1) return;
    // A message box: the thread pumps while keys are typed, until the other process's hook has
    // seen them.
    inside = true;
    Type(std::string(kB) + " " + kC);
    other_saw = PumpUntilSet(*saw);
    pump_until([] { return false; }, 100);
    inside = false;
  };
  Type(kA);
  ASSERT_TRUE(kb.WaitEvents(3));
  EXPECT_TRUE(other_saw);
  EXPECT_FALSE(nested);
  EXPECT_EQ(kb.keys(), (std::vector<int32_t>{kVkA, kVkB, kVkC}));
  other.kill();
}

// ---- Capacity and several objects --------------------------------------------------------------

TEST_F(Dkloposkb, ThreeHundredKeysUnderAutoDisableKeep256AndLogOnce) {
  Keyboard kb;
  ASSERT_EQ(kb.Start(), opos::kSuccess);
  kb->SetAutoDisable(true);
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += std::string(i ? " " : "") + kA;
  Type(bytes);
  ASSERT_TRUE(WaitFor([&] { return kb->DataCount() == 256; }, std::chrono::seconds(30)));
  // The keys past the limit: the first of them is logged, the later ones are not.
  auto logged = [&] {
    std::size_t n = 0;
    for (const auto& e : platform::eventlog::read_log(log_).entries)
      if (e.source == "DKLOPOSKB") ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return logged() > 0; }));
  pump_until([] { return false; }, 1000);
  EXPECT_EQ(logged(), 1u);
  EXPECT_EQ(kb->DataCount(), 256);
  kb->SetDataEventEnabled(true);
  EXPECT_EQ(kb.events_.size(), 256u);
}

TEST_F(Dkloposkb, TwoObjectsInOneProcessEachReachTheirOwnControlObject) {
  WriteDeviceKey("DklKeyboard2", 1);
  Keyboard first, second;
  ASSERT_EQ(first.Start(), opos::kSuccess);
  ASSERT_EQ(second.Start("DklKeyboard2"), opos::kSuccess);
  second->SetEventTypes(opos::kKbdEventDownUp);
  Type(kA);
  ASSERT_TRUE(first.WaitEvents(1));
  ASSERT_TRUE(second.WaitEvents(1));
  pump_until([] { return false; }, 200);
  EXPECT_EQ(first.events_, (std::vector<DataEvent>{{1, kVkA, 1, 1}}));
  EXPECT_EQ(second.events_, (std::vector<DataEvent>{{2, kVkA, 2, 1}}));
}

}  // namespace
