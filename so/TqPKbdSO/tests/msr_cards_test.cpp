// The MSR's cards through its Control Object, against the keyboard Port Object program and the
// keyboard simulator: TracksToRead by the reader's track set, and card reads as a table of named
// rows (the JIS-II track in the track-1 place, the card fields, the sentinels by behaviour, the
// per-track codes, the reader's own status, account numbers too long, blocks the frame cuts).
#include "so/TqPKbdSO/tests/msr_fixture.h"

namespace pkbd_test {
namespace {

namespace mp = opos::pidx::msr;

// --- TracksToRead by reader

struct ReaderRow {
  const char* name;
  int slot_kind;  // the reader's kind in the keyboard's configuration
  const char* msr_type;
  int32_t cap_jis_two;
  std::vector<std::pair<int32_t, int32_t>> values;  // TracksToRead, its result
};

class TracksToRead : public MsrTest, public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(TracksToRead, RefusedOrSentByTheReadersTrackSet) {
  const ReaderRow& row = GetParam();
  Sim("reader-kind " + std::to_string(row.slot_kind));
  // The refusals are reported at the information level.
  ASSERT_NO_FATAL_FAILURE(Ready({{"MSRType", row.msr_type}, {"EventLog", "Verbose1"}}));
  EXPECT_EQ(co().CapJISTwo(), row.cap_jis_two != 0);
  EXPECT_TRUE(co().CapISO());
  EXPECT_EQ(co().TracksToRead(), 7);
  std::size_t refused = 0;
  std::vector<std::pair<int32_t, int32_t>> values = row.values;
  values.push_back({0, opos::kIllegal});
  values.push_back({16, opos::kIllegal});
  for (const auto& [value, result] : values) {
    SCOPED_TRACE(value);
    const int32_t before = co().TracksToRead();
    co().SetTracksToRead(value);
    EXPECT_EQ(co().ResultCode(), result);
    if (result == opos::kIllegal) {
      ++refused;
      EXPECT_EQ(co().TracksToRead(), before) << "a refused value is not kept";
    } else {
      EXPECT_EQ(co().TracksToRead(), value);
    }
  }
  EXPECT_EQ(Entries(kInvalidTracks).size(), refused);
}

INSTANTIATE_TEST_SUITE_P(Readers, TracksToRead,
                         ::testing::Values(ReaderRow{"ISO123", 4, "ISO123", 0, {{5, 106}, {13, 106}, {8, 106}, {3, 0}}},
                                           ReaderRow{"ISO12", 1, "ISO12", 0, {{4, 106}, {12, 106}, {3, 0}}},
                                           ReaderRow{"ISO23", 2, "ISO23", 0, {{1, 106}, {9, 106}, {3, 0}, {6, 0}}},
                                           ReaderRow{"Other", 3, "", 1, {{4, 106}, {8, 0}, {1, 0}, {9, 0}}}),
                         [](const ::testing::TestParamInfo<ReaderRow>& row_info) { return row_info.param.name; });

// --- Cards

struct CardRow {
  const char* name;
  int model;
  std::map<std::string, std::string> values;  // the device key's
  int32_t tracks_to_read;                     // 0: as opened (7)
  int32_t error_reporting_type;
  std::string command;  // to the keyboard
  char outcome;         // 'd' data event, 'e' error event, 'n' nothing but the read error's entry
  std::map<int32_t, std::string> texts;
  int32_t extended;
  const char* counter;  // an error counter the read raises
};

std::string Raw(std::string_view blocks) { return "raw " + sim::to_spaced_hex(sim::kbd_frame(3, 0, 0, blocks)); }

const std::map<std::string, std::string> kNewer = {{"Version_Behavior", "1.3.0"}};
const std::string kTrack2 = "4111111111111111=25121011234";

std::vector<CardRow> CardRows() {
  return {
      {"Track4InTheTrack1PlaceOnAJisReader",
       13,
       kNewer,
       1,
       0,
       "card 4 XYZ",
       'd',
       {{mp::Track1Data, "XYZ"}, {mp::Track4Data, ""}},
       0,
       nullptr},
      {"Track2FieldsWithoutSentinels",
       13,
       kNewer,
       0,
       0,
       "card 2 " + kTrack2,
       'd',
       {{mp::Track2Data, kTrack2},
        {mp::AccountNumber, "4111111111111111"},
        {mp::ExpirationDate, "2512"},
        {mp::ServiceCode, "101"},
        {mp::Track2DiscretionaryData, "1234"}},
       0,
       nullptr},
      {"Track2Below1003KeepsTheSentinels",
       13,
       {},
       0,
       0,
       "card 2 " + kTrack2,
       'd',
       {{mp::Track2Data, ";" + kTrack2 + "?"}, {mp::AccountNumber, "4111111111111111"}, {mp::ServiceCode, "101"}},
       0,
       nullptr},
      {"Track1WithoutItsStartSentinelIs201",
       13,
       kNewer,
       0,
       1,
       "card 1 B4111^DOE/JOHN^2512101!start",
       'e',
       {},
       201,
       "M_ISO1ErrorCount"},
      {"Track1WithoutItsStartSentinelBelow1003Is111",
       13,
       {},
       0,
       1,
       "card 1 B4111^DOE/JOHN^2512101!start",
       'e',
       {},
       111,
       "M_ISO1ErrorCount"},
      {"ParityOnTrack2Is203", 13, kNewer, 0, 1, "card 2 4111=2512!parity", 'e', {}, 203 << 8, "M_ISO2ErrorCount"},
      {"Status1FromModel128Is111", 128, kNewer, 0, 1, Raw({"\x02\x01", 2}), 'e', {}, 111 << 8, "M_ISO2ErrorCount"},
      {"Status1FromTheOthersIs202", 13, kNewer, 0, 1, Raw({"\x02\x01", 2}), 'e', {}, 202 << 8, "M_ISO2ErrorCount"},
      {"AnAccountOver20CharactersLeavesTheFieldsEmpty",
       13,
       kNewer,
       0,
       0,
       "card 2 412345678901234567890=2512101",
       'd',
       {{mp::Track2Data, "412345678901234567890=2512101"},
        {mp::AccountNumber, ""},
        {mp::ExpirationDate, ""},
        {mp::ServiceCode, ""}},
       0,
       nullptr},
      {"ABlockThatPassesTheFramesEndEndsTheBlocks",
       13,
       kNewer,
       0,
       1,
       Raw({"\x02\x00\x30\x0B\x01\x1F", 6}),
       'n',
       {},
       0x6F000000,
       nullptr},
      {"ABlockOfOneByteMissesItsEndSentinel",
       13,
       kNewer,
       0,
       1,
       Raw({"\x02\x00\x01\x0B", 4}),
       'e',
       {},
       202 << 8,
       "M_ISO2ErrorCount"},
  };
}

class Cards : public MsrTest, public ::testing::WithParamInterface<CardRow> {
 protected:
  Cards() : MsrTest(GetParam().model) {}
};

std::string StatValue(const std::string& xml, const std::string& name) {
  const std::size_t at = xml.find("<Name>" + name + "</Name>");
  if (at == std::string::npos) return "(none)";
  const std::size_t v = xml.find("<Value>", at);
  const std::size_t e = xml.find("</Value>", v);
  if (v == std::string::npos || e == std::string::npos) return "(no value)";
  return xml.substr(v + 7, e - v - 7);
}

TEST_P(Cards, ReadAsTheRowSays) {
  const CardRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Ready(row.values));
  if (row.tracks_to_read != 0) {
    co().SetTracksToRead(row.tracks_to_read);
    ASSERT_EQ(co().ResultCode(), opos::kSuccess);
  }
  co().SetErrorReportingType(row.error_reporting_type);
  Sim(row.command);
  const auto four = [](int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                       static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  };
  switch (row.outcome) {
    case 'd':
      ASSERT_TRUE(WaitData(1));
      EXPECT_TRUE(msr().errors.empty());
      break;
    case 'e':
      ASSERT_TRUE(WaitErrors(1));
      EXPECT_EQ(msr().errors[0].result, opos::kExtended);
      EXPECT_EQ(msr().errors[0].extended, row.extended);
      EXPECT_EQ(msr().errors[0].locus, opos::kLocusInput);
      EXPECT_EQ(msr().errors[0].response, opos::kResponseClear);
      break;
    default:
      ASSERT_TRUE(WaitEntries(kReadError, 1));
      EXPECT_FALSE(pump_until([&] { return !msr().data.empty() || !msr().errors.empty(); }, 500)) << "nothing queued";
      EXPECT_EQ(co().DataCount(), 0);
      break;
  }
  for (const auto& [index, text] : row.texts) EXPECT_EQ(Text(co().GetPropertyString(index)), text) << index;
  if (row.outcome != 'd') {
    ASSERT_TRUE(WaitEntries(kReadError, 1));
    EXPECT_EQ(Entries(kReadError)[0].data, four(row.extended));
  }
  EXPECT_EQ(Counter("MSRReadCount"), 1) << "every frame counts";
  for (const char* name : {"ISO1ErrorCount", "ISO2ErrorCount", "ISO3ErrorCount", "JIS2ErrorCount"}) {
    const bool raised = row.counter != nullptr && std::string(row.counter) == std::string("M_") + name;
    EXPECT_EQ(Counter(name), raised ? 1 : 0) << name;
  }
  if (row.counter != nullptr) {
    BStr xml = Wide(row.counter);
    ASSERT_EQ(co().RetrieveStatistics(&xml), opos::kSuccess);
    EXPECT_EQ(StatValue(Text(xml), row.counter), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Cards, ::testing::ValuesIn(CardRows()),
                         [](const ::testing::TestParamInfo<CardRow>& row_info) { return row_info.param.name; });

}  // namespace
}  // namespace pkbd_test
