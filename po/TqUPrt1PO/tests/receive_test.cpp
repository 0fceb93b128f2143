// The receive parser as a table of named rows. Each row's bytes are fed whole, then in every
// single and every double cut (the long rows: their cuts at a stride), each feeding on an engine
// of its own with no port, and every feeding must end as the row says.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "po/TqUPrt1PO/tests/engine_test_support.h"

namespace opos::tquprt1po::test {
namespace {

// The process clock as the test moves it: its tick stands still between the feedings of a row,
// however long the machine takes, and moves only by Advance.
class StepClock final : public platform::clock::Clock {
 public:
  uint32_t tick_count() override { return tick_.load(); }
  platform::clock::LocalTime local_time() override { return platform::clock::SystemClock().local_time(); }
  std::chrono::nanoseconds real_duration(uint32_t ms) override { return std::chrono::milliseconds(ms); }
  void Advance(uint32_t ms) { tick_ += ms; }

 private:
  std::atomic<uint32_t> tick_{1000};
};

// An engine without a port, with a claimed printer connection that takes its unsolicited records.
struct ParseBench {
  explicit ParseBench(bool events) : engine("COM" + std::to_string(100 + ++count_), "19200,N,8,1") {
    platform::clock::set_clock(&clock);
    if (events) {
      EXPECT_TRUE(engine.CreateEvents());
    }
    EXPECT_EQ(engine.CreateSlots(), 0);
    EXPECT_EQ(engine.AddConnection(kKindPrinter, printer.event(), printer.queue(), printer.lock(), &printer.id), 0);
    EXPECT_EQ(engine.Claim(printer.id), 0);
  }
  // A written record that now waits for its completion reply (or, without the marker, for the
  // marker record before it).
  void Await(bool marker, int32_t output_id) {
    engine.FinishCommand(Output(printer, kModeSync, "x", marker, output_id), 0, 0, false);
  }
  std::vector<CEscpCmd> Of(uint32_t record_class) {
    std::vector<CEscpCmd> out;
    for (CEscpCmd& r : taken)
      if (r.record_class == record_class) out.push_back(r);
    return out;
  }

  ~ParseBench() { platform::clock::set_clock(nullptr); }

