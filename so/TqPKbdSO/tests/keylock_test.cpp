// The Keylock through its Control Object, against the keyboard Port Object program and the
// keyboard simulator: opening, key turns, WaitForKeylockChange, power and sharing.
#include <signal.h>

#include <thread>

#include "so/TqPKbdSO/tests/pkbd_fixture.h"

namespace pkbd_test {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kNotConnected = 0xC000006B;
constexpr uint32_t kComException = 0xC00003E9;

// --- Opening

struct ModelRow {
  const char* model;
  const char* description;
  const char* name;
};

TEST_F(KeylockTest, ModelTextsByModelCode) {
  const ModelRow rows[] = {
      {"VRX61RKeyLock", "Orvanta 5000 VRX 61R POSKeyboard KeyLock", "VRX 61R POSKeyboard KeyLock"},
      {"K6175KB11", "Orvanta 3000 Talmaro POSKeyboard KeyLock", "Talmaro KeyLock"},
      {"KTP-POSKB_U", "Orvanta 3000 Talmaro POSKeyboard KeyLock", "Talmaro KeyLock"},
  };
  for (const ModelRow& row : rows) {
    SCOPED_TRACE(row.model);
    Install({{"Model", row.model}});
    ASSERT_EQ(Open(), opos::kSuccess);
    EXPECT_EQ(Text(device().GetPropertyString(opos::pidx::DeviceDescription)), row.description);
    EXPECT_EQ(Text(device().GetPropertyString(opos::pidx::DeviceName)), row.name);
    EXPECT_EQ(
        Text(device().GetPropertyString(opos::pidx::ServiceObjectDescription)).rfind("OPOS Keylock Service Object", 0),
        0u);
    EXPECT_EQ(device().GetPropertyNumber(opos::pidx::ServiceObjectVersion), 1010000);
    EXPECT_EQ(device().Close(), opos::kSuccess);
  }
}

struct CountRow {
  const char* value;
  int32_t position_count;
};

TEST_F(KeylockTest, KeyPositionCountRulesAndPeekIntervalOutOfRange) {
  const CountRow rows[] = {{"0", 4}, {"-2", -2}, {"6", 6}, {"", 4}};
  const char* peeks[] = {"0", "1001", "1", ""};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].value);
    (void)reg::local_machine().delete_tree(KeyPath());
    Install({{"KeyPositionCount", rows[i].value}, {"PeekInterval", peeks[i]}});
    ASSERT_EQ(Open(), opos::kSuccess);
    EXPECT_EQ(device().PositionCount(), rows[i].position_count);
    ASSERT_NO_FATAL_FAILURE(Enable(device()));
    Turn(static_cast<int>(i % 2) + 2);
    EXPECT_EQ(device().Close(), opos::kSuccess);
  }
}

TEST_F(KeylockTest, OpenResultsOfAFailedOpenService) {
  int32_t open_result = 0;
  EXPECT_EQ(DirectOpen("NoSuchKeylock", &open_result), opos::kNoExist);
  EXPECT_EQ(open_result, 403);
  EXPECT_EQ(DirectOpen(kName, &open_result, false), opos::kNoService) << "no Control Object to deliver to";
  EXPECT_EQ(open_result, 452);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(DirectOpen(kName, &open_result, true, true), opos::kIllegal) << "twice on one object";
  EXPECT_EQ(open_result, 451);
}

TEST_F(KeylockTest, APortObjectThatIsNotRegisteredGives457And104) {
  sim::testing::SimProcess unregistering(TQPKBDPO_PROGRAM, {"-UnregServer"});
  ASSERT_EQ(unregistering.wait(), 0);
  int32_t open_result = 0;
  EXPECT_EQ(DirectOpen(kName, &open_result), opos::kNoService);
  EXPECT_EQ(open_result, 457);
  EXPECT_EQ(Open(), opos::kNoService) << "the same through the Control Object";
}

