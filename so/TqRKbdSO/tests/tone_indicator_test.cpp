// The remote-keyboard ToneIndicator as an application meets it: registered from its module,
// opened through the ToneIndicator Control Object, against the remote-keyboard Port Object
// simulator and its buzzer, with the registry and event log of the test.
#include "co/tone_indicator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/sync/sync.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace rkbd_test;
namespace psync = platform::sync;
using Error = ErrorSeen;

constexpr const char* kProgId = "OPOS.ToneIndicator.TqRKbdSO.Tone.1";
constexpr int32_t kKind = opos::rkbdpo::kKindToneIndicator;
// GetOutputResult hands outcomes out in order, and the Service Object handles each before it
// fetches the next: once one of a kind nobody knows, made last, has been fetched, every outcome
// before it has been handled.
constexpr int32_t kBarrierKind = 16;

class TqRKbdTone : public RKbdDeviceTest<opos::co::ToneIndicator> {
 protected:
  TqRKbdTone() : RKbdDeviceTest("ToneIndicator", kProgId, kKind) {}

  void SetUp() override {
    RKbdDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    // A short peek: the derived State follows the buzzer within 50 ms.
    SetNumber("PeekInterval", 50);
    Answer(opos::kResponseRetry);
  }
  void TearDown() override {
    device_.reset();
    po().SetNamedEvent(std::string("RurIvuPO_BuzzerBusy_") + kPort, false);
    RKbdDeviceTest::TearDown();
  }

  void AsyncMode() {
    device().SetAsyncMode(true);
    ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  }
  // Until every outcome made so far has been handled by the Service Object.
  void OutcomeBarrier() {
    po().QueueOutputResult(kBarrierKind, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return po().OutputResultsWaiting() == 0; }));
  }
  // The Port Object calls the sink while it serves SOErrorResponse, and waits for it: the
  // output thread that made the call must not hold what the sink needs.
  void ErrorResponseWithACallbackInside() {
    OpenEnabled();
    AsyncMode();
    po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
    po().CallBackDuring("SOErrorResponse", "POStatusUpdate", 42);
    ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
    ASSERT_TRUE(po().CompleteTone(opos::kFailure, 0));
    ASSERT_TRUE(pump_until([&] { return errors_.size() == 1 && statuses_.size() == 1; }));
    EXPECT_EQ(statuses_, std::vector<int32_t>{42});
    EXPECT_EQ(CallsOf("SOErrorResponse").at(0).numbers, (std::vector<int32_t>{opos::kResponseRetry, 0}));
    // The retried tone ends well, and the output thread goes on.
    po().QueueOutputResult(opos::rkbdpo::kOutputSoundAsync, 0, 0, 2);
    ASSERT_TRUE(pump_until([&] { return output_ids_.size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  }
  static bool IsSet(const std::string& name) {
    auto e = psync::Event::open(name);
    return e && e->wait(0).acquired();
  }
};

// ------------------------------------------------------------------------------------------
// Registration, OpenService, settings, CloseService

TEST_F(TqRKbdTone, OpenServiceConnectsAsToneIndicatorAndCloseServiceLetsGo) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(device().ServiceObjectVersion(), 1010001);
  EXPECT_EQ(device().OutputID(), 1);
  EXPECT_EQ(device().Tone1Volume(), 100);
  EXPECT_EQ(device().Tone2Volume(), 100);
  EXPECT_EQ(device().Tone1Duration(), 0);
  EXPECT_FALSE(device().AsyncMode());
  EXPECT_FALSE(device().Claimed());
  EXPECT_EQ(device().CapPowerReporting(), 1);
  EXPECT_EQ(Text(device().ServiceObjectDescription()).rfind("OPOS ToneIndicator Service Object", 0), 0u);
  // No Model: the default model is the 61R/M/U.
  EXPECT_EQ(Text(device().DeviceName()), "61R/M/U POSKeyboard Tone");
  EXPECT_EQ(Text(device().DeviceDescription()), "Orvanta 61R/M/U POSKeyboard ToneIndicator");
  EXPECT_TRUE(po().HasSink(kKind));
  const auto opens = CallsOf("OpenService");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].numbers, (std::vector<int32_t>{kKind, 128}));
  bool asked_connection = false;
  for (auto& c : CallsOf("GetPropertyNumber")) asked_connection |= c.numbers.at(0) == 106;
  EXPECT_TRUE(asked_connection);

  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Close"), 1u);
  EXPECT_FALSE(po().HasSink(kKind));
  EXPECT_EQ(device().State(), opos::kStateClosed);
  ASSERT_EQ(device().Open(DeviceName()), opos::kSuccess);
  EXPECT_TRUE(po().HasSink(kKind));
}