  StepClock clock;         // outlives the engine
  TestConnection printer;  // outlives the engine, which holds its queue
  CEscpComm engine;
  std::vector<CEscpCmd> taken;  // what the printer connection got, filled after the feeding
  static inline int count_ = 0;
};

struct ParseRow {
  const char* name;
  std::string bytes;
  std::function<void(ParseBench&)> setup;
  std::function<void(ParseBench&)> check;
  bool events = false;     // the named events are made (for the drawer and busy rows)
  std::size_t stride = 1;  // the cuts of a long row
};

std::vector<std::vector<std::size_t>> Cuts(std::size_t n, std::size_t stride) {
  std::vector<std::vector<std::size_t>> out{{}};
  for (std::size_t i = 1; i < n; i += stride) out.push_back({i});
  for (std::size_t i = 1; i < n; i += stride)
    for (std::size_t j = i + 1; j < n; j += stride) out.push_back({i, j});
  return out;
}

class ReceiveParser : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ReceiveParser, EndsAsTheRowSaysWholeAndInEveryCut) {
  const ParseRow& row = GetParam();
  for (const std::vector<std::size_t>& cut : Cuts(row.bytes.size(), row.stride)) {
    ParseBench b(row.events);
    if (row.setup) row.setup(b);
    (void)b.printer.Take();
    std::size_t from = 0;
    for (std::size_t at : cut) {
      (void)b.engine.Receive(std::string_view(row.bytes).substr(from, at - from));
      from = at;
    }
    (void)b.engine.Receive(std::string_view(row.bytes).substr(from));
    b.taken = b.printer.Take();
    std::string shown = "cut at";
    for (std::size_t at : cut) shown += " " + std::to_string(at);
    SCOPED_TRACE(cut.empty() ? std::string("whole") : shown);
    row.check(b);
    if (::testing::Test::HasFailure()) return;  // one feeding's failures are enough
  }
}

const std::string kAllSetReplies = Bytes({0x1E, 0x1E, 0x7A, 0x5A});  // DLE EOT 1..4, every bit
const std::string kAllClearReplies = Bytes({0x12, 0x12, 0x12, 0x12});

INSTANTIATE_TEST_SUITE_P(
    Rows, ReceiveParser,
    ::testing::Values(
        ParseRow{"asb_block", Bytes({0x10, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0x10u);
                   EXPECT_EQ(b.engine.ConditionWord(), 0u);
                   EXPECT_TRUE(b.engine.FirstAsbSeen());
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                   EXPECT_TRUE(b.taken.empty()) << "ASB goes to no connection";
                 }},
        ParseRow{"asb_with_xoff_inside", Bytes({0x14, 0x13, 0x00, 0x13, 0x13, 0x03, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0x030014u);
                   EXPECT_EQ(b.engine.ConditionWord(), kCondNearEnd);
                 }},
        ParseRow{"asb_cover_open_sets_cover_and_offline", Bytes({0x38, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) { EXPECT_EQ(b.engine.ConditionWord(), kCondCoverOpen | kCondOffline); }},
        ParseRow{"asb_errors", Bytes({0x18, 0x68, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ConditionWord(),
                             kCondUnrecoverable | kCondRecoverable | kCondCutter | kCondOffline);
                 }},
        ParseRow{"asb_paper_end_then_near_end",
                 Bytes({0x18, 0x00, 0x0F, 0x00, 0x10, 0x00, 0x03, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ConditionWord(), kCondNearEnd) << "paper end and offline cleared";
                   EXPECT_EQ(b.engine.AsbWord(), 0x030010u);
                 }},
        ParseRow{"asb_feed_button", Bytes({0x58, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) { EXPECT_EQ(b.engine.ConditionWord(), kCondOffline | kCondFeeding); }},
        ParseRow{"asb_broken_by_a_byte_that_starts_another", Bytes({0x10, 0x00, 0x14, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0x14u) << "the first block dropped, the second taken";
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                 }},
        ParseRow{"asb_broken_by_a_status_byte", Bytes({0x10, 0x00, 0x80, 0x18, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0x18u);
                   EXPECT_TRUE(b.Of(kClassStatus).empty()) << "before the first ASB no status byte is posted";
                 }},
        ParseRow{"asb_incomplete_waits", Bytes({0x10, 0x00, 0x13, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_FALSE(b.engine.FirstAsbSeen());
                   EXPECT_EQ(b.engine.ReceiveFill(), 4u);
                 }},
        ParseRow{"xon_xoff_skipped", Bytes({0x11, 0x13, 0x11}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                   EXPECT_TRUE(b.taken.empty());
                 }},
        ParseRow{"real_time_replies_set_by_the_countdown", kAllSetReplies,
                 [](ParseBench& b) { EXPECT_EQ(b.engine.SendRealTimeQuery(), 0); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0x04u | 0x08u | 0x20u | 0x40u | 0x2000u | 0x4000u | 0x800u |
                                                     0x80000u | 0x20000u);
                   EXPECT_EQ(b.engine.ConditionWord(), kCondOffline | kCondCoverOpen | kCondFeeding |
                                                           kCondUnrecoverable | kCondRecoverable | kCondCutter |
                                                           kCondReceiptEmpty | kCondNearEnd);
                   EXPECT_FALSE(b.engine.QueryRunning()) << "four replies end the query";
                   EXPECT_EQ(b.engine.QueryCountdown(), 0);
                 },
                 true},
        ParseRow{"real_time_replies_clear_by_the_countdown", kAllClearReplies,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.SendRealTimeQuery(), 0);
                   (void)b.engine.Receive(kAllSetReplies);
                   EXPECT_EQ(b.engine.SendRealTimeQuery(), 0);
                 },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.AsbWord(), 0u);
                   EXPECT_EQ(b.engine.ConditionWord(), 0u);
                   EXPECT_FALSE(b.engine.QueryRunning());
                 },
                 true},
        ParseRow{"real_time_reply_without_a_query_is_a_status_byte",
                 Bytes({0x10, 0x00, 0x00, 0x00, 0x16}), nullptr,
                 [](ParseBench& b) {
                   ASSERT_EQ(b.Of(kClassStatus).size(), 1u);
                   EXPECT_EQ(b.Of(kClassStatus)[0].value, 0x16);
                   EXPECT_EQ(b.engine.AsbWord(), 0x10u) << "the status word stays";
                 }},
        ParseRow{"setup_replies_fill_their_strings",
                 "\x37\x21" "ABCDEFGH" + Bytes({0}) + "\x37\x21" "12345678" + Bytes({0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8107, 0x1 | 0x80)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008101), "ABCDEFGH");
                   EXPECT_EQ(b.engine.ReplyString(1008106), "12345678");
                   EXPECT_EQ(b.engine.ReceivedMask(8108), 0x81u);
                   EXPECT_TRUE(b.engine.OutstandingCodes(8107).empty());
                   ASSERT_EQ(b.Of(kClassReply).size(), 2u) << "accepted blocks are posted";
                   EXPECT_EQ(b.Of(kClassReply)[0].data, "\x37\x21" "ABCDEFGH" + Bytes({0}));
                 }},
        ParseRow{"setup_reply_of_another_length_or_unasked_is_dropped",
                 "\x37\x21" "SHORT" + Bytes({0}) + "\x37\x21" "ABCDEFGH" + Bytes({0}) + "\x37\x21" "EXTRAONE" +
                     Bytes({0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8107, 0x2)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008102), "ABCDEFGH");
                   EXPECT_EQ(b.engine.ReceivedMask(8108), 0x2u);
                   EXPECT_EQ(b.Of(kClassReply).size(), 1u) << "only the one that matched";
                 }},
        ParseRow{"custom_replies_by_their_number",
                 "\x37\x27" "97\x1F" "TX" + Bytes({0}) + "\x37\x27" "1\x1F" "A" + Bytes({0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8109, 0x1 | 0x800)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008113), "TX");
                   EXPECT_EQ(b.engine.ReplyString(1008108), "A");
                   EXPECT_EQ(b.engine.ReceivedMask(8110), 0x801u);
                 }},
        ParseRow{"custom_reply_without_a_request_is_dropped", "\x37\x27" "97\x1F" "TX" + Bytes({0}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008113), "");
                   EXPECT_TRUE(b.Of(kClassReply).empty());
                 }},
        ParseRow{"other_37_blocks_are_accepted", "\x37\x25" + Bytes({0}) + "\x37\x40" "zz" + Bytes({0}), nullptr,
                 [](ParseBench& b) { EXPECT_EQ(b.Of(kClassReply).size(), 2u); }},
        ParseRow{"identification_and_counters_of_0xFF01F0",
                 "\x5F" "FW1" + Bytes({0}) + "\x5F" "MAKER" + Bytes({0}) + "\x5F" "MODEL" + Bytes({0}) + "\x5F" "SER" +
                     Bytes({0}) + "\x5F" "FONT" + Bytes({0}) + "\x5F" "1400" + Bytes({0}) + "\x5F" "15" +
                     Bytes({0}) + "\x5F" "3200" + Bytes({0}) + "\x5F" "46" + Bytes({0}) + "\x5F" "94" + Bytes({0}) +
                     "\x5F" "95" + Bytes({0}) + "\x5F" "178" + Bytes({0}) + "\x5F" "4294967295" + Bytes({0}),
                 [](ParseBench& b) {
                   EXPECT_TRUE(b.engine.SetRequestMask(8111, 0xFF01F0));
                   EXPECT_EQ(b.engine.OutstandingCodes(8111),
                             (std::vector<std::string>{"ID A", "ID B", "ID C", "ID D", "ID E", "CT14", "CT15", "CT32",
                                                       "CT46", "CT94", "CT95", "CTB2", "CTC6"}));
                 },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008117), "FW1");
                   EXPECT_EQ(b.engine.ReplyString(1008118), "MAKER");
                   EXPECT_EQ(b.engine.ReplyString(1008119), "MODEL");
                   EXPECT_EQ(b.engine.ReplyString(1008120), "SER");
                   EXPECT_EQ(b.engine.ReplyString(1008121), "FONT");
                   const uint32_t numbers[] = {1400, 15, 3200, 46, 94, 95, 178, 4294967295u};
                   for (int i = 0; i < 8; ++i) EXPECT_EQ(b.engine.ReplyNumber(8113 + i), numbers[i]) << 8113 + i;
                   EXPECT_EQ(b.engine.ReceivedMask(8112), 0xFF01F0u);
                 },
                 false, 3},
        ParseRow{"identification_numbers", "\x5F\x20" + Bytes({0}) + "\x5F\x02" + Bytes({0}) + "\x5F\x64" + Bytes({0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8111, 0x7)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyNumber(8103), 0x20u);
                   EXPECT_EQ(b.engine.ReplyNumber(8104), 0x02u);
                   EXPECT_EQ(b.engine.ReplyNumber(8105), 0x64u);
                   EXPECT_EQ(b.engine.ReceivedMask(8112), 0x7u);
                 }},
        ParseRow{"5f_without_a_request_is_dropped", "\x5F" "FW1" + Bytes({0}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008117), "");
                   EXPECT_EQ(b.engine.ReceivedMask(8112), 0u);
                   EXPECT_TRUE(b.Of(kClassReply).empty());
                 }},
        ParseRow{"reply_block_with_xoff_inside", "\x5F" "F\x13W" + Bytes({0x13, 0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8111, 0x10)); },
                 [](ParseBench& b) { EXPECT_EQ(b.engine.ReplyString(1008117), "FW"); }},
        ParseRow{"notice_reset_fails_output_with_107", "\x3B\x31" + Bytes({0}),
                 [](ParseBench& b) {
                   (void)b.engine.Receive(Bytes({0x10, 0, 0, 0}));
                   b.Await(true, 1);
                   EXPECT_EQ(b.engine.Enqueue(Output(b.printer, kModeSync, "p", true, 2)), 0);
                 },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.NoticeCode(), kNoticeReset);
                   EXPECT_FALSE(b.engine.FirstAsbSeen()) << "the next ASB counts as the first";
                   ASSERT_EQ(b.Of(kClassNotice).size(), 1u);
                   EXPECT_EQ(b.Of(kClassNotice)[0].value, kNoticeReset);
                   const auto out = b.Of(kClassOutput);
                   ASSERT_EQ(out.size(), 2u) << "the awaiting and the pending record";
                   EXPECT_EQ(out[0].result, kNoHardware);
                   EXPECT_EQ(out[1].result, kNoHardware);
                   EXPECT_EQ(b.engine.PendingCount(), 0u);
                 }},
        ParseRow{"notice_recovered", "\x3B\x30" + Bytes({0}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.NoticeCode(), kNoticeRecovered);
                   ASSERT_EQ(b.Of(kClassNotice).size(), 1u);
                   EXPECT_EQ(b.Of(kClassNotice)[0].value, kNoticeRecovered);
                 }},
        ParseRow{"status_byte_with_bit_2_or_3_never_completes", Bytes({0x0C, 0x04, 0x08}),
                 [](ParseBench& b) {
                   (void)b.engine.Receive(Bytes({0x10, 0, 0, 0}));
                   b.Await(true, 1);
                 },
                 [](ParseBench& b) {
                   ASSERT_EQ(b.Of(kClassStatus).size(), 3u);
                   EXPECT_EQ(b.Of(kClassStatus)[0].value, 0x0C);
                   EXPECT_TRUE(b.Of(kClassOutput).empty());
                   EXPECT_EQ(b.engine.AwaitingCount(), 1u);
                 }},
        ParseRow{"completion_ends_the_oldest_marker_and_what_came_before", Bytes({0x00}),
                 [](ParseBench& b) {
                   b.Await(true, 1);
                   b.Await(false, 2);
                   b.Await(true, 3);
                 },
                 [](ParseBench& b) {
                   const auto out = b.Of(kClassOutput);
                   ASSERT_EQ(out.size(), 2u);
                   EXPECT_EQ(out[0].output_id, 1);
                   EXPECT_EQ(out[1].output_id, 2);
                   EXPECT_EQ(out[0].result, 0);
                   EXPECT_EQ(b.engine.AwaitingCount(), 1u) << "the second marker record waits for its own reply";
                   EXPECT_EQ(b.engine.MarkerCount(), 1);
                 }},
        ParseRow{"two_completions_end_both_markers", Bytes({0x03, 0x00}),
                 [](ParseBench& b) {
                   b.Await(true, 1);
                   b.Await(true, 2);
                 },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.Of(kClassOutput).size(), 2u) << "near end (0x03) completes too";
                   EXPECT_EQ(b.engine.MarkerCount(), 0);
                 }},
        ParseRow{"completion_without_anything_awaiting", Bytes({0x00, 0x60}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_TRUE(b.taken.empty());
                   EXPECT_EQ(b.engine.StrayCount(), 0) << "no write in progress to count it for";
                 }},
        ParseRow{"unterminated_block_is_dropped_when_it_fills_the_buffer",
                 "\x37\x21" + std::string(520, 'A'),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8107, 0x1)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u) << "input goes on";
                   EXPECT_EQ(b.engine.ReplyString(1008101), "");
                   (void)b.engine.Receive(Bytes({0x14, 0x00, 0x00, 0x00}));
                   EXPECT_EQ(b.engine.AsbWord(), 0x14u);
                 },
                 false, 37},
        ParseRow{"notice_past_its_length_is_noise", Bytes({0x3B, 0x31, 0x31, 0x10, 0x00, 0x00, 0x00}), nullptr,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.NoticeCode(), 0) << "no notice taken";
                   EXPECT_TRUE(b.Of(kClassNotice).empty());
                   EXPECT_EQ(b.engine.AsbWord(), 0x10u) << "the block behind the noise is taken";
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                 }},
        ParseRow{"information_reply_past_its_length_is_noise",
                 "\x37" + std::string(11, '@') + "\x37\x21" "ABCDEFGH" + Bytes({0x00}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8107, 0x1)); },
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008101), "ABCDEFGH") << "the reply behind the noise";
                   EXPECT_EQ(b.Of(kClassReply).size(), 1u);
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                 }},
        ParseRow{"identification_of_eighty_characters_is_whole", "\x5F" + std::string(80, 'N') + Bytes({0}),
                 [](ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8111, 0x20)); },
                 [](ParseBench& b) { EXPECT_EQ(b.engine.ReplyString(1008118), std::string(80, 'N')); },
                 false, 9}),
    [](const ::testing::TestParamInfo<ParseRow>& row) { return std::string(row.param.name); });

