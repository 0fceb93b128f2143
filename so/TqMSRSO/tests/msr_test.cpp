// The POS keyboard's MSR as an application meets it: registered from its module, opened through
// the MSR Control Object, against the simulated POS keyboard and its card reader on the injected
// keyboard, with the registry and event log of the test: opening and its settings, the
// properties, the claim and the reader's commands.
#include "co/msr.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "so/TqMSRSO/tests/msr_test_support.h"

using namespace msr_test;

namespace {

using wedge_test::count_code;

class TqMSR : public MsrTest {};

// ------------------------------------------------------------------------------------------
// Opening and the properties

TEST_F(TqMSR, OpenServiceAnswersItsProperties) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().State(), opos::kStateIdle);
  EXPECT_EQ(msr().ServiceObjectVersion(), 1010003);
  EXPECT_EQ(Text(msr().DeviceDescription()), "Orvanta K6159MC, K6187MC Talmaro MSR");
  EXPECT_EQ(Text(msr().DeviceName()), "Talmaro MSR");
  EXPECT_EQ(Text(msr().ServiceObjectDescription()).rfind("OPOS MSR Service Object", 0), 0u);
  EXPECT_TRUE(msr().DecodeData());
  EXPECT_TRUE(msr().ParseDecodeData());
  EXPECT_EQ(msr().TracksToRead(), 7);
  EXPECT_EQ(msr().ErrorReportingType(), opos::kMsrErrorCard);
  EXPECT_FALSE(msr().TransmitSentinels());
  EXPECT_TRUE(msr().CapTransmitSentinels());
  EXPECT_TRUE(msr().CapISO());
  EXPECT_TRUE(msr().CapJISOne());
  EXPECT_TRUE(msr().CapJISTwo()) << "no MSRType: ISO track 2 and the JIS-II track";
  EXPECT_EQ(msr().EncodingMaxLength(), 0);
  EXPECT_EQ(msr().TracksToWrite(), 0);
  EXPECT_EQ(msr().CapWritableTracks(), 0);
  EXPECT_EQ(msr().CapPowerReporting(), 0);
  EXPECT_TRUE(msr().CapStatisticsReporting());
  EXPECT_EQ(msr().GetPropertyNumber(opos::pidx::CapUpdateStatistics), 0);
  EXPECT_EQ(msr().PowerState(), opos::kPowerUnknown);
  EXPECT_FALSE(msr().Claimed());
  EXPECT_EQ(msr().GetPropertyNumber(12345), 0);
  EXPECT_EQ(Text(msr().GetPropertyString(12345)), "[Error]");
  EXPECT_EQ(Text(msr().Suffix()), "");
  msr().SetPropertyNumber(12345, 1);
  EXPECT_EQ(msr().ResultCode(), opos::kIllegal);
  msr().SetPropertyNumber(opos::pidx::DataCount, 1);
  EXPECT_EQ(msr().ResultCode(), opos::kIllegal);
  EXPECT_EQ(msr().Close(), opos::kSuccess);
  EXPECT_EQ(msr().State(), opos::kStateClosed);
}

TEST_F(TqMSR, TheModuleRegistersTheClassInTheApartmentWithItsEventSource) {
  reg::Opened prog = reg::classes_root().open("OPOS.MSR.tqmsrso.tqkbd.1\\CLSID", reg::kKeyRead);
  ASSERT_TRUE(prog);
  EXPECT_EQ(prog.key.query_value("").data, std::string("{63208BB0-33DD-11CF-A800-0020AF9EBB73}") + '\0');
  reg::Opened k =
      reg::classes_root().open("CLSID\\{63208BB0-33DD-11CF-A800-0020AF9EBB73}\\InprocServer32", reg::kKeyRead);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.query_value("ThreadingModel").data, std::string("Apartment") + '\0');
  EXPECT_TRUE(
      reg::local_machine().open("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TqMSRSO", reg::kKeyRead));
}

TEST_F(TqMSR, WithoutADeviceKeyOpenFails) {
  msr_ = std::make_unique<opos::co::MSR>();
  EXPECT_EQ(msr_->Open("NoSuchMSR"), opos::kNoExist);
}

