// The remote keyboard's MSR as an application meets it: through the MSR Control Object, against
// the remote-keyboard Port Object simulator, which sends card reads as its data records.
#include "co/msr.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/gen1/trace/tests/trace_test_support.h"
#include "opos/msr.h"
#include "platform/module/module.h"
#include "sim/rkbdpo/rkbd_po_packets.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace rkbd_test;
using sim::TrackBlock;

constexpr uint32_t kReadError = 0xC0000072;
constexpr uint32_t kInvalidTracks = 0x4000006A;

std::string C1(std::string_view text) { return sim::IsoTrack1Characters(text); }
std::string C2(std::string_view text) { return sim::IsoTrack23Characters(text); }

std::string LittleEndian(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
          static_cast<char>(u >> 24)};
}

class TqRKbdMSR : public RKbdDeviceTest<opos::co::MSR> {
 protected:
  TqRKbdMSR() : RKbdDeviceTest("MSR", "OPOS.MSR.TqRKbdSO.MSR.1", opos::rkbdpo::kKindMSR) {}

  void Read(const std::vector<TrackBlock>& blocks) { Fire(sim::CardReadMessage(blocks)); }
  // How often the Port Object got SetPropertyNumber with these numbers.
  std::size_t Sets(const std::vector<int32_t>& numbers) const {
    std::size_t n = 0;
    for (auto& c : CallsOf("SetPropertyNumber")) n += c.numbers == numbers;
    return n;
  }
  std::array<std::string, 3> Tracks() {
    return {Text(device().Track1Data()), Text(device().Track2Data()), Text(device().Track3Data())};
  }
};

const std::string kTrack1 = "B4111111111111111^DOE/JOHN^2512101";
const std::string kTrack2 = "4111111111111111=2512101";

// ------------------------------------------------------------------------------------------
// OpenService and the properties

TEST_F(TqRKbdMSR, OpenServiceOpensThePortObjectAsTheMsrOfModel128) {
  SetText("Model", "K6175KB11");  // does not change the model code
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(device().ServiceObjectVersion(), 1010001);
  EXPECT_EQ(Text(device().DeviceName()), "61R/M/U POSKeyboard MSR");
  EXPECT_EQ(Text(device().DeviceDescription()), "Orvanta 61R/M/U POSKeyboard MSR");
  EXPECT_EQ(Text(device().ServiceObjectDescription()).rfind("OPOS MSR Service Object", 0), 0u);
  const auto opens = CallsOf("OpenService");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].numbers, (std::vector<int32_t>{3, 128}));
  const auto sets = CallsOf("SetPropertyNumber");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].numbers, (std::vector<int32_t>{7003, 7}));
  EXPECT_TRUE(po().HasSink(3));

  EXPECT_TRUE(device().DecodeData());
  EXPECT_TRUE(device().ParseDecodeData());
  EXPECT_EQ(device().TracksToRead(), 7);
  EXPECT_EQ(device().ErrorReportingType(), opos::kMsrErrorCard);
  EXPECT_TRUE(device().CapISO());
  EXPECT_TRUE(device().CapJISTwo()) << "no MSRType: ISO track 2 and the JIS-II track";
  EXPECT_TRUE(device().CapTransmitSentinels());
  EXPECT_EQ(device().EncodingMaxLength(), 0);
  EXPECT_EQ(device().CapWritableTracks(), 0);
  EXPECT_EQ(device().GetPropertyNumber(999), 0);
  EXPECT_EQ(Text(device().Suffix()), "");
  EXPECT_EQ(Text(device().GetPropertyString(1007015)), "[Error]");

  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_FALSE(po().HasSink(3));
  EXPECT_EQ(device().State(), opos::kStateClosed);
}

TEST_F(TqRKbdMSR, AMissingDeviceKeyGives109) {
  device_ = std::make_unique<opos::co::MSR>();
  EXPECT_EQ(device().Open("NoSuchMSR"), opos::kNoExist);
  EXPECT_FALSE(po().HasSink(3));
}

class MsrSetProperty : public TqRKbdMSR, public ::testing::WithParamInterface<PropertyRule> {};

TEST_P(MsrSetProperty, FollowsTheMsrRules) {
  const PropertyRule& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenFor(c));
  const int32_t before = device().GetPropertyNumber(c.index);
  device().SetPropertyNumber(c.index, c.value);
  EXPECT_EQ(device().ResultCode(), c.expected);
  if (c.expected != opos::kSuccess) {
    EXPECT_EQ(device().GetPropertyNumber(c.index), before) << "nothing changed";
  }
}

