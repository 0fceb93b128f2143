// The MSR hook's key-stream decoder, in both hook layouts (the low-level hook and the ordinary
// one), as the simulated keyboard types: the headers, the record's digits and its end, keys that
// break a record, records too long for the buffer, a second swipe kept while the first waits and
// a third dropped, and the keyboard's firmware answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/keyboard/scan_codes.h"
#include "so/TqMSRSO/tests/msr_test_support.h"

using namespace msr_test;

namespace {

std::size_t EventCount(std::string_view set1) {
  platform::keyboard::Set1Decoder d;
  std::size_t n = 0;
  for (char c : set1) n += d.feed(static_cast<uint8_t>(c)).has_value();
  return n;
}

std::string Record(const sim::Card& card) { return sim::card_record(card, 0xFF); }

class DecoderLayout : public MsrTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MsrTest::SetUp();
    if (HasFatalFailure()) return;
    set_text("LowLevel_Hook", GetParam() ? "True" : "False");
  }
  void OpenReading() {
    OpenEnabled();
    if (HasFatalFailure()) return;
    ASSERT_EQ(section_.get(SharedSection::LowLevel), GetParam() ? 1u : 0u);
    on_data_ = [this] { msr().SetDataEventEnabled(true); };
  }
  // A good swipe after the keys under test: once its card arrives, everything typed before it
  // has been decoded.
  void Barrier(const std::string& text) {
    Swipe({{sim::kTrackIso2, text}}, sim::SwipeHeader::E086);
    ASSERT_TRUE(pump_until([&] { return !reads_.empty() && reads_.back().tracks[1] == text; }, 10000));
  }
};

std::string LayoutName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "LowLevel" : "Ordinary"; }

struct DecoderRow {
  const char* name;
  uint32_t keyboard_type;
  std::string keys;
  std::size_t passed;  // of the keys' events, how many reached the applications
  int slot;            // the track the card fills (1..4), 0 for no card
  std::string text;
};
void PrintTo(const DecoderRow& row, std::ostream* os) { *os << row.name; }

const std::string kCard = Record({{sim::kTrackIso2, "41=25"}});

std::string PressMidRecord() {
  const std::string keys = sim::swipe_keys(kCard, sim::SwipeHeader::E086);
  // The header, four digits, a press of Q, the rest.
  return keys.substr(0, 6) + '\x10' + keys.substr(6);
}

// A record of `n` bytes: an ISO track 3 of 104 characters, then zeros.
std::string LongRecord(std::size_t n) {
  std::string r = Record({{sim::kTrackIso3, std::string(104, '7')}});
  r.resize(n, '\0');
  return r;
}

const DecoderRow kDecoderRows[] = {
    {"e090_on_a_type_5_keyboard", 5, sim::swipe_keys(kCard, sim::SwipeHeader::E090), 0, 2, "41=25"},
    {"e090_on_a_type_4_keyboard_is_no_header", 4, sim::swipe_keys(kCard, sim::SwipeHeader::E090),
     EventCount(sim::swipe_keys(kCard, sim::SwipeHeader::E090)), 0, ""},
    {"e086", 4, sim::swipe_keys(kCard, sim::SwipeHeader::E086), 0, 2, "41=25"},
    {"alt_1_2_9_passes_and_starts_a_record", 4, sim::swipe_keys(kCard, sim::SwipeHeader::Alt), 5, 2, "41=25"},
    {"a_press_mid_record_ends_it", 50, PressMidRecord(), 1 + (kCard.size() * 2 - 4) + 1, 0, ""},
    {"the_301st_byte_ends_the_record_and_passes", 50, sim::swipe_keys(std::string(301, '\x11'), sim::SwipeHeader::E086),
     3, 0, ""},
    {"an_enter_after_300_bytes_drops_the_record", 50, sim::swipe_keys(LongRecord(300), sim::SwipeHeader::E086), 1, 0,
     ""},
    {"299_bytes_and_the_cr_fit", 50, sim::swipe_keys(LongRecord(299), sim::SwipeHeader::E086), 0, 3,
     std::string(104, '7')},
};

class DecoderTable : public MsrTest, public ::testing::WithParamInterface<std::tuple<bool, DecoderRow>> {};