TEST_F(TqMSR, UnclaimedOnlyTheCheckFreeMembersAnswer) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().ReleaseDevice(), opos::kIllegal) << "not claimed";
  EXPECT_EQ(msr().ClearInput(), opos::kNotClaimed);
  EXPECT_EQ(msr().CheckHealth(1), opos::kNotClaimed);
  BStr stats;
  EXPECT_EQ(msr().RetrieveStatistics(&stats), opos::kNotClaimed);
  EXPECT_EQ(msr().ClearInputProperties(), opos::kSuccess);
  msr().SetDeviceEnabled(true);
  EXPECT_EQ(msr().ResultCode(), opos::kNotClaimed);
  msr().SetDecodeData(false);
  EXPECT_EQ(msr().ResultCode(), opos::kNotClaimed);
  msr().SetFreezeEvents(true);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess);
  EXPECT_TRUE(msr().FreezeEvents());
}

TEST_F(TqMSR, TheOneEightMethodsAreRefusedWhateverTheState) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().ResetStatistics(BStr()), opos::kIllegal);
  EXPECT_EQ(msr().UpdateStatistics(BStr()), opos::kIllegal);
  EXPECT_EQ(msr().UpdateFirmware(BStr()), opos::kIllegal);
  int32_t result = 77;
  EXPECT_EQ(msr().CompareFirmwareVersion(BStr(), &result), opos::kIllegal);
  EXPECT_EQ(result, 77) << "the result is not written";
  EXPECT_EQ(msr().WriteTracks(BStr(u"1"), 1000), opos::kIllegal);
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(msr().DirectIO(1, &data, &text), opos::kIllegal) << "the reader has no commands of its own";
  data = 0;
  EXPECT_EQ(msr().DirectIO(111, &data, &text), opos::kSuccess) << "the event-log level";
  EXPECT_EQ(data, 2);
}

// ------------------------------------------------------------------------------------------
// Settings

struct ReaderRow {
  const char* name;
  const char* msr_type;  // nullptr: no value
  bool jis_two;
  uint8_t enable_code;  // for TracksToRead 7
};
void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }

class MsrTypeSetting : public TqMSR, public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(MsrTypeSetting, GivesTheReadersTracksCapabilitiesAndEnableCommand) {
  const ReaderRow& row = GetParam();
  if (row.msr_type) set_text("MSRType", row.msr_type);
  OpenClaimed();
  EXPECT_EQ(msr().CapJISTwo(), row.jis_two);
  EXPECT_TRUE(msr().CapISO());
  EXPECT_TRUE(msr().CapJISOne());
  keyboard_.clear();
  msr().SetDeviceEnabled(true);
  EXPECT_EQ(keyboard_.codes(), std::vector<uint8_t>{row.enable_code});
  msr().SetDeviceEnabled(false);
  EXPECT_EQ(keyboard_.codes().back(), 0x40);
  EXPECT_FALSE(keyboard_.reader_on());
}

INSTANTIATE_TEST_SUITE_P(Rows, MsrTypeSetting,
                         ::testing::Values(ReaderRow{"iso23_in_small_letters", "iso23", false, 0x66},
                                           ReaderRow{"iso1234_counts_as_iso123", "ISO1234", false, 0x67},
                                           ReaderRow{"iso12", "ISO12", false, 0x63},
                                           ReaderRow{"iso12jis2", "ISO12JIS2", true, 0x6B},
                                           ReaderRow{"jis", "JIS", true, 0x6A},
                                           ReaderRow{"missing", nullptr, true, 0x6A}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct BehaviorRow {
  const char* name;
  const char* version_behavior;  // nullptr: no value
  const char* sentinel;          // nullptr: no value
  bool sentinel_mode;
  int32_t parity_error;  // ResultCodeExtended of a track-2 parity error
};
void PrintTo(const BehaviorRow& row, std::ostream* os) { *os << row.name; }

class BehaviorSetting : public TqMSR, public ::testing::WithParamInterface<BehaviorRow> {};

TEST_P(BehaviorSetting, GivesTheSentinelsAndTheErrorCodes) {
  const BehaviorRow& row = GetParam();
  if (row.version_behavior) set_text("Version_Behavior", row.version_behavior);
  if (row.sentinel) set_text("MSR_Sentinel", row.sentinel);
  OpenEnabled();
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[1], row.sentinel_mode ? ";41=25?" : "41=25");
  msr().SetDataEventEnabled(true);
  Swipe({{sim::kTrackIso2, "41=25", sim::TrackFault::Parity}});
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0].result, opos::kExtended);
  EXPECT_EQ(errors_[0].extended, row.parity_error);
}

