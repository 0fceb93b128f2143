// One claim per port across processes: a printer claimed in a child process, another one waiting
// here, the power-fail event between them, and the counter block both see.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/sync/sync.h"
#include "so/TqPrtSO/tests/printer_bench.h"
#include "tests/support/child_process.h"

namespace printer_test {
namespace {

namespace psync = platform::sync;

// Counter text that sets ReceiptCutCount (index 3) to 42 and the others to 0.
std::string CounterText() {
  const char* names[] = {"ReceiptPrintLineCount",
                         "JournalPrintLineCount",
                         "SlipPrintLineCount",
                         "ReceiptCutCount",
                         "ReceiptStampCount",
                         "ResponceTimeoutErrorCount",
                         "BCCErrorCount",
                         "CommandErrorCount",
                         "MechanicalErrorCount",
                         "OverCurrentErrorCount",
                         "MemoryErrorCount",
                         "ReceiptHeadOverheatCount",
                         "JournalHeadOverheatCount",
                         "SequenceNumberErrorCount",
                         "HWRASDataWriteErrorCount",
                         "HWPaperFeedMechanismCount",
                         "HWReceiptHeadLineCount",
                         "HWJournalHeadLineCount",
                         "HWReceiptCutCount",
                         "HWTotalPowerONTime"};
  std::string text;
  for (int i = 0; i < 20; ++i) {
    char row[48];
    std::snprintf(row, sizeof row, "%-28s%10u\r\n", names[i], i == 3 ? 42u : 0u);
    text += row;
  }
  return text;
}

// args: ready event, quit event. Opens and claims the test's printer, loads the counters, tells
// the test, and closes when told to (or is killed holding the claim).
OPOS_CHILD_ROLE(printer_holder) {
  opos::co::POSPrinter printer;
  if (printer.Open(kDevice) != opos::kSuccess) return 2;
  if (printer.ClaimDevice(5000) != opos::kSuccess) return 3;
  int32_t data = 1;
  const std::string counters = CounterText();
  BStr text(counters.begin(), counters.end());
  if (printer.DirectIO(114, &data, &text) != opos::kSuccess) return 4;
  auto ready = psync::Event::open(args.at(0));
  auto quit = psync::Event::open(args.at(1));
  if (!ready || !quit) return 5;
  ready.object->set();
  if (!quit.object->wait(60000).acquired()) return 6;
  return printer.Close() == opos::kSuccess ? 0 : 7;
}

struct HolderCase {
  const char* name;
  bool kill;
};
std::ostream& operator<<(std::ostream& o, const HolderCase& c) { return o << c.name; }

class TqPrtSOProcesses : public ::testing::TestWithParam<HolderCase> {};

TEST_P(TqPrtSOProcesses, AnotherProcessHoldsThePortUntilItGoes) {
  Bench bench;
  WriteDeviceKey({});
  auto power_fail = psync::Event::create(kPowerFailEventName, true, false);
  auto ready = psync::Event::create("printer holder ready", true, false);
  auto quit = psync::Event::create("printer holder quit", true, false);
  ASSERT_TRUE(power_fail && ready && quit);
  auto child = opos::test::Child::spawn("printer_holder", {"printer holder ready", "printer holder quit"});
  ASSERT_TRUE(ready.object->wait(30000).acquired()) << "child: " << child.wait(std::chrono::milliseconds(0));

  Printer printer;
  ASSERT_EQ(printer->Open(kDevice), opos::kSuccess);
  EXPECT_EQ(printer->ClaimDevice(0), opos::kTimeout);
  EXPECT_FALSE(printer->Claimed());
  // The counter block is the device's, in every process.
  int32_t data = 1;
  BStr text;
  ASSERT_EQ(printer->DirectIO(115, &data, &text), opos::kSuccess);
  EXPECT_EQ(Text(text), CounterText());
  // While the other process holds the port, a power failure ends the wait.
  power_fail.object->set();
  EXPECT_EQ(printer->ClaimDevice(30000), opos::kNoHardware);
  power_fail.object->reset();

  if (GetParam().kill) {
    // The holder dies with the claim: its process is gone, its port closed, and the claim it
    // abandoned is the next claimer's.
    child.kill();
    EXPECT_EQ(child.wait(), 128 + 9);
    EXPECT_EQ(printer->ClaimDevice(30000), opos::kSuccess);
  } else {
    // The claim passes to the one waiting for it.
    std::thread ender([&] { quit.object->set(); });
    EXPECT_EQ(printer->ClaimDevice(30000), opos::kSuccess);
    ender.join();
    EXPECT_EQ(child.wait(), 0);
  }
  EXPECT_TRUE(printer->Claimed());
  printer->SetDeviceEnabled(true);
  EXPECT_EQ(printer->ResultCode(), opos::kSuccess) << "the port is this process's now";

  // With the claim free, a power failure does not stop a claim.
  EXPECT_EQ(printer->ReleaseDevice(), opos::kSuccess);
  power_fail.object->set();
  EXPECT_EQ(printer->ClaimDevice(0), opos::kSuccess);
  power_fail.object->reset();
  EXPECT_EQ(printer->Close(), opos::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Rows, TqPrtSOProcesses,
                         ::testing::Values(HolderCase{"HolderCloses", false}, HolderCase{"HolderKilled", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace printer_test
