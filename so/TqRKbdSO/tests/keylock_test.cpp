// The remote-keyboard Keylock as an application meets it: registered from its module, opened
// through the Keylock Control Object, against the remote-keyboard Port Object simulator served
// in-process, with the registry and event log of the test.
#include "co/keylock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/thread/thread.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"

namespace {

using namespace rkbd_test;

constexpr const char* kProgId = "OPOS.Keylock.TqRKbdSO.Keylock.1";
constexpr int32_t kKind = opos::rkbdpo::kKindKeylock;

class TqRKbdKeylock : public RKbdDeviceTest<opos::co::Keylock> {
 protected:
  TqRKbdKeylock() : RKbdDeviceTest("Keylock", kProgId, kKind) {}

  void SetUp() override {
    RKbdDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    po().SetPropertyNumber(opos::rkbdpo::kKeyPosition, 1);
    po().SetKeyPosition(kPort, 1);
    // The longest peek: the mapping is looked at on a time-out only once a second.
    SetNumber("PeekInterval", 1000);
  }
  // The keylock is shared: it is enabled without a claim.
  void OpenEnabled() {
    ASSERT_EQ(Open(), opos::kSuccess);
    Enable();
  }
  int32_t KeyPosition() { return device().KeyPosition(); }
};

// ------------------------------------------------------------------------------------------
// OpenService and CloseService

TEST_F(TqRKbdKeylock, OpenServiceBindsThePortObjectAsKeylockAndCloseServiceReleasesIt) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().State(), 2);
  EXPECT_EQ(device().ServiceObjectVersion(), 1009000);
  EXPECT_EQ(Text(device().DeviceName()), "Talmaro Remote POSKBD KeyLock");
  EXPECT_EQ(device().PositionCount(), 5);  // no KeyPositionCount
  EXPECT_TRUE(po().HasSink(kKind));
  std::vector<sim::RKbdPOCall> opens;
  for (auto& c : po().Calls())
    if (c.name == "OpenService") opens.push_back(c);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].numbers, (std::vector<int32_t>{kKind, 13}));
  ASSERT_EQ(opens[0].texts.size(), 2u);
  EXPECT_EQ(Text(opens[0].texts[1]), DeviceName());
  EXPECT_EQ(po().CountCalls("DirectIO"), 1u);

  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Close"), 1u);
  EXPECT_FALSE(po().HasSink(kKind));
  EXPECT_EQ(device().State(), 1);
  // Opened again, it binds again.
  ASSERT_EQ(device().Open(DeviceName()), opos::kSuccess);
  EXPECT_TRUE(po().HasSink(kKind));
}

TEST_F(TqRKbdKeylock, AModelWithVrx61rPassesModelCode128AndNamesThe61RDevice) {
  SetText("Model", "K6175KB11 VRX61R");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(Text(device().DeviceName()), "61R/M/U POSKeyboard KeyLock");
  for (auto& c : po().Calls()) {
    if (c.name == "OpenService") {
      EXPECT_EQ(c.numbers.at(1), 128);
    }
  }
}

class MissingName : public TqRKbdKeylock, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingName, MakesOpenServiceFailWith104) {
  po().LackName(GetParam());
  EXPECT_EQ(Open(), opos::kNoService);
  EXPECT_EQ(device().State(), 1);
  EXPECT_FALSE(po().HasSink(kKind));
}

INSTANTIATE_TEST_SUITE_P(TqRKbdNames, MissingName,
                         ::testing::Values("OpenService", "GetPropertyNumber", "WritePort", "SoundImmediate"));

TEST_F(TqRKbdKeylock, AnExceptionInThePortObjectsOpenServiceGives111AndAnEventLogEntry) {
  po().Throw("OpenService", RKbdPOControl::kDispatchException, 7);
  EXPECT_EQ(Open(), opos::kFailure);
  const auto entries = Entries(0xC00003E9);
  ASSERT_EQ(entries.size(), 1u);
  const auto& s = entries[0].strings;
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[2], "OpenService");
  EXPECT_EQ(s[3], "OLE Dispatch Exception");
  EXPECT_NE(entries[0].message.find("in the execution of OpenService"), std::string::npos) << entries[0].message;
}

TEST_F(TqRKbdKeylock, AKeyboardThatDoesNotAnswerGives107AndTheNotConnectedEntry) {
  po().SetAnswer("OpenService", 107);
  EXPECT_EQ(Open(), opos::kNoHardware);
  EXPECT_EQ(Entries(0xC000006B).size(), 1u);
  EXPECT_FALSE(po().HasSink(kKind));
}