namespace mp = opos::pidx::msr;
INSTANTIATE_TEST_SUITE_P(
    TqRKbdRules, MsrSetProperty,
    ::testing::Values(PropertyRule{"DecodeDataNotClaimed", false, false, mp::DecodeData, 0, 103},
                      PropertyRule{"DecodeDataClaimedButDisabled", true, false, mp::DecodeData, 0, 105},
                      PropertyRule{"DecodeDataEnabled", true, true, mp::DecodeData, 0, 0},
                      PropertyRule{"TracksToReadDisabled", true, false, mp::TracksToRead, 2, 105},
                      PropertyRule{"TracksToReadZero", true, true, mp::TracksToRead, 0, 106},
                      PropertyRule{"TracksToReadEight", true, true, mp::TracksToRead, 8, 106},
                      PropertyRule{"ErrorReportingTypeTrack", false, false, mp::ErrorReportingType, 1, 0},
                      PropertyRule{"ErrorReportingTypeTwo", false, false, mp::ErrorReportingType, 2, 106},
                      PropertyRule{"EncodingMaxLengthIsReadOnly", true, true, mp::EncodingMaxLength, 10, 106},
                      PropertyRule{"TracksToWriteIsReadOnly", true, true, mp::TracksToWrite, 1, 106},
                      PropertyRule{"DeviceEnabledNotClaimed", false, false, opos::pidx::DeviceEnabled, 1, 103},
                      PropertyRule{"PowerNotifyWhileEnabled", true, true, opos::pidx::PowerNotify, 1, 106},
                      PropertyRule{"BinaryConversionThree", false, false, opos::pidx::BinaryConversion, 3, 106}),
    [](const ::testing::TestParamInfo<PropertyRule>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdMSR, ParseDecodeDataTwoWhileNotDecodingLeavesDecodeDataOff) {
  OpenEnabled();
  device().SetDecodeData(false);
  EXPECT_FALSE(device().ParseDecodeData()) << "no parsing without decoding";
  device().SetParseDecodeData(2);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(device().GetPropertyNumber(mp::ParseDecodeData), 1);
  EXPECT_FALSE(device().DecodeData());
  device().SetParseDecodeData(1);
  EXPECT_TRUE(device().DecodeData());
}

struct ReaderCase {
  const char* name;
  const char* msr_type;
  bool cap_jis_two;
  int32_t track3_alone, track1_alone;  // what TracksToRead 4 and 1 answer
};
void PrintTo(const ReaderCase& row, std::ostream* os) { *os << row.name; }

class MsrReader : public TqRKbdMSR, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(MsrReader, HasTheTracksItsTypeNames) {
  const ReaderCase& c = GetParam();
  SetText("MSRType", c.msr_type);
  OpenEnabled();
  EXPECT_EQ(device().CapJISTwo(), c.cap_jis_two);
  EXPECT_TRUE(device().CapISO());
  device().SetTracksToRead(4);
  EXPECT_EQ(device().ResultCode(), c.track3_alone);
  device().SetTracksToRead(1);
  EXPECT_EQ(device().ResultCode(), c.track1_alone);
  const int refused = (c.track3_alone != 0) + (c.track1_alone != 0);
  EXPECT_EQ(Entries(kInvalidTracks).size(), static_cast<std::size_t>(refused));
}

INSTANTIATE_TEST_SUITE_P(TqRKbdReaders, MsrReader,
                         ::testing::Values(ReaderCase{"Iso123", "ISO123", false, 0, 0},
                                           ReaderCase{"Iso12ByPrefixInAnyCase", "iso12x", false, 106, 0},
                                           ReaderCase{"Iso12Jis2", "ISO12JIS2", false, 106, 0},
                                           ReaderCase{"Iso23", "ISO23", false, 0, 106},
                                           ReaderCase{"Empty", "", true, 106, 0},
                                           ReaderCase{"Other", "JIS", true, 106, 0}),
                         [](const ::testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdMSR, ARefusedTrackSelectionLeavesTracksToReadAndIsLogged) {
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetTracksToRead(4);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  EXPECT_EQ(device().TracksToRead(), 7);
  const auto entries = Entries(kInvalidTracks);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].message.find("reading invalid track only"), std::string::npos) << entries[0].message;
  // The keyboard's refusal counts the same.
  po().SetAnswerFor("SetPropertyNumber", 7003, 106);
  device().SetTracksToRead(2);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  EXPECT_EQ(Entries(kInvalidTracks).size(), 2u);
}

TEST_F(TqRKbdMSR, ReadingCapTransmitSentinelsPutsSentinelModeBackInLine) {
  SetText("Version_Behavior", "0.9.0");  // sentinels on
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetDataEventEnabled(true);
  EXPECT_TRUE(device().CapTransmitSentinels());  // TransmitSentinels is 0: sentinels off
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(device().Track2Data()), kTrack2);
}

// A card is taken the moment the Port Object hands it over: with the longest PeekInterval on a
// clock slowed so that it lasts 20 s, the card still arrives at once.
TEST_F(TqRKbdMSR, ACardArrivesAtOnceWhateverThePeekInterval) {
  SetNumber("PeekInterval", 1000);
  FastClock(0.05);
  OpenEnabled();
  device().SetDataEventEnabled(true);
  const uint32_t start = platform::clock::tick_count();
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 500u);
}

// ------------------------------------------------------------------------------------------
// Card reads

enum class Outcome { kNone, kData, kError };

struct CardCase {
  const char* name = "";
  const char* msr_type = nullptr;
  const char* version = nullptr;
  int32_t tracks_to_read = 7;
  bool decode = true;
  bool sentinels = false;
  int32_t reporting = opos::kMsrErrorCard;
  std::vector<TrackBlock> blocks{};
  Outcome outcome = Outcome::kNone;
  int32_t status = 0;
  ErrorSeen error{0, 0, 0, 0};
  std::array<std::string, 3> tracks{};
  std::array<int64_t, 5> counted{1, 0, 0, 0, 0};  // MSRReadCount, ISO1, ISO2, ISO3, JIS2
  std::optional<int32_t> logged{};                // the read error's data
};
void PrintTo(const CardCase& row, std::ostream* os) { *os << row.name; }