TEST_F(TqRKbdTone, AnotherModelKeepsTheTalmaroNamesAndPassesItsCode) {
  SetText("Model", "K6175KB11");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(Text(device().DeviceName()), "Talmaro Remote POSKBD Tone");
  EXPECT_EQ(CallsOf("OpenService").at(0).numbers.at(1), 12);
}

struct CapCase {
  const char* name;
  bool text;
  const char* value;
  bool expected;
};
void PrintTo(const CapCase& row, std::ostream* os) { *os << row.name; }

class CapPitchSetting : public TqRKbdTone, public ::testing::WithParamInterface<CapCase> {};

TEST_P(CapPitchSetting, IsTrueOnlyForTextBeginningWithT) {
  const CapCase& c = GetParam();
  if (c.text)
    SetText("CapPitch", c.value);
  else
    SetNumber("CapPitch", 1);
  SetText("CapVolume", c.value);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().CapPitch(), c.expected);
  EXPECT_EQ(device().CapVolume(), c.text && c.expected);
}

INSTANTIATE_TEST_SUITE_P(TqRKbdTone, CapPitchSetting,
                         ::testing::Values(CapCase{"TextTRUE", true, "TRUE", true},
                                           CapCase{"TextLowerTrue", true, "true", true},
                                           CapCase{"TextOne", true, "1", false}, CapCase{"DwordOne", false, "", false}),
                         [](const ::testing::TestParamInfo<CapCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdTone, APortObjectThatCannotBeBoundGives111) {
  po().LackName("SoundImmediate");
  EXPECT_EQ(Open(), opos::kFailure);
  EXPECT_EQ(device().State(), opos::kStateClosed);
  EXPECT_EQ(po().CountCalls("OpenService"), 0u);
}

TEST_F(TqRKbdTone, AKeyboardThatDoesNotAnswerGives107AndTheNotConnectedEntry) {
  po().SetAnswer("OpenService", 107);
  EXPECT_EQ(Open(), opos::kNoHardware);
  EXPECT_EQ(Entries(0xC000006B).size(), 1u);
  EXPECT_FALSE(po().HasSink(kKind));
  // Everything was let go: it opens again.
  po().SetAnswer("OpenService", 0);
  EXPECT_EQ(device().Open(DeviceName()), opos::kSuccess);
}

// ------------------------------------------------------------------------------------------
// Claim and release

TEST_F(TqRKbdTone, AClaimSetsTheBuzzerEventAndTheReleaseResetsIt) {
  const std::string buzzer = std::string("RurIvuPO_Buzzer_") + kPort;
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_FALSE(IsSet(buzzer));
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_TRUE(device().Claimed());
  EXPECT_TRUE(IsSet(buzzer));
  EXPECT_EQ(device().ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Claim"), 1u);
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_FALSE(device().Claimed());
  EXPECT_FALSE(IsSet(buzzer));
  EXPECT_EQ(po().CountCalls("Release"), 1u);
}

TEST_F(TqRKbdTone, AClaimThePortObjectRefusesGives107AndLeavesTheClaimFree) {
  po().SetAnswer("Claim", opos::kFailure);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(device().Claimed());
  po().SetAnswer("Claim", 0);
  opos::co::ToneIndicator other;
  ASSERT_EQ(other.Open(DeviceName()), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(0), opos::kSuccess);
}

TEST_F(TqRKbdTone, ClosingAClaimedEnabledDeviceFreesTheClaim) {
  OpenEnabled();
  opos::co::ToneIndicator other;
  ASSERT_EQ(other.Open(DeviceName()), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(0), opos::kTimeout);
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(0), opos::kSuccess);
}

TEST_F(TqRKbdTone, StatisticsNeedTheClaim) {
  std::string xml;
  ASSERT_NO_FATAL_FAILURE(ClaimedStatistics(&xml));
  EXPECT_NE(xml.find("ToneIndicator"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Name>CommunicationErrorCount</Name>"), std::string::npos) << xml;
}

// Two savers would refresh twice a minute: three refreshes (two requests each) would come about
// two minutes after the first claim. One saver needs three minutes; a slow machine only adds.
TEST_F(TqRKbdTone, OneStatisticsSaverAcrossReleaseAndClaim) {
  SetNumber("StatsUpdateMinutes", 1);
  FastClock(600.0);  // a minute in 100 ms
  ASSERT_EQ(Open(), opos::kSuccess);
  const uint32_t start = platform::clock::tick_count();
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  ASSERT_EQ(device().ReleaseDevice(), opos::kSuccess);
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  const std::size_t before = po().CountCalls("WritePort");
  ASSERT_TRUE(po().WaitForCalls("WritePort", before + 6, 30000));
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 150000u);
}

// ------------------------------------------------------------------------------------------
// Properties

class SetProperty : public TqRKbdTone, public ::testing::WithParamInterface<PropertyRule> {};

TEST_P(SetProperty, FollowsTheToneIndicatorRules) { CheckRule(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    TqRKbdTone, SetProperty,
    ::testing::Values(PropertyRule{"ToneWhileDisabled", true, false, opos::pidx::tone::Tone1Pitch, 440,
                                   opos::kDisabled},
                      PropertyRule{"ToneWhileEnabled", true, true, opos::pidx::tone::InterToneWait, 30, 0},
                      PropertyRule{"AsyncModeWhileDisabled", true, false, opos::pidx::tone::AsyncMode, 5, 0},
                      PropertyRule{"PowerNotifyWhileEnabled", true, true, opos::pidx::PowerNotify, 1, opos::kIllegal},
                      PropertyRule{"PowerNotifyWhileDisabled", true, false, opos::pidx::PowerNotify, 1, 0},
                      PropertyRule{"OutputIDIsReadOnly", true, true, opos::pidx::OutputID, 7, opos::kIllegal},
                      PropertyRule{"CapPitchIsReadOnly", true, true, opos::pidx::tone::CapPitch, 1, opos::kIllegal},
                      PropertyRule{"BinaryConversion3", true, false, opos::pidx::BinaryConversion, 3, opos::kIllegal}),
    [](const ::testing::TestParamInfo<PropertyRule>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdTone, ToneValuesAreKeptAsSetAndPassedOnEvenWhenRefused) {
  OpenEnabled();
  device().SetTone1Pitch(880);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  po().SetAnswer("SetPropertyNumber", opos::kIllegal);
  device().SetTone2Duration(-5);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  EXPECT_EQ(device().Tone2Duration(), -5);
  EXPECT_EQ(device().Tone1Pitch(), 880);
  device().SetDeviceEnabled(false);
  device().SetTone1Pitch(1);
  EXPECT_EQ(device().ResultCode(), opos::kDisabled);
  EXPECT_EQ(device().Tone1Pitch(), 880);
  std::vector<std::vector<int32_t>> sets;
  for (auto& c : CallsOf("SetPropertyNumber"))
    if (c.numbers.at(0) > 14000) sets.push_back(c.numbers);
  EXPECT_EQ(sets, (std::vector<std::vector<int32_t>>{{opos::pidx::tone::Tone1Pitch, 880},
                                                     {opos::pidx::tone::Tone2Duration, -5}}));
  // AsyncMode goes as 0 or 1.
  device().SetPropertyNumber(opos::pidx::tone::AsyncMode, 9);
  EXPECT_TRUE(device().AsyncMode());
  EXPECT_EQ(CallsOf("SetPropertyNumber").back().numbers, (std::vector<int32_t>{opos::pidx::tone::AsyncMode, 1}));
}

// ------------------------------------------------------------------------------------------
// Synchronous tones

struct EndCase {
  const char* name;
  int32_t result, extended;
};
void PrintTo(const EndCase& row, std::ostream* os) { *os << row.name; }

class SynchronousEnd : public TqRKbdTone, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SynchronousEnd, SoundEndsOnItsOutcomeWithThatResult) {
  const EndCase& c = GetParam();
  OpenEnabled();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsAfter, c.result, c.extended, 30);
  EXPECT_EQ(device().Sound(2, 100), c.result);
  EXPECT_EQ(device().ResultCode(), c.result);
  EXPECT_EQ(device().ResultCodeExtended(), c.extended);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(device().OutputID(), 1) << "a synchronous tone has no identifier";
  EXPECT_EQ(CallsOf("Sound").at(0).numbers, (std::vector<int32_t>{2, 100, 0, 0}));
}

TEST_P(SynchronousEnd, SoundImmediateEndsOnItsOutcomeWithThatResult) {
  const EndCase& c = GetParam();
  OpenEnabled();
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsAfter, c.result, c.extended, 30);
  EXPECT_EQ(device().SoundImmediate(), c.result);
  EXPECT_EQ(device().ResultCodeExtended(), c.extended);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(CallsOf("SoundImmediate").at(0).numbers, (std::vector<int32_t>{0}));
}

INSTANTIATE_TEST_SUITE_P(TqRKbdTone, SynchronousEnd,
                         ::testing::Values(EndCase{"Played", 0, 0}, EndCase{"Failed", opos::kFailure, 3},
                                           EndCase{"Extended", opos::kExtended, 207}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdTone, ARefusedSynchronousToneGivesThePortObjectsCode) {
  OpenEnabled();
  po().SetAnswer("Sound", opos::kIllegal);
  po().SetAnswer("SoundImmediate", opos::kBusy);
  EXPECT_EQ(device().Sound(1, 0), opos::kIllegal);
  EXPECT_EQ(device().SoundImmediate(), opos::kBusy);
  EXPECT_EQ(device().State(), opos::kStateIdle);
}

TEST_F(TqRKbdTone, OutputNeedsAnOpenedEnabledDevice) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().Sound(1, 0), opos::kDisabled);
  EXPECT_EQ(device().SoundImmediate(), opos::kDisabled);
  EXPECT_EQ(device().CheckHealth(1), opos::kDisabled);
  EXPECT_EQ(po().CountCalls("Sound"), 0u);
}