TEST_F(KeylockTest, APortObjectLackingOneOfTheTwentyNamesGives457And104) {
  // A Port Object of another family (the printer's names and OpenDrawer) under the keyboard's ProgID.
  sim::testing::SimProcess registering(GEN2_TEST_PO_PROGRAM, {"-RegServer"});
  ASSERT_EQ(registering.wait(), 0);
  reg::Opened other = reg::classes_root().open("OPOS.PortObject.TqGen2TestPO.SOIF.1\\CLSID", reg::kKeyRead);
  ASSERT_TRUE(other);
  const reg::Value clsid = other.key.query_value("");
  reg::Opened keyboard = reg::classes_root().create("OPOS.PortObject.TqPOSKbPO.SOIF.1\\CLSID", reg::kKeyAllAccess);
  ASSERT_TRUE(keyboard);
  ASSERT_EQ(keyboard.key.set_string("", std::string(clsid.data.c_str())), 0u);
  int32_t open_result = 0;
  EXPECT_EQ(DirectOpen(kName, &open_result), opos::kNoService);
  EXPECT_EQ(open_result, 457);
}

TEST_F(KeylockTest, AnUnreachableKeyboardGives458AndItsEvent) {
  // The port stays open through a first device; the keyboard then drops off its line, which the
  // Port Object shows with CTS and NotExist both clear.
  Install({{"DetectionSignal", "DSR"}});
  ASSERT_EQ(Open(), opos::kSuccess);
  auto cts = NamedEvent("RurIvuPO_CTS_COM7");
  Sim("dsr off");
  psync::Waitable* cleared[] = {&cts->cleared()};
  ASSERT_TRUE(psync::wait_any(cleared, 5000).acquired());
  int32_t open_result = 0;
  EXPECT_EQ(DirectOpen(kName, &open_result), opos::kNoHardware);
  EXPECT_EQ(open_result, 458);
  EXPECT_EQ(Entries(kNotConnected).size(), 1u);
}

TEST_F(KeylockTest, ClaimIsRefusedAndInternalHealthNeedsEnabling) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(100), opos::kIllegal);
  EXPECT_EQ(device().GetPropertyNumber(opos::pidx::Claimed), 0);
  EXPECT_EQ(device().CheckHealth(opos::kHealthInternal), opos::kDisabled);
  EXPECT_EQ(Text(device().GetPropertyString(opos::pidx::CheckHealthText)), "");
  ASSERT_NO_FATAL_FAILURE(Enable(device()));
  EXPECT_EQ(device().CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(Text(device().GetPropertyString(opos::pidx::CheckHealthText)), "Internal HCheck: Successful");
  EXPECT_EQ(device().CheckHealth(opos::kHealthExternal), opos::kIllegal);
}

// --- Turns

TEST_F(KeylockTest, EachTurnGivesAStatusUpdateWithThePosition) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().KeyPosition(), 1) << "the position the keyboard reported at enabling";
  Turn(2);
  Turn(3);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{2, 3}));
}

struct WaitRow {
  const char* name;
  int32_t position;  // -1: the current one
  int32_t timeout;
  int turn;  // 0: no turn; else turned to this while waiting
  bool power_fail;
  int32_t expected;
  std::size_t statuses;  // StatusUpdates heard after the wait
};

TEST_F(KeylockTest, WaitForKeylockChangeAsATable) {
  const WaitRow rows[] = {
      {"the current position: at once", -1, 0, 0, false, opos::kSuccess, 0},
      {"any change", 0, 5000, 3, false, opos::kSuccess, 0},
      {"the wanted position", 4, 5000, 4, false, opos::kSuccess, 0},
      {"time-out", 4, 200, 0, false, opos::kTimeout, 0},
      {"power failure", 4, 5000, 0, true, opos::kNoHardware, 0},
      {"out of range", 5, 100, 0, false, opos::kIllegal, 0},
      {"negative", -2, 100, 0, false, opos::kIllegal, 0},
  };
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  for (const WaitRow& row : rows) {
    SCOPED_TRACE(row.name);
    Turn(2);
    pump_until([] { return false; }, 100);
    statuses().clear();
    std::thread helper;
    if (row.turn != 0 || row.power_fail) {
      helper = std::thread([&] {
        std::this_thread::sleep_for(100ms);
        if (row.power_fail)
          PowerFail(true);
        else
          (void)sim_->say("turn " + std::to_string(row.turn));
      });
    }
    const int32_t position = row.position == -1 ? device().KeyPosition() : row.position;
    EXPECT_EQ(device().WaitForKeylockChange(position, row.timeout), row.expected);
    if (helper.joinable()) helper.join();
    PowerFail(false);
    if (row.turn != 0) {
      EXPECT_EQ(device().KeyPosition(), row.turn);
    }
    pump_until([] { return false; }, 200);
    EXPECT_EQ(statuses().size(), row.statuses) << "a change that completes a wait queues no StatusUpdate";
  }
}

