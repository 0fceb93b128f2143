// The POS keyboard's card reader: tracks as the reader head reads them (checked with the track
// checks the MSR uses), card records, the key events of a swipe, and the reader's commands.
#include "sim/card_reader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "sim/pos_keyboard.h"
#include "so/common/track_checks/track_checks.h"

namespace sim {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

int32_t Check(const CardTrack& t) {
  const std::string b = track_bytes(t);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  if (t.id == kTrackIso1) return opos::common::CheckIsoTrack1(bytes);
  if (t.id == kTrackJis2) return opos::common::CheckJisTrack(bytes);
  return opos::common::CheckIsoTrack23(bytes);
}

TEST(CardReaderTrack, IsoTrack2OfOneDigitIsTheKnownFrame) {
  EXPECT_EQ(Bytes(track_bytes({kTrackIso2, "1"})), (std::vector<uint8_t>{0x0B, 0x01, 0x1F, 0x15}));
  EXPECT_EQ(Bytes(track_bytes({kTrackIso1, ""})), (std::vector<uint8_t>{0x45, 0x1F, 0x1A}));
}

struct FaultRow {
  const char* name;
  CardTrack track;
  int32_t code;
};
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class CardReaderFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(CardReaderFault, GivesTheCheckItsCode) { EXPECT_EQ(Check(GetParam().track), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Rows, CardReaderFault,
                         ::testing::Values(FaultRow{"iso1_good", {kTrackIso1, "B4111111111111111^DOE/JOHN^2512101"}, 0},
                                           FaultRow{"iso2_good", {kTrackIso2, "4111111111111111=2512101"}, 0},
                                           FaultRow{"iso3_good", {kTrackIso3, "011234567890=1234"}, 0},
                                           FaultRow{"jis2_good", {kTrackJis2, "JIS CARD 0123"}, 0},
                                           FaultRow{"iso1_parity", {kTrackIso1, "B41^X", TrackFault::Parity}, 203},
                                           FaultRow{"iso2_lrc", {kTrackIso2, "41=25", TrackFault::Lrc}, 204},
                                           FaultRow{
                                               "iso2_start", {kTrackIso2, "41=25", TrackFault::StartSentinel}, 201},
                                           FaultRow{"iso1_end", {kTrackIso1, "B41^X", TrackFault::EndSentinel}, 202},
                                           FaultRow{"jis2_parity", {kTrackJis2, "AB", TrackFault::Parity}, 203},
                                           FaultRow{"jis2_lrc", {kTrackJis2, "AB", TrackFault::Lrc}, 204},
                                           FaultRow{"jis2_start", {kTrackJis2, "AB", TrackFault::StartSentinel}, 201},
                                           FaultRow{"jis2_end", {kTrackJis2, "AB", TrackFault::EndSentinel}, 202}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(CardReaderTrack, ALongTrackIsOneByteOverItsLimitAndOtherwiseGood) {
  struct {
    uint8_t id;
    std::size_t limit;
  } limits[] = {{kTrackIso1, 79}, {kTrackIso2, 40}, {kTrackIso3, 107}, {kTrackJis2, 72}};
  for (const auto& l : limits) {
    const CardTrack t{l.id, "1", TrackFault::Long};
    EXPECT_EQ(track_bytes(t).size(), l.limit + 1) << int(l.id);
    EXPECT_EQ(Check(t), 0) << int(l.id);
  }
}

TEST(CardReaderRecord, HoldsTheTracksOfTheMaskWithTheirLengthInDigits) {
  const Card card = {{kTrackIso1, ""}, {kTrackIso2, "1"}, {kTrackJis2, "A"}};
  EXPECT_EQ(Bytes(card_record(card, 0x02)), (std::vector<uint8_t>{0x82, 0x08, 0x0B, 0x01, 0x1F, 0x15}));
  EXPECT_EQ(card_record(card, 0x0A).size(), 6u + 2 + 4);
  EXPECT_EQ(card_record(card, 0xFF).size(), 5u + 6 + 6);
  EXPECT_EQ(card_record(card, 0x04), "");
}

TEST(CardReaderSwipe, TypesTheHeaderTheDigitReleasesAndEnter) {
  const std::string record("\x81\x06", 2);
  // 8 1 0 6: keypad digits; the letters A..F come from the letter keys.
  const std::string digits = "\xC8\xCF\xD2\xCD";
  EXPECT_EQ(swipe_keys(record, SwipeHeader::E090), "\xE0\x90" + digits + "\x9C");
  EXPECT_EQ(swipe_keys(record, SwipeHeader::E086), "\xE0\x86" + digits + "\x9C");
  EXPECT_EQ(swipe_keys(record, SwipeHeader::Alt), "\x38\xCF\xD0\xC9\xB8" + digits + "\x9C");
  EXPECT_EQ(swipe_keys("\xAF", SwipeHeader::E086), "\xE0\x86\x9E\xA1\x9C");
  EXPECT_EQ(swipe_key_count(record, SwipeHeader::E090), 6u);
  EXPECT_EQ(swipe_key_count(record, SwipeHeader::Alt), 10u);
}

TEST(CardReaderCommands, SwitchTheReaderAndItsMode) {
  CardReader r;
  EXPECT_FALSE(r.reads(50));
  r.command(0x6A);
  EXPECT_TRUE(r.on());
  EXPECT_EQ(r.mask(), 0x0A);
  EXPECT_TRUE(r.reads(50));
  EXPECT_FALSE(r.reads(2)) << "an old keyboard needs the key-stream mode";
  r.command(0x06);
  EXPECT_TRUE(r.reads(2));
  r.command(0x40);
  EXPECT_FALSE(r.on());
  r.command(0x05);
  EXPECT_FALSE(r.key_stream_mode());
}

TEST(CardReaderText, ReadsTheProgramsTrackWords) {
  CardTrack t;
  ASSERT_TRUE(parse_card_track("1=B41^DOE/JOHN_Q^25", t));
  EXPECT_EQ(t.id, kTrackIso1);
  EXPECT_EQ(t.text, "B41^DOE/JOHN Q^25");
  ASSERT_TRUE(parse_card_track("j=AB!lrc", t));
  EXPECT_EQ(t.id, kTrackJis2);
  EXPECT_EQ(t.fault, TrackFault::Lrc);
  EXPECT_FALSE(parse_card_track("5=1", t));
  EXPECT_FALSE(parse_card_track("2=1!bent", t));
}

TEST(PosKeyboardReader, AReaderThatIsOffTypesNoCard) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_silent(true);
  EXPECT_EQ(kb.swipe({{kTrackIso2, "1"}}), 0u);
  kb.on_command(KeyboardPath::Device, std::string("\xF3\x7F\xF3\x62", 4));
  EXPECT_TRUE(kb.reader_on()) << "a silent keyboard still switches its reader";
  EXPECT_EQ(kb.reader_mask(), 0x02);
  EXPECT_EQ(kb.swipe({{kTrackIso2, "1"}}), 1u + 12 + 1);
  EXPECT_TRUE(kb.wait_reports(14)) << "nobody reads: every key goes to the applications";
}

}  // namespace
}  // namespace sim