TEST_F(TqRKbdKeylock, AnExceptionWhileEnablingIsReported) {
  ASSERT_EQ(Open(), opos::kSuccess);
  po().Throw("SetPropertyNumber", RKbdPOControl::kDispatchException, 0x1234);
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kFailure);
  EXPECT_FALSE(device().DeviceEnabled());
  const auto entries = Entries(0xC00003E9);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings.at(2), "DeviceEnabled");
  EXPECT_EQ(entries[0].data, std::string("\x34\x12\x00\x00", 4));
}

TEST_F(TqRKbdKeylock, AnExceptionWhileClosingIsReportedAndTheDeviceStillCloses) {
  ASSERT_EQ(Open(), opos::kSuccess);
  po().Throw("Close", RKbdPOControl::kOleException, static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(device().Close(), opos::kSuccess);
  const auto entries = Entries(0xC00003E9);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings.at(2), "CloseService");
  EXPECT_EQ(entries[0].strings.at(3), "OLE Exception");
  EXPECT_FALSE(po().HasSink(kKind));
}

TEST_F(TqRKbdKeylock, TheKeylockIsSharedAndNeverClaimed) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(100), opos::kIllegal);
  EXPECT_FALSE(device().Claimed());
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(po().CountCalls("Claim"), 0u);
}

// ------------------------------------------------------------------------------------------
// Key positions

TEST_F(TqRKbdKeylock, EachChangeOfTheMappedPositionIsOneStatusUpdateOnTheOpeningThread) {
  OpenEnabled();
  EXPECT_EQ(KeyPosition(), 1);
  po().SetKeyPosition(kPort, 2);
  ASSERT_TRUE(WaitStatuses(1));
  po().SetKeyPosition(kPort, 2);  // no change
  po().SetKeyPosition(kPort, 3);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(KeyPosition(), 3);
  for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
}

// The mapping is read when the Port Object announces a turn, never on a poll: with the clock
// slowed so that one PeekInterval (1000 ms) lasts 20 s, the turn still arrives at once.
TEST_F(TqRKbdKeylock, ATurnArrivesAtOnceWhateverThePeekInterval) {
  FastClock(0.05);
  OpenEnabled();
  const uint32_t start = platform::clock::tick_count();
  po().SetKeyPosition(kPort, 2);
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 500u);
  EXPECT_EQ(statuses_, std::vector<int32_t>{2});
}

TEST_F(TqRKbdKeylock, AFrameWithLength8CarriesTwoPositionsInOrder) {
  OpenEnabled();
  po().FirePOData(kKind, 0, 0, 8, std::string("\x02\x08\x00\x00\x00\x02\x03\x00", 8));
  ASSERT_TRUE(po().Flush(5000));
  ASSERT_TRUE(WaitStatuses(2));
  po().SetKeyPosition(kPort, 3);  // the mapping agrees: no event
  po().SetKeyPosition(kPort, 4);
  ASSERT_TRUE(WaitStatuses(3));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2, 3, 4}));
}

struct FrameCase {
  const char* name;
  std::string bytes;
  int32_t length;
  std::vector<int32_t> positions;  // what the frame reports
};
void PrintTo(const FrameCase& row, std::ostream* os) { *os << row.name; }

class ShortFrame : public TqRKbdKeylock, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ShortFrame, NeverReadsPastWhatArrived) {
  const FrameCase& c = GetParam();
  OpenEnabled();
  po().FirePOData(kKind, 0, 0, c.length, c.bytes);
  ASSERT_TRUE(po().Flush(5000));
  if (!c.positions.empty()) {
    ASSERT_TRUE(WaitStatuses(c.positions.size()));
    po().SetKeyPosition(kPort, c.positions.back());
  }
  po().SetKeyPosition(kPort, 5);  // the barrier: every earlier change was reported before it
  ASSERT_TRUE(WaitStatuses(c.positions.size() + 1));
  std::vector<int32_t> expected = c.positions;
  expected.push_back(5);
  EXPECT_EQ(statuses_, expected);
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdFrames, ShortFrame,
    ::testing::Values(FrameCase{"Empty", "", 0, {}}, FrameCase{"OneByte", std::string("\x02", 1), 1, {}},
                      FrameCase{"HeaderOnly", std::string("\x02\x08\x00\x00\x00", 5), 5, {}},
                      FrameCase{"ClaimsMoreThanArrived", std::string("\x02\xC8\x00\x00\x00\x03", 6), 200, {3}},
                      FrameCase{"LengthBelowTheHeader", std::string("\x02\x03\x00\x00\x00\x03\x04", 7), 7, {}},
                      FrameCase{"LengthSaysMoreThanTheBytes", std::string("\x02\x08\x00\x00\x00\x02", 6), 8, {2}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdKeylock, PODataWithoutAByteArrayIsDropped) {
  OpenEnabled();
  po().FirePODataVariant(kKind, 0, 0, 8, platform::com::Variant(int32_t{42}));
  ASSERT_TRUE(po().Flush(5000));
  po().SetKeyPosition(kPort, 4);
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{4}));
}