// Rows fed piece by piece with the clock moved after each piece: a reply block that has not ended
// within 500 ms of its lead byte is noise, and the bytes behind its lead byte are parsed again.
struct TimedRow {
  const char* name;
  std::vector<std::pair<std::string, uint32_t>> pieces;  // bytes, then the clock moves this far
  std::function<void(ParseBench&)> setup;
  std::function<void(ParseBench&)> check;
  friend void PrintTo(const TimedRow& row, std::ostream* os) { *os << row.name; }
};

class TimedReceive : public ::testing::TestWithParam<TimedRow> {};

TEST_P(TimedReceive, EndsAsTheRowSays) {
  const TimedRow& row = GetParam();
  ParseBench b(false);
  if (row.setup) row.setup(b);
  (void)b.printer.Take();
  for (const auto& [bytes, ms] : row.pieces) {
    (void)b.engine.Receive(bytes);
    b.clock.Advance(ms);
  }
  b.taken = b.printer.Take();
  row.check(b);
}

// The printer seen and one marker record waiting for its completion reply.
void AwaitOne(ParseBench& b) {
  (void)b.engine.Receive(Bytes({0x10, 0, 0, 0}));
  b.Await(true, 7);
}
void ExpectCompleted(ParseBench& b) {
  const auto out = b.Of(kClassOutput);
  ASSERT_EQ(out.size(), 1u) << "the completion reply behind the stray byte ends the record";
  EXPECT_EQ(out[0].output_id, 7);
  EXPECT_EQ(out[0].result, 0);
  EXPECT_EQ(b.engine.MarkerCount(), 0);
  EXPECT_EQ(b.engine.ReceiveFill(), 0u);
}