class MsrCardRead : public TqRKbdMSR, public ::testing::WithParamInterface<CardCase> {};

TEST_P(MsrCardRead, GivesTheEventTheTracksAndTheCounters) {
  const CardCase& c = GetParam();
  if (c.msr_type) SetText("MSRType", c.msr_type);
  if (c.version) SetText("Version_Behavior", c.version);
  OpenEnabled();
  device().SetDataEventEnabled(true);
  if (c.tracks_to_read != 7) {
    device().SetTracksToRead(c.tracks_to_read);
    ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  }
  if (!c.decode) device().SetDecodeData(false);
  if (c.sentinels) device().SetTransmitSentinels(true);
  device().SetErrorReportingType(c.reporting);
  const char* counters[] = {"MSRReadCount", "ISO1ErrorCount", "ISO2ErrorCount", "ISO3ErrorCount", "JIS2ErrorCount"};
  std::array<int64_t, 5> before{};
  for (int i = 0; i < 5; ++i) before[i] = Counter(counters[i]);

  Read(c.blocks);
  if (c.outcome == Outcome::kError) {
    // The recovery clears the input, also what the Port Object sent after the read: the barrier
    // comes once it is over.
    ASSERT_TRUE(WaitErrors(1));
    ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  }
  ASSERT_TRUE(Barrier());

  switch (c.outcome) {
    case Outcome::kNone:
      EXPECT_TRUE(data_.empty());
      EXPECT_TRUE(errors_.empty());
      break;
    case Outcome::kData:
      ASSERT_EQ(data_.size(), 1u);
      EXPECT_EQ(data_[0], c.status);
      EXPECT_TRUE(errors_.empty());
      EXPECT_EQ(Tracks(), c.tracks);
      EXPECT_EQ(device().DataCount(), 0);
      break;
    case Outcome::kError:
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_EQ(errors_[0], c.error);
      EXPECT_TRUE(data_.empty());
      EXPECT_EQ(Tracks(), c.tracks);
      EXPECT_EQ(device().State(), opos::kStateIdle) << "the proposed answer clears the input";
      break;
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Counter(counters[i]) - before[i], c.counted[i]) << counters[i];
  const auto entries = Entries(kReadError);
  if (c.logged) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, LittleEndian(*c.logged));
  } else {
    EXPECT_TRUE(entries.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdReads, MsrCardRead,
    ::testing::Values(CardCase{.name = "Track2Read",
                               .blocks = {{2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 24 << 8,
                               .tracks = {"", kTrack2, ""}},
                      CardCase{.name = "Tracks1And2OnAnIso12Reader",
                               .msr_type = "ISO12",
                               .blocks = {{1, 0, C1(kTrack1)}, {2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 34 | 24 << 8,
                               .tracks = {kTrack1, kTrack2, ""}},
                      CardCase{.name = "Track3OnAnIso123Reader",
                               .msr_type = "ISO123",
                               .blocks = {{3, 0, C2("0123456789")}},
                               .outcome = Outcome::kData,
                               .status = 10 << 16,
                               .tracks = {"", "", "0123456789"}},
                      CardCase{.name = "Track3NotAskedFor",
                               .msr_type = "ISO123",
                               .tracks_to_read = 3,
                               .blocks = {{3, 0, C2("0123456789")}},
                               .logged = 0x6F000000},
                      CardCase{.name = "Track2LrcErrorTrackByTrack",
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{2, 2}},
                               .outcome = Outcome::kError,
                               .error = {114, 0xCC00, opos::kLocusInput, opos::kResponseClear},
                               .counted = {1, 0, 1, 0, 0},
                               .logged = 0xCC00},
                      CardCase{.name = "Track2LrcErrorForTheCard",
                               .blocks = {{2, 2}},
                               .outcome = Outcome::kError,
                               .error = {111, 0, opos::kLocusInput, opos::kResponseClear},
                               .counted = {1, 0, 1, 0, 0},
                               .logged = 0xCC00},
                      CardCase{.name = "Track2LrcErrorOlderBehaviour",
                               .version = "1.2.0",
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{2, 2}},
                               .outcome = Outcome::kError,
                               .error = {114, 0x6F00, opos::kLocusInput, opos::kResponseClear},
                               .counted = {1, 0, 1, 0, 0},
                               .logged = 0x6F00},
                      CardCase{.name = "GoodTrack1BesideATrack2ParityError",
                               .msr_type = "ISO12",
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{1, 0, C1(kTrack1)}, {2, 3}},
                               .outcome = Outcome::kError,
                               .error = {114, 203 << 8, opos::kLocusInput, opos::kResponseClear},
                               .tracks = {kTrack1, "", ""},
                               .counted = {1, 0, 1, 0, 0},
                               .logged = 203 << 8},
                      CardCase{.name = "EmptyTrack1WithSentinels",
                               .msr_type = "ISO12",
                               .sentinels = true,
                               .blocks = {{1, 0}, {2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 2 | 26 << 8,
                               .tracks = {"%?", ";" + kTrack2 + "?", ""}},
                      CardCase{.name = "EmptyTrack1WithoutSentinels",
                               .msr_type = "ISO12",
                               .blocks = {{1, 0}, {2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 24 << 8,
                               .tracks = {"", kTrack2, ""}},
                      CardCase{.name = "EmptyTrack1OlderBehaviour",
                               .msr_type = "ISO12",
                               .version = "1.2.0",
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{1, 0}, {2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kError,
                               .error = {114, 0x6F, opos::kLocusInput, opos::kResponseClear},
                               .tracks = {"", kTrack2, ""},
                               .counted = {1, 1, 0, 0, 0},
                               .logged = 0x6F},
                      CardCase{.name = "ShortVersionTextIsIgnored",
                               .msr_type = "ISO12",
                               .version = "1.2",
                               .blocks = {{1, 0}, {2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 24 << 8,
                               .tracks = {"", kTrack2, ""}},
                      CardCase{.name = "VersionBelowOneSwitchesSentinelsOn",
                               .version = "0.9.0",
                               .blocks = {{2, 0, C2(kTrack2)}},
                               .outcome = Outcome::kData,
                               .status = 26 << 8,
                               .tracks = {"", ";" + kTrack2 + "?", ""}},
                      CardCase{
                          .name = "Track1WithoutData", .msr_type = "ISO12", .blocks = {{1, 1}}, .logged = 0x6F000000},
                      CardCase{.name = "JisTrackNotAskedFor",
                               .tracks_to_read = 2,
                               .blocks = {{4, 0, sim::JisTrackCharacters("ABC")}},
                               .logged = 0x6F000000},
                      CardCase{.name = "JisTrackAsTrack1",
                               .tracks_to_read = 3,
                               .blocks = {{4, 0, sim::JisTrackCharacters("ABC")}},
                               .outcome = Outcome::kData,
                               .status = 3,
                               .tracks = {"ABC", "", ""}},
                      CardCase{.name = "JisTrackErrorCountsItsOwnCounter",
                               .tracks_to_read = 3,
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{4, 4}},
                               .outcome = Outcome::kError,
                               .error = {114, 202, opos::kLocusInput, opos::kResponseClear},
                               .counted = {1, 0, 0, 0, 1},
                               .logged = 202},
                      CardCase{.name = "ACodeOfThePortObjectsOwn",
                               .reporting = opos::kMsrErrorTrack,
                               .blocks = {{2, 9}},
                               .outcome = Outcome::kError,
                               .error = {114, 9 << 8, opos::kLocusInput, opos::kResponseClear},
                               .counted = {1, 0, 1, 0, 0},
                               .logged = 9 << 8},
                      CardCase{.name = "Track2RawCodes",
                               .decode = false,
                               .blocks = {{2, 0, C2("12=3")}},
                               .outcome = Outcome::kData,
                               .status = 4 << 8,
                               .tracks = {"", std::string("\x01\x02\x0D\x03", 4), ""}},
                      CardCase{.name = "Track2Framed",
                               .decode = false,
                               .sentinels = true,
                               .blocks = {{2, 0, C2("12=3")}},
                               .outcome = Outcome::kData,
                               .status = 7 << 8,
                               .tracks = {"", std::string("\x0B\x01\x02\x0D\x13\x1F\xFF", 7), ""}}),
    [](const ::testing::TestParamInfo<CardCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdMSR, AReadWhileDisabledIsCountedAndDropped) {
  OpenClaimed();
  device().SetDataEventEnabled(true);
  const int64_t before = Counter("MSRReadCount");
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
  EXPECT_EQ(Counter("MSRReadCount"), before + 1);
}

TEST_F(TqRKbdMSR, DataEventsArriveOnTheOpeningThread) {
  OpenEnabled();
  device().SetDataEventEnabled(true);
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(threads_.at(0), std::this_thread::get_id());
  EXPECT_FALSE(device().DataEventEnabled()) << "the data step turns it off";
}

// ------------------------------------------------------------------------------------------
// The decoder

struct DecodeCase {
  const char* name = "";
  std::optional<std::string> track1{}, track2{};
  bool sentinels = false;
  std::string account{}, expiration{}, first{}, middle{}, service{}, surname{}, title{}, discretionary1{},
      discretionary2{};
};
void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

class MsrDecoder : public TqRKbdMSR, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(MsrDecoder, ParsesTheCardFields) {
  const DecodeCase& c = GetParam();
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetDataEventEnabled(true);
  if (c.sentinels) device().SetTransmitSentinels(true);
  std::vector<TrackBlock> blocks;
  if (c.track1) blocks.push_back({1, 0, C1(*c.track1)});
  if (c.track2) blocks.push_back({2, 0, C2(*c.track2)});
  Read(blocks);
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(device().AccountNumber()), c.account);
  EXPECT_EQ(Text(device().ExpirationDate()), c.expiration);
  EXPECT_EQ(Text(device().FirstName()), c.first);
  EXPECT_EQ(Text(device().MiddleInitial()), c.middle);
  EXPECT_EQ(Text(device().ServiceCode()), c.service);
  EXPECT_EQ(Text(device().Surname()), c.surname);
  EXPECT_EQ(Text(device().Title()), c.title);
  EXPECT_EQ(Text(device().Track1DiscretionaryData()), c.discretionary1);
  EXPECT_EQ(Text(device().Track2DiscretionaryData()), c.discretionary2);
  EXPECT_EQ(Text(device().Suffix()), "");

  EXPECT_EQ(device().ClearInputProperties(), opos::kSuccess);
  EXPECT_EQ(Text(device().AccountNumber()), "");
  EXPECT_EQ(Text(device().Track1Data()), "");
  EXPECT_EQ(Text(device().Track2Data()), "");
}

const DecodeCase kFullTrack1{.name = "Track1Full",
                             .track1 = "B4111111111111111^SMITH/JOHN Q.MR^2512101123456789",
                             .account = "4111111111111111",
                             .expiration = "2512",
                             .first = "JOHN",
                             .middle = "Q",
                             .service = "101",
                             .surname = "SMITH",
                             .title = "MR",
                             .discretionary1 = "123456789"};

DecodeCase WithSentinels(DecodeCase c) {
  c.name = "Track1FullWithSentinels";
  c.sentinels = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(TqRKbdCards, MsrDecoder,
                         ::testing::Values(kFullTrack1, WithSentinels(kFullTrack1),
                                           DecodeCase{.name = "Track2Only",
                                                      .track2 = "4111111111111111=25121015432",
                                                      .account = "4111111111111111",
                                                      .expiration = "2512",
                                                      .service = "101",
                                                      .discretionary2 = "5432"},
                                           DecodeCase{.name = "Track2Only WithSentinels",
                                                      .track2 = "4111111111111111=25121015432",
                                                      .sentinels = true,
                                                      .account = "4111111111111111",
                                                      .expiration = "2512",
                                                      .service = "101",
                                                      .discretionary2 = "5432"},
                                           DecodeCase{.name = "Track2ReplacesTheDatesOfTrack1",
                                                      .track1 = "B1234567890^DOE/JANE^2401999ABC",
                                                      .track2 = "1234567890=2512101777",
                                                      .account = "1234567890",
                                                      .expiration = "2512",
                                                      .first = "JANE",
                                                      .service = "101",
                                                      .surname = "DOE",
                                                      .discretionary1 = "ABC",
                                                      .discretionary2 = "777"},
                                           DecodeCase{.name = "Track2AccountOf20Digits",
                                                      .track2 = "12345678901234567890=2512101",
                                                      .account = "12345678901234567890",
                                                      .expiration = "2512",
                                                      .service = "101"},
                                           DecodeCase{.name = "Track2AccountOf21DigitsGivesNothing",
                                                      .track2 = "123456789012345678901=2512101"},
                                           DecodeCase{.name = "Track1NotFormatB", .track1 = "A4111^DOE/J^2512"},
                                           DecodeCase{.name = "Track1TooShortAfterTheAccount", .track1 = "B4111^DOE"},
                                           DecodeCase{.name = "Track1SurnameOnly",
                                                      .track1 = "B4111^DOE^2512101",
                                                      .account = "4111",
                                                      .expiration = "2512",
                                                      .service = "101",
                                                      .surname = "DOE"}),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) {
                           std::string n = i.param.name;
                           std::erase(n, ' ');
                           return n;
                         });

TEST_F(TqRKbdMSR, WithoutParseDecodeDataTheFieldsStayEmpty) {
  OpenEnabled();
  device().SetDataEventEnabled(true);
  device().SetParseDecodeData(0);
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(device().Track2Data()), kTrack2);
  EXPECT_EQ(Text(device().AccountNumber()), "");
}

// ------------------------------------------------------------------------------------------
// The queue, DataCount and the application's answers

TEST_F(TqRKbdMSR, AReadErrorBehindWaitingReadsIsAnnouncedFirstAndContinueInputDeliversThem) {
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetErrorReportingType(opos::kMsrErrorTrack);
  // With sentinels, the read error that carries a good track counts too: DataCount shows that
  // all three are queued.
  device().SetTransmitSentinels(true);
  Read({{2, 0, C2("1111=2512")}});
  Read({{2, 0, C2("2222=2512")}});
  Read({{1, 0, C1("B3333^X")}, {2, 2}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 3; }));
  std::vector<std::string> seen;
  on_data_ = [&](int32_t) { seen.push_back(Text(device().Track2Data())); };
  answer_ = [&](const ErrorSeen& e) {
    return e.locus == opos::kLocusInputData ? opos::kResponseContinueInput : opos::kResponseClear;
  };
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(errors_.at(0), (ErrorSeen{114, 0, opos::kLocusInputData, opos::kResponseContinueInput}));
  EXPECT_EQ(device().State(), opos::kStateError) << "continue input keeps the error state";
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitData(2));
  EXPECT_EQ(device().DataCount(), 1) << "the read error still counts";
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(2));
  EXPECT_EQ(errors_[1], (ErrorSeen{114, 0xCC00, opos::kLocusInput, opos::kResponseClear}));
  EXPECT_EQ(seen, (std::vector<std::string>{";1111=2512?", ";2222=2512?"}));
  EXPECT_EQ(Text(device().Track1Data()), "%B3333^X?") << "the good track of the read error";
  EXPECT_EQ(device().DataCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
}

TEST_F(TqRKbdMSR, ClearAsTheAnswerToTheNoticeDropsTheWaitingReadsAndTheError) {
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetErrorReportingType(opos::kMsrErrorTrack);
  device().SetTransmitSentinels(true);
  Read({{2, 0, C2("1111=2512")}});
  Read({{2, 0, C2("2222=2512")}});
  Read({{1, 0, C1("B3333^X")}, {2, 2}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 3; }));
  answer_ = [](const ErrorSeen&) { return opos::kResponseClear; };
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0].locus, opos::kLocusInputData);
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_EQ(device().DataCount(), 0);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_GE(po().CountCalls("ClearInput"), 1u);
}

TEST_F(TqRKbdMSR, AReadThatLosesAllItsTracksBeforeDeliveryLeavesTheCount) {
  SetText("MSRType", "ISO12");
  OpenEnabled();
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 1; }));
  device().SetTracksToRead(1);  // track 2 no longer asked for
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
  EXPECT_EQ(device().DataCount(), 0);
  EXPECT_TRUE(device().DataEventEnabled()) << "nothing was delivered";
}

