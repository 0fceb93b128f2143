// The printer link with the device object in the test's process, driven through its senders (no
// Control Object member reaches most commands yet), against the printer simulator: frames in
// flight, answers and their failures with counters and event-log messages, the printer's reset,
// the callers' waits and what ends them, the hard reset, and the status bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "opos/pos_printer.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPrtSO/printer.h"
#include "so/TqPrtSO/tests/device_bench.h"

namespace opos::tqprtso {
namespace {

namespace px = opos::pidx::ptr;
namespace psync = platform::sync;
using testing::Values;

bool Has(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

class PrinterLink : public testing::DeviceBench {
 protected:
  Values DeviceValues() const override { return {{"Command_Timeout", "500"}}; }
  // Asynchronous feeds on the receipt: each a frame of its own.
  void Feeds(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(p().SendCommandParam(ptr::kReceipt, cmd::kFeedReceipt, CommandKind::Async, 1), kSuccess);
  }
};

// ---- Frames in flight ----------------------------------------------------------------------------

TEST_F(PrinterLink, SixteenFramesAreInFlightAndTheSeventeenthWaitsForAnAnswer) {
  device().withhold_answers(true);
  Feeds(17);
  ASSERT_TRUE(device().wait_frames(16));
  ASSERT_TRUE(WaitFor([&] { return p().PendingCount() == 16; }));
  EXPECT_EQ(p().SendQueue.Count(), 1u) << "the seventeenth is still queued";
  EXPECT_EQ(device().frames().size(), 16u);
  device().withhold_answers(false);
  device().release_answers();
  ASSERT_TRUE(device().wait_frames(17)) << "an answer made room";
  ASSERT_TRUE(WaitDelivered(17));
  std::vector<std::string> expected;
  for (int id = 2; id <= 18; ++id) expected.push_back("SOOutputComplete:" + std::to_string(id));
  EXPECT_EQ(Delivered(), expected) << "each job completes with its OutputID, in order";
  // Every frame carried the number after the one before.
  const auto frames = device().frames();
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) & 0x0F);
}

TEST_F(PrinterLink, AResynchronisationDuringAnotherRecoveryAnswersZero) {
  Enable();
  device().clear();
  // A recovery under way: its link reset is written and not answered yet.
  device().withhold_answers(true);
  std::thread other([&] { (void)p().ResyncPrinter(); });
  ASSERT_TRUE(device().wait_command(cmd::kLinkReset));
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(p().DirectIO(101, &data, &text), kSuccess);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), 0);
  EXPECT_EQ(device().frames().size(), 1u) << "no second link reset";
  device().withhold_answers(false);
  device().release_answers();
  other.join();
  EXPECT_EQ(Number(pidx::State), kStateIdle);
}

TEST_F(PrinterLink, AStrayByteBeforeAnAnswerIsSkippedOnce) {
  line().inject_garbage("\xFF");
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kSuccess);
  EXPECT_EQ(Commands(), std::vector<uint8_t>{cmd::kStatusRequest}) << "no recovery was needed";
}

TEST_F(PrinterLink, TheFrameAfterALinkResetCarriesZero) {
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kSuccess);
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kSuccess);
  EXPECT_EQ(p().ResyncPrinter(), kSuccess);
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kSuccess);
  const auto frames = device().frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].command, cmd::kLinkReset);
  EXPECT_EQ(frames[3].sequence, 0) << "whatever the counter was";
  for (const auto& f : frames) EXPECT_EQ(f.fault, sim::PrinterFrame::Fault::None);
}

TEST_F(PrinterLink, TheLinkResetsOwnAnswerIsTakenWhateverNumberItCarries) {
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kSuccess);
  device().answer_wrong_sequence(1);
  EXPECT_EQ(p().ResyncPrinter(), kSuccess);
  EXPECT_EQ(Counter(kSequenceNumberErrorCount), 0u);
}

// ---- Answers that fail a command -----------------------------------------------------------------

struct FailureCase {
  const char* name;
  uint8_t command;  // to the receipt, with parameter `param` (0xE2 to the printer, without one)
  uint8_t param;
  uint8_t klass, bits;  // the printer's answer
  int32_t version;      // Version_Behavior
  bool expand;          // Result_Expand
  int32_t extended;     // what the caller sees
  int32_t counter;      // the counter that grows, or -1
  uint32_t message;     // the event-log message
};
std::ostream& operator<<(std::ostream& o, const FailureCase& c) { return o << c.name; }

class PrinterLinkFailures : public PrinterLink, public ::testing::WithParamInterface<FailureCase> {
 protected:
  Values DeviceValues() const override {
    // "1.3.0" is 1003.
    Values v{{"Command_Timeout", "500"}, {"Version_Behavior", "1." + std::to_string(GetParam().version % 1000) + ".0"}};
    if (GetParam().expand) v.push_back({"Result_Expand", "True"});
    return v;
  }
};