INSTANTIATE_TEST_SUITE_P(Rows, BehaviorSetting,
                         ::testing::Values(BehaviorRow{"none", nullptr, nullptr, false, 0xCB00},
                                           BehaviorRow{"version_1_5_0", "1.5.0", nullptr, false, 0xCB00},
                                           BehaviorRow{"two_numbers", "1.20", nullptr, true, 0x6F00},
                                           BehaviorRow{"three_characters_are_ignored", "100", nullptr, false, 0xCB00},
                                           BehaviorRow{"sentinel_t", nullptr, "True", true, 0x6F00},
                                           BehaviorRow{"sentinel_f_whatever_the_version", "1.2.0", "False", false,
                                                       0xCB00},
                                           BehaviorRow{"an_empty_sentinel_is_present", nullptr, "", false, 0xCB00}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqMSR, ReadingTransmitSentinelsPutsTheSentinelModeInLineWithIt) {
  set_text("MSR_Sentinel", "T");
  OpenEnabled();
  EXPECT_FALSE(msr().TransmitSentinels());  // SentinelMode is off from now on
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[1], "41=25");
  msr().SetPropertyNumber(opos::pidx::msr::TransmitSentinels, 5);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess) << "left as it was";
  msr().SetTransmitSentinels(false);
  msr().SetPropertyNumber(opos::pidx::msr::TransmitSentinels, 5);
  EXPECT_EQ(msr().GetPropertyNumber(opos::pidx::msr::TransmitSentinels), 5);
  msr().SetDataEventEnabled(true);
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitReads(2));
  EXPECT_EQ(reads_[1].tracks[1], ";41=25?");
}

TEST_F(TqMSR, ARefusedTransmitSentinelsLeavesTheResultCodeAsItWas) {
  ASSERT_EQ(Open(), opos::kSuccess);
  msr().SetPropertyNumber(12345, 0);
  ASSERT_EQ(msr().ResultCode(), opos::kIllegal);
  msr().SetPropertyNumber(opos::pidx::msr::TransmitSentinels, 5);
  EXPECT_EQ(msr().ResultCode(), opos::kIllegal);
  EXPECT_EQ(msr().GetPropertyNumber(opos::pidx::msr::TransmitSentinels), 5);
}

// The input thread sleeps until the hook announces a card: with the longest PeekInterval on a
// clock slowed so that it lasts 20 s, the card still arrives at once.
TEST_F(TqMSR, ACardArrivesAtOnceWhateverThePeekInterval) {
  set_number("PeekInterval", 1000);
  platform::clock::ScaledClock slow(0.05, platform::clock::tick_count());
  platform::clock::set_clock(&slow);
  OpenEnabled();
  const uint32_t start = platform::clock::tick_count();
  Swipe({{sim::kTrackIso2, "41=25"}});
  const bool read = WaitReads(1);
  const uint32_t took = platform::clock::ticks_between(start, platform::clock::tick_count());
  msr_.reset();
  platform::clock::set_clock(nullptr);
  ASSERT_TRUE(read);
  EXPECT_LT(took, 500u);
}

