// The VFD protocol pieces on their own: checksums and numbering, replies, descriptor bits,
// glyph patterns and download lists.
#include <gtest/gtest.h>

#include <string>

#include "so/TqVFDSO/vfd_protocol.h"
#include "so/common/vfd_display/tests/vfd_test_bytes.h"
#include "so/common/vfd_display/vfd_descriptors.h"

namespace opos::tqvfdso {
namespace {

using namespace std::string_literals;

using common::testing::Hex;

TEST(VfdPackets, FinishingFillsLengthSequenceAndAChecksumThatMakesTheSumZero) {
  std::string p = ControlPacket(kCmdModel);
  FinishPacket(p, 0x11);
  EXPECT_EQ(Hex(p), "02 06 00 11 2F B8");
  std::string on = AnsweringModePacket(true);
  FinishPacket(on, 1);
  EXPECT_EQ(Hex(on), "02 07 05 01 03 01 ED");
  unsigned sum = 0;
  for (char c : on) sum += static_cast<uint8_t>(c);
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(Hex(AnsweringModePacket(false)), "02 07 05 00 03 00 00");
  std::string tiny = "\x02\x05"s;
  FinishPacket(tiny, 1);
  EXPECT_EQ(tiny, "\x02\x05"s) << "too short to be a packet";
}

TEST(VfdPackets, SequenceNumbersRunFrom1To255AndSkip0) {
  PacketSequence s;
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(s.Next(), i);
  EXPECT_EQ(s.Next(), 1);
  EXPECT_EQ(s.Next(), 2);
  s.Reset();
  EXPECT_EQ(s.Peek(), 1);
}

TEST(VfdReplies, OnlyWhatThisReadGotCounts) {
  struct Row {
    const char* name;
    std::string got;
    uint8_t sequence;
    bool answered;
    uint8_t status;
    std::optional<std::string> text;
  } rows[] = {
      {"query answered", "\x02\x0A\x00\x05\x41VQ40\x00"s, 5, true, 0x41, "VQ40"},
      {"command answered without text", "\x02\x06\x00\x05\x00\x00"s, 5, true, 0x00, std::nullopt},
      {"wrong echo", "\x02\x0A\x00\x06\x41VQ40\x00"s, 5, false, 0x41, std::nullopt},
      {"nothing", "", 5, false, 0x20, std::nullopt},
      {"four bytes", "\x02\x06\x00\x05"s, 5, false, 0x20, std::nullopt},
      {"length beyond what arrived", "\x02\x0E\x00\x05\x00VQ40\x00"s, 5, false, 0x00, std::nullopt},
      {"length beyond the buffer", "\x02\x20\x00\x05\x00"s + std::string(15, 'a'), 5, false, 0x00, std::nullopt},
      {"two replies in one read", "\x02\x07\x00\x05\x00Z\x00\x02\x06\x00\x06\x00\x00"s, 5, true, 0x00, "Z"},
      {"text up to a zero byte", "\x02\x0A\x00\x05\x00V\x00Q4\x00"s, 5, true, 0x00, "V"},
  };
  for (const Row& r : rows) {
    const VfdReply reply = ParseReply(r.got, r.sequence);
    EXPECT_EQ(reply.answered, r.answered) << r.name;
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_EQ(reply.Text(), r.text) << r.name;
    EXPECT_EQ(reply.bytes, r.got.substr(0, kReplySize)) << r.name;
  }
}

TEST(VfdDescriptors, BitsMostSignificantFirst) {
  struct Step {
    int32_t descriptor, attribute;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    const char* on;
    const char* blink;
  } rows[] = {
      {"0 blinking", {{0, 2}}, "80 00 00", "80 00 00"},
      {"9 on", {{9, 1}}, "00 40 00", "00 00 00"},
      {"9 blinking then on", {{9, 2}, {9, 1}}, "00 40 00", "00 00 00"},
      {"9 on then off", {{9, 1}, {9, 0}}, "00 00 00", "00 00 00"},
      {"7, 8 and 19", {{7, 1}, {8, 2}, {19, 1}}, "01 80 10", "00 80 00"},
      {"23, the last bit", {{23, 2}}, "00 00 01", "00 00 01"},
      {"24 refused", {{24, 1}}, "00 00 00", "00 00 00"},
      {"attribute 3 refused", {{1, 3}}, "00 00 00", "00 00 00"},
  };
  for (const Row& r : rows) {
    common::DescriptorBits bits;
    for (const Step& s : r.steps) bits.Set(s.descriptor, s.attribute);
    EXPECT_EQ(Hex(bits.on), r.on) << r.name;
    EXPECT_EQ(Hex(bits.blink), r.blink) << r.name;
  }
  common::DescriptorBits bits;
  EXPECT_TRUE(bits.Set(3, 2));
  EXPECT_FALSE(bits.Set(-1, 1));
  bits.Clear();
  EXPECT_EQ(bits.OnBytes(), std::string(3, '\0'));
}

TEST(VfdGlyphs, PatternsFromDotRows) {
  struct Row {
    const char* name;
    std::string rows;
    const char* pattern;
  } rows[] = {
      {"all dots", std::string(9, '\x1F'), "00 03 FF FF FF FF FF E0"},
      {"no dots", std::string(9, '\0'), "00 00 00 00 00 00 00 00"},
      {"high bits ignored", std::string(9, '\xFF'), "00 03 FF FF FF FF FF E0"},
      {"top row, left dot", "\x10"s + std::string(8, '\0'), "00 02 00 00 00 00 00 00"},
      {"bottom row, right dot", std::string(8, '\0') + "\x01"s, "00 00 00 00 00 00 00 20"},
      {"a frame", "\x1F\x11\x11\x11\x11\x11\x11\x11\x1F"s, "00 03 F1 8C 63 18 C7 E0"},
      {"short glyph: missing rows are 0", "\x1F\x1F"s, "00 03 FF 00 00 00 00 00"},
      {"empty glyph", "", "00 00 00 00 00 00 00 00"},
      {"tenth row ignored", std::string(9, '\0') + "\x1F"s, "00 00 00 00 00 00 00 00"},
  };
  for (const Row& r : rows) EXPECT_EQ(Hex(PackGlyph(r.rows)), r.pattern) << r.name;
  EXPECT_EQ(Hex(GlyphPacket(0x41, PackGlyph(std::string(9, '\x1F')))),
            "02 10 00 00 09 41 01 00 03 FF FF FF FF FF E0 00");
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(VfdDownloads, ListsOfNumbers) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
    uint8_t first, count;
    std::string patterns;
  } rows[] = {
      {"one character at 32", "32,1,0,3,255,255,255,255,255,224", true, 32, 1, "\x00\x03\xFF\xFF\xFF\xFF\xFF\xE0"s},
      {"blanks between", "32 1 1 2 3 4 5 6 7 8", true, 32, 1, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"comma and blank give an extra 0", "32,1, 1, 2, 3, 4", true, 32, 1, "\x00\x01\x00\x02\x00\x03\x00\x04"s},
      {"comma and blank after the first code make the count 0", "32, 1,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"count 17 is 1", "10,17,1,2,3,4,5,6,7,8", true, 10, 1, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"numbers beyond a byte keep their low byte", "0,1,256,257,-1,0,0,0,0,0", true, 0, 1,
       "\x00\x01\xFF\x00\x00\x00\x00\x00"s},
      {"more numbers than needed", "0,1,1,1,1,1,1,1,1,1,9,9", true, 0, 1, std::string(8, '\x01')},
      {"two characters at the end", "254,2," + std::string("1,") + "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", true, 254, 2,
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"s},
      {"count 15 refused", "32,15" + Repeat(",0", 120), false, 0, 0, ""},
      {"count 0 refused", "32,0,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"count 16 is 0", "32,16,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"beyond code 255", "255,2,1,2,3,4,5,6,7,8,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"first code 256", "256,1,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"negative first code", "-1,1,1,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"too few numbers", "32,1,1,2,3,4,5,6,7", false, 0, 0, ""},
      {"eight characters in a number", "32,1,00000001,2,3,4,5,6,7,8", false, 0, 0, ""},
      {"seven characters in a number", "32,1,0000001,2,3,4,5,6,7,8", true, 32, 1, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"empty", "", false, 0, 0, ""},
  };
  for (const Row& r : rows) {
    const std::optional<DownloadList> list = ParseDownloadList(r.text);
    ASSERT_EQ(list.has_value(), r.accepted) << r.name;
    if (!list) continue;
    EXPECT_EQ(list->first, r.first) << r.name;
    EXPECT_EQ(list->count, r.count) << r.name;
    EXPECT_EQ(Hex(list->patterns), Hex(r.patterns)) << r.name;
  }
  const std::optional<DownloadList> one = ParseDownloadList("32,1,1,2,3,4,5,6,7,8");
  ASSERT_TRUE(one);
  EXPECT_EQ(Hex(DownloadPacket(*one)), "02 10 00 00 09 20 01 01 02 03 04 05 06 07 08 00");
}

}  // namespace
}  // namespace opos::tqvfdso