TEST_P(PrinterLinkFailures, GiveTheirCodeCountAndReportAndTheRecoveryFollows) {
  const FailureCase& c = GetParam();
  const uint32_t before = c.counter >= 0 ? Counter(c.counter) : 0;
  device().fail_command(c.command, c.klass, c.bits);
  const int32_t rc = c.command == cmd::kSelfCheck
                         ? p().SendCommand(0, cmd::kSelfCheck, CommandKind::Sync)
                         : p().SendCommandParam(ptr::kReceipt, c.command, CommandKind::Sync, c.param);
  EXPECT_EQ(rc, kFailure);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), c.extended);
  EXPECT_EQ(Number(px::ErrorStation), c.command == cmd::kSelfCheck ? 0 : ptr::kReceipt);
  if (c.counter >= 0) {
    EXPECT_EQ(Counter(c.counter), before + 1);
  }
  EXPECT_TRUE(Has(LoggedIds(), c.message));
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{c.command, cmd::kLinkReset})) << "one recovery command";
  EXPECT_EQ(Number(pidx::State), kStateIdle) << "the recovery cleared it";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterLinkFailures,
    ::testing::Values(
        FailureCase{"BccError", cmd::kSelfCheck, 0, 0x10, 0x01, 1001, false, 300, kBCCErrorCount, 0xC000012C},
        FailureCase{"CommandError", cmd::kSelfCheck, 0, 0x10, 0x02, 1001, false, 301, kCommandErrorCount, 0xC000012D},
        FailureCase{"MechanicalError", cmd::kSelfCheck, 0, 0x10, 0x04, 1001, false, 302, kMechanicalErrorCount,
                    0xC000012E},
        FailureCase{"OverCurrent", cmd::kSelfCheck, 0, 0x10, 0x08, 1001, false, 303, kOverCurrentErrorCount,
                    0xC000012F},
        FailureCase{"MemoryError", cmd::kSelfCheck, 0, 0x10, 0x10, 1001, false, 304, kMemoryErrorCount, 0xC0000130},
        FailureCase{"JournalHeadHot", cmd::kSelfCheck, 0, 0x50, 0x04, 1001, false, 305, kJournalHeadOverheatCount,
                    0x80000131},
        FailureCase{"ReceiptHeadHot", cmd::kSelfCheck, 0, 0x50, 0x08, 1001, false, 306, kReceiptHeadOverheatCount,
                    0x80000132},
        FailureCase{"StampOneMissing", 0xC1, 0, 0x10, 0x02, 1003, false, 311, kCommandErrorCount, 0x80000137},
        FailureCase{"StampTwoMissing", 0xC1, 1, 0x10, 0x02, 1003, false, 312, kCommandErrorCount, 0x80000138},
        FailureCase{"StampThreeMissing", 0xA8, 2, 0x10, 0x02, 1003, false, 313, kCommandErrorCount, 0x80000139},
        FailureCase{"AnotherStampIsACommandError", 0xC1, 4, 0x10, 0x02, 1003, false, 301, kCommandErrorCount,
                    0xC000012D},
        FailureCase{"StampBelow1003ShowsAsCommandError", 0xC1, 0, 0x10, 0x02, 1001, false, 301, kCommandErrorCount,
                    0x80000137},
        FailureCase{"StampBelow1003WithResultExpand", 0xC1, 0, 0x10, 0x02, 1002, true, 311, kCommandErrorCount,
                    0x80000137},
        FailureCase{"RasCounterError", cmd::kSelfCheck, 0, 0x10, 0x20, 1003, false, 315, kHWRASDataWriteErrorCount,
                    0x8000013B},
        FailureCase{"RasCounterErrorBelow1003", cmd::kSelfCheck, 0, 0x10, 0x20, 1001, false, 301,
                    kHWRASDataWriteErrorCount, 0x8000013B},
        FailureCase{"AnErrorWithoutBits", cmd::kSelfCheck, 0, 0x40, 0x00, 1001, false, 0, -1, 0xC000006F}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PrinterLink, AWrongNumberInANormalAnswerIsASequenceError) {
  const uint32_t before = Counter(kSequenceNumberErrorCount);
  device().answer_wrong_sequence(1);
  EXPECT_EQ(p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync), kFailure);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), ptr::kExtSequenceError);
  EXPECT_EQ(Counter(kSequenceNumberErrorCount), before + 1);
  EXPECT_TRUE(Has(LoggedIds(), 0xC0000134));
}

TEST_F(PrinterLink, AWriteThePortDoesNotTakeIsAWriteError) {
  ASSERT_EQ(line().unplug(), 0u);
  // The port learns of the removal a moment later; until then a frame goes unanswered.
  ASSERT_TRUE(WaitFor([&] { return p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync) != kTimeout; }));
  EXPECT_EQ(Number(pidx::ResultCode), kFailure);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), ptr::kExtWriteError);
  EXPECT_TRUE(Has(LoggedIds(), 0xC0000133));
  ASSERT_EQ(line().replug(), 0u);
}

TEST_F(PrinterLink, ALostAnswerGivesATimeOutAndNoRecovery) {
  const uint32_t before = Counter(kResponceTimeoutErrorCount);
  device().withhold_answers(true);
  EXPECT_EQ(p().SendCommand(0, cmd::kSelfCheck, CommandKind::Sync), kTimeout);
  EXPECT_EQ(Counter(kResponceTimeoutErrorCount), before + 1);
  EXPECT_TRUE(Has(LoggedIds(), 0xC0000070));
  EXPECT_EQ(Commands(), std::vector<uint8_t>{cmd::kSelfCheck}) << "no recovery command after a time-out";
}

