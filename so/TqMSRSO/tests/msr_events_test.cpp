// From the card record to what the application reads: the checks of each track and the read
// error's log entry, the track properties in every form, the card-holder fields, the tracks the
// reader can be asked for, the data and error events with their freezes and answers, DataCount,
// and the statistics document.
#include <gtest/gtest.h>

#include "platform/com/variant.h"
#include "sim/card_reader.h"
#include "so/TqMSRSO/tests/msr_test_support.h"

using namespace msr_test;

namespace {

class MsrEvents : public MsrTest {
 protected:
  // Data events on again after each one, as an application that reads every card.
  void ReadEveryCard() {
    on_data_ = [this] { msr().SetDataEventEnabled(true); };
  }
  // A good track-2 swipe after the ones under test: once it is read, they have all been taken.
  void Barrier(const std::string& text) {
    Swipe({{sim::kTrackIso2, text}});
    ASSERT_TRUE(pump_until([&] { return !reads_.empty() && reads_.back().tracks[1] == text; }, 10000));
  }
  // The swipes of the test have reached the queue: `n` of them count in DataCount.
  bool WaitDataCount(int32_t n) {
    return wait_for([&] { return msr().DataCount() == n; });
  }
  int32_t COFreezeEvents(bool on) {
    return msr().Call("COFreezeEvents", {platform::com::Variant(static_cast<int32_t>(on ? 1 : 0))});
  }
};

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// ------------------------------------------------------------------------------------------
// The checks of a record's tracks

struct RecordRow {
  const char* name;
  const char* msr_sentinel;  // nullptr: no value (Version_Behavior 1009)
  int32_t tracks_to_read;
  std::string record;
  int32_t extended;  // of the error event; 0: no event at all, only the read error's log entry
  std::string log_data;
};
void PrintTo(const RecordRow& row, std::ostream* os) { *os << row.name; }

const std::string kGoodTrack2 = sim::card_record({{sim::kTrackIso2, "41=25"}}, 0xFF);

const RecordRow kRecordRows[] = {
    {"no_track_asked_for_was_read", nullptr, opos::kMsrTrack2, sim::card_record({{sim::kTrackIso1, "B41^X"}}, 0xFF), 0,
     Bytes({0x00, 0x00, 0x00, 0x6F})},
    {"an_unknown_identifier_is_no_track", nullptr, 7, Bytes({0x90, 0x02, 0x0B}), 0, Bytes({0x00, 0x00, 0x00, 0x6F})},
    {"a_one_byte_block_has_no_end_sentinel", nullptr, 7, Bytes({0x82, 0x02, 0x0B}), 0xCA00,
     Bytes({0x00, 0xCA, 0x00, 0x00})},
    {"a_one_byte_block_without_start_sentinel", nullptr, 7, Bytes({0x82, 0x02, 0x00}), 0xC900,
     Bytes({0x00, 0xC9, 0x00, 0x00})},
    {"a_block_reaching_past_the_record_reads_zeros", nullptr, 7, Bytes({0x82, 0x50}) + kGoodTrack2.substr(2), 0xCA00,
     Bytes({0x00, 0xCA, 0x00, 0x00})},
    {"an_empty_block_gives_111", "False", 7, Bytes({0x82, 0x00}) + kGoodTrack2, 0x6F00,
     Bytes({0x00, 0x6F, 0x00, 0x00})},
    {"an_empty_block_before_1003_gives_111_too", "True", 7, Bytes({0x82, 0x00}), 0x6F00,
     Bytes({0x00, 0x6F, 0x00, 0x00})},
    {"a_long_track", nullptr, 7, sim::card_record({{sim::kTrackIso2, "41=25", sim::TrackFault::Long}}, 0xFF), 0xCA00,
     Bytes({0x00, 0xCA, 0x00, 0x00})},
    {"a_long_track_before_1003", "True", 7, sim::card_record({{sim::kTrackIso2, "41=25", sim::TrackFault::Long}}, 0xFF),
     0x6F00, Bytes({0x00, 0x6F, 0x00, 0x00})},
};

class RecordChecks : public MsrEvents, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(RecordChecks, GiveTheErrorWordAndTheLogEntry) {
  const RecordRow& row = GetParam();
  if (row.msr_sentinel) set_text("MSR_Sentinel", row.msr_sentinel);
  OpenEnabled();
  ReadEveryCard();
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  msr().SetTracksToRead(row.tracks_to_read);
  ASSERT_EQ(msr().ResultCode(), opos::kSuccess);
  const int64_t reads_before = Counter("MSRReadCount");
  SwipeRecord(row.record);
  ASSERT_TRUE(WaitEntries(kReadError, 1));
  EXPECT_EQ(Entries(kReadError)[0].data, row.log_data);
  if (row.extended == 0) {
    Barrier("99=99");
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(reads_.size(), 1u) << "no event for the record";
  } else {
    ASSERT_TRUE(WaitErrors(1));
    EXPECT_EQ(errors_[0], (ErrorSeen{opos::kExtended, row.extended, opos::kLocusInput, opos::kResponseClear}));
    EXPECT_EQ(Counter("ISO2ErrorCount"), 1);
  }
  EXPECT_GE(Counter("MSRReadCount"), reads_before + 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordChecks, ::testing::ValuesIn(kRecordRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// ------------------------------------------------------------------------------------------
// Track properties

struct FormRow {
  const char* name;
  bool decode;
  bool sentinels;
};
void PrintTo(const FormRow& row, std::ostream* os) { *os << row.name; }

// The property of a track as each form gives it.
std::string Expected(const sim::CardTrack& t, const FormRow& form) {
  const bool iso1 = t.id == sim::kTrackIso1;
  std::string out;
  if (form.decode && form.sentinels) return (iso1 ? "%" : ";") + t.text + "?";
  if (form.decode) return t.text;
  if (form.sentinels) return sim::track_bytes(t);
  for (char c : t.text) out += static_cast<char>(c - (iso1 ? 0x20 : 0x30));
  return out;
}

class TrackForms : public MsrEvents, public ::testing::WithParamInterface<FormRow> {};

TEST_P(TrackForms, GiveTheTrackPropertiesAndTheirLengths) {
  const FormRow& row = GetParam();
  set_text("MSRType", "ISO12");
  OpenEnabled();
  msr().SetDecodeData(row.decode);
  msr().SetTransmitSentinels(row.sentinels);
  const sim::Card card = IsoCard();
  Swipe(card);
  ASSERT_TRUE(WaitReads(1));
  const std::string t1 = Expected(card[0], row), t2 = Expected(card[1], row);
  EXPECT_EQ(reads_[0].tracks[0], t1);
  EXPECT_EQ(reads_[0].tracks[1], t2);
  EXPECT_EQ(reads_[0].tracks[2], "");
  EXPECT_EQ(reads_[0].status, static_cast<int32_t>(t1.size() | t2.size() << 8));
}

INSTANTIATE_TEST_SUITE_P(Rows, TrackForms,
                         ::testing::Values(FormRow{"decoded", true, false},
                                           FormRow{"decoded_with_sentinels", true, true},
                                           FormRow{"raw_values", false, false}, FormRow{"stored_bytes", false, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct JisRow {
  const char* name;
  int32_t tracks_to_read;
  bool fourth;
};
void PrintTo(const JisRow& row, std::ostream* os) { *os << row.name; }

class JisOnTheDefaultReader : public MsrEvents, public ::testing::WithParamInterface<JisRow> {};

TEST_P(JisOnTheDefaultReader, FillsTrackOneAndOnRequestTrackFour) {
  OpenEnabled();
  msr().SetTracksToRead(GetParam().tracks_to_read);
  ASSERT_EQ(msr().ResultCode(), opos::kSuccess);
  const std::string text = "JIS CARD 0123";
  Swipe({{sim::kTrackJis2, text}});
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[0], text);
  EXPECT_EQ(reads_[0].tracks[2], "");
  EXPECT_EQ(reads_[0].tracks[3], GetParam().fourth ? text : "");
  const int32_t n = static_cast<int32_t>(text.size());
  EXPECT_EQ(reads_[0].status, GetParam().fourth ? (n | n << 24) : n);
}

INSTANTIATE_TEST_SUITE_P(Rows, JisOnTheDefaultReader,
                         ::testing::Values(JisRow{"tracks_1_2_3", 7, false}, JisRow{"all_four", 15, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(MsrEvents, TracksNotAskedForStayEmptyAndHaveNoLength) {
  set_text("MSRType", "ISO12");
  OpenEnabled();
  msr().SetTracksToRead(opos::kMsrTrack1 | opos::kMsrTrack2);
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[0], "");
  EXPECT_EQ(reads_[0].tracks[1], "41=25");
  EXPECT_EQ(reads_[0].status, 5 << 8);
}

// ------------------------------------------------------------------------------------------
// The card-holder fields

struct FieldsRow {
  const char* name;
  bool sentinels;
  sim::Card card;
  CardRead fields;  // tracks and status aside
};
void PrintTo(const FieldsRow& row, std::ostream* os) { *os << row.name; }

CardRead Fields(std::string account, std::string expiration, std::string first, std::string middle, std::string surname,
                std::string title, std::string service, std::string discretionary1, std::string discretionary2) {
  CardRead r;
  r.account = std::move(account);
  r.expiration = std::move(expiration);
  r.first = std::move(first);
  r.middle = std::move(middle);
  r.surname = std::move(surname);
  r.title = std::move(title);
  r.service = std::move(service);
  r.discretionary1 = std::move(discretionary1);
  r.discretionary2 = std::move(discretionary2);
  return r;
}

const FieldsRow kFieldsRows[] = {
    {"both_tracks", false, IsoCard(),
     Fields("4111111111111111", "2512", "JOHN", "Q", "DOE", "MR", "101", "000000", "")},
    {"both_tracks_with_sentinels", true, IsoCard(),
     Fields("4111111111111111", "2512", "JOHN", "Q", "DOE", "MR", "101", "000000", "")},
    {"track_one_alone",
     false,
     {{sim::kTrackIso1, kTrack1Text}},
     Fields("4111111111111111", "2512", "JOHN", "Q", "DOE", "MR", "101", "000000", "")},
    {"track_two_alone",
     false,
     {{sim::kTrackIso2, "4111111111111111=25121019"}},
     Fields("4111111111111111", "2512", "", "", "", "", "101", "", "9")},
    {"a_track_one_without_format_b",
     false,
     {{sim::kTrackIso1, "A4111^DOE/JOHN^2512101"}},
     Fields("", "", "", "", "", "", "", "", "")},
    {"a_track_one_without_separator",
     false,
     {{sim::kTrackIso1, "B4111111111111111"}},
     Fields("", "", "", "", "", "", "", "", "")},
    {"a_track_two_without_separator",
     false,
     {{sim::kTrackIso2, "41111111111111111111111"}},
     Fields("", "", "", "", "", "", "", "", "")},
    {"a_separator_at_the_end", false, {{sim::kTrackIso2, "4111="}}, Fields("", "", "", "", "", "", "", "", "")},
};

class CardFields : public MsrEvents, public ::testing::WithParamInterface<FieldsRow> {};

TEST_P(CardFields, ComeFromTheTracks) {
  const FieldsRow& row = GetParam();
  set_text("MSRType", "ISO12");
  OpenEnabled();
  msr().SetTransmitSentinels(row.sentinels);
  Swipe(row.card);
  ASSERT_TRUE(WaitReads(1));
  const CardRead& r = reads_[0];
  const CardRead& f = row.fields;
  EXPECT_EQ(r.account, f.account);
  EXPECT_EQ(r.expiration, f.expiration);
  EXPECT_EQ(r.first, f.first);
  EXPECT_EQ(r.middle, f.middle);
  EXPECT_EQ(r.surname, f.surname);
  EXPECT_EQ(r.title, f.title);
  EXPECT_EQ(r.service, f.service);
  EXPECT_EQ(r.discretionary1, f.discretionary1);
  EXPECT_EQ(r.discretionary2, f.discretionary2);
  EXPECT_EQ(r.suffix, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, CardFields, ::testing::ValuesIn(kFieldsRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(MsrEvents, WithoutParseDecodeDataTheFieldsStayEmptyAndDecodeDataOffClearsThem) {
  set_text("MSRType", "ISO12");
  OpenEnabled();
  ReadEveryCard();
  Swipe(IsoCard());
  ASSERT_TRUE(WaitReads(1));
  ASSERT_EQ(Text(msr().AccountNumber()), "4111111111111111");
  msr().SetDecodeData(false);
  EXPECT_FALSE(msr().ParseDecodeData());
  EXPECT_EQ(Text(msr().AccountNumber()), "");
  EXPECT_EQ(Text(msr().Surname()), "");
  EXPECT_EQ(Text(msr().Track2Data()), kTrack2Text) << "the tracks stay";
  msr().SetParseDecodeData(1);
  EXPECT_TRUE(msr().DecodeData()) << "parsing needs decoded tracks";
  msr().SetParseDecodeData(0);
  Swipe(IsoCard());
  ASSERT_TRUE(WaitReads(2));
  EXPECT_EQ(reads_[1].tracks[1], kTrack2Text);
  EXPECT_EQ(reads_[1].account, "");
  EXPECT_EQ(msr().ClearInputProperties(), opos::kSuccess);
  EXPECT_EQ(Text(msr().Track1Data()), "");
  EXPECT_EQ(Text(msr().Track2Data()), "");
}

// ------------------------------------------------------------------------------------------
// TracksToRead

struct TracksRow {
  const char* name;
  const char* msr_type;  // nullptr: the default reader
  int32_t value;
  // 111: taken, but the reader has no command for it (no track of its own is asked for)
  int32_t result;
};
void PrintTo(const TracksRow& row, std::ostream* os) { *os << row.name; }

class TracksToReadSetting : public MsrEvents, public ::testing::WithParamInterface<TracksRow> {};

TEST_P(TracksToReadSetting, RefusesWhatTheReaderCannotReadAndLogsIt) {
  const TracksRow& row = GetParam();
  if (row.msr_type) set_text("MSRType", row.msr_type);
  OpenEnabled();
  msr().SetTracksToRead(row.value);
  EXPECT_EQ(msr().ResultCode(), row.result);
  EXPECT_EQ(msr().TracksToRead(), row.result == opos::kIllegal ? 7 : row.value);
  EXPECT_EQ(Entries(kInvalidTracks).size(), row.result == opos::kIllegal ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TracksToReadSetting,
                         ::testing::Values(TracksRow{"none", nullptr, 0, opos::kIllegal},
                                           TracksRow{"sixteen", nullptr, 16, opos::kIllegal},
                                           TracksRow{"track_3_alone_on_the_default_reader", nullptr, 4, opos::kIllegal},
                                           TracksRow{"track_3_alone_on_iso12", "ISO12", 4, opos::kIllegal},
                                           TracksRow{"track_1_alone_on_iso23", "ISO23", 1, opos::kIllegal},
                                           TracksRow{"tracks_1_and_3_on_iso123", "ISO123", 5, opos::kIllegal},
                                           TracksRow{"track_1_alone_on_iso123", "ISO123", 1, opos::kSuccess},
                                           TracksRow{"track_4_on_the_default_reader", nullptr, 8, opos::kFailure},
                                           TracksRow{"track_4_on_iso12", "ISO12", 8, opos::kFailure},
                                           TracksRow{"track_4_on_iso23", "ISO23", 8, opos::kFailure},
                                           TracksRow{"fifteen", nullptr, 15, opos::kSuccess}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(MsrEvents, TracksToReadWhileDisabledGives105AndNoLogEntry) {
  OpenClaimed();
  msr().SetTracksToRead(0);
  EXPECT_EQ(msr().ResultCode(), opos::kDisabled);
  EXPECT_TRUE(Entries(kInvalidTracks).empty());
}

TEST_F(MsrEvents, TracksToReadWhileEnabledSwitchesTheReaderAtOnce) {
  set_text("MSRType", "ISO12");
  OpenEnabled();
  keyboard_.clear();
  msr().SetTracksToRead(opos::kMsrTrack2);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess);
  EXPECT_EQ(keyboard_.codes(), std::vector<uint8_t>{0x62});
  EXPECT_EQ(keyboard_.reader_mask(), 0x02);
}

// ------------------------------------------------------------------------------------------
// Data events

TEST_F(MsrEvents, OneDataEventPerDataEventEnabled) {
  OpenClaimed();
  msr().SetDeviceEnabled(true);
  Swipe({{sim::kTrackIso2, "11=11"}});
  Swipe({{sim::kTrackIso2, "22=22"}});
  ASSERT_TRUE(WaitDataCount(2));
  EXPECT_TRUE(reads_.empty());
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitReads(1));
  EXPECT_FALSE(msr().DataEventEnabled());
  EXPECT_FALSE(pump_until([&] { return reads_.size() > 1; }, 300)) << "one event only";
  EXPECT_EQ(msr().DataCount(), 1);
  EXPECT_EQ(reads_[0].tracks[1], "11=11");
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitReads(2));
  EXPECT_EQ(reads_[1].tracks[1], "22=22");
  EXPECT_EQ(msr().DataCount(), 0);
}

TEST_F(MsrEvents, AutoDisableSwitchesTheReaderOffWhileTheCardStillWaits) {
  OpenClaimed();
  msr().SetAutoDisable(true);
  msr().SetDeviceEnabled(true);
  ASSERT_TRUE(keyboard_.reader_on());
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitDataCount(1));
  EXPECT_FALSE(msr().DeviceEnabled());
  // The input thread shows the device disabled just before it tells the keyboard.
  EXPECT_TRUE(pump_until([&] { return !keyboard_.reader_on(); }, 10000));
  EXPECT_EQ(keyboard_.codes().back(), 0x40);
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[1], "41=25");
  msr().SetPropertyNumber(opos::pidx::AutoDisable, 5);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess);
  EXPECT_EQ(msr().GetPropertyNumber(opos::pidx::AutoDisable), 1);
}

struct FreezeRow {
  const char* name;
  bool application;  // FreezeEvents
  bool control;      // COFreezeEvents
};
void PrintTo(const FreezeRow& row, std::ostream* os) { *os << row.name; }

class Freezes : public MsrEvents, public ::testing::WithParamInterface<FreezeRow> {};

TEST_P(Freezes, HoldEveryRecordUntilTheLastIsLifted) {
  const FreezeRow& row = GetParam();
  OpenEnabled();
  ReadEveryCard();
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  if (row.application) msr().SetFreezeEvents(true);
  if (row.control) {
    EXPECT_EQ(COFreezeEvents(true), opos::kSuccess);
  }
  Swipe({{sim::kTrackIso2, "41=25", sim::TrackFault::Lrc}});
  Swipe({{sim::kTrackIso2, "11=11"}});
  ASSERT_TRUE(WaitDataCount(1));
  EXPECT_FALSE(pump_until([&] { return !errors_.empty() || !reads_.empty(); }, 300));
  if (row.application && row.control) {
    msr().SetFreezeEvents(false);
    EXPECT_FALSE(pump_until([&] { return !errors_.empty(); }, 300)) << "one freeze is left";
  }
  if (row.control) {
    EXPECT_EQ(COFreezeEvents(false), opos::kSuccess);
  } else {
    msr().SetFreezeEvents(false);
  }
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0].extended, 0xCC00);
}

INSTANTIATE_TEST_SUITE_P(Rows, Freezes,
                         ::testing::Values(FreezeRow{"freeze_events", true, false},
                                           FreezeRow{"the_control_objects", false, true},
                                           FreezeRow{"both", true, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// ------------------------------------------------------------------------------------------
// Error events

struct ReportingRow {
  const char* name;
  int32_t type;
  ErrorSeen seen;
  std::string track2;  // readable in the handler
};
void PrintTo(const ReportingRow& row, std::ostream* os) { *os << row.name; }

class ErrorReporting : public MsrEvents, public ::testing::WithParamInterface<ReportingRow> {};

TEST_P(ErrorReporting, GivesTheCardsOrTheTracksError) {
  set_text("MSRType", "ISO12");
  OpenEnabled();
  msr().SetErrorReportingType(GetParam().type);
  Swipe({{sim::kTrackIso1, "B41^X", sim::TrackFault::Parity}, {sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0], GetParam().seen);
  EXPECT_EQ(error_reads_[0].tracks[0], "");
  EXPECT_EQ(error_reads_[0].tracks[1], GetParam().track2);
  EXPECT_TRUE(wait_for([&] { return msr().State() == opos::kStateIdle; })) << "the clear answer";
  EXPECT_EQ(msr().DataCount(), 0);
  EXPECT_TRUE(msr().DataEventEnabled()) << "an error event leaves data events on";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorReporting,
    ::testing::Values(
        ReportingRow{"card", opos::kMsrErrorCard, {opos::kFailure, 0, opos::kLocusInput, opos::kResponseClear}, ""},
        ReportingRow{
            "track", opos::kMsrErrorTrack, {opos::kExtended, 0xCB, opos::kLocusInput, opos::kResponseClear}, "41=25"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(MsrEvents, ErrorReportingTypeTakesOnlyCardOrTrack) {
  ASSERT_EQ(Open(), opos::kSuccess);
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  EXPECT_EQ(msr().ResultCode(), opos::kSuccess);
  msr().SetErrorReportingType(2);
  EXPECT_EQ(msr().ResultCode(), opos::kIllegal);
  EXPECT_EQ(msr().ErrorReportingType(), opos::kMsrErrorTrack);
}

struct AnswerRow {
  const char* name;
  int32_t response;
  int32_t state;                  // after the answer: at the next read, or idle for good
  std::vector<std::string> read;  // the cards read afterwards
};
void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }

class InputDataError : public MsrEvents, public ::testing::WithParamInterface<AnswerRow> {};

// A card's error while reads still wait is announced ahead of them (locus input data), and the
// answer to that announcement decides what becomes of them.
TEST_P(InputDataError, ComesAheadOfTheWaitingReads) {
  const AnswerRow& row = GetParam();
  OpenEnabled();
  msr().SetDataEventEnabled(false);
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  Swipe({{sim::kTrackIso2, "11=11"}});
  Swipe({{sim::kTrackIso2, "41=25", sim::TrackFault::Parity}});
  Swipe({{sim::kTrackIso2, "33=33"}});
  ASSERT_TRUE(WaitDataCount(2));
  answer_ = [&](const ErrorSeen& e) { return e.locus == opos::kLocusInputData ? row.response : e.response; };
  std::vector<int32_t> states;
  on_data_ = [&] {
    states.push_back(msr().State());
    msr().SetDataEventEnabled(true);
  };
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0], (ErrorSeen{opos::kExtended, 0, opos::kLocusInputData, opos::kResponseContinueInput}));
  if (row.read.empty()) {
    EXPECT_TRUE(wait_for([&] { return msr().State() == opos::kStateIdle; }));
    EXPECT_EQ(msr().DataCount(), 0);
    Barrier("99=99");
    EXPECT_EQ(reads_.size(), 1u);
    EXPECT_EQ(errors_.size(), 1u) << "the card's own error went with the reads";
    return;
  }
  // The first read, the card's own error (its clear answer drops what is left), nothing more.
  ASSERT_TRUE(WaitErrors(2));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0], row.state);
  EXPECT_EQ(errors_[1], (ErrorSeen{opos::kExtended, 0xCB00, opos::kLocusInput, opos::kResponseClear}));
  EXPECT_TRUE(wait_for([&] { return msr().State() == opos::kStateIdle; }));
  Barrier("99=99");
  std::vector<std::string> seen;
  for (const auto& r : reads_) seen.push_back(r.tracks[1]);
  std::vector<std::string> expected = row.read;
  expected.push_back("99=99");
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InputDataError,
    ::testing::Values(
        AnswerRow{"clear_drops_the_reads", opos::kResponseClear, opos::kStateIdle, {}},
        AnswerRow{"continue_input_keeps_the_error_state", opos::kResponseContinueInput, opos::kStateError, {"11=11"}},
        AnswerRow{"retry_is_taken_as_idle", opos::kResponseRetry, opos::kStateIdle, {"11=11"}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// ------------------------------------------------------------------------------------------
// DataCount

TEST_F(MsrEvents, ClearInputDropsTheWaitingReads) {
  OpenEnabled();
  msr().SetDataEventEnabled(false);
  Swipe({{sim::kTrackIso2, "11=11"}});
  Swipe({{sim::kTrackIso2, "22=22"}});
  ASSERT_TRUE(WaitDataCount(2));
  EXPECT_EQ(msr().ClearInput(), opos::kSuccess);
  EXPECT_EQ(msr().DataCount(), 0);
  EXPECT_EQ(msr().State(), opos::kStateIdle);
  msr().SetDataEventEnabled(true);
  Barrier("99=99");
  ASSERT_EQ(reads_.size(), 1u) << "only the card after the clear";
}

TEST_F(MsrEvents, AReadThatLosesEveryTrackIsDroppedAndUncounted) {
  set_text("MSRType", "ISO12");
  OpenEnabled();
  msr().SetDataEventEnabled(false);
  msr().SetTracksToRead(opos::kMsrTrack1);
  Swipe(IsoCard());
  ASSERT_TRUE(WaitDataCount(1));
  // Track 1 is no longer asked for when the read is delivered.
  msr().SetTracksToRead(opos::kMsrTrack2);
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitDataCount(0));
  EXPECT_TRUE(reads_.empty());
  EXPECT_TRUE(msr().DataEventEnabled()) << "no event was fired";
  Barrier("99=99");
  EXPECT_EQ(reads_.size(), 1u);
}

TEST_F(MsrEvents, AnErrorCountedAsDataIsUncountedAsACardError) {
  OpenEnabled();
  msr().SetDataEventEnabled(false);
  msr().SetTransmitSentinels(true);  // an error with good tracks counts as data
  Swipe({{sim::kTrackIso2, "41=25"}, {sim::kTrackJis2, "AB", sim::TrackFault::Lrc}});
  ASSERT_TRUE(WaitDataCount(1));
  int32_t count_in_handler = -1;
  answer_ = [&](const ErrorSeen& e) {
    count_in_handler = msr().DataCount();
    return e.response;
  };
  msr().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0].result, opos::kFailure);
  EXPECT_EQ(count_in_handler, 0);
}

// ------------------------------------------------------------------------------------------
// Statistics

constexpr const char* kDocumentHead = "<?xml version='1.0' ?><UPOSStat version=\"1.10.0\" ";

std::string EventBlock(const std::string& doc) {
  const auto from = doc.find("\t<Event>\r\n");
  const auto to = doc.find("\t</Event>\r\n");
  if (from == std::string::npos || to == std::string::npos) return "?";
  return doc.substr(from + 10, to - from - 10);
}

TEST_F(MsrEvents, TheStatisticsDocumentNamesTheKeyboard) {
  set_number("KeyboardType", 5);
  set_number("FirmwareVersion", 12);
  OpenClaimed();
  BStr statistics;
  ASSERT_EQ(msr().RetrieveStatistics(&statistics), opos::kSuccess) << "enabling is not needed";
  const std::string doc = Text(statistics);
  EXPECT_EQ(doc.rfind(kDocumentHead, 0), 0u) << doc;
  const std::string parameters =
      "\t\t<Parameter>\r\n"
      "\t\t\t<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>N/A</Value>\r\n"
      "\t\t\t<Name>CommunicationErrorCount</Name>\r\n\t\t\t<Value>N/A</Value>\r\n"
      "\t\t</Parameter>\r\n";
  EXPECT_EQ(EventBlock(doc), parameters);
  const std::string equipment =
      "\t<Equipment>\r\n"
      "\t\t<UnifiedPOSVersion>1.10</UnifiedPOSVersion>\r\n"
      "\t\t<DeviceCategory UPOS=\"MSR\"/>\r\n"
      "\t\t<ManufacturerName>Talmaro</ManufacturerName>\r\n"
      "\t\t<ModelName>Type-005</ModelName>\r\n"
      "\t\t<FirmwareRevision>012</FirmwareRevision>\r\n"
      "\t\t<Interface>PS/2</Interface>\r\n"
      "\t\t<InstallationDate>2026/12/01</InstallationDate>\r\n"
      "\t</Equipment>\r\n"
      "</UPOSStat>\r\n";
  ASSERT_GE(doc.size(), equipment.size());
  EXPECT_EQ(doc.substr(doc.size() - equipment.size()), equipment);
  reg::Opened stat = reg::local_machine().open(device_key() + "\\Stat", reg::kKeyRead);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat.key.query_value("ModelName").data, std::string("Type-005") + '\0');
  EXPECT_EQ(stat.key.query_value("HoursPoweredCount").data, std::string("N/A") + '\0');
  EXPECT_FALSE(stat.key.query_value("_DateRetrieved").data.empty());

  struct {
    const char16_t* request;
    std::string block;
  } const requests[] = {
      {u"U_", parameters},
      {u"M_", "\t\t<ManufacturerSpecific>\r\n\t\t</ManufacturerSpecific>\r\n"},
      {u"NoSuchStatistic", "\t\t<Parameter>\r\n\t\t</Parameter>\r\n"},
  };
  for (const auto& r : requests) {
    BStr request(r.request);
    ASSERT_EQ(msr().RetrieveStatistics(&request), opos::kSuccess);
    EXPECT_EQ(EventBlock(Text(request)), r.block) << Text(BStr(r.request));
  }
}

TEST_F(MsrEvents, ARequestIsCutTo1020Characters) {
  OpenClaimed();
  // Within the first 1020 characters one unknown name; beyond them a known one.
  const std::string request = std::string(1019, 'X') + ",HoursPoweredCount";
  BStr statistics(std::u16string(request.begin(), request.end()));
  ASSERT_EQ(msr().RetrieveStatistics(&statistics), opos::kSuccess);
  EXPECT_EQ(EventBlock(Text(statistics)), "\t\t<Parameter>\r\n\t\t</Parameter>\r\n");
}

struct InstallDateRow {
  const char* name;
  bool present;
};
void PrintTo(const InstallDateRow& row, std::ostream* os) { *os << row.name; }

class NoInstallDate : public MsrEvents, public ::testing::WithParamInterface<InstallDateRow> {};

TEST_P(NoInstallDate, LeavesTheDateOutOfTheDocument) {
  if (GetParam().present) {
    set_text("InstallDate", "");
  } else {
    remove_value("InstallDate");
  }
  OpenClaimed();
  BStr statistics;
  ASSERT_EQ(msr().RetrieveStatistics(&statistics), opos::kSuccess);
  EXPECT_EQ(Text(statistics).find("InstallationDate"), std::string::npos);
  reg::Opened stat = reg::local_machine().open(device_key() + "\\Stat", reg::kKeyRead);
  ASSERT_TRUE(stat);
  EXPECT_FALSE(stat.key.query_value("InstallationDate").data.size() > 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, NoInstallDate,
                         ::testing::Values(InstallDateRow{"missing", false}, InstallDateRow{"empty", true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