// A Port Object that never reports the end: the caller gives up after the tone's own length
// plus Command_Timeout, and the end that still comes later changes nothing after.
TEST_F(TqRKbdTone, TheSynchronousWaitIsBoundedByTheToneAndTheCommandTimeOut) {
  SetNumber("Command_Timeout", 5000);
  FastClock(100.0);
  OpenEnabled();
  device().SetTone1Duration(1000);
  device().SetTone2Duration(500);
  device().SetInterToneWait(200);
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsNever, 0, 0, 0);
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsNever, 0, 0, 0);

  uint32_t start = platform::clock::tick_count();
  EXPECT_EQ(device().Sound(2, 300), opos::kTimeout);
  // 2 * (1000 + 200 + 500 + 300) + 5000
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 9000u);
  EXPECT_EQ(device().ResultCode(), opos::kTimeout);
  EXPECT_EQ(device().State(), opos::kStateBusy) << "the tone still plays";

  start = platform::clock::tick_count();
  EXPECT_EQ(device().SoundImmediate(), opos::kTimeout);
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 6700u);

  // The first Sound's end comes while the next one waits: it is not the next one's. (The first
  // one still plays, so the test clears the busy flag for the next one to be sent.)
  po().SetNamedEvent(std::string("RurIvuPO_BuzzerBusy_") + kPort, false);
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  std::thread port_object([&] {
    if (!po().WaitForCalls("Sound", 2, 10000)) return;
    po().QueueOutputResult(opos::rkbdpo::kOutputSound, opos::kFailure, 9, 0);
    // The call is recorded just before its tone starts to play.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!po().CompleteTone(0, 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  // A long tone, so that its caller waits long enough in real time too.
  const int32_t rc = device().Sound(1000, 0);
  port_object.join();
  EXPECT_EQ(rc, opos::kSuccess);
  EXPECT_EQ(device().ResultCodeExtended(), 0);
}

TEST_F(TqRKbdTone, AnEndThatComesAfterItsCallerGaveUpChangesNoResultCode) {
  FastClock(100.0);
  OpenEnabled();
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsNever, 0, 0, 0);
  EXPECT_EQ(device().SoundImmediate(), opos::kTimeout);
  device().SetBinaryConversion(1);  // a later call
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  po().QueueOutputResult(opos::rkbdpo::kOutputSoundImmediate, opos::kFailure, 9, 0);
  OutcomeBarrier();
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(device().ResultCodeExtended(), 0);
  // And the next SoundImmediate ends on its own outcome.
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsAfter, opos::kExtended, 4, 0);
  EXPECT_EQ(device().SoundImmediate(), opos::kExtended);
  EXPECT_EQ(device().ResultCodeExtended(), 4);
}

