// The receive scanner: named inputs, each fed whole and in every single and double cut, give the
// same frames; and the receive buffer's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "po/TqPKbdPO/kbd_comm.h"
#include "sim/poskbd/pos_kbd_line.h"

namespace opos::tqpkbdpo::test {
namespace {

std::string F(uint8_t slot, uint8_t seq, uint8_t code, std::string data = {}) {
  return sim::kbd_frame(slot, seq, code, data);
}
std::string Bad(std::string frame) {
  frame.back() = static_cast<char>(frame.back() + 1);
  return frame;
}

// Feeds `pieces` one after the other as reads do, scanning after each.
std::vector<std::string> Feed(const std::vector<std::string>& pieces) {
  std::string buffer;
  std::vector<std::string> frames;
  for (const std::string& p : pieces) {
    buffer += p;
    KbdScan s = CRKbdComm::Scan(buffer);
    frames.insert(frames.end(), s.frames.begin(), s.frames.end());
  }
  return frames;
}

struct ScanRow {
  const char* name;
  std::string input;
  std::vector<std::string> frames;
};

std::string EightByteWithByte6(bool inner_check_right) {
  // 02 08 01 00 00 11 22 <check of bytes 2..6> with a wrong whole-frame sum.
  std::string f = std::string("\x02\x08\x01\x00\x00\x11\x22", 7);
  const uint8_t inner = CRKbdComm::Checksum(std::string_view(f).substr(2, 5));
  f += static_cast<char>(inner_check_right ? inner : inner + 1);
  if (CRKbdComm::Checksum(std::string_view(f).substr(0, 7)) == static_cast<uint8_t>(f[7])) f[5] ^= 0x40;
  return f;
}

std::vector<ScanRow> Rows() {
  const std::string key = F(1, 0, 0, "\x04\x08\x00");
  const std::string turn = F(2, 0, 0, "\x03");
  const std::string ack = F(0, 9, 0);
  return {
      {"one frame", key, {key}},
      {"two frames back to back", key + turn, {key, turn}},
      {"length 5 skipped", std::string("\x02\x05", 2) + key, {key}},
      {"length 117 skipped", std::string("\x02\x75", 2) + ack, {ack}},
      {"wrong checksum taken", Bad(turn), {Bad(turn)}},
      {"eight bytes with byte 6 and a right inner check", EightByteWithByte6(true), {EightByteWithByte6(true)}},
      {"eight bytes with byte 6 and a wrong inner check", EightByteWithByte6(false) + ack, {ack}},
      {"stray bytes before", std::string("\x41\x00\xFF", 3) + key, {key}},
      {"stray bytes between", key + std::string("\x13\x37", 2) + turn, {key, turn}},
  };
}

class Scanner : public ::testing::TestWithParam<ScanRow> {};

TEST_P(Scanner, GivesTheSameFramesWholeAndInEverySingleAndDoubleCut) {
  const ScanRow& row = GetParam();
  const std::string& in = row.input;
  EXPECT_EQ(Feed({in}), row.frames) << "whole";
  for (std::size_t a = 1; a < in.size(); ++a) {
    EXPECT_EQ(Feed({in.substr(0, a), in.substr(a)}), row.frames) << "cut at " << a;
    for (std::size_t b = a + 1; b < in.size(); ++b)
      EXPECT_EQ(Feed({in.substr(0, a), in.substr(a, b - a), in.substr(b)}), row.frames) << "cut at " << a << ", " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Scanner, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<ScanRow>& row_info) {
                           std::string name;
                           for (const char* c = row_info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(ScannerEdges, AnIncompleteFrameStaysAtTheFrontAndWhatCameBeforeGoes) {
  std::string buffer = std::string("\x33\x34", 2) + F(1, 0, 0, "\x01\x02").substr(0, 5);
  const KbdScan s = CRKbdComm::Scan(buffer);
  EXPECT_TRUE(s.frames.empty());
  EXPECT_EQ(buffer, F(1, 0, 0, "\x01\x02").substr(0, 5));
}

TEST(ScannerEdges, WrongChecksumsAreCountedForTheTraceAndMarkedOnTheirFrames) {
  std::string buffer = Bad(F(1, 0, 0, "\x01")) + F(1, 0, 0, "\x02");
  const KbdScan s = CRKbdComm::Scan(buffer);
  EXPECT_EQ(s.wrong_checksums, 1);
  EXPECT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.sums_match, (std::vector<bool>{false, true}));
}

// The receive path keeps a partial frame while bytes keep coming, and drops it after more than
// 100 passes in a row that left bytes queued.
TEST(ReceiveBuffer, HundredPassesWithBytesStillQueuedDropTheBuffer) {
  CRKbdComm engine("COM90", "9600,N,8,1");
  ASSERT_EQ(engine.CreateSlots(), 0);
  const std::string frame = F(1, 0, 0, std::string(100, '\x01'));
  EXPECT_FALSE(engine.Receive(frame.substr(0, 2), true));
  for (int pass = 2; pass <= 100; ++pass) EXPECT_FALSE(engine.Receive(frame.substr(pass, 1), true)) << pass;
  EXPECT_EQ(engine.Buffered(), 101u);
  EXPECT_TRUE(engine.Receive(frame.substr(101, 1), true)) << "the 101st pass";
  EXPECT_EQ(engine.Buffered(), 0u);
}

TEST(ReceiveBuffer, APassWithNothingLeftQueuedStartsTheCountAgain) {
  CRKbdComm engine("COM90", "9600,N,8,1");
  ASSERT_EQ(engine.CreateSlots(), 0);
  const std::string head("\x02\x74", 2);
  EXPECT_FALSE(engine.Receive(head, true));
  for (int pass = 2; pass <= 99; ++pass) EXPECT_FALSE(engine.Receive({}, true));
  EXPECT_FALSE(engine.Receive({}, false)) << "the input queue is empty";
  for (int pass = 1; pass <= 100; ++pass) EXPECT_FALSE(engine.Receive({}, true)) << pass;
  EXPECT_EQ(engine.Buffered(), 2u);
  EXPECT_TRUE(engine.Receive({}, true));
}

TEST(ReceiveBuffer, FiveHundredTwelveBytesDropTheBuffer) {
  CRKbdComm engine("COM90", "9600,N,8,1");
  ASSERT_EQ(engine.CreateSlots(), 0);
  // Bytes that the scanner keeps whole: an STX and a long length, then nothing that ends it.
  std::string held = std::string("\x02\x74", 2) + std::string(100, '\x01');
  EXPECT_FALSE(engine.Receive(held, true));
  EXPECT_EQ(engine.Buffered(), held.size());
  EXPECT_TRUE(engine.Receive(std::string(410, '\x01'), true)) << "512 bytes buffered";
  EXPECT_EQ(engine.Buffered(), 0u);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
