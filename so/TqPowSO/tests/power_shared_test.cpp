// The board's wire format and the section, without a port: the reply decoder fed every way a
// read can cut the bytes, the command buffer, the record fields and the board dates.
#include "so/TqPowSO/power_shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "so/TqPowSO/power_statistics.h"

namespace opos::tqpowso {
namespace {

using namespace std::string_literals;

std::string Status(uint32_t w) {
  return "\x1B\x05\x01"s + static_cast<char>(w >> 24) + static_cast<char>((w >> 16) & 0xFF) +
         static_cast<char>((w >> 8) & 0xFF) + static_cast<char>(w & 0xFF) + "\x0D";
}
std::string Record(uint8_t n, char fill) {
  const std::size_t body = n == 5 ? 30 : 35;
  return "\x1B\x06"s + static_cast<char>(n) + std::string(body, fill) + "\x0D";
}

// What the decoder makes of the bytes when they come in the given pieces: the types and status
// words (or record sub-codes) in order.
std::vector<std::string> Decode(const std::vector<std::string>& pieces, bool* partial = nullptr) {
  ReplyAssembler a;
  std::vector<BoardReply> replies;
  for (const auto& p : pieces) a.Feed(p, replies);
  if (partial) *partial = a.Partial();
  std::vector<std::string> out;
  for (const auto& r : replies) {
    if (r.Type == kStatusReply)
      out.push_back("status " + std::to_string(StatusWord(r.Body)));
    else
      out.push_back("type " + std::to_string(r.Type) + "." + std::to_string(r.SubCode) + " " +
                    std::to_string(r.Body.size()));
  }
  return out;
}

TEST(ReplyAssembler, NamedCases) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> replies;
    bool partial;
  };
  const Row rows[] = {
      {"one status reply", {Status(0x0808)}, {"status 2056"}, false},
      {"two replies in one read", {Status(8) + Status(0)}, {"status 8", "status 0"}, false},
      {"a stray byte in front", {"\x42"s + Status(8)}, {"status 8"}, false},
      {"stray bytes between replies", {Status(8) + "\x00\x0D\x7F"s + Status(16)}, {"status 8", "status 16"}, false},
      {"a reply split over two reads", {Status(8).substr(0, 5), Status(8).substr(5)}, {"status 8"}, false},
      {"a header split over reads", {"\x1B"s, "\x05"s, Status(8).substr(2)}, {"status 8"}, false},
      {"a reply without its CR, then silence", {Status(8).substr(0, 7)}, {}, true},
      {"a reply whose CR is another byte, then a good one",
       {Status(8).substr(0, 7) + "\x0A"s + Status(16)},
       {"status 16"},
       false},
      {"a reply cut short by the next one", {Status(8).substr(0, 6) + Status(16)}, {"status 16"}, false},
      {"an unknown type", {"\x1B\x09\x01\x0D"s + Status(4)}, {"status 4"}, false},
      {"record 3 and record 5", {Record(3, 'a') + Record(5, 'b')}, {"type 6.3 36", "type 6.5 31"}, false},
      {"an unknown record", {"\x1B\x06\x07"s + Status(4)}, {"status 4"}, false},
      {"all records in one reply",
       {"\x1B\x06\x06"s + std::string(35, 'a') + "\x0D" + std::string(35, 'b') + "\x0D" + std::string(35, 'c') +
        "\x0D" + std::string(35, 'd') + "\x0D" + std::string(30, 'e') + "\x0D"},
       {"type 6.6 175"},
       false},
      {"a write answer", {"\x1B\x07\x05\x01\x0D"s}, {"type 7.5 2"}, false},
  };
  for (const Row& row : rows) {
    bool partial = false;
    EXPECT_EQ(Decode(row.pieces, &partial), row.replies) << row.name;
    EXPECT_EQ(partial, row.partial) << row.name;
  }
}

TEST(ReplyAssembler, EveryCutOfTwoRepliesGivesBoth) {
  const std::string bytes = Status(0x0818) + "\x42"s + Record(2, 'x');
  const std::vector<std::string> want = {"status 2072", "type 6.2 36"};
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    EXPECT_EQ(Decode({bytes.substr(0, i), bytes.substr(i)}), want) << "cut at " << i;
    for (std::size_t j = i; j <= bytes.size(); j += 7)
      EXPECT_EQ(Decode({bytes.substr(0, i), bytes.substr(i, j - i), bytes.substr(j)}), want) << i << "," << j;
  }
}

