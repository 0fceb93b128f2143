// The records the remote-keyboard Port Object simulator builds: their frame, and the reader's
// character codes with their parity bits.
#include "sim/rkbdpo/rkbd_po_packets.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sim/rkbdpo/rkbd_po_display.h"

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

TEST(RKbdPODisplay, AppliesTheDisplayPacketsOfItsSlot) {
  const auto write = [](int32_t slot, std::string bytes) { return sim::RKbdPOCall{"WritePort", {slot}, {}, bytes}; };
  const std::vector<sim::RKbdPOCall> calls = {
      write(6, Bytes({0x02, 9, 5, 0, 5, 0x20, 'a', 'b', 0})),     // row 2, shifted
      write(6, Bytes({0x02, 9, 5, 0, 8, 0x10, 1, 2, 0})),         // row 1's attributes
      write(6, Bytes({0x02, 10, 5, 0, 5, 0x40, 0x80, 0, 1, 0})),  // descriptors on
      write(5, Bytes({0x02, 9, 5, 0, 5, 0x01, 'z', 'z', 0})),     // the other slot
      write(6, Bytes({0x02, 7, 5, 0, 5, 0x10, 0})),               // no payload
      sim::RKbdPOCall{"DirectIO", {6}, {}, Bytes({0x02, 9, 5, 0, 5, 0x10, 'q', 'q', 0})},
  };
  const sim::RKbdDisplay d = sim::ReadDisplay(calls, 6);
  EXPECT_EQ(d.packets.size(), 4u);
  EXPECT_EQ(d.Text(1), "ab");
  EXPECT_EQ(d.Text(0), "");
  EXPECT_EQ(d.Attributes(0), Bytes({1, 2}));
  EXPECT_EQ(d.descriptors_on, Bytes({0x80, 0, 1}));
  EXPECT_EQ(d.malformed, 1);
  EXPECT_EQ(sim::ReadDisplay(calls, 5).Text(0), "zz") << "unshifted";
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