TEST_F(PrinterLink, APrinterResetFailsTheWrittenWorkAsDiscarded) {
  device().withhold_answers(true);
  device().fail_next(0x60, 0);
  Feeds(2);
  int32_t rc = -1, extended = -1;
  std::thread caller([&] {
    rc = p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync);
    extended = Number(pidx::ResultCodeExtended);
  });
  ASSERT_TRUE(device().wait_frames(3));
  device().withhold_answers(false);
  device().release_answers();
  caller.join();
  EXPECT_EQ(rc, kFailure);
  EXPECT_EQ(extended, ptr::kExtDiscarded);
  EXPECT_TRUE(p().PrinterResetSeen());
  Settle();
  EXPECT_TRUE(Delivered().empty()) << "the asynchronous feeds were lost with the printer's reset";
  EXPECT_EQ(p().PendingCount(), 0);
  EXPECT_EQ(p().CountQueuedOutput(), 0u);
}

TEST_F(PrinterLink, AnAsynchronousFailureHoldsTheJobAndRefusesTheWaitingCaller) {
  device().withhold_answers(true);
  device().fail_next(0x10, 0x04);
  Feeds(1);
  int32_t rc = -1;
  std::thread caller([&] { rc = p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync); });
  ASSERT_TRUE(device().wait_frames(2));
  fake_->set_error_response(kResponseContinueInput);
  device().withhold_answers(false);
  device().release_answers();
  caller.join();
  EXPECT_EQ(rc, kBusy) << "synchronous work behind a held job is refused";
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"SOError:111"});
  EXPECT_EQ(p().RetryQueue.Count(), 1u) << "the feed stays held";
  EXPECT_EQ(Number(pidx::State), kStateError);
}

// ---- The printed work --------------------------------------------------------------------------

// A frame as the builders make it: N, the number's place, the command, the data, the check
// byte's place.
std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(data.size() + 4, 0);
  f[0] = static_cast<uint8_t>(data.size() + 3);
  f[2] = command;
  std::copy(data.begin(), data.end(), f.begin() + 3);
  return f;
}
// A text frame: the length byte, then the text.
std::vector<uint8_t> Text(uint8_t command, const std::string& text) {
  std::vector<uint8_t> data{static_cast<uint8_t>(text.size())};
  data.insert(data.end(), text.begin(), text.end());
  return Frame(command, data);
}

struct WorkCase {
  const char* name;
  int32_t station;
  std::function<std::vector<uint8_t>(CPOSPrinter&)> packet;
  std::vector<std::pair<int32_t, uint32_t>> grown;  // counter, by how much; the others stay
};
std::ostream& operator<<(std::ostream& o, const WorkCase& c) { return o << c.name; }

class PrinterWorkCounters : public PrinterLink, public ::testing::WithParamInterface<WorkCase> {
 protected:
  // A raster row is as long as the receipt's line.
  std::vector<std::pair<std::string, Values>> Subkeys() const override {
    return {{"Receipt", {{"Line_Width", "400"}}}};
  }
};