// ------------------------------------------------------------------------------------------
// Asynchronous tones

TEST_F(TqRKbdTone, AsynchronousTonesAreNumberedFromTwoAndEachEndIsAnOutputCompleteEvent) {
  OpenEnabled();
  AsyncMode();
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
  EXPECT_EQ(device().OutputID(), 2);
  EXPECT_EQ(device().Sound(3, 50), opos::kSuccess);
  EXPECT_EQ(device().OutputID(), 3);
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() >= 2; }));
  EXPECT_EQ(output_ids_, (std::vector<int32_t>{2, 3}));
  for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
  const auto sounds = CallsOf("Sound");
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].numbers, (std::vector<int32_t>{1, 0, 2, 0}));
  EXPECT_EQ(sounds[1].numbers, (std::vector<int32_t>{3, 50, 3, 0}));

  // A refused request keeps OutputID; the next accepted one takes the next number.
  po().SetAnswer("Sound", opos::kIllegal);
  EXPECT_EQ(device().Sound(1, 0), opos::kIllegal);
  EXPECT_EQ(device().OutputID(), 3);
  po().SetAnswer("Sound", 0);
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
  EXPECT_EQ(device().OutputID(), 4);
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() >= 3; }));
  EXPECT_EQ(output_ids_.back(), 4);
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
}