TEST_F(TqRKbdKeylock, ChangesWhileFrozenAreDeliveredInOrderOnceThawed) {
  OpenEnabled();
  device().SetFreezeEvents(true);
  po().FirePOData(kKind, 0, 0, 8, std::string("\x02\x08\x00\x00\x00\x02\x03\x00", 8));
  ASSERT_TRUE(po().Flush(5000));
  // The frame is taken before the mapping agrees with it.
  ASSERT_TRUE(WaitFor([&] { return KeyPosition() == 3; }));
  po().SetKeyPosition(kPort, 3);
  EXPECT_FALSE(pump_until([&] { return !statuses_.empty(); }, 300));
  device().SetFreezeEvents(false);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2, 3}));
}

TEST_F(TqRKbdKeylock, WaitForKeylockChangeRules) {
  OpenEnabled();
  EXPECT_EQ(device().WaitForKeylockChange(6, 100), opos::kIllegal);
  EXPECT_EQ(device().WaitForKeylockChange(-1, 100), opos::kIllegal);
  EXPECT_EQ(device().WaitForKeylockChange(1, 10000), opos::kSuccess);  // already there
  EXPECT_EQ(device().WaitForKeylockChange(3, 200), opos::kTimeout);
  po().SetNamedEvent("Orvanta PowerFail Event", true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device().WaitForKeylockChange(3, 10000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  po().SetNamedEvent("Orvanta PowerFail Event", false);
}

TEST_F(TqRKbdKeylock, WaitForKeylockChangeEndsOnTheTargetPosition) {
  OpenEnabled();
  std::atomic<bool> done{false};
  // Turns the key back and forth until the wait has ended.
  std::thread turner([&] {
    for (int32_t p = 2; !done; p = p == 2 ? 4 : 2) {
      po().SetKeyPosition(kPort, p);
      platform::thread::sleep_ms(20);
    }
  });
  const int32_t rc = device().WaitForKeylockChange(4, 10000);
  done = true;
  turner.join();
  EXPECT_EQ(rc, opos::kSuccess);
  EXPECT_EQ(device().WaitForKeylockChange(7, 10), opos::kIllegal);
}

TEST_F(TqRKbdKeylock, WaitForKeylockChangeNeedsAnEnabledDevice) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().WaitForKeylockChange(2, 10), 105);
}

TEST_F(TqRKbdKeylock, KeyPositionCountZeroMeansFive) {
  SetNumber("KeyPositionCount", 0);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().PositionCount(), 5);
}

// ------------------------------------------------------------------------------------------
// Power gate

struct GateCase {
  const char* name;
  bool power_fail, not_exist, cts, ready;
  int32_t expected;
};
void PrintTo(const GateCase& row, std::ostream* os) { *os << row.name; }

class PowerGate : public TqRKbdKeylock, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PowerGate, DecidesTheEnabling) {
  const GateCase& c = GetParam();
  // The 4500 ms of the gate pass in about 90 ms, across the wrap of the tick counter.
  FastClock(50.0, 0xFFFFFFFFu - 1000u);
  po().SetNamedEvent("Orvanta PowerFail Event", c.power_fail);
  po().SetNamedEvent(std::string("RurIvuPO_NotExist_") + kPort, c.not_exist);
  po().SetNamedEvent(std::string("RurIvuPO_CTS_") + kPort, c.cts);
  po().SetPropertyNumber(opos::rkbdpo::kKeyboardReady, c.ready ? 1 : 0);
  ASSERT_EQ(Open(), opos::kSuccess);
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), c.expected);
  EXPECT_EQ(device().DeviceEnabled(), c.expected == 0);
  EXPECT_EQ(po().CountCalls("SetPropertyNumber"), c.expected == 0 ? 1u : 0u);
  po().SetNamedEvent("Orvanta PowerFail Event", false);
  po().SetNamedEvent(std::string("RurIvuPO_NotExist_") + kPort, false);
}