TEST_F(KeylockTest, TwoApplicationsEnabledOnOneKeylockBothHearEachTurn) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Device& second = Add();
  ASSERT_EQ(second.co.Open(kName), opos::kSuccess);
  ASSERT_NO_FATAL_FAILURE(Enable(second.co));
  Turn(3);
  ASSERT_TRUE(pump_until([&] { return second.co.KeyPosition() == 3; }, 5000));
  ASSERT_TRUE(WaitStatuses(1));
  ASSERT_TRUE(WaitStatuses(second, 1));
  EXPECT_EQ(statuses(), std::vector<int32_t>{3});
  EXPECT_EQ(second.statuses, std::vector<int32_t>{3});
}

// --- Power

TEST_F(KeylockTest, PowerNotifyReportsTheKeyboardLostAndBack) {
  Install({{"DetectionSignal", "DSR"}});
  ASSERT_EQ(Open(), opos::kSuccess);
  device().SetPropertyNumber(opos::pidx::PowerNotify, opos::kPowerNotifyEnabled);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  ASSERT_NO_FATAL_FAILURE(Enable(device()));
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(statuses().back(), opos::kPowerOnline);
  Sim("dsr off");
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses().back(), opos::kPowerOffOffline);
  Sim("dsr on");
  ASSERT_TRUE(WaitStatuses(3));
  EXPECT_EQ(statuses().back(), opos::kPowerOnline);
  EXPECT_EQ(device().GetPropertyNumber(opos::pidx::PowerState), opos::kPowerOnline);
}

TEST_F(KeylockTest, EnablingWhileTheKeyboardIsAbsentGives107After4500ms) {
  ASSERT_EQ(Open(), opos::kSuccess);
  auto not_exist = NamedEvent("RurIvuPO_NotExist_COM7");
  FastClock(20.0);
  not_exist->set();
  const uint32_t start = platform::clock::tick_count();
  device().SetDeviceEnabled(true);
  const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
  not_exist->reset();
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(device().DeviceEnabled());
  EXPECT_GE(spent, 4500u);
}

TEST_F(KeylockTest, EnablingOnAUsbPortGoesOnAfterTheWait) {
  Install({{"PortType", " usb_vcom "}});
  ASSERT_EQ(Open(), opos::kSuccess);
  // Enabled once, the Port Object knows the key's position: the enabling below then finds it at
  // once, however long the keyboard's answer to its request takes on the fast clock.
  Enable(device());
  device().SetDeviceEnabled(false);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  auto not_exist = NamedEvent("RurIvuPO_NotExist_COM7");
  FastClock(20.0);
  not_exist->set();
  device().SetDeviceEnabled(true);
  not_exist->reset();
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_TRUE(device().DeviceEnabled());
}

// --- Failures of the Port Object

TEST_F(KeylockTest, AnExceptionWhileEnablingIsReportedUnderDeviceEnabled) {
  Install({{"PortType", "USB_VCOM"}});
  ASSERT_EQ(Open(), opos::kSuccess);
  const pid_t po = FindPortObject();
  ASSERT_GT(po, 0);
  ASSERT_EQ(kill(po, SIGKILL), 0);
  ASSERT_TRUE(WaitProcessEnd(po));
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kFailure);
  EXPECT_FALSE(device().DeviceEnabled()) << "a Port Object that answers no key position (0) leaves it disabled";
  const auto entries = Entries(kComException);
  ASSERT_FALSE(entries.empty());
  ASSERT_GE(entries.back().strings.size(), 4u);
  EXPECT_EQ(entries.back().strings[2], "DeviceEnabled");
  EXPECT_NE(entries.back().strings[3].find("Exception"), std::string::npos) << entries.back().strings[3];
}

}  // namespace
}  // namespace pkbd_test