// A Port Object that reports on a thread of its own may have the end fetched before its Sound
// has answered: the request is counted, and its caller waiting, before the call goes out.
TEST_F(TqRKbdTone, AnEndFetchedBeforeTheRequestReturnsIsNotLost) {
  OpenEnabled();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsFetched, 0, 0, 50);
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsFetched, opos::kExtended, 8, 50);
  EXPECT_EQ(device().SoundImmediate(), opos::kExtended);
  EXPECT_EQ(device().ResultCodeExtended(), 8);
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
  AsyncMode();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() == 3; }));
  EXPECT_EQ(output_ids_, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
}

// State follows the buzzer the moment it starts or ends a tone: with the longest PeekInterval on
// a clock slowed so that it lasts 30 s, the end of a tone still shows at once.
TEST_F(TqRKbdTone, TheEndOfAToneShowsAtOnceWhateverThePeekInterval) {
  SetNumber("PeekInterval", 1500);
  FastClock(0.05);
  OpenEnabled();
  const std::string busy = std::string("RurIvuPO_BuzzerBusy_") + kPort;
  po().SetNamedEvent(busy, true);
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateBusy; }));
  const uint32_t start = platform::clock::tick_count();
  po().SetNamedEvent(busy, false);
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 750u);
}

TEST_F(TqRKbdTone, WhileOutputIsPendingASynchronousSoundIsBusyButSoundImmediateIsSent) {
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateBusy);
  EXPECT_EQ(device().CheckHealth(1), opos::kBusy);
  device().SetAsyncMode(false);
  EXPECT_EQ(device().Sound(1, 0), opos::kBusy);
  EXPECT_EQ(device().State(), opos::kStateBusy);
  EXPECT_EQ(po().CountCalls("Sound"), 1u);
  EXPECT_EQ(device().SoundImmediate(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("SoundImmediate"), 1u);
  EXPECT_EQ(device().State(), opos::kStateBusy) << "the asynchronous tone still plays";
  ASSERT_TRUE(po().CompleteTone(0, 0));
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  EXPECT_EQ(device().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(device().CheckHealthText()), "Internal HCheck: Successful");
}

