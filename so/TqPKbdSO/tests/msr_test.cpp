// The MSR through its Control Object, against the keyboard Port Object program and the keyboard
// simulator: opening, the claim (twice, held elsewhere, power failure, a dead holder, the Port
// Object's refusal), the order of its events, AutoDisable, ClearInput and the error responses.
#include <signal.h>

#include "platform/com/client.h"
#include "so/TqPKbdSO/tests/msr_fixture.h"
#include "tests/support/child_process.h"

namespace pkbd_test {
namespace {

namespace mp = opos::pidx::msr;
using namespace std::chrono_literals;

const std::string kCard = "4111111111111111=25121011234";
constexpr const char* kClaimName = "RurIvuSO_COM7_MSR";

TEST_F(MsrTest, OpenedAsTheDeviceKeySaysWithTheMsrsTexts) {
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  EXPECT_EQ(Text(co().GetPropertyString(opos::pidx::DeviceDescription)), "Orvanta 3000 Talmaro POSKeyboard MSR");
  EXPECT_EQ(Text(co().GetPropertyString(opos::pidx::DeviceName)), "Talmaro MSR");
  EXPECT_EQ(Text(co().GetPropertyString(opos::pidx::ServiceObjectDescription)).rfind("OPOS MSR Service Object", 0), 0u);
  EXPECT_EQ(co().GetPropertyNumber(opos::pidx::ServiceObjectVersion), 1010001);
  EXPECT_TRUE(co().DecodeData());
  EXPECT_TRUE(co().ParseDecodeData());
  EXPECT_EQ(co().TracksToRead(), 7);
  EXPECT_TRUE(co().CapTransmitSentinels());
  EXPECT_TRUE(co().CapJISTwo()) << "no MSRType: ISO track 2 and the JIS-II track";
  EXPECT_EQ(co().State(), opos::kStateIdle);
  co().SetDeviceEnabled(true);
  EXPECT_EQ(co().ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(co().WriteTracks(Wide("x"), 0), opos::kIllegal);
  co().SetErrorReportingType(2);
  EXPECT_EQ(co().ResultCode(), opos::kIllegal);
  EXPECT_EQ(co().Close(), opos::kSuccess);
}

TEST_F(MsrTest, ClearInputPropertiesWorksOnAClosedObject) {
  namespace pc = platform::com;
  pc::DispatchDriver so;
  ASSERT_EQ(so.create_dispatch("OPOS.MSR.TqPOSKbSO.MSR.1"), pc::kOk);
  pc::DispId id = 0;
  ASSERT_EQ(so.get_id("ClearInputProperties", &id), pc::kOk);
  pc::Variant result;
  ASSERT_FALSE(so.invoke(id, pc::InvokeKind::Method, {}, &result));
  int32_t rc = -1;
  result.to_i4(&rc);
  EXPECT_EQ(rc, opos::kSuccess);
}

TEST_F(MsrTest, TracksToRead3OnAnIso23ReaderReachesTheReader) {
  Sim("reader-kind 2");
  ASSERT_NO_FATAL_FAILURE(Ready({{"MSRType", "ISO23"}}));
  ClearFrames();
  co().SetTracksToRead(3);
  ASSERT_EQ(co().ResultCode(), opos::kSuccess);
  // The reader's track command carries the tracks of its set it is to read: track 2.
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& f : Frames())
      if (f.rfind("02 08 03", 0) == 0 && f.substr(18, 2) == "02") return true;
    return false;
  }));
}

// --- The claim