TEST_P(PrinterWorkCounters, CountWhatTheAnsweredFrameDid) {
  const WorkCase& c = GetParam();
  Enable();  // the stations' settings, the receipt's line width among them
  constexpr int32_t kWork[] = {kReceiptPrintLineCount, kJournalPrintLineCount, kSlipPrintLineCount, kReceiptCutCount,
                               kReceiptStampCount};
  std::map<int32_t, uint32_t> before;
  for (int32_t k : kWork) before[k] = Counter(k);
  CPOSPrinter::PacketList list{c.packet(p())};
  uint64_t job = 0;
  const int32_t rc = p().SendPacketList(c.station, list, 0, CommandKind::Sync, -1, &job);
  ASSERT_EQ(p().WaitForCompletion(false, rc, CommandKind::Sync, job, 500), kSuccess);
  for (int32_t k : kWork) {
    uint32_t grown = 0;
    for (const auto& [counter, by] : c.grown)
      if (counter == k) grown = by;
    EXPECT_EQ(Counter(k), before[k] + grown) << "counter " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterWorkCounters,
    ::testing::Values(
        WorkCase{"TwoLinesEachEnded",
                 ptr::kReceipt,
                 [](CPOSPrinter&) { return Text(0x81, "A\nB\r"); },
                 {{kReceiptPrintLineCount, 2}}},
        WorkCase{"AnUnendedLastLineCountsToo",
                 ptr::kReceipt,
                 [](CPOSPrinter&) { return Text(0x81, "A\nB"); },
                 {{kReceiptPrintLineCount, 2}}},
        WorkCase{"EveryCrAndEveryLfCounts",
                 ptr::kReceipt,
                 [](CPOSPrinter&) { return Text(0x81, "A\r\nB"); },
                 {{kReceiptPrintLineCount, 3}}},
        WorkCase{"AJournalLine",
                 ptr::kJournal,
                 [](CPOSPrinter&) { return Text(0x82, "J\n"); },
                 {{kJournalPrintLineCount, 1}}},
        WorkCase{"ACut", ptr::kReceipt, [](CPOSPrinter&) { return Frame(0xB0, {}); }, {{kReceiptCutCount, 1}}},
        WorkCase{"ACutWithTheStamp",
                 ptr::kReceipt,
                 [](CPOSPrinter&) { return Frame(0xA8, {0}); },
                 {{kReceiptCutCount, 1}, {kReceiptStampCount, 1}, {kReceiptPrintLineCount, 6}}},
        WorkCase{"TheStamp",
                 ptr::kReceipt,
                 [](CPOSPrinter&) { return Frame(0xC1, {0}); },
                 {{kReceiptStampCount, 1}, {kReceiptPrintLineCount, 6}}},
        // Type, left offset, 50 dots high, four digits: (50 + 23) / 24 lines.
        WorkCase{"ABarcodeByItsHeight",
                 ptr::kReceipt,
                 [](CPOSPrinter&) {
                   return Frame(0x99, {7, 4, 0, 50, '1', '2', '3', '4'});
                 },
                 {{kReceiptPrintLineCount, 3}}},
        WorkCase{"ARasterRow",
                 ptr::kReceipt,
                 [](CPOSPrinter& p) {
                   std::vector<uint8_t> row(2 + static_cast<std::size_t>(p.GetPropertyNumber(px::RecLineWidth)), 0);
                   row[1] = 0x81;
                   return row;
                 },
                 {{kReceiptPrintLineCount, 1}}},
        WorkCase{"AStatusRequestPrintsNothing", 0, [](CPOSPrinter&) { return Frame(cmd::kStatusRequest, {}); }, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The narrow-pitch probe asks with the event log and the counters off: a refusal is an answer, no
// error the operator must hear of.
class PrinterNarrowPitchProbe : public PrinterLink {
 protected:
  sim::PrinterSetup Printer() const override {
    sim::PrinterSetup s;
    s.narrow_pitch = false;
    return s;
  }
  std::vector<std::pair<std::string, Values>> Subkeys() const override {
    return {{"Receipt", {{"Line_Chars_List", "30,42"}, {"Line_Chars", "42"}}}};
  }
};

TEST_F(PrinterNarrowPitchProbe, ARefusalCountsNothingAndLogsNothing) {
  Enable();
  EXPECT_EQ(Counter(kCommandErrorCount), 0u);
  EXPECT_FALSE(Has(LoggedIds(), 0xC000012D));
  EXPECT_EQ(Number(px::RecLineChars), 40) << "the probe did run";
  // Outside the probe the same refusal is counted and logged.
  device().fail_command(cmd::kSelfCheck, 0x10, 0x02);
  EXPECT_EQ(p().SendCommand(0, cmd::kSelfCheck, CommandKind::Sync), kFailure);
  EXPECT_EQ(Counter(kCommandErrorCount), 1u);
  EXPECT_TRUE(Has(LoggedIds(), 0xC000012D));
}

TEST_F(PrinterLink, EnablingWhileAnOutputErrorAwaitsTheApplicationIsBusy) {
  // Frozen events keep the error from being delivered, so it still waits for its answer.
  Set(pidx::FreezeEvents, 1);
  device().fail_next(0x10, 0x04);
  Feeds(1);
  ASSERT_TRUE(WaitFor([&] { return p().ErrorPending(); }));
  device().clear();
  Set(pidx::DeviceEnabled, 1);
  EXPECT_EQ(Number(pidx::ResultCode), kBusy);
  EXPECT_EQ(Number(pidx::DeviceEnabled), 0);
  EXPECT_EQ(Number(pidx::PowerState), kPowerUnknown);
  EXPECT_TRUE(Commands().empty()) << "nothing was sent";
}

// ---- The caller's wait ---------------------------------------------------------------------------

class PrinterLinkFastClock : public PrinterLink {
 protected:
  double ClockSpeed() const override { return 20; }
};

TEST_F(PrinterLinkFastClock, SixteenUnansweredFramesFailTheOldestAfter8500Ms) {
  fake_->set_error_response(kResponseContinueInput);
  device().withhold_answers(true);
  Feeds(16);
  ASSERT_TRUE(device().wait_frames(16));
  const uint32_t sent = platform::clock::tick_count();
  ASSERT_TRUE(WaitDelivered(1));
  // Armed as the sixteenth went out, a moment before the test looked at the clock.
  EXPECT_GE(platform::clock::ticks_between(sent, platform::clock::tick_count()), 8000u);
  EXPECT_EQ(Delivered(), std::vector<std::string>{"SOError:112"});
  EXPECT_TRUE(Has(LoggedIds(), 0xC0000070));
}

TEST_F(PrinterLinkFastClock, ANormalAnswerLeavesTheLinkResetWaitingForItsOwn) {
  device().fail_command(cmd::kLinkReset, 0x00, 0x00);
  const uint32_t start = platform::clock::tick_count();
  EXPECT_EQ(p().ResyncPrinter(), kTimeout) << "only the printer's reset or the link reset's own answer ends it";
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 8500u);
  EXPECT_EQ(Commands(), std::vector<uint8_t>{cmd::kLinkReset});
}

TEST_F(PrinterLinkFastClock, AJobStuckBehindUnansweredOutputEndsAsATimeOut) {
  // Three asynchronous feeds that the printer never answers, then a raster row, which waits for
  // every frame in flight to be answered, in a synchronous job.
  device().withhold_answers(true);
  Feeds(3);
  ASSERT_TRUE(device().wait_frames(3));
  CPOSPrinter::PacketList rows;
  rows.push_back(std::vector<uint8_t>(402, 0x55));
  rows.back()[0] = 0;
  rows.back()[1] = 0x81;
  uint64_t job = 0;
  const uint32_t before = Counter(kResponceTimeoutErrorCount);
  const uint32_t start = platform::clock::tick_count();
  const int32_t rc = p().SendPacketList(ptr::kReceipt, rows, 0, CommandKind::Sync, -1, &job);
  EXPECT_EQ(p().WaitForCompletion(false, rc, CommandKind::Sync, job, 500), kTimeout);
  // CommandTimeout and 8500 ms after the last write, which came a moment before the start.
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 8500u);
  EXPECT_EQ(Counter(kResponceTimeoutErrorCount), before + 1);
  EXPECT_TRUE(Has(LoggedIds(), 0xC0000070));
  EXPECT_EQ(Number(pidx::State), kStateError);
  EXPECT_EQ(p().SendQueue.Count() + p().AnswerQueue.Count(), 0u) << "the link was flushed";
  EXPECT_EQ(device().frames().size(), 3u) << "the row never went";
}

TEST_F(PrinterLink, AnEarlierJobsOutcomeNeverEndsALaterCallersWait) {
  // A job whose caller is gone (a later caller of the kind has taken over) fails; the later
  // caller waits for its own job all the same and gets its own outcome.
  device().fail_command(cmd::kStatusRequest, 0x10, 0x04);
  const auto record = [](uint8_t command, uint64_t job) {
    auto r = std::make_unique<CCommandRec>();
    r->Buffer = CPOSPrinter::MakeCommandPacket(command, 0, false);
    r->Length = 4;
    r->Kind = CommandKind::Sync;
    r->Last = true;
    r->Job = job;
    return r;
  };
  const uint64_t gone = p().BeginJob(CommandKind::Sync);
  const uint64_t mine = p().BeginJob(CommandKind::Sync);
  ASSERT_EQ(p().QueueCommand(record(cmd::kStatusRequest, gone)), kSuccess);
  ASSERT_TRUE(WaitFor([&] { return Has(LoggedIds(), 0xC000012E); })) << "the earlier job failed";
  ASSERT_TRUE(WaitFor([&] { return p().PendingCount() == 0 && p().CountQueuedOutput() == 0; }));
  device().withhold_answers(true);
  ASSERT_EQ(p().QueueCommand(record(cmd::kSelfCheck, mine)), kSuccess);
  ASSERT_TRUE(device().wait_frames(2));
  device().withhold_answers(false);
  device().release_answers();
  EXPECT_EQ(p().WaitForCompletion(false, kSuccess, CommandKind::Sync, mine, 500), kSuccess);
  EXPECT_EQ(Number(pidx::ResultCodeExtended), 0) << "not the earlier job's 302";
}

// ---- The hard reset ------------------------------------------------------------------------------

class PrinterReset : public PrinterLink {
 protected:
  Values DeviceValues() const override { return {{"Command_Timeout", "12000"}}; }
  double ClockSpeed() const override { return 20; }
};

TEST_F(PrinterReset, WaitsForWrittenFramesThenDiscardsThem) {
  Enable();
  device().clear();
  device().withhold_answers(true);
  int32_t rc = -1, extended = -1;
  std::thread caller([&] {
    rc = p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync);
    extended = Number(pidx::ResultCodeExtended);
  });
  ASSERT_TRUE(device().wait_frames(1));
  ASSERT_TRUE(WaitFor([&] { return p().PendingCount() == 1; }));
  const uint32_t start = platform::clock::tick_count();
  int32_t reset = -1;
  std::thread resetter([&] { reset = p().ResetPrinter(); });
  ASSERT_TRUE(WaitFor([&] { return !device().dtr_pulse_records().empty(); }));
  EXPECT_GE(platform::clock::ticks_between(start, device().dtr_pulse_records()[0].raised_tick), 9500u)
      << "the written frame had 9500 ms to be answered";
  caller.join();
  EXPECT_EQ(rc, kFailure);
  EXPECT_EQ(extended, ptr::kExtDiscarded);
  device().withhold_answers(false);
  resetter.join();
  EXPECT_EQ(reset, kSuccess);
}

TEST_F(PrinterReset, APowerFailureDuringTheStartUpTimeEndsItAndTheLinkSendsAgainLater) {
  Enable();
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  device().clear();
  int32_t reset = -1;
  std::thread resetter([&] { reset = p().ResetPrinter(); });
  ASSERT_TRUE(WaitFor([&] { return !device().dtr_pulse_records().empty(); }));
  power.object->set();
  resetter.join();
  EXPECT_EQ(reset, kNoHardware);
  EXPECT_EQ(Commands(), std::vector<uint8_t>{}) << "no recovery command after the failure";
  power.object->reset();
  // The power's return and its start-up time pass; then the port thread writes again.
  ASSERT_TRUE(WaitFor([&] { return p().CheckPowerFail() == kSuccess; }));
  EXPECT_EQ(p().SendCommand(0, cmd::kSelfCheck, CommandKind::Sync), kSuccess);
}

// While the power has failed the port thread sleeps until it returns, then resets the line itself.
// On this clock, 20 times as fast, a look of its own every 110 ms would wake it 90 times in the
// 10 s it is left alone.
TEST_F(PrinterReset, WhileThePowerHasFailedThePortThreadSleepsUntilItReturns) {
  Enable();
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  const int port_thread = p().CommThreadId();
  ASSERT_NE(port_thread, 0);
  const std::size_t pulses = device().dtr_pulse_records().size();
  power.object->set();
  EXPECT_EQ(p().CheckPowerFail(), kNoHardware);
  const long long before = platform::thread::context_switches(port_thread);
  co::pump_until([] { return false; }, 10000);
  // The turn that took the failure in may fall inside.
  EXPECT_LE(platform::thread::context_switches(port_thread) - before, 2) << "the port thread looked on its own";
  EXPECT_EQ(device().dtr_pulse_records().size(), pulses);
  power.object->reset();
  // No other thread looks at the power: the port thread's own wake-up finds its return.
  ASSERT_TRUE(WaitFor([&] { return device().dtr_pulse_records().size() > pulses; }));
  EXPECT_EQ(device().dtr_pulse_records().size(), pulses + 1);
  ASSERT_TRUE(WaitFor([&] { return p().CheckPowerFail() == kSuccess; }));
  EXPECT_EQ(p().SendCommand(0, cmd::kSelfCheck, CommandKind::Sync), kSuccess);
}

TEST_F(PrinterReset, DuringAPowerFailureNothingTouchesTheLine) {
  Enable();
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  const std::size_t pulses = device().dtr_pulse_records().size();
  power.object->set();
  EXPECT_EQ(p().ResetPrinter(), kNoHardware);
  EXPECT_EQ(device().dtr_pulse_records().size(), pulses);
  power.object->reset();
}

TEST_F(PrinterReset, TheLineIsResetOnceForEachReturnWhicheverThreadSeesItFirst) {
  Enable();
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t pulses = device().dtr_pulse_records().size();
    power.object->set();
    EXPECT_EQ(p().CheckPowerFail(), kNoHardware);
    power.object->reset();
    std::atomic<int> passed{0};
    std::vector<std::thread> checkers;
    for (int i = 0; i < 4; ++i)
      checkers.emplace_back([&] {
        // Paced looks at the check, as the methods of several threads make them.
        while (p().CheckPowerFail() != kSuccess) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++passed;
      });
    for (auto& t : checkers) t.join();
    EXPECT_EQ(passed, 4);
    EXPECT_TRUE(WaitFor([&] { return device().dtr_pulse_records().size() > pulses; }));
    EXPECT_EQ(device().dtr_pulse_records().size(), pulses + 1);
  }
}