TEST_F(TqRKbdTone, WhileTheBuzzerIsBusyASynchronousSoundIsBusyButSoundImmediateIsSent) {
  OpenEnabled();
  po().SetNamedEvent(std::string("RurIvuPO_BuzzerBusy_") + kPort, true);
  EXPECT_EQ(device().Sound(1, 0), opos::kBusy);
  EXPECT_EQ(device().State(), opos::kStateBusy);
  EXPECT_EQ(device().SoundImmediate(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("SoundImmediate"), 1u);
  EXPECT_EQ(po().CountCalls("Sound"), 0u);
  po().SetNamedEvent(std::string("RurIvuPO_BuzzerBusy_") + kPort, false);
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
}

struct AnswerCase {
  const char* name;
  int32_t answer;
  bool sent;
  int32_t state_after;  // State once the answer was dealt with
};
void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }

class FailedTone : public TqRKbdTone, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FailedTone, IsAnErrorEventWhoseAnswerGoesBackToThePortObject) {
  const AnswerCase& c = GetParam();
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  Answer(c.answer);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(opos::kFailure, 5));
  ASSERT_TRUE(pump_until([&] { return errors_.size() == 1; }));
  EXPECT_EQ(errors_[0], (Error{opos::kFailure, 5, opos::kLocusOutput, opos::kResponseRetry}));
  // A second failure answered with clear is the barrier: its answer goes after the first one's.
  Answer(opos::kResponseClear);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(opos::kFailure, 6));
  ASSERT_TRUE(pump_until([&] { return errors_.size() == 2; }));
  ASSERT_TRUE(po().WaitForCalls("SOErrorResponse", c.sent ? 2 : 1, 10000));
  std::vector<std::vector<int32_t>> responses;
  for (auto& call : CallsOf("SOErrorResponse")) responses.push_back(call.numbers);
  std::vector<std::vector<int32_t>> expected;
  if (c.sent) expected.push_back({c.answer, 0});
  expected.push_back({opos::kResponseClear, 0});
  EXPECT_EQ(responses, expected);
  EXPECT_TRUE(WaitFor([&] { return device().State() == c.state_after; })) << device().State();
  EXPECT_TRUE(output_ids_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdTone, FailedTone,
    ::testing::Values(AnswerCase{"RetryKeepsItPending", opos::kResponseRetry, true, opos::kStateBusy},
                      AnswerCase{"ClearEndsIt", opos::kResponseClear, true, opos::kStateIdle},
                      AnswerCase{"ContinueInputSendsNothing", opos::kResponseContinueInput, false, opos::kStateBusy}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdTone, ContinueInputLeavesTheErrorStateUntilClearOutput) {
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  Answer(opos::kResponseContinueInput);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(opos::kFailure, 0));
  ASSERT_TRUE(pump_until([&] { return errors_.size() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateError; }));
  EXPECT_EQ(device().ClearOutput(), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(po().CountCalls("ClearOutput"), 1u);
  EXPECT_EQ(po().CountCalls("SOErrorResponse"), 0u);
}

TEST_F(TqRKbdTone, AnEndWith111And300IsSilent) {
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(opos::kFailure, opos::rkbdpo::kExtendedOutputDropped));
  OutcomeBarrier();
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(0, 0));
  ASSERT_TRUE(pump_until([&] { return !output_ids_.empty(); }));
  EXPECT_EQ(output_ids_, std::vector<int32_t>{3});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TqRKbdTone, AnEndWhileDisabledIsNoEventButTheToneIsNoLongerPending) {
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  device().SetDeviceEnabled(false);
  ASSERT_TRUE(po().CompleteTone(0, 0));
  OutcomeBarrier();
  EXPECT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  device().SetDeviceEnabled(true);
  po().FirePOStatusUpdate(kKind, 77);  // the barrier of the delivery
  ASSERT_TRUE(pump_until([&] { return !statuses_.empty(); }));
  EXPECT_EQ(statuses_, std::vector<int32_t>{77});
  EXPECT_TRUE(output_ids_.empty());
}