TEST_F(MsrTest, ClaimedTwiceAndASecondObjectOfThisThreadWaits) {
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  EXPECT_EQ(co().ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(co().ClaimDevice(0), opos::kSuccess);
  EXPECT_TRUE(co().Claimed());
  Msr& other = AddMsr();
  ASSERT_EQ(other.co.Open(kMsrName), opos::kSuccess);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.co.ClaimDevice(300), opos::kTimeout) << "the claim is the object's, not its thread's";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_FALSE(other.co.Claimed());
  EXPECT_EQ(co().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(other.co.ClaimDevice(1000), opos::kSuccess);
}

// args: the claim's name, the ready event.
OPOS_CHILD_ROLE(msr_claim_holder) {
  auto claim = std::move(psync::Claim::create(args.at(0)).object);
  if (!claim || !claim->wait(5000).acquired()) return 2;
  auto ready = std::move(psync::Event::open(args.at(1)).object);
  if (!ready) return 3;
  ready->set();
  pump_until([] { return false; }, 30000);
  return 0;
}

TEST_F(MsrTest, AClaimHeldByAnotherProcessTimesOutAndIsObtainedWhenItsHolderDies) {
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  auto ready = NamedEvent("pkbdso msr holder ready");
  auto child = opos::test::Child::spawn("msr_claim_holder", {kClaimName, "pkbdso msr holder ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(co().ClaimDevice(200), opos::kTimeout);
  EXPECT_FALSE(co().Claimed());
  child.kill();
  child.wait();
  EXPECT_EQ(co().ClaimDevice(5000), opos::kSuccess) << "a dead holder's claim counts as obtained";
  EXPECT_TRUE(co().Claimed());
}

TEST_F(MsrTest, AClaimWhileThePowerHasFailedIs107) {
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  PowerFail(true);
  EXPECT_EQ(co().ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(co().Claimed());
  PowerFail(false);
  EXPECT_EQ(co().ClaimDevice(1000), opos::kSuccess);
}

TEST_F(MsrTest, APortObjectThatFailsTheClaimGivesItsResultAndNoClaim) {
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  const pid_t po = FindPortObject();
  ASSERT_GT(po, 0);
  ASSERT_EQ(kill(po, SIGKILL), 0);
  ASSERT_TRUE(WaitProcessEnd(po));
  EXPECT_EQ(co().ClaimDevice(1000), opos::kFailure) << "the call failed";
  EXPECT_FALSE(co().Claimed());
  const auto reported = Entries(0xC00003E9);
  ASSERT_EQ(reported.size(), 1u);
  ASSERT_GE(reported[0].strings.size(), 3u);
  EXPECT_EQ(reported[0].strings[2], "Claim");
  // The claim mutex was given back.
  auto claim = std::move(psync::Claim::create(kClaimName).object);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->wait(0).acquired());
}

// --- Events

TEST_F(MsrTest, AnErrorWhileTwoReadsWaitComesFirstAsAnInputErrorAndLastAsItself) {
  ASSERT_NO_FATAL_FAILURE(Ready({{"Version_Behavior", "1.3.0"}}));
  co().SetDataEventEnabled(false);
  co().SetErrorReportingType(opos::kMsrErrorTrack);
  Swipe({{2, kCard}});
  Swipe({{2, "5500=2612"}});
  ASSERT_TRUE(WaitDataCount(2));
  Swipe({{2, "4111=2512!parity"}});
  ASSERT_TRUE(WaitEntries(kReadError, 1));
  EXPECT_EQ(co().DataCount(), 2) << "an error is no input to count";
  co().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(msr().errors[0].locus, opos::kLocusInputData);
  EXPECT_EQ(msr().errors[0].response, opos::kResponseContinueInput);
  EXPECT_EQ(msr().order.front(), 'e') << "before the reads";
  // The error leaves DataEventEnabled set: the first read follows at once, each other one when it
  // is set again.
  ASSERT_TRUE(WaitData(1));
  EXPECT_FALSE(co().DataEventEnabled());
  EXPECT_EQ(msr().errors.size(), 1u);
  co().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitData(2));
  EXPECT_EQ(msr().errors.size(), 1u);
  EXPECT_EQ(Text(co().Track2Data()), "5500=2612");
  co().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(2));
  EXPECT_EQ(msr().errors[1].locus, opos::kLocusInput);
  EXPECT_EQ(msr().errors[1].extended, 203 << 8);
  EXPECT_EQ(msr().errors[1].state, opos::kStateError);
  EXPECT_EQ((std::vector<char>{'e', 'd', 'd', 'e'}), msr().order);
  EXPECT_TRUE(Eventually([&] { return co().State() == opos::kStateIdle; }));
  EXPECT_EQ(co().DataCount(), 0);
}

TEST_F(MsrTest, AStatusBehindAReadWaitsForDataEventEnabled) {
  InstallMsr({});
  ASSERT_EQ(OpenMsr(), opos::kSuccess);
  co().SetPowerNotify(opos::kPowerNotifyEnabled);
  ASSERT_EQ(co().ClaimDevice(1000), opos::kSuccess);
  co().SetDeviceEnabled(true);
  ASSERT_TRUE(co().DeviceEnabled());
  ASSERT_TRUE(pump_until([&] { return !msr().statuses.empty(); }, 5000));
  EXPECT_EQ(msr().statuses.back(), opos::kPowerOnline);
  Swipe({{2, kCard}});
  ASSERT_TRUE(WaitDataCount(1));
  PowerFail(true);
  EXPECT_FALSE(pump_until([&] { return msr().statuses.size() > 1; }, 700)) << "held behind the read";
  co().SetDataEventEnabled(true);
  ASSERT_TRUE(pump_until([&] { return msr().statuses.size() > 1; }, 5000));
  EXPECT_EQ(msr().statuses.back(), opos::kPowerOffOffline);
  EXPECT_EQ((std::vector<char>{'s', 'd', 's'}), msr().order);
  PowerFail(false);
}

TEST_F(MsrTest, AutoDisableTurnsTheDeviceAndThePortObjectOffAfterOneCard) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  co().SetAutoDisable(true);
  ClearFrames();
  Swipe({{2, kCard}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_FALSE(co().DeviceEnabled());
  // The Port Object switched the reader off: a frame to slot 3.
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& f : Frames())
      if (f.size() > 8 && f.substr(6, 2) == "03") return true;
    return false;
  }));
  Swipe({{2, kCard}});
  EXPECT_FALSE(WaitData(2, 1000)) << "a disabled reader's card is not read";
}