INSTANTIATE_TEST_SUITE_P(TqRKbdGate, PowerGate,
                         ::testing::Values(GateCase{"Clear", false, false, false, true, 0},
                                           GateCase{"PowerFail", true, false, true, true, 107},
                                           GateCase{"KeyboardAbsent", false, true, true, true, 107},
                                           GateCase{"AbsentAndNoLine", false, true, false, true, 107},
                                           GateCase{"NotReady", false, false, true, false, 107}),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdKeylock, EnablingDuringAPowerFailureFailsAtOnce) {
  po().SetNamedEvent("Orvanta PowerFail Event", true);
  ASSERT_EQ(Open(), opos::kSuccess);
  const auto start = std::chrono::steady_clock::now();
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(device().PowerState(), 2000);
  po().SetNamedEvent("Orvanta PowerFail Event", false);
}

TEST_F(TqRKbdKeylock, PowerNotifyReportsOnlineAtEnablingAndOfflineWhenTheKeyboardGoes) {
  ASSERT_EQ(Open(), opos::kSuccess);
  device().SetPowerNotify(1);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(device().DeviceEnabled());
  EXPECT_EQ(device().PowerState(), 2001);
  ASSERT_TRUE(WaitStatuses(1));
  po().SetNamedEvent(std::string("RurIvuPO_NotExist_") + kPort, true);
  ASSERT_TRUE(WaitStatuses(2));
  po().SetNamedEvent(std::string("RurIvuPO_NotExist_") + kPort, false);
  ASSERT_TRUE(WaitStatuses(3));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001}));
}

// ------------------------------------------------------------------------------------------
// Hardware information and statistics