// ---- Status bits ---------------------------------------------------------------------------------

// One step of a status row: the printer's state, one command, and what follows.
struct StatusStep {
  std::function<void(sim::PrinterDevice&)> printer;
  int32_t station;  // 0: the status request to the printer; else a feed of that station
  int32_t result;
  int32_t extended;
  std::vector<int32_t> statuses;  // the StatusUpdates it queues
};
struct StatusCase {
  const char* name;
  sim::PrinterModel model;
  Values values;
  std::vector<StatusStep> steps;
  std::function<void(CPOSPrinter&)> check;  // the properties at the end
  std::vector<uint32_t> logged, not_logged;
};
std::ostream& operator<<(std::ostream& o, const StatusCase& c) { return o << c.name; }

class PrinterStatus : public testing::DeviceBench, public ::testing::WithParamInterface<StatusCase> {
 protected:
  sim::PrinterSetup Printer() const override { return sim::PrinterSetup::for_model(GetParam().model); }
  Values DeviceValues() const override {
    Values v{{"Model", std::string(sim::printer_model_text(GetParam().model))}, {"Sensor_CoverOpen", "True"}};
    v.insert(v.end(), GetParam().values.begin(), GetParam().values.end());
    return v;
  }
  std::vector<std::pair<std::string, Values>> Subkeys() const override {
    const Values sensors{{"Sensor_Paper_Empty", "True"}, {"Sensor_Paper_NearEnd", "True"}};
    return {{"Journal", sensors}, {"Receipt", sensors}, {"Slip", sensors}};
  }
};