TEST_F(TqRKbdMSR, AnErrorCountedWithSentinelsLeavesTheCountAlsoWhenSentinelsWentOff) {
  SetText("MSRType", "ISO12");
  OpenEnabled();
  device().SetErrorReportingType(opos::kMsrErrorTrack);
  device().SetTransmitSentinels(true);
  Read({{1, 0, C1("B3333^X")}, {2, 2}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 1; }));
  device().SetTransmitSentinels(false);
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(device().DataCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));  // its input cleared
  // And one queued without sentinels does not take from a read that waits.
  device().SetDataEventEnabled(false);
  Read({{2, 0, C2(kTrack2)}});
  Read({{2, 2}});
  ASSERT_TRUE(WaitFor([&] { return Entries(kReadError).size() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 1; }));
  answer_ = [](const ErrorSeen&) { return opos::kResponseContinueInput; };
  device().SetDataEventEnabled(true);  // the notice, then the read
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(device().DataCount(), 0);
}

TEST_F(TqRKbdMSR, ClearInputKeepsTheStatusEventsQueued) {
  OpenClaimed();
  device().SetFreezeEvents(true);
  device().SetPowerNotify(1);
  device().SetDeviceEnabled(true);  // StatusUpdate 2001, held by the freeze
  ASSERT_TRUE(device().DeviceEnabled());
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 1; }));
  EXPECT_EQ(device().ClearInput(), opos::kSuccess);
  EXPECT_EQ(device().DataCount(), 0);
  device().SetDataEventEnabled(true);
  device().SetFreezeEvents(false);
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(statuses_.at(0), opos::kPowerOnline);
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
}