TEST_P(DecoderTable, TakesTheCardsOutOfTheKeyStream) {
  const auto& [low_level, row] = GetParam();
  set_text("LowLevel_Hook", low_level ? "True" : "False");
  set_number("KeyboardType", row.keyboard_type);
  OpenEnabled();
  on_data_ = [this] { msr().SetDataEventEnabled(true); };
  keyboard_.clear();
  keyboard_.type(row.keys);
  const std::size_t events = EventCount(row.keys);
  ASSERT_TRUE(wait_for([&] { return keyboard_.reports().size() >= events; }));
  EXPECT_EQ(Passed(), row.passed);
  // A good card after the keys under test: once it has arrived, they have all been decoded.
  Swipe({{sim::kTrackIso2, "99=99"}}, sim::SwipeHeader::E086);
  ASSERT_TRUE(pump_until([&] { return !reads_.empty() && reads_.back().tracks[1] == "99=99"; }, 10000));
  ASSERT_EQ(reads_.size(), row.slot ? 2u : 1u);
  if (row.slot) {
    EXPECT_EQ(reads_[0].tracks[static_cast<std::size_t>(row.slot - 1)], row.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecoderTable, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kDecoderRows)),
                         [](const auto& row_info) {
                           return std::string(std::get<0>(row_info.param) ? "LowLevel_" : "Ordinary_") +
                                  std::get<1>(row_info.param).name;
                         });

TEST_P(DecoderLayout, TheDigitsOfAThreeByteTrackOneBecomeTheRecordTheChecksSee) {
  OpenReading();
  msr().SetErrorReportingType(opos::kMsrErrorTrack);
  // Digit releases 8 1 0 6 4 5 2 1 1 F and Enter: 81 06 45 21 1F 0D, a 3-byte ISO track 1 whose
  // byte before the last is no end sentinel.
  SwipeRecord(std::string("\x81\x06\x45\x21\x1F", 5), sim::SwipeHeader::E086);
  EXPECT_EQ(Passed(), 0u);
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(errors_[0], (ErrorSeen{opos::kExtended, opos::kExtendedMsrEnd, opos::kLocusInput, opos::kResponseClear}));
}

TEST_P(DecoderLayout, ASecondSwipeWaitsInTheWorkBufferAndAThirdIsDropped) {
  OpenReading();
  // Holding the counters' mutex stops the input thread in the first record it takes.
  auto counters = psync::Mutex::create(std::string("TqOPOS_RASMutex_MSR_") + kDevice);
  ASSERT_TRUE(counters);
  ASSERT_TRUE(counters->wait(5000).acquired());
  Swipe({{sim::kTrackIso2, "11=11"}});
  ASSERT_TRUE(wait_for([&] { return section_.get(SharedSection::HandOffLength) == 0; }));
  Swipe({{sim::kTrackIso2, "22=22"}});
  EXPECT_NE(section_.get(SharedSection::HandOffLength), 0u);
  Swipe({{sim::kTrackIso2, "33=33"}});
  const uint32_t pending = section_.get(SharedSection::PendingLength);
  EXPECT_NE(pending, 0u) << "the second waits in the work buffer";
  Swipe({{sim::kTrackIso2, "44=44"}});
  EXPECT_EQ(Passed(), 0u) << "the third is swallowed too";
  EXPECT_EQ(section_.get(SharedSection::PendingLength), pending);
  EXPECT_TRUE(counters->release());
  ASSERT_TRUE(WaitReads(3));
  Barrier("55=55");
  ASSERT_EQ(reads_.size(), 4u);
  EXPECT_EQ(reads_[0].tracks[1], "11=11");
  EXPECT_EQ(reads_[1].tracks[1], "22=22");
  EXPECT_EQ(reads_[2].tracks[1], "33=33");
}

TEST_P(DecoderLayout, TheClaimAsksTheKeyboardForItsFirmwareAndSwallowsTheAnswer) {
  remove_value("KeyboardType");
  remove_value("FirmwareVersion");
  section_.forget_firmware();
  keyboard_.set_firmware(7, 3);
  keyboard_.clear();
  OpenClaimed();
  EXPECT_EQ(wedge_test::count_code(keyboard_.codes(), 0x02), 1);
  EXPECT_EQ(section_.get(SharedSection::Firmware1), 7u);
  EXPECT_EQ(section_.get(SharedSection::Firmware2), 3u);
  // Alt, 7, Alt; Alt, 3, Alt.
  ASSERT_TRUE(wait_for([&] { return keyboard_.reports().size() >= 6; }));
  for (const auto& r : keyboard_.reports()) EXPECT_TRUE(r.synthesized || !r.passed) << "an answer key passed";
  BStr statistics;
  ASSERT_EQ(msr().RetrieveStatistics(&statistics), opos::kSuccess);
  const std::string doc = Text(statistics);
  EXPECT_NE(doc.find("<ModelName>Type-007</ModelName>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<FirmwareRevision>003</FirmwareRevision>"), std::string::npos);
  // The record keeps the answer for every later claim.
  ASSERT_EQ(msr().ReleaseDevice(), opos::kSuccess);
  keyboard_.clear();
  ASSERT_EQ(msr().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(wedge_test::count_code(keyboard_.codes(), 0x02), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecoderLayout, ::testing::Bool(), LayoutName);

}  // namespace