TEST_F(TqRKbdTone, ClearOutputDropsTheQueuedErrorsOnly) {
  OpenEnabled();
  AsyncMode();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsByTest, 0, 0, 0);
  device().SetFreezeEvents(true);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(po().CompleteTone(opos::kFailure, 0));
  ASSERT_TRUE(po().CompleteTone(0, 0));
  OutcomeBarrier();
  EXPECT_EQ(device().ClearOutput(), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  device().SetFreezeEvents(false);
  ASSERT_TRUE(pump_until([&] { return !output_ids_.empty(); }));
  EXPECT_EQ(output_ids_, std::vector<int32_t>{3});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TqRKbdTone, FreezeEventsHoldsTheEventsAndReleasesThemInOrder) {
  OpenEnabled();
  AsyncMode();
  device().SetFreezeEvents(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device().Sound(1, 0), opos::kSuccess);
  po().FirePOStatusUpdate(kKind, 55);
  ASSERT_TRUE(po().Flush(10000));
  OutcomeBarrier();
  EXPECT_FALSE(pump_until([&] { return !output_ids_.empty() || !statuses_.empty(); }, 200));
  device().SetFreezeEvents(false);
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() == 3 && statuses_.size() == 1; }));
  EXPECT_EQ(output_ids_, (std::vector<int32_t>{2, 3, 4}));
}

// What the Port Object sends through the sink takes the same road: its error's answer goes back
// through SOErrorResponse, its output-complete and status events are delivered as they are,
// its data never.
TEST_F(TqRKbdTone, ThePortObjectsOwnCallbacksTakeTheSameRoad) {
  OpenEnabled();
  Answer(opos::kResponseClear);
  po().FirePOData(kKind, 0, 0, 2, "ab");
  po().FirePOError(kKind, opos::kExtended, 201, opos::kLocusOutput, opos::kResponseRetry);
  po().FirePOOutputComplete(kKind, 99);
  po().FirePOStatusUpdate(kKind, 12);
  ASSERT_TRUE(po().Flush(10000));
  ASSERT_TRUE(pump_until([&] { return errors_.size() == 1 && output_ids_.size() == 1 && statuses_.size() == 1; }));
  EXPECT_EQ(errors_[0], (Error{opos::kExtended, 201, opos::kLocusOutput, opos::kResponseRetry}));
  EXPECT_EQ(output_ids_, std::vector<int32_t>{99});
  EXPECT_EQ(statuses_, std::vector<int32_t>{12});
  ASSERT_TRUE(po().WaitForCalls("SOErrorResponse", 1, 10000));
  EXPECT_EQ(CallsOf("SOErrorResponse").at(0).numbers, (std::vector<int32_t>{opos::kResponseClear, 0}));
}

// ------------------------------------------------------------------------------------------
// Power

TEST_F(TqRKbdTone, APowerFailureGives107AndStatusUpdatesOffOfflineThenOnline) {
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  device().SetPowerNotify(1);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(device().DeviceEnabled());
  EXPECT_EQ(device().PowerState(), opos::kPowerOnline);
  ASSERT_TRUE(pump_until([&] { return statuses_.size() == 1; }));
  po().SetNamedEvent("Orvanta PowerFail Event", true);
  ASSERT_TRUE(pump_until([&] { return statuses_.size() == 2; }));
  EXPECT_EQ(device().PowerState(), opos::kPowerOffOffline);
  EXPECT_EQ(device().Sound(1, 0), opos::kNoHardware);
  EXPECT_EQ(device().SoundImmediate(), opos::kNoHardware);
  EXPECT_EQ(po().CountCalls("Sound") + po().CountCalls("SoundImmediate"), 0u);
  po().SetNamedEvent("Orvanta PowerFail Event", false);
  ASSERT_TRUE(pump_until([&] { return statuses_.size() == 3; }));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001}));
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
}

TEST_F(TqRKbdTone, EnablingDuringAPowerFailureFailsAtOnce) {
  ASSERT_EQ(Open(), opos::kSuccess);
  po().SetNamedEvent("Orvanta PowerFail Event", true);
  const auto start = std::chrono::steady_clock::now();
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_FALSE(device().DeviceEnabled());
}

// ------------------------------------------------------------------------------------------
// The Port Object in a process of its own

using TqRKbdToneLocalServer = LocalServer<TqRKbdTone>;

TEST_F(TqRKbdTone, ACallbackInsideSOErrorResponseEndsWithoutDeadlock) { ErrorResponseWithACallbackInside(); }

TEST_F(TqRKbdToneLocalServer, ACallbackInsideSOErrorResponseEndsWithoutDeadlock) {
  EXPECT_NE(po().ServerProcessId(), platform::com::current_process());
  ErrorResponseWithACallbackInside();
}