TEST_F(TqRKbdMSR, AnOutputCompleteIsPassedOverAndDeletedAtRelease) {
  OpenEnabled();
  device().SetDataEventEnabled(true);
  po().FirePOOutputComplete(3, 7);
  ASSERT_TRUE(po().Flush(5000));
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(device().DataCount(), 0);
}

TEST_F(TqRKbdMSR, AnErrorOfThePortObjectsOwnIsDeliveredAsItCame) {
  OpenEnabled();
  device().SetDataEventEnabled(true);
  answer_ = [](const ErrorSeen&) { return opos::kResponseRetry; };
  po().FirePOError(3, 111, 5, opos::kLocusInput, opos::kResponseClear);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0], (ErrorSeen{111, 5, opos::kLocusInput, opos::kResponseClear}));
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));
}

// ------------------------------------------------------------------------------------------
// AutoDisable and power

TEST_F(TqRKbdMSR, AutoDisableSwitchesOffAfterAGoodReadAndKeepsTheDeviceOnAfterAnError) {
  OpenEnabled();
  device().SetAutoDisable(true);
  device().SetDataEventEnabled(true);
  device().SetErrorReportingType(opos::kMsrErrorTrack);
  Read({{2, 2}});
  ASSERT_TRUE(WaitErrors(1));
  ASSERT_TRUE(WaitFor([&] { return device().State() == opos::kStateIdle; }));  // its input cleared
  EXPECT_TRUE(device().DeviceEnabled());
  // Enabling sent (3, 1) once; the read error asks for it again.
  EXPECT_TRUE(WaitFor([&] { return Sets({3, 1}) == 2; }));

  device().SetDataEventEnabled(true);
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1)) << "the read is still delivered";
  EXPECT_TRUE(WaitFor([&] { return Sets({3, 0}) == 1; }));
  EXPECT_FALSE(device().DeviceEnabled());
  EXPECT_EQ(device().PowerState(), opos::kPowerUnknown);
}