TEST_F(TqRKbdKeylock, StatisticsAskTheKeyboardAndCarryItsAnswers) {
  po().SetPropertyString(1000103, Wide("SERIAL-0123456789ABCDEFGHIJKLMNO2026010120261201"));
  po().SetPropertyString(1000102, Wide("FW1.02"));
  po().SetPropertyNumber(opos::rkbdpo::kPoweredMinutes, 185);
  po().SetPropertyNumber(opos::rkbdpo::kClassCounter, 42);
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr stats;
  ASSERT_EQ(device().RetrieveStatistics(&stats), opos::kSuccess);
  const std::string xml = Text(stats);
  EXPECT_NE(xml.find("<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>3</Value>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Name>LockPositionChangeCount</Name>\r\n\t\t\t<Value>42</Value>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("SERIAL-0123456789ABCDEFGHIJKLMNO"), std::string::npos) << xml;
  EXPECT_NE(xml.find("FW1.02"), std::string::npos) << xml;
  EXPECT_NE(xml.find("61U"), std::string::npos) << xml;

  std::vector<std::string> requests;
  for (auto& c : po().Calls())
    if (c.name == "WritePort") {
      EXPECT_EQ(c.numbers.at(0), 9);
      requests.push_back(c.bytes);
    }
  // Two at OpenService, two now.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], std::string("\x02\x07\x09\x00\x07\x99\x00", 7));
  EXPECT_EQ(requests[3], std::string("\x02\x09\x09\x00\x09\x0E\x40\x30\x00", 9));
}

TEST_F(TqRKbdKeylock, AShortHardwareAnswerGivesNAAndTheOlderModel) {
  po().SetPropertyString(1000103, Wide("SHORT"));
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr stats;
  ASSERT_EQ(device().RetrieveStatistics(&stats), opos::kSuccess);
  const std::string xml = Text(stats);
  EXPECT_NE(xml.find("61R/M"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("SHORT"), std::string::npos) << xml;
}

TEST_F(TqRKbdKeylock, AnAnswerThatNeverComesIsReadAfterTheTimeOut) {
  FastClock(50.0);  // 3000 ms in about 60 ms
  po().SetHardwareAnswerReady(false);
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr stats;
  EXPECT_EQ(device().RetrieveStatistics(&stats), opos::kSuccess);
  EXPECT_FALSE(stats.empty());
}

TEST_F(TqRKbdKeylock, TheSaverRefreshesEveryStatsUpdateMinutes) {
  SetNumber("StatsUpdateMinutes", 1);
  FastClock(600.0);  // a minute in 100 ms
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_TRUE(po().WaitForCalls("WritePort", 4, 10000));
}

TEST_F(TqRKbdKeylock, TheSaverNeverRefreshesWithStatsUpdateMinutesZero) {
  FastClock(600.0);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_FALSE(po().WaitForCalls("WritePort", 3, 500));  // five minutes on the fast clock
}

TEST_F(TqRKbdKeylock, HealthChecksAreNotSupported) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().CheckHealth(2), 105);
  EXPECT_EQ(Text(device().CheckHealthText()), "");
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(device().CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(device().CheckHealth(1), opos::kIllegal);
  EXPECT_EQ(Text(device().CheckHealthText()), "Internal HCheck: Not Supported");
}

}  // namespace

namespace {

class SetProperty : public TqRKbdKeylock, public ::testing::WithParamInterface<PropertyRule> {};

TEST_P(SetProperty, FollowsTheKeylockRules) { CheckRule(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    TqRKbdRules, SetProperty,
    ::testing::Values(PropertyRule{"BinaryConversion2", false, false, opos::pidx::BinaryConversion, 2, 0},
                      PropertyRule{"BinaryConversion3", false, false, opos::pidx::BinaryConversion, 3, 106},
                      PropertyRule{"PowerNotifyWhileDisabled", false, false, opos::pidx::PowerNotify, 1, 0},
                      PropertyRule{"PowerNotifyWhileEnabled", false, true, opos::pidx::PowerNotify, 1, 106},
                      PropertyRule{"PowerNotify2", false, false, opos::pidx::PowerNotify, 2, 106},
                      PropertyRule{"KeyPositionIsReadOnly", false, false, opos::pidx::lock::KeyPosition, 3, 106},
                      PropertyRule{"FreezeEvents", false, false, opos::pidx::FreezeEvents, 1, 0},
                      PropertyRule{"DisableTwice", false, false, opos::pidx::DeviceEnabled, 0, 0}),
    [](const ::testing::TestParamInfo<PropertyRule>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdKeylock, DirectIOHasOnlyTheCommonCommandsAndUnknownStringsReadError) {
  ASSERT_EQ(Open(), opos::kSuccess);
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(device().DirectIO(5, &data, &text), opos::kIllegal);
  EXPECT_EQ(Text(device().GetPropertyString(999)), "[Error]");
  EXPECT_EQ(device().GetPropertyNumber(999), 0);
  EXPECT_EQ(Text(device().ServiceObjectDescription()).rfind("OPOS Keylock Service Object", 0), 0u);
  EXPECT_EQ(device().PowerState(), 2000);
  EXPECT_EQ(device().CapPowerReporting(), 1);
  EXPECT_TRUE(device().CapStatisticsReporting());
  EXPECT_EQ(device().ResetStatistics(BStr()), opos::kIllegal);
  EXPECT_EQ(device().UpdateStatistics(BStr()), opos::kIllegal);
}

// ------------------------------------------------------------------------------------------
// The Port Object in a process of its own

// The simulator served by its program: the key's mapping and event cross between two processes too.
using TqRKbdKeylockLocalServer = LocalServer<TqRKbdKeylock>;

TEST_F(TqRKbdKeylockLocalServer, AKeyTurnReachesTheApplicationAsAStatusUpdate) {
  EXPECT_NE(po().ServerProcessId(), platform::com::current_process());
  OpenEnabled();
  EXPECT_TRUE(po().HasSink(kKind));
  EXPECT_EQ(KeyPosition(), 1);
  po().SetKeyPosition(kPort, 3);
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{3}));
  EXPECT_EQ(KeyPosition(), 3);
  for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(TqRKbdKeylockLocalServer, AFrameFromTheServerCarriesItsPositionsInOrder) {
  OpenEnabled();
  po().FirePOData(kKind, 0, 0, 8, std::string("\x02\x08\x00\x00\x00\x02\x03\x00", 8));
  ASSERT_TRUE(po().Flush(5000));
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2, 3}));
}

TEST_F(TqRKbdKeylockLocalServer, AnExceptionInTheServersOpenServiceGives111) {
  po().Throw("OpenService", RKbdPOControl::kDispatchException, 7);
  EXPECT_EQ(Open(), opos::kFailure);
  EXPECT_EQ(device().State(), 1);
  EXPECT_FALSE(po().HasSink(kKind));
}

TEST_F(TqRKbdKeylockLocalServer, CloseServiceClosesTheConnectionInTheServer) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Close"), 1u);
  EXPECT_FALSE(po().HasSink(kKind));
}

}  // namespace