TEST_P(PrinterStatus, AnswersUpdateTheSensorsAndQueueTheirStatus) {
  const StatusCase& c = GetParam();
  Enable();
  ASSERT_TRUE(WaitFor([&] { return p().CountQueuedOutput() == 0; }));
  Settle();
  const std::size_t before = Statuses().size();
  std::vector<int32_t> expected = Statuses();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const StatusStep& s = c.steps[i];
    s.printer(device());
    const int32_t rc = s.station == 0 ? p().SendCommand(0, cmd::kStatusRequest, CommandKind::Sync)
                                      : p().SendCommandParam(s.station, s.station == ptr::kJournal ? 0xA2 : 0xA1,
                                                             CommandKind::Sync, 1);
    EXPECT_EQ(rc, s.result);
    EXPECT_EQ(Number(pidx::ResultCodeExtended), s.extended);
    expected.insert(expected.end(), s.statuses.begin(), s.statuses.end());
    ASSERT_TRUE(WaitFor([&] { return Statuses().size() >= expected.size(); }));
    Settle();
    EXPECT_EQ(Statuses(), expected);
  }
  EXPECT_GE(Statuses().size(), before);
  c.check(p());
  const std::vector<uint32_t> ids = LoggedIds();
  for (uint32_t id : c.logged) EXPECT_TRUE(Has(ids, id)) << std::hex << id;
  for (uint32_t id : c.not_logged) EXPECT_FALSE(Has(ids, id)) << std::hex << id;
}

