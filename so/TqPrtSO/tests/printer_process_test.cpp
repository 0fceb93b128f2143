// One claim per port across processes: a printer claimed in a child process, another one waiting
// here, the power-fail event between them, and the counter block both see; the power-fail event
// set and cleared by another process, and the printer's own counters read here seen there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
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

// args: the event that lets the power return. Fails the power until told, then returns it, as the
// power supply's Service Object in another process does.
OPOS_CHILD_ROLE(power_supply) {
  auto power = psync::Event::create(kPowerFailEventName, true, false);
  auto back = psync::Event::open(args.at(0));
  if (!power || !back) return 2;
  power.object->set();
  if (!back.object->wait(60000).acquired()) return 3;
  power.object->reset();
  return 0;
}

// args: a counter's index and the value it should hold. Opens the test's printer (without
// claiming it) and compares the counter block's value: 0 when they agree.
OPOS_CHILD_ROLE(counter_reader) {
  opos::co::POSPrinter printer;
  if (printer.Open(kDevice) != opos::kSuccess) return 2;
  int32_t data = 1;
  BStr text;
  if (printer.DirectIO(115, &data, &text) != opos::kSuccess) return 3;
  const std::size_t index = std::stoul(args.at(0));
  const std::string row = Text(text).substr(index * 40, 40);
  return std::stoul(row.substr(28, 10)) == std::stoul(args.at(1)) ? 0 : 4;
}