// Records the waits that threads other than the test's ask the clock for.
class RecordingClock final : public platform::clock::Clock {
 public:
  uint32_t tick_count() override { return base_.tick_count(); }
  platform::clock::LocalTime local_time() override { return base_.local_time(); }
  std::chrono::nanoseconds real_duration(uint32_t ms) override {
    if (std::this_thread::get_id() != test_thread_) {
      std::lock_guard lk(mu_);
      ++waits_[ms];
    }
    return base_.real_duration(ms);
  }
  int waits(uint32_t ms) {
    std::lock_guard lk(mu_);
    return waits_[ms];
  }

 private:
  platform::clock::SystemClock base_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::map<uint32_t, int> waits_;
};

struct PeekRow {
  const char* name;
  int32_t value;
  uint32_t poll;
};
void PrintTo(const PeekRow& row, std::ostream* os) { *os << row.name; }

class PeekIntervalSetting : public TqMSR, public ::testing::WithParamInterface<PeekRow> {
 protected:
  void TearDown() override {
    TqMSR::TearDown();
    platform::clock::set_clock(nullptr);
  }
  RecordingClock clock_;
};

// The input thread sleeps until the hook announces a record; a record that waits in the section
// unannounced (the hook left it there before this claim) is taken within PeekInterval, the one
// wait that lasts that long.
TEST_P(PeekIntervalSetting, BoundsTheWaitForARecordLeftInTheSection) {
  set_number("PeekInterval", static_cast<uint32_t>(GetParam().value));
  section_.hand_off_unannounced("\r");
  platform::clock::set_clock(&clock_);
  OpenClaimed();
  EXPECT_TRUE(wait_for([&] { return section_.get(SharedSection::HandOffLength) == 0; }, 15000)) << "taken";
  EXPECT_GE(clock_.waits(GetParam().poll), 1);
  if (GetParam().value != static_cast<int32_t>(GetParam().poll)) {
    EXPECT_EQ(clock_.waits(static_cast<uint32_t>(GetParam().value)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PeekIntervalSetting,
                         ::testing::Values(PeekRow{"ten_is_too_short", 10, 250}, PeekRow{"negative", -5, 250},
                                           PeekRow{"eleven_stays", 11, 11}, PeekRow{"a_second_stays", 1000, 1000}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct DetectRow {
  const char* name;
  uint32_t value;
  uint32_t waited;
};
void PrintTo(const DetectRow& row, std::ostream* os) { *os << row.name; }

class DetectTimeoutSetting : public TqMSR, public ::testing::WithParamInterface<DetectRow> {
 protected:
  void TearDown() override {
    TqMSR::TearDown();
    platform::clock::set_clock(nullptr);
  }
};

TEST_P(DetectTimeoutSetting, IsHowLongAClaimWaitsForTheFirmwareAnswer) {
  remove_value("KeyboardType");
  remove_value("FirmwareVersion");
  set_number("Detect_Timeout", GetParam().value);
  section_.forget_firmware();
  keyboard_.set_silent(true);
  platform::clock::ScaledClock fast(100, 1000);
  platform::clock::set_clock(&fast);
  ASSERT_EQ(Open(), opos::kSuccess);
  const uint32_t start = platform::clock::tick_count();
  EXPECT_EQ(msr().ClaimDevice(1000), opos::kNoHardware);
  const uint32_t spent = platform::clock::tick_count() - start;
  EXPECT_GE(spent, GetParam().waited);
  if (GetParam().waited < 60000) {
    EXPECT_LT(spent, 60000u);
  }
  EXPECT_EQ(Entries(kNotConnected).size(), 1u);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u) << "the hook was removed";
}

INSTANTIATE_TEST_SUITE_P(Rows, DetectTimeoutSetting,
                         ::testing::Values(DetectRow{"below_the_least", 4999, 60000},
                                           DetectRow{"the_least", 5000, 5000},
                                           DetectRow{"above_the_most", 60001, 60000}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

class CodePage932 : public TqMSR {
 protected:
  void SetUp() override {
    setenv("OPOS_CODEPAGE", "932", 1);
    TqMSR::SetUp();
  }
  void TearDown() override {
    TqMSR::TearDown();
    unsetenv("OPOS_CODEPAGE");
  }
};

TEST_F(CodePage932, WithoutIgnoreKbdTypeTheHookTakesE090OnAnyKeyboard) {
  set_number("KeyboardType", 4);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::IgnoreKbdType), 1u);
  ASSERT_EQ(msr().ClaimDevice(1000), opos::kSuccess);
  ASSERT_TRUE(keyboard_.wait_reading());
  msr().SetDeviceEnabled(true);
  ASSERT_TRUE(keyboard_.reader_on());
  msr().SetDataEventEnabled(true);
  Swipe({{sim::kTrackIso2, "41=25"}}, sim::SwipeHeader::E090);
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[1], "41=25");
}

TEST_F(CodePage932, AnIgnoreKbdTypeTextBeginningWithFClearsIt) {
  set_text("Ignore_KBDType", "False");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::IgnoreKbdType), 0u);
}

TEST_F(TqMSR, AnotherCodePageAndNoValueLeaveIgnoreKbdTypeClear) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::IgnoreKbdType), 0u);
  ASSERT_EQ(msr().Close(), opos::kSuccess);
  set_text("Ignore_KBDType", "true");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::IgnoreKbdType), 1u);
}

