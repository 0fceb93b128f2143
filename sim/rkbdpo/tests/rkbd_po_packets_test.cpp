// The records the remote-keyboard Port Object simulator builds: their frame, and the reader's
// character codes with their parity bits.
#include "sim/rkbdpo/rkbd_po_packets.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(RKbdPOPackets, ACardReadCarriesItsBlocksBetweenHeaderAndTrailer) {
  const std::string m =
      sim::CardReadMessage({{2, 0, sim::IsoTrack23Characters("12")}, {1, 2, ""}, {3, 0, "xyz", uint8_t{200}}});
  EXPECT_EQ(m, Bytes({0x02, 20, 3,   0,    0,          // header
                      2,    0,  2,   0x01, 0x02,       // track 2, read, "12"
                      1,    2,  0,                     // track 1, LRC error
                      3,    0,  200, 'x',  'y',  'z',  // a block that claims more than it holds
                      0}));                            // trailer
}

TEST(RKbdPOPackets, KeyAndTouchPacketsHoldTheirEntries) {
  EXPECT_EQ(sim::KeyPacket({{4, 8}, {7, 10, true}}), Bytes({0x02, 12, 1, 0, 0, 4, 8, 0, 7, 10, 1, 0}));
  EXPECT_EQ(sim::KeyPacket({{0, 31}}, true), Bytes({0x02, 8, 1, 0, 0, 31, 0, 0}));
  EXPECT_EQ(sim::TouchPacket(sim::kTouchValid, 144, 288), Bytes({0x02, 11, 6, 0, 0, 0x80, 0x10, 0x01, 0x20, 0x02, 0}));
}

struct CodeCase {
  const char* name;
  std::string (*code)(std::string_view);
  char character;
  int expected;
};
void PrintTo(const CodeCase& row, std::ostream* os) { *os << row.name; }

class ReaderCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ReaderCodes, CarryTheirParityBit) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(static_cast<uint8_t>(c.code(std::string(1, c.character))[0]), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, ReaderCodes,
    ::testing::Values(CodeCase{"Track1LetterB", sim::IsoTrack1Characters, 'B', 0x62},  // 0x22, two bits: + bit 6
                      CodeCase{"Track1Caret", sim::IsoTrack1Characters, '^', 0x3E},    // five bits already
                      CodeCase{"Track2Digit1", sim::IsoTrack23Characters, '1', 0x01},
                      CodeCase{"Track2Digit3", sim::IsoTrack23Characters, '3', 0x13},  // two bits: + bit 4
                      CodeCase{"Track2Separator", sim::IsoTrack23Characters, '=', 0x0D},
                      CodeCase{"JisLetterA", sim::JisTrackCharacters, 'A', 0x41},   // two bits: even already
                      CodeCase{"JisLetterC", sim::JisTrackCharacters, 'C', 0xC3}),  // three bits: + bit 7
    [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

}  // namespace