TEST_F(TqRKbdToneLocalServer, TonesEndAcrossTheProcesses) {
  OpenEnabled();
  po().SetToneEnd("Sound", RKbdPOControl::kToneEndsAfter, 0, 0, 20);
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
  po().SetToneEnd("SoundImmediate", RKbdPOControl::kToneEndsAfter, opos::kFailure, 2, 0);
  EXPECT_EQ(device().SoundImmediate(), opos::kFailure);
  EXPECT_EQ(device().ResultCodeExtended(), 2);
  AsyncMode();
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return output_ids_.size() == 1; }));
  EXPECT_EQ(output_ids_, std::vector<int32_t>{2});
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_FALSE(po().HasSink(kKind));
}

// ------------------------------------------------------------------------------------------
// The claim across processes

// args: the device, ready event, release event, released event. Claims the ToneIndicator;
// releases it when told (or is killed holding it).
OPOS_CHILD_ROLE(tone_claimer) {
  if (args.size() < 4) return 1;
  opos::co::ToneIndicator tone;
  if (tone.Open(args[0]) != opos::kSuccess) return 2;
  if (tone.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto ready = std::move(psync::Event::open(args[1]).object);
  auto release = std::move(psync::Event::open(args[2]).object);
  auto released = std::move(psync::Event::open(args[3]).object);
  if (!ready || !release || !released) return 4;
  ready->set();
  if (!release->wait(60000).acquired()) return 5;
  if (tone.ReleaseDevice() != opos::kSuccess) return 6;
  released->set();
  return tone.Close() == opos::kSuccess ? 0 : 7;
}

class TqRKbdToneProcesses : public TqRKbdTone {
 protected:
  void StartClaimer() {
    ready_ = std::move(psync::Event::create("tone claimer ready", true, false).object);
    release_ = std::move(psync::Event::create("tone claimer release", true, false).object);
    released_ = std::move(psync::Event::create("tone claimer released", true, false).object);
    ASSERT_TRUE(ready_ && release_ && released_);
    child_ = std::make_unique<opos::test::Child>(opos::test::Child::spawn(
        "tone_claimer", {DeviceName(), "tone claimer ready", "tone claimer release", "tone claimer released"}));
    ASSERT_TRUE(ready_->wait(30000).acquired());
  }
  std::unique_ptr<psync::Event> ready_, release_, released_;
  std::unique_ptr<opos::test::Child> child_;
};

TEST_F(TqRKbdToneProcesses, AClaimInAnotherProcessShutsThisOneOut) {
  StartClaimer();
  const std::string buzzer = std::string("RurIvuPO_Buzzer_") + kPort;
  EXPECT_TRUE(IsSet(buzzer)) << "set by the other process's claim";
  ASSERT_EQ(Open(), opos::kSuccess);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(device().DeviceEnabled());
  EXPECT_EQ(device().Sound(1, 0), opos::kClaimed);
  EXPECT_EQ(device().SoundImmediate(), opos::kClaimed);
  EXPECT_EQ(device().CheckHealth(1), opos::kClaimed);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(device().ClaimDevice(200), opos::kTimeout);
  EXPECT_EQ(po().CountCalls("Sound") + po().CountCalls("SoundImmediate"), 0u);

  // The power-fail event ends a wait for a held claim at once.
  po().SetNamedEvent("Orvanta PowerFail Event", true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device().ClaimDevice(20000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  po().SetNamedEvent("Orvanta PowerFail Event", false);

  release_->set();
  ASSERT_TRUE(released_->wait(30000).acquired());
  EXPECT_FALSE(IsSet(buzzer)) << "reset by the other process's release";
  EXPECT_EQ(device().ClaimDevice(5000), opos::kSuccess);
  EXPECT_TRUE(IsSet(buzzer));
  EXPECT_EQ(child_->wait(), 0);
}

TEST_F(TqRKbdToneProcesses, TheClaimOfAKilledHolderPassesToTheWaiter) {
  StartClaimer();
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(0), opos::kTimeout);
  child_->kill();
  EXPECT_EQ(device().ClaimDevice(10000), opos::kSuccess);
  EXPECT_TRUE(device().Claimed());
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().Sound(1, 0), opos::kSuccess);
}

}  // namespace