// The start of an identification reply ("ID A" asked for), its end to come.
const std::string kIdStart = Bytes({0x5F}) + "FW";
void AskIdA(ParseBench& b) { EXPECT_TRUE(b.engine.SetRequestMask(8111, 0x10)); }

INSTANTIATE_TEST_SUITE_P(
    Rows, TimedReceive,
    ::testing::Values(
        TimedRow{"stray_5f_then_a_completion", {{"\x5F", 501}, {Bytes({0x00}), 0}}, AwaitOne, ExpectCompleted},
        TimedRow{"stray_37_then_a_completion", {{"\x37", 501}, {Bytes({0x00}), 0}}, AwaitOne, ExpectCompleted},
        TimedRow{"stray_3b_then_a_completion", {{"\x3B", 501}, {Bytes({0x00}), 0}}, AwaitOne, ExpectCompleted},
        TimedRow{"stray_ff_then_a_completion",
                 {{"\xFF", 501}, {Bytes({0x00}), 0}},
                 AwaitOne,
                 [](ParseBench& b) {
                   ExpectCompleted(b);
                   ASSERT_EQ(b.Of(kClassStatus).size(), 1u);
                   EXPECT_EQ(b.Of(kClassStatus)[0].value, 0xFF);
                 }},
        TimedRow{"reply_split_within_its_time_is_whole",
                 {{kIdStart, 250}, {"1", 249}, {Bytes({0x00}), 0}},
                 AskIdA,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008117), "FW1");
                   EXPECT_EQ(b.Of(kClassReply).size(), 1u);
                 }},
        TimedRow{"reply_ended_past_its_time_is_noise",
                 {{kIdStart, 250}, {"1", 251}, {Bytes({0x00}), 0}},
                 AskIdA,
                 [](ParseBench& b) {
                   EXPECT_EQ(b.engine.ReplyString(1008117), "");
                   EXPECT_EQ(b.engine.OutstandingCodes(8111), (std::vector<std::string>{"ID A"}));
                   EXPECT_TRUE(b.Of(kClassReply).empty());
                   EXPECT_EQ(b.engine.ReceiveFill(), 0u);
                 }}),
    [](const ::testing::TestParamInfo<TimedRow>& row) { return std::string(row.param.name); });