TEST(ReplyAssembler, ADroppedPartialReplyLeavesTheNextOneWhole) {
  ReplyAssembler a;
  std::vector<BoardReply> replies;
  a.Feed(Status(8).substr(0, 7), replies);
  ASSERT_TRUE(a.Partial());
  a.DropPartial();
  a.Feed(Status(16), replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(StatusWord(replies[0].Body), 16u);
  EXPECT_GE(a.Dropped(), 0u);
}

TEST(PowerShared, BodyLengthsFollowTheHeader) {
  EXPECT_EQ(ReplyBodyLength(5, 0), 5u);
  EXPECT_EQ(ReplyBodyLength(6, 1), 36u);
  EXPECT_EQ(ReplyBodyLength(6, 5), 31u);
  EXPECT_EQ(ReplyBodyLength(6, 6), 175u);
  EXPECT_EQ(ReplyBodyLength(6, 0), 0u);
  EXPECT_EQ(ReplyBodyLength(7, 9), 2u);
  EXPECT_EQ(ReplyBodyLength(8, 1), 0u);
  EXPECT_EQ(StatusRequestCommand(), "\x1B\x05\x01");
}

TEST(PowerShared, TheSectionStartsWithItsDefaultsAndKeepsACommandWhole) {
  auto section = PowerSharedData::open();
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get(PowerLayout::PowerState), 2000);
  EXPECT_EQ(section->get(PowerLayout::PowerFailDelayMs), -1);
  EXPECT_EQ(section->get(PowerLayout::PowerFailWarningSec), -1);
  EXPECT_EQ(section->get(PowerLayout::BatteryLowWarningSec), -1);
  EXPECT_EQ(section->get(PowerLayout::FanAlarmWarningSec), -1);
  const std::string item =
      "\x1B\x07\x05"
      "0000000012";
  section->store_command(item);
  std::string out;
  ASSERT_TRUE(section->load_command(out));
  EXPECT_EQ(out, item);
  for (int32_t bad : {0, -1, 17, 1000}) {
    section->set(PowerLayout::CommandLength, bad);
    EXPECT_FALSE(section->load_command(out)) << "length " << bad << " reads nothing";
  }
  section->set_record(5, std::string(30, '7') + "\x0D");
  EXPECT_EQ(section->record(5), std::string(30, '7') + "\x0D");
  EXPECT_EQ(RecordOffset(5) + RecordSize(5), 44u + 144u + 31u);
}

TEST(BoardFields, DatesAndItems) {
  struct Row {
    const char* text;
    const char* date;
  };
  const Row rows[] = {
      {"2007X", "2007-10-01"}, {"2007Y", "2007-11-01"}, {"2008Z", "2008-12-01"}, {"20093", "2009-03-01"},
      {"00000", "2000-01-01"}, {"19990", "1999-01-01"}, {"2007Q", "2007Q"},      {"", ""},
      {"ab12X", "ab12X"},
  };
  for (const Row& row : rows) EXPECT_EQ(BoardDate(row.text), row.date) << row.text;
  EXPECT_EQ(ItemDigits(1), 6);
  EXPECT_EQ(ItemDigits(4), 6);
  EXPECT_EQ(ItemDigits(5), 10);
  EXPECT_EQ(ItemDigits(0), 0);
  EXPECT_EQ(ItemDigits(8), 0);
  EXPECT_EQ(ItemOfStatistic(gen2::kStatManufacturer, 6), 2);
  EXPECT_EQ(ItemOfStatistic(gen2::kStatManufacturer, 19), 7);
  EXPECT_EQ(ItemOfStatistic(gen2::kStatManufacturer, 5), 0);
  int widths[6] = {};
  for (const BoardField& f : kBoardFieldTable) widths[f.Record] += f.Width;
  EXPECT_EQ(widths[1], 35);
  EXPECT_EQ(widths[4], 35);
  EXPECT_EQ(widths[5], 30);
}

}  // namespace
}  // namespace opos::tqpowso