// ------------------------------------------------------------------------------------------
// The claim

TEST_F(TqMSR, AClaimInstallsTheHookAndEnablingSwitchesTheReader) {
  set_text("LowLevel_Hook", "True");
  OpenClaimed();
  EXPECT_TRUE(msr().Claimed());
  EXPECT_NE(section_.get(SharedSection::HookHandle), 0u);
  EXPECT_EQ(section_.get(SharedSection::LowLevel), 1u);
  EXPECT_FALSE(keyboard_.reader_on()) << "the claim does not switch the reader on";
  EXPECT_EQ(msr().ClaimDevice(0), opos::kSuccess) << "a second claim by the holder";
  msr().SetDeviceEnabled(true);
  EXPECT_TRUE(keyboard_.reader_on());
  EXPECT_EQ(msr().PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(msr().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(msr().CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(msr().CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(msr().CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(msr().CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(msr().CheckHealthText()), "Interactive HCheck: Not Supported");
  EXPECT_EQ(msr().CheckHealth(4), opos::kIllegal);
  EXPECT_EQ(Text(msr().CheckHealthText()), "Interactive HCheck: Not Supported") << "unchanged";
  msr().SetPowerNotify(1);
  EXPECT_EQ(msr().ResultCode(), opos::kIllegal);
  EXPECT_EQ(msr().ReleaseDevice(), opos::kSuccess);
  EXPECT_FALSE(keyboard_.reader_on()) << "released: the reader is off";
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u);
  EXPECT_FALSE(msr().Claimed());
}

TEST_F(TqMSR, WithoutLowLevelHookTheOrdinaryHookIsInstalled) {
  OpenClaimed();
  EXPECT_NE(section_.get(SharedSection::HookHandle), 0u);
  EXPECT_EQ(section_.get(SharedSection::LowLevel), 0u);
}

TEST_F(TqMSR, CheckHealthOnAClaimedDisabledDeviceGives105) {
  OpenClaimed();
  EXPECT_EQ(msr().CheckHealth(1), opos::kDisabled);
  msr().SetPowerNotify(0);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess) << "0 is taken while disabled";
}

struct FirmwareRow {
  const char* name;
  const char* msr_type;
  uint32_t firmware;
  int32_t claim;
};
void PrintTo(const FirmwareRow& row, std::ostream* os) { *os << row.name; }

class ThreeTrackReader : public TqMSR, public ::testing::WithParamInterface<FirmwareRow> {};

TEST_P(ThreeTrackReader, NeedsARecentKeyboardFirmware) {
  set_text("MSRType", GetParam().msr_type);
  set_number("FirmwareVersion", GetParam().firmware);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().ClaimDevice(1000), GetParam().claim);
  if (GetParam().claim != opos::kSuccess) {
    EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u) << "no hook is left";
    EXPECT_FALSE(msr().Claimed());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreeTrackReader,
                         ::testing::Values(FirmwareRow{"iso123_firmware_120", "ISO123", 120, opos::kNoHardware},
                                           FirmwareRow{"iso123_firmware_150", "ISO123", 150, opos::kSuccess},
                                           FirmwareRow{"iso123_firmware_49", "ISO123", 49, opos::kNoHardware},
                                           FirmwareRow{"iso123_firmware_50", "ISO123", 50, opos::kSuccess},
                                           FirmwareRow{"iso123_firmware_9", "ISO123", 9, opos::kNoHardware},
                                           FirmwareRow{"iso12_firmware_120", "ISO12", 120, opos::kSuccess}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqMSR, AnOldKeyboardIsAskedForItsKeyStreamModeAndReadsCardsOnlyThen) {
  set_number("KeyboardType", 2);
  keyboard_.set_firmware(2, 150);
  OpenClaimed();
  EXPECT_EQ(count_code(keyboard_.codes(), 0x06), 1);
  EXPECT_TRUE(keyboard_.key_stream_mode());
  msr().SetDeviceEnabled(true);
  msr().SetDataEventEnabled(true);
  Swipe({{sim::kTrackIso2, "41=25"}}, sim::SwipeHeader::E086);
  ASSERT_TRUE(WaitReads(1));
}

TEST_F(TqMSR, ARecentKeyboardIsNotAskedForTheKeyStreamMode) {
  OpenClaimed();
  EXPECT_EQ(count_code(keyboard_.codes(), 0x06), 0);
}

TEST_F(TqMSR, AKeyboardThatNeverAnswersFailsTheClaimWith107) {
  remove_value("KeyboardType");
  remove_value("FirmwareVersion");
  section_.forget_firmware();
  keyboard_.set_silent(true);
  platform::clock::ScaledClock fast(50, 1000);
  platform::clock::set_clock(&fast);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().ClaimDevice(1000), opos::kNoHardware);
  platform::clock::set_clock(nullptr);
  EXPECT_FALSE(msr().Claimed());
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u);
  ASSERT_EQ(Entries(kNotConnected).size(), 1u);
  EXPECT_EQ(Entries(kNotConnected)[0].source, "TqMSRSO");
}

TEST_F(TqMSR, AClaimHeldByAnotherObjectTimesOutAndAPowerFailureEndsTheWait) {
  OpenClaimed();
  opos::co::MSR other;
  ASSERT_EQ(other.Open(kDevice), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(100), opos::kTimeout);
  auto power = psync::Event::create("Orvanta PowerFail Event", true, false);
  ASSERT_TRUE(power);
  power->set();
  EXPECT_EQ(other.ClaimDevice(10000), opos::kNoHardware);
  power->reset();
  EXPECT_EQ(msr().ReleaseDevice(), opos::kSuccess);
  power->set();
  EXPECT_EQ(other.ClaimDevice(1000), opos::kSuccess) << "a free claim wins over the power failure";
  power->reset();
  EXPECT_EQ(other.Close(), opos::kSuccess);
}

TEST_F(TqMSR, TwoDeviceNamesShareTheOneHook) {
  write_device_key("TestPosMSR2");
  OpenEnabled();
  const uint32_t hook = section_.get(SharedSection::HookHandle);
  opos::co::MSR other;
  std::vector<std::string> seen;
  other.events().data = [&](int32_t) { seen.push_back(Text(other.Track2Data())); };
  ASSERT_EQ(other.Open("TestPosMSR2"), opos::kSuccess);
  ASSERT_EQ(other.ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), hook) << "the hook of the first serves";
  // The first lets go: the second object's input thread installs the hook on itself.
  ASSERT_EQ(msr().Close(), opos::kSuccess);
  ASSERT_TRUE(wait_for([&] { return section_.get(SharedSection::HookHandle) != 0; }));
  other.SetDeviceEnabled(true);
  other.SetDataEventEnabled(true);
  keyboard_.clear();
  const std::size_t n = keyboard_.swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(pump_until([&] { return !seen.empty(); }, 10000));
  EXPECT_EQ(seen[0], "41=25");
  EXPECT_EQ(other.Close(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u);
}

}  // namespace