TEST_F(TqRKbdMSR, AnAbsentKeyboardIsReportedOnceAndItsReturnOnce) {
  OpenClaimed();
  device().SetPowerNotify(1);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(WaitStatuses(1));
  po().SetNamedEvent(kNotExist, true);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(device().PowerState(), opos::kPowerOffOffline);
  po().SetNamedEvent(kNotExist, false);
  ASSERT_TRUE(WaitStatuses(3));
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001, statuses_.back()}));
}

TEST_F(TqRKbdMSR, EnablingDuringAPowerFailureFailsAtOnce) {
  OpenClaimed();
  po().SetNamedEvent(kPowerFail, true);
  const auto start = std::chrono::steady_clock::now();
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(device().DeviceEnabled());
}

TEST_F(TqRKbdMSR, AKeyboardThatIsNotReadyCannotBeEnabled) {
  po().SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 0);
  OpenClaimed();
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
}

// ------------------------------------------------------------------------------------------
// Claim, release, health

TEST_F(TqRKbdMSR, ClaimAndReleaseRules) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(device().CheckHealth(1), opos::kNotClaimed);
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Claim"), 1u);
  const auto sets = CallsOf("SetPropertyNumber");
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets[1].numbers, (std::vector<int32_t>{104, 0}));
  EXPECT_EQ(device().CheckHealth(1), opos::kDisabled);
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(device().CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(device().CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(device().CheckHealthText()), "Interactive HCheck: Not Supported");
  EXPECT_EQ(device().CheckHealth(9), opos::kIllegal);
  EXPECT_EQ(device().WriteTracks(u"x", 100), opos::kIllegal);
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_FALSE(device().Claimed());
  EXPECT_EQ(po().CountCalls("Release"), 1u);
}