// A lead byte followed by a completion reply's byte (0x00..0x03) is no block, whenever the reply
// comes: the completion behind a stray lead byte ends its record at once. Only an identification
// or counter request that waits takes such a block as its reply (a number, or an empty text).
void AwaitWhileIdAIsAsked(ParseBench& b) {
  AskIdA(b);
  AwaitOne(b);
}
void ExpectTakenAsTheReply(ParseBench& b) {
  EXPECT_TRUE(b.engine.OutstandingCodes(8111).empty()) << "the request answered";
  EXPECT_EQ(b.Of(kClassReply).size(), 1u);
  EXPECT_TRUE(b.Of(kClassOutput).empty()) << "its end was no completion";
  EXPECT_EQ(b.engine.MarkerCount(), 1);
  EXPECT_EQ(b.engine.ReceiveFill(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    StrayLead, ReceiveParser,
    ::testing::Values(ParseRow{"stray_5f_before_a_completion", Bytes({0x5F, 0x00}), AwaitOne, ExpectCompleted},
                      ParseRow{"stray_37_before_a_near_end_completion", Bytes({0x37, 0x13, 0x03}), AwaitOne,
                               ExpectCompleted},
                      ParseRow{"stray_3b_before_a_completion", Bytes({0x3B, 0x00}), AwaitOne, ExpectCompleted},
                      ParseRow{"empty_identification_asked_for_is_its_reply", Bytes({0x5F, 0x00}), AwaitWhileIdAIsAsked,
                               [](ParseBench& b) {
                                 ExpectTakenAsTheReply(b);
                                 EXPECT_EQ(b.engine.ReplyString(1008117), "");
                               }},
                      ParseRow{"identification_number_asked_for_is_its_reply", Bytes({0x5F, 0x02, 0x00}),
                               [](ParseBench& b) {
                                 EXPECT_TRUE(b.engine.SetRequestMask(8111, 0x2));
                                 AwaitOne(b);
                               },
                               [](ParseBench& b) {
                                 ExpectTakenAsTheReply(b);
                                 EXPECT_EQ(b.engine.ReplyNumber(8104), 2u);
                               }}),
    [](const ::testing::TestParamInfo<ParseRow>& row) { return std::string(row.param.name); });

// The first ASB sets the drawer's event by the sensor's bit and Status_Mode; later changes pulse
// the change event; the second drawer's events stay clear.
struct DrawerRow {
  const char* name;
  bool invert;
  int drawer_bit;
  bool expected;
};

class FirstAsbDrawer : public ::testing::TestWithParam<DrawerRow> {};

TEST_P(FirstAsbDrawer, SetsDr1StatusByTheBitAndStatusMode) {
  const DrawerRow& row = GetParam();
  ParseBench b(true);
  b.engine.SetDrawerInvert(row.invert);
  auto status = psync::Event::open("RurIvuPO_DR1Status_" + b.engine.ObjectSuffix());
  auto change = psync::Event::open("RurIvuPO_DR1Change_" + b.engine.ObjectSuffix());
  auto dr2 = psync::Event::open("RurIvuPO_DR2Status_" + b.engine.ObjectSuffix());
  auto busy = psync::Event::open("RurIvuPO_Busy_" + b.engine.ObjectSuffix());
  auto resume = psync::Event::open("RurIvuPO_Resume_" + b.engine.ObjectSuffix());
  ASSERT_TRUE(status && change && dr2 && busy && resume);
  busy->set();
  const uint32_t resumed = resume->change_count();
  (void)b.engine.Receive(Bytes({0x10 | (row.drawer_bit << 2), 0, 0, 0}));
  EXPECT_EQ(status->wait(0).acquired(), row.expected);
  EXPECT_FALSE(busy->wait(0).acquired()) << "the first ASB resets Busy";
  EXPECT_NE(resume->change_count(), resumed) << "and pulses Resume";
  const uint32_t changes = change->change_count();
  (void)b.engine.Receive(Bytes({0x10 | ((1 - row.drawer_bit) << 2), 0, 0, 0}));
  EXPECT_EQ(status->wait(0).acquired(), !row.expected);
  EXPECT_NE(change->change_count(), changes) << "a changed drawer bit pulses the change event";
  b.engine.SetDrawerInvert(!row.invert);
  EXPECT_EQ(status->wait(0).acquired(), row.expected) << "a new Status_Mode counts at once";
  EXPECT_FALSE(dr2->wait(0).acquired());
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstAsbDrawer,
                         ::testing::Values(DrawerRow{"normal_bit_set", false, 1, true},
                                           DrawerRow{"normal_bit_clear", false, 0, false},
                                           DrawerRow{"invert_bit_set", true, 1, false},
                                           DrawerRow{"invert_bit_clear", true, 0, true}),
                         [](const ::testing::TestParamInfo<DrawerRow>& row) { return std::string(row.param.name); });

TEST(ReceiveParserDrawer, ARealTimeReplyMovesTheDrawerEventToo) {
  ParseBench b(true);
  auto status = psync::Event::open("RurIvuPO_DR1Status_" + b.engine.ObjectSuffix());
  auto change = psync::Event::open("RurIvuPO_DR1Change_" + b.engine.ObjectSuffix());
  ASSERT_TRUE(status && change);
  (void)b.engine.Receive(Bytes({0x10, 0, 0, 0}));
  EXPECT_FALSE(status->wait(0).acquired());
  const uint32_t changes = change->change_count();
  ASSERT_EQ(b.engine.SendRealTimeQuery(), 0);
  (void)b.engine.Receive(Bytes({0x16, 0x12, 0x12, 0x12}));
  EXPECT_TRUE(status->wait(0).acquired()) << "the drawer opened, as the printer-status reply says";
  EXPECT_NE(change->change_count(), changes);
  const uint32_t again = change->change_count();
  (void)b.engine.Receive(Bytes({0x10, 0, 0, 0}));
  EXPECT_FALSE(status->wait(0).acquired()) << "the next ASB sees the change back";
  EXPECT_NE(change->change_count(), again);
}

struct ConditionRow {
  const char* name;
  uint32_t conditions;
  int32_t result;
  int32_t extended;
};

class ConditionsToResults : public ::testing::TestWithParam<ConditionRow> {};

TEST_P(ConditionsToResults, FirstMatchWins) {
  const ConditionResult r = ConditionToResult(GetParam().conditions);
  EXPECT_EQ(r.result, GetParam().result);
  EXPECT_EQ(r.extended, GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConditionsToResults,
    ::testing::Values(ConditionRow{"none", 0, 0, 0}, ConditionRow{"unrecoverable", 0x0001 | 0x0800, 111, 100003},
                      ConditionRow{"recoverable", 0x0002 | 0x0010, 111, 100006},
                      ConditionRow{"cutter", 0x0008 | 0x0080, 111, 100004},
                      ConditionRow{"cover_open", 0x0010 | 0x0080 | 0x0800, 114, 201},
                      ConditionRow{"receipt_empty", 0x0080 | 0x0800, 114, 203}, ConditionRow{"offline", 0x0800, 108, 0},
                      ConditionRow{"near_end_only", 0x0100, 0, 0}, ConditionRow{"feeding_only", 0x1000, 0, 0}),
    [](const ::testing::TestParamInfo<ConditionRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tquprt1po::test