const auto kNothing = [](sim::PrinterDevice&) {};

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterStatus,
    ::testing::Values(
        StatusCase{"TheCoverComesBeforeThePaper",
                   sim::PrinterModel::Thermal,
                   {},
                   {{[](sim::PrinterDevice& d) {
                       d.set_cover_open(true);
                       d.set_journal_paper(true, false);
                     },
                     0,
                     kSuccess,
                     0,
                     {ptr::kSueCoverOpen}},
                    {[](sim::PrinterDevice& d) { d.set_cover_open(false); },
                     0,
                     kSuccess,
                     0,
                     {ptr::kSueCoverOk, ptr::kSueJrnEmpty}}},
                   [](CPOSPrinter& p) {
                     EXPECT_EQ(p.GetPropertyNumber(px::CoverOpen), 0);
                     EXPECT_EQ(p.GetPropertyNumber(px::JrnEmpty), 1);
                   },
                   {0x4000000B, 0x40000015},
                   {}},
        StatusCase{
            "PaperRefilledWhileNearEndWaitsForTheNearEndToClear",
            sim::PrinterModel::Thermal,
            {},
            {{[](sim::PrinterDevice& d) { d.set_journal_paper(true, true); },
              0,
              kSuccess,
              0,
              {ptr::kSueJrnEmpty, ptr::kSueJrnNearEmpty}},
             {[](sim::PrinterDevice& d) { d.set_journal_paper(false, true); }, 0, kSuccess, 0, {}},
             {[](sim::PrinterDevice& d) { d.set_journal_paper(false, false); }, 0, kSuccess, 0, {ptr::kSueJrnPaperOk}}},
            [](CPOSPrinter& p) {
              EXPECT_EQ(p.GetPropertyNumber(px::JrnEmpty), 0);
              EXPECT_EQ(p.GetPropertyNumber(px::JrnNearEnd), 0);
            },
            {0x40000015, 0x40000016},
            {}},
        StatusCase{"AnEmptyReceiptFailsAReceiptCommandWithoutASecondLogEntry",
                   sim::PrinterModel::Thermal,
                   {},
                   {{[](sim::PrinterDevice& d) { d.set_receipt_paper(true, false); },
                     ptr::kReceipt,
                     kExtended,
                     ptr::kExtRecEmpty,
                     {ptr::kSueRecEmpty}}},
                   [](CPOSPrinter& p) { EXPECT_EQ(p.GetPropertyNumber(px::RecEmpty), 1); },
                   {0x400000CB},
                   {0x40000018}},
        StatusCase{"AsianDotSlipNearEndCountsAsNoSlip",
                   sim::PrinterModel::AsianDot,
                   {{"Present_Slip", "True"}},
                   {{[](sim::PrinterDevice& d) { d.set_slip_status(3); }, 0, kSuccess, 0, {ptr::kSueSlpPaperOk}},
                    {[](sim::PrinterDevice& d) { d.set_slip_status(2); }, 0, kSuccess, 0, {ptr::kSueSlpEmpty}}},
                   [](CPOSPrinter& p) {
                     EXPECT_EQ(p.GetPropertyNumber(px::SlpEmpty), 1);
                     EXPECT_EQ(p.GetPropertyNumber(px::SlpNearEnd), 0);
                   },
                   {0x4000001B},
                   {}},
        StatusCase{"VrxDotSlipNearEnd",
                   sim::PrinterModel::VrxDot,
                   {{"Present_Slip", "True"}},
                   {{[](sim::PrinterDevice& d) { d.set_slip_status(2); }, 0, kSuccess, 0, {ptr::kSueSlpNearEmpty}},
                    {kNothing, 0, kSuccess, 0, {}}},
                   [](CPOSPrinter& p) {
                     EXPECT_EQ(p.GetPropertyNumber(px::SlpEmpty), 0);
                     EXPECT_EQ(p.GetPropertyNumber(px::SlpNearEnd), 1);
                   },
                   {0x4000001C},
                   {}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The slip's status monitor -------------------------------------------------------------------

class PrinterSlipMonitor : public testing::DeviceBench {
 protected:
  sim::PrinterSetup Printer() const override { return sim::PrinterSetup::for_model(sim::PrinterModel::VrxDot); }
  Values DeviceValues() const override { return {{"Model", "VRXDot"}, {"Present_Slip", "True"}}; }
  std::vector<std::pair<std::string, Values>> Subkeys() const override {
    return {{"Slip", {{"Sensor_Paper_Empty", "True"}}}};
  }
  double ClockSpeed() const override { return 10; }
};

TEST_F(PrinterSlipMonitor, AsksForTheStatusEvery500MsWhileASlipOperationIsUnderWay) {
  Enable();
  device().clear();
  device().set_slip_status(3);
  p().SetRecoveryStation(ptr::kSlip);
  ASSERT_TRUE(WaitFor([&] { return device().frames().size() >= 3; }));
  const auto frames = device().frames();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].command, cmd::kStatusRequest);
  EXPECT_GE(platform::clock::ticks_between(frames[0].tick, frames[1].tick), 450u);
  EXPECT_GE(platform::clock::ticks_between(frames[1].tick, frames[2].tick), 450u);
  ASSERT_TRUE(WaitFor([&] { return !Statuses().empty(); }));
  EXPECT_EQ(Statuses(), std::vector<int32_t>{ptr::kSueSlpPaperOk}) << "the slip came in";
  EXPECT_EQ(Number(px::SlpEmpty), 0);
  p().SetRecoveryStation(ptr::kJournalReceipt);
}