// args: a counter's index and the value it should hold. Opens the test's printer without claiming
// it, while another process holds the claim and prints: the substitution table and the counter
// commands work, the printing ones are refused. 0 when all is as expected.
OPOS_CHILD_ROLE(directio_bystander) {
  opos::co::POSPrinter printer;
  if (printer.Open(kDevice) != opos::kSuccess) return 2;
  int32_t data = 1;
  BStr text = u"0x41=0x42";
  if (printer.DirectIO(14, &data, &text) != opos::kSuccess) return 3;
  data = 0;
  if (printer.DirectIO(14, &data, &text) != opos::kSuccess) return 4;
  for (int32_t command : {111, 113}) {
    data = 0;
    BStr none;
    if (printer.DirectIO(command, &data, &none) != opos::kSuccess) return 5;
  }
  data = 1;
  if (printer.DirectIO(2, &data, &text) != opos::kNotClaimed) return 6;
  data = 1;
  BStr counters;
  if (printer.DirectIO(115, &data, &counters) != opos::kSuccess) return 7;
  const std::size_t index = std::stoul(args.at(0));
  const std::string row = Text(counters).substr(index * 40, 40);
  if (std::stoul(row.substr(28, 10)) != std::stoul(args.at(1))) return 8;
  return printer.Close() == opos::kSuccess ? 0 : 9;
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
  // The holder's port thread may have reset the line for the power's return (or been killed in
  // its pulse): with the holder gone, the printer is let finish that reset before it is enabled.
  ASSERT_TRUE(bench.printer().wait_ready());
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

TEST(TqPrtSOPowerElsewhere, ThePowerFailsAndReturnsInAnotherProcess) {
  platform::clock::ScaledClock fast{20.0, 1000};
  platform::clock::set_clock(&fast);
  {
    Bench bench;
    WriteDeviceKey({});
    auto back = psync::Event::create("printer power back", true, false);
    ASSERT_TRUE(back);
    Printer printer;
    ASSERT_EQ(printer.Start(), opos::kSuccess);
    printer->SetPowerNotify(opos::kPowerNotifyEnabled);
    printer->SetDeviceEnabled(true);
    ASSERT_EQ(printer->ResultCode(), opos::kSuccess);
    auto child = opos::test::Child::spawn("power_supply", {"printer power back"});
    constexpr uint32_t kPatience = 20 * 30000;
    EXPECT_TRUE(printer.WaitStatus(opos::kPowerOffOffline, kPatience));
    EXPECT_EQ(printer->PowerState(), opos::kPowerOffOffline);
    EXPECT_EQ(printer->CheckHealth(opos::kHealthInternal), opos::kNoHardware);
    back.object->set();
    EXPECT_EQ(child.wait(), 0);
    // Online again (the first was the enabling's) once the printer's start-up time has passed.
    EXPECT_TRUE(opos::co::pump_until(
        [&] {
          const auto v = printer.statuses();
          return std::count(v.begin(), v.end(), opos::kPowerOnline) == 2;
        },
        kPatience));
    EXPECT_EQ(printer->CheckHealth(opos::kHealthInternal), opos::kSuccess);
    EXPECT_EQ(printer->Close(), opos::kSuccess);
  }
  platform::clock::set_clock(nullptr);
}

TEST(TqPrtSOCountersElsewhere, ThePrintersCountersReadHereAreSeenInAnotherProcess) {
  Bench bench;
  WriteDeviceKey({});
  bench.printer().set_hardware_counters({11, 22, 33, 44, 55});
  Printer printer;
  ASSERT_EQ(printer.Start(), opos::kSuccess);
  printer->SetDeviceEnabled(true);
  ASSERT_EQ(printer->ResultCode(), opos::kSuccess);
  EXPECT_EQ(opos::test::Child::spawn("counter_reader", {"16", "22"}).wait(), 0) << "HWReceiptHeadLineCount";
  EXPECT_EQ(opos::test::Child::spawn("counter_reader", {"19", "55"}).wait(), 0) << "HWTotalPowerONTime";
  EXPECT_EQ(printer->Close(), opos::kSuccess);
}

TEST(TqPrtSOCountersElsewhere, ThePrintedLinesAndCutsAreCountedWhereEveryProcessSeesThem) {
  Bench bench;
  WriteDeviceKey({});
  WriteSubkey("Receipt", {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Print_PaperCut", "True"}});
  Printer printer;
  ASSERT_EQ(printer.Start(), opos::kSuccess);
  printer->SetDeviceEnabled(true);
  ASSERT_EQ(printer->ResultCode(), opos::kSuccess);
  ASSERT_EQ(printer->PrintNormal(opos::ptr::kReceipt, u"one\ntwo\nthree\n"), opos::kSuccess);
  ASSERT_EQ(printer->CutPaper(100), opos::kSuccess);
  EXPECT_EQ(opos::test::Child::spawn("counter_reader", {"0", "3"}).wait(), 0) << "ReceiptPrintLineCount";
  EXPECT_EQ(opos::test::Child::spawn("counter_reader", {"3", "1"}).wait(), 0) << "ReceiptCutCount";
  ASSERT_EQ(printer->PrintNormal(opos::ptr::kReceipt, u"four\n"), opos::kSuccess);
  EXPECT_EQ(opos::test::Child::spawn("counter_reader", {"0", "4"}).wait(), 0) << "it grows";
  EXPECT_EQ(printer->Close(), opos::kSuccess);
}

TEST(TqPrtSOCountersElsewhere, ACounterLoadedHereIsSeenInAProcessThatOnlyOpened) {
  Bench bench;
  WriteDeviceKey({});
  bench.printer().set_hardware_counters({10, 20, 30, 40, 50});
  Printer printer;
  ASSERT_EQ(printer.Start(), opos::kSuccess);
  printer->SetDeviceEnabled(true);
  ASSERT_EQ(printer->ResultCode(), opos::kSuccess);
  // HWReceiptHeadLineCount (16) loaded with 5 goes to the printer and to the shared block.
  int32_t data = 1;
  BStr text;
  ASSERT_EQ(printer->DirectIO(115, &data, &text), opos::kSuccess);
  std::string counters = Text(text);
  counters.replace(16 * 40 + 28, 10, "         5");
  BStr changed(counters.begin(), counters.end());
  data = 1;
  ASSERT_EQ(printer->DirectIO(114, &data, &changed), opos::kSuccess);
  EXPECT_EQ(bench.printer().hardware_counters()[1], 5u);
  // The other process works beside this one's printing.
  printer->SetAsyncMode(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(printer->PrintNormal(opos::ptr::kReceipt, u"line\n"), opos::kSuccess);
  auto child = opos::test::Child::spawn("directio_bystander", {"16", "5"});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(printer->PrintNormal(opos::ptr::kReceipt, u"more\n"), opos::kSuccess);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(bench.printer().wait_printed(sim::kPrtReceipt, 6));
  EXPECT_EQ(printer->Close(), opos::kSuccess);
}

}  // namespace
}  // namespace printer_test