// AutoDisable has switched the device off before the application hears of the card: a handler
// that enables it again keeps it enabled, and the next card comes.
TEST_F(MsrTest, AHandlerFindsTheCardsAutoDisableDoneAndItsEnableStays) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  co().SetAutoDisable(true);
  std::vector<bool> enabled_in_handler;
  co().events().data = [&](int32_t status) {
    msr().data.push_back(status);
    enabled_in_handler.push_back(co().DeviceEnabled());
    co().SetDeviceEnabled(true);
    co().SetDataEventEnabled(true);
  };
  for (std::size_t card = 1; card <= 5; ++card) {
    SCOPED_TRACE("card " + std::to_string(card));
    Swipe({{2, kCard}});
    ASSERT_TRUE(WaitData(card));
    ASSERT_EQ(enabled_in_handler.size(), card);
    EXPECT_FALSE(enabled_in_handler.back()) << "the handler runs on a disabled device";
    EXPECT_TRUE(co().DeviceEnabled()) << "and its enable stays";
  }
}

TEST_F(MsrTest, ClearInputDropsAQueuedCard) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  co().SetDataEventEnabled(false);
  Swipe({{2, kCard}});
  ASSERT_TRUE(WaitDataCount(1));
  EXPECT_EQ(co().ClearInput(), opos::kSuccess);
  EXPECT_EQ(co().DataCount(), 0);
  co().SetDataEventEnabled(true);
  EXPECT_FALSE(WaitData(1, 800));
  Swipe({{2, "5500=2612"}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(co().Track2Data()), ";5500=2612?");
}

TEST_F(MsrTest, Response12ToAReadErrorClearsInputAndStateGoesBackTo2) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  co().SetDataEventEnabled(false);
  msr().respond = [](const ErrorSeen&) { return opos::kResponseClear; };
  Swipe({{2, "4111=2512!lrc"}});
  ASSERT_TRUE(WaitEntries(kReadError, 1));
  Swipe({{2, kCard}});
  ASSERT_TRUE(WaitDataCount(1));
  co().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(msr().errors[0].result, opos::kFailure) << "reported for the card: 111";
  EXPECT_EQ(msr().errors[0].extended, 0);
  EXPECT_EQ(msr().errors[0].state, opos::kStateError);
  EXPECT_TRUE(Eventually([&] { return co().State() == opos::kStateIdle; }));
  EXPECT_EQ(co().DataCount(), 0) << "the read behind it was cleared";
  co().SetDataEventEnabled(true);
  EXPECT_FALSE(WaitData(1, 800));
}

}  // namespace
}  // namespace pkbd_test