TEST_F(TqRKbdMSR, AFailedClaimOfThePortObjectGives112AndLeavesTheClaimFree) {
  ASSERT_EQ(Open(), opos::kSuccess);
  po().Throw("Claim", RKbdPOControl::kDispatchException, 3);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kTimeout);
  EXPECT_FALSE(device().Claimed());
  EXPECT_EQ(Entries(0xC00003E9).size(), 1u);
  po().Throw("Claim", 0, 0);
  EXPECT_EQ(device().ClaimDevice(0), opos::kSuccess) << "the claim mutex was given back";
}

TEST_F(TqRKbdMSR, OnlyOneSaverRunsAcrossClaims) {
  SetNumber("StatsUpdateMinutes", 1);
  FastClock(600.0);  // a minute in 100 ms
  OpenClaimed();
  ASSERT_EQ(device().ReleaseDevice(), opos::kSuccess);
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  // Each refresh asks three times. One saver needs about six minutes for six refreshes; a saver
  // left from the first claim beside it would halve that. (A slow machine only makes it longer.)
  const uint32_t start_tick = platform::clock::tick_count();
  const std::size_t start = po().CountCalls("WritePort");
  ASSERT_TRUE(po().WaitForCalls("WritePort", start + 18, 20000));
  EXPECT_GE(platform::clock::tick_count() - start_tick, 270000u);
  EXPECT_EQ(device().Close(), opos::kSuccess);
}

// ------------------------------------------------------------------------------------------
// Statistics

struct MsrStatCase {
  const char* name;
  std::string block;
  std::string cadl, model, serial;
};
void PrintTo(const MsrStatCase& row, std::ostream* os) { *os << row.name; }

class MsrStatistics : public TqRKbdMSR, public ::testing::WithParamInterface<MsrStatCase> {};

TEST_P(MsrStatistics, CarryTheReadCountsAndCadl) {
  const MsrStatCase& c = GetParam();
  po().SetPropertyString(opos::rkbdpo::kHardwareAnswerText, Wide(c.block));
  po().SetPropertyNumber(opos::rkbdpo::kGoodReadCount, 12);
  po().SetPropertyNumber(opos::rkbdpo::kFailedReadCount, 3);
  po().SetPropertyNumber(opos::rkbdpo::kTotalReadCount, 15);
  po().SetPropertyNumber(opos::rkbdpo::kPoweredMinutes, 125);
  std::string xml;
  ASSERT_NO_FATAL_FAILURE(ClaimedStatistics(&xml));
  const auto has = [&](const std::string& name, const std::string& value) {
    return xml.find("<Name>" + name + "</Name>\r\n\t\t\t<Value>" + value + "</Value>") != std::string::npos;
  };
  EXPECT_TRUE(has("HoursPoweredCount", "2")) << xml;
  EXPECT_TRUE(has("GoodReadCount", "12")) << xml;
  EXPECT_TRUE(has("FailedReadCount", "3")) << xml;
  EXPECT_TRUE(has("TotalReadCount", "15")) << xml;
  EXPECT_TRUE(has("CADL", c.cadl)) << xml;
  EXPECT_NE(xml.find(c.model), std::string::npos) << xml;
  EXPECT_NE(xml.find(c.serial), std::string::npos) << xml;
  std::vector<std::string> requests;
  for (auto& call : CallsOf("WritePort")) requests.push_back(call.bytes);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[requests.size() - 2], std::string("\x02\x09\x09\x00\x09\x0E\x90\x10\x00", 9)) << "CADL";
}