// On the system clock: the poll's own 1000 ms answer deadline must not pass before the test
// disables the device.
class PrinterSlipPollCancel : public PrinterSlipMonitor {
 protected:
  double ClockSpeed() const override { return 0; }
};

TEST_F(PrinterSlipPollCancel, DisablingCancelsAnUnansweredPollWithoutARecovery) {
  Enable();
  device().clear();
  device().withhold_answers(true);
  p().SetRecoveryStation(ptr::kSlip);
  ASSERT_TRUE(device().wait_frames(1));
  ASSERT_TRUE(WaitFor([&] { return p().PendingCount() == 1; }));
  Set(pidx::DeviceEnabled, 0);
  EXPECT_EQ(Number(pidx::ResultCode), kSuccess);
  EXPECT_EQ(p().PendingCount(), 0);
  EXPECT_EQ(p().CountQueuedOutput(), 0u);
  // The monitor's wait has ended: it gave its kind's mutex back.
  std::recursive_mutex& poll = p().KindMutex(CommandKind::Poll);
  EXPECT_TRUE(WaitFor([&] {
    if (!poll.try_lock()) return false;
    poll.unlock();
    return true;
  }));
  device().withhold_answers(false);
  device().release_answers();
  Settle();
  EXPECT_EQ(Commands(), std::vector<uint8_t>{cmd::kStatusRequest}) << "a cancelled poll is no failure to recover from";
  EXPECT_EQ(Number(pidx::State), kStateIdle);
}

// ---- The printer's own counters around the application's change ---------------------------------

struct HwCounterCase {
  const char* name;
  bool journal;
  std::function<void(std::string& counters, int32_t& data)> change;  // DirectIO 114's data and text
  std::vector<std::string> frames;                                   // the snapshot's request, then the write-back
  std::array<uint32_t, 5> printer;                                   // the printer's counters afterwards
};
std::ostream& operator<<(std::ostream& o, const HwCounterCase& c) { return o << c.name; }

// Sets one row of the counter text (its value right-aligned in ten characters).
void SetRow(std::string& text, int index, uint32_t value) {
  std::string number = std::to_string(value);
  number.insert(0, 10 - number.size(), ' ');
  text.replace(static_cast<std::size_t>(index) * 40 + 28, 10, number);
}

class PrinterHwCounters : public testing::DeviceBench, public ::testing::WithParamInterface<HwCounterCase> {
 protected:
  Values DeviceValues() const override {
    return {{"Present_Journal", GetParam().journal ? "True" : "False"}, {"Command_Timeout", "2000"}};
  }
};

TEST_P(PrinterHwCounters, WhatTheApplicationChangedGoesBackToThePrinter) {
  const HwCounterCase& c = GetParam();
  device().set_hardware_counters({10, 20, 30, 40, 50});
  Enable();
  EXPECT_EQ(Counter(kHWJournalHeadLineCount), c.journal ? 30u : 0u);
  int32_t data = 1;
  BStr text;
  ASSERT_EQ(p().DirectIO(115, &data, &text), kSuccess);
  std::string counters(text.begin(), text.end());
  data = 1;
  c.change(counters, data);
  BStr changed(counters.begin(), counters.end());
  // DirectIO 114 reads the printer's counters before the change and writes the change back.
  device().clear();
  ASSERT_EQ(p().DirectIO(114, &data, &changed), kSuccess);
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(device().hardware_counters(), c.printer);
  EXPECT_EQ(Counter(kHWTotalPowerONTime), 50u) << "the power-on time is the printer's";
  if (!c.journal) {
    EXPECT_EQ(Counter(kHWJournalHeadLineCount), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterHwCounters,
    ::testing::Values(HwCounterCase{"AllToZeroClearsWithoutTheBlock",
                                    true,
                                    [](std::string&, int32_t& data) { data = 0; },
                                    {"E8:01", "E8:3C"},
                                    {0, 0, 0, 0, 50}},
                      HwCounterCase{"AllToZeroWithoutAJournal",
                                    false,
                                    [](std::string&, int32_t& data) { data = 0; },
                                    {"E8:01", "E8:2C"},
                                    {0, 0, 30, 0, 50}},
                      HwCounterCase{"OneCounterLoadedWritesTheBlock",
                                    true,
                                    [](std::string& text, int32_t&) { SetRow(text, kHWReceiptHeadLineCount, 5); },
                                    {"E8:01", "E8:4000000A00000500001E000028"},
                                    {10, 5, 30, 40, 50}},
                      HwCounterCase{"ThePowerOnTimeCannotBeChanged",
                                    true,
                                    [](std::string& text, int32_t&) { SetRow(text, kHWTotalPowerONTime, 999); },
                                    {"E8:01"},
                                    {10, 20, 30, 40, 50}},
                      HwCounterCase{"TheJournalCounterStaysZeroWithoutAJournal",
                                    false,
                                    [](std::string& text, int32_t&) {
                                      SetRow(text, kHWJournalHeadLineCount, 7);
                                      SetRow(text, kHWReceiptCutCount, 41);
                                    },
                                    {"E8:01", "E8:4000000A000014000000000029"},
                                    {10, 20, 0, 41, 50}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tqprtso