const std::string kBlock = "SERIAL-0123456789ABCDEFGHIJKLMNO2026010120261201";
INSTANTIATE_TEST_SUITE_P(TqRKbdStatistics, MsrStatistics,
                         ::testing::Values(MsrStatCase{"CadlYes", "1" + kBlock.substr(1), "Yes", "61U", "ERIAL-0"},
                                           MsrStatCase{"CadlNo", kBlock, "No", "61U", "SERIAL-0"},
                                           MsrStatCase{"ShortAnswer", "1234567890", "N/A", "61R/M", "N/A"}),
                         [](const ::testing::TestParamInfo<MsrStatCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------------------------------
// Malformed messages

struct MessageCase {
  const char* name;
  std::string bytes;
  int32_t length;  // what POData says
  bool delivered;
};
void PrintTo(const MessageCase& row, std::ostream* os) { *os << row.name; }

class MsrMessage : public TqRKbdMSR, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MsrMessage, NeverReadsPastWhatArrived) {
  const MessageCase& c = GetParam();
  OpenEnabled();
  device().SetDataEventEnabled(true);
  FireAs(c.bytes, c.length);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_.size(), c.delivered ? 1u : 0u);
  EXPECT_TRUE(errors_.empty());
}

std::string Cut(std::string s, std::size_t n) { return s.substr(0, n); }
const std::string kGood = sim::CardReadMessage({{2, 0, C2("1234")}});

INSTANTIATE_TEST_SUITE_P(
    TqRKbdMessages, MsrMessage,
    ::testing::Values(
        MessageCase{"Empty", "", 0, false}, MessageCase{"HeaderOnly", Cut(kGood, 5), 5, false},
        MessageCase{"HeaderAndTrailer", Cut(kGood, 6), 6, false},
        MessageCase{"BlockHeadCut", Cut(kGood, 7) + '\0', 8, false},
        MessageCase{"BlockCharactersCut", Cut(kGood, 10) + '\0', 11, false},
        MessageCase{"BlockClaimsMoreThanItHolds", sim::CardReadMessage({{2, 0, C2("1234"), uint8_t{250}}}), 15, false},
        MessageCase{"LengthSaysMoreThanArrived", kGood, 200, true},
        MessageCase{"LengthSaysLessThanArrived", kGood, 9, false},
        MessageCase{"AFourthBlockIsNotRead", sim::CardReadMessage({{1, 1}, {1, 1}, {1, 1}, {2, 0, C2("1234")}}),
                    static_cast<int32_t>(sim::CardReadMessage({{1, 1}, {1, 1}, {1, 1}, {2, 0, C2("1234")}}).size()),
                    false},
        MessageCase{"AGoodBlockBehindACutOne", sim::CardReadMessage({{2, 0, C2("1234")}, {3, 0, "", uint8_t{99}}}),
                    static_cast<int32_t>(sim::CardReadMessage({{2, 0, C2("1234")}, {3, 0, "", uint8_t{99}}}).size()),
                    true}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdMSR, PODataWithoutAByteArrayIsDropped) {
  OpenEnabled();
  device().SetDataEventEnabled(true);
  po().FirePODataVariant(3, 0, 0, 20, platform::com::Variant(int32_t{42}));
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
}

TEST_F(TqRKbdMSR, NoCardByteReachesTheTrace) {
  opos::gen1::test::TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  opos::gen1::test::ScopedEnv env("OPOS_TRACE_FOLDER", folder.path());
  SetText("Trace_Enable", "True");
  SetText("Trace_Separate", "True");
  OpenEnabled();
  ASSERT_TRUE(platform::module::find_loaded("QVLDUMP.DLL")) << "the trace library is in use";
  opos::gen1::test::FakeQvl fake(folder);
  device().SetDataEventEnabled(true);
  Read({{2, 0, C2("5555666677778888=2512")}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(device().Track2Data()), "5555666677778888=2512");
  const std::string card = C2("5555666677778888");
  for (const auto& r : fake.records()) {
    EXPECT_EQ(r.bytes.find("5555"), std::string::npos);
    EXPECT_EQ(r.bytes.find(card.substr(0, 4)), std::string::npos);
  }
}

// ------------------------------------------------------------------------------------------
// The Port Object in a process of its own

using TqRKbdMSRLocalServer = LocalServer<TqRKbdMSR>;

// The Port Object's process is killed while the device is enabled: the device is gone. Its health
// check says so, calls that need the Port Object fail at once with 111, and closing does not wait
// for answers that cannot come.
TEST_F(TqRKbdMSRLocalServer, AKilledPortObjectServerIsTheDeviceGone) {
  OpenEnabled();
  ASSERT_TRUE(opos::test::kill_and_wait_gone(static_cast<pid_t>(po().ServerProcessId())));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device().CheckHealth(1), opos::kNoHardware);
  EXPECT_EQ(Text(device().CheckHealthText()), "Internal HCheck: Failed");
  device().SetDeviceEnabled(false);
  EXPECT_EQ(device().ResultCode(), opos::kFailure);
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing waited for the keyboard";
}

TEST_F(TqRKbdMSRLocalServer, ACardReadFromTheServerIsADataEvent) {
  EXPECT_NE(po().ServerProcessId(), platform::com::current_process());
  OpenEnabled();
  device().SetAutoDisable(true);
  device().SetDataEventEnabled(true);
  Read({{2, 0, C2(kTrack2)}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(Text(device().Track2Data()), kTrack2);
  EXPECT_TRUE(WaitFor([&] { return Sets({3, 0}) == 1; })) << "AutoDisable through the input thread's driver";
  EXPECT_FALSE(device().DeviceEnabled());
  EXPECT_EQ(device().Close(), opos::kSuccess);
}

}  // namespace
