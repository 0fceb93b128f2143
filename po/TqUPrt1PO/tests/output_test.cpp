// Output through the program's SOIF, the program a process of its own against the ESC/POS printer:
// the connection's edge cases, the output gate, the error responses to a failed asynchronous job,
// and what the output and delivery threads let through and when.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "po/TqUPrt1PO/tests/program_test_support.h"

namespace opos::tquprt1po::test {
namespace {

// An open, claimed and enabled printer connection.
class PrtOutput : public PrtProgram {
 protected:
  void SetUp() override {
    PrtProgram::SetUp();
    if (HasFatalFailure()) return;
    InstallPrinter("TestPrinter", values_);
    ASSERT_EQ(printer_.OpenReady(u"POSPrinter", u"TestPrinter", kPrinter), 0);
    // The printer's first ASB has come: what the test changes comes after it.
    ASSERT_TRUE(Named("RurIvuPO_PrtChange_")->wait(5000).acquired());
  }
  // CTS lost during a power failure: the engine counts the printer as not there, and keeps it so
  // after the power failure while CTS stays off.
  void LoseThePrinter() {
    auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
    ASSERT_TRUE(power);
    auto not_exist = Named("RurIvuPO_NotExist_");
    power->set();
    Sim("cts off");
    ASSERT_TRUE(not_exist->wait(5000).acquired());
    power->reset();
  }
  std::string Kicks() { return Ask("kicks?"); }
  // The printer answers nothing from now on (it has taken the command when its next answer to
  // the test comes).
  void Quiet() {
    Sim("silent on");
    ASSERT_EQ(Ask("online?"), "online yes");
  }
  // Waits for the connection's event and takes what is there: status bytes and replies go on
  // to the delivery thread this way.
  int32_t Pump(Connection& c) {
    auto event = c.Event(kPort);
    if (!event->wait(5000).acquired()) return -1;
    return c.Get().ret;
  }

  std::map<std::string, std::string> values_;
  Connection printer_;
};

// ---- The connection's edge cases ---------------------------------------------------------------------

class PrtEdges;
struct EdgeRow {
  const char* name;
  std::function<void(PrtEdges&, Connection&)> run;
  friend void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.name; }
};

class PrtEdges : public PrtOutput, public ::testing::WithParamInterface<EdgeRow> {
 public:
  using PrtOutput::Ask;
  using PrtOutput::Count;
  using PrtOutput::Kicks;
  using PrtOutput::Named;
  using PrtOutput::Quiet;
  using PrtOutput::Saw;
  using PrtOutput::Sim;
};

TEST_P(PrtEdges, Behave) { GetParam().run(*this, printer_); }

void ExpectKick(PrtEdges& f, Connection& p, const std::string& expected) {
  ASSERT_EQ(p.driver.OpenDrawer(0), 0);
  ASSERT_EQ(f.Ask("wait-kicks 1 5000"), "kicks yes");
  EXPECT_EQ(f.Kicks(), "kicks " + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrtEdges,
    ::testing::Values(
        EdgeRow{"a_second_open_service_is_106",
                [](PrtEdges&, Connection& p) {
                  const int32_t number = p.driver.GetPropertyNumber(106);
                  EXPECT_EQ(p.Raw("OpenService", {pc::Variant(pc::BStr(u"POSPrinter")),
                                                  pc::Variant(pc::BStr(u"TestPrinter")),
                                                  pc::Variant(pc::Ref<pc::Dispatch>::share(p.sink.get())),
                                                  pc::Variant(1), pc::Variant(0)}),
                            kIllegal);
                  EXPECT_EQ(p.driver.GetPropertyNumber(106), number);
                  EXPECT_EQ(p.driver.GetPropertyNumber(3), 1) << "still open and enabled";
                }},
        EdgeRow{"kinds_0_and_5_are_106",
                [](PrtEdges&, Connection&) {
                  Connection other;
                  EXPECT_EQ(other.Open(u"POSPrinter", u"TestPrinter", 0), kIllegal);
                  EXPECT_EQ(other.Open(u"POSPrinter", u"TestPrinter", 5), kIllegal);
                  EXPECT_EQ(other.Open(u"POSPrinter", u"TestPrinter", 1), 0) << "nothing half-registered";
                }},
        EdgeRow{"on_timer_50_gives_100_and_time_byte_1",
                [](PrtEdges& f, Connection& p) {
                  EXPECT_EQ(p.driver.SetPropertyNumber(1102, 50), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1102), 100);
                  ExpectKick(f, p, "0:100");
                }},
        EdgeRow{"on_timer_900_gives_500_and_time_byte_5",
                [](PrtEdges& f, Connection& p) {
                  EXPECT_EQ(p.driver.SetPropertyNumber(1102, 900), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1102), 500);
                  ExpectKick(f, p, "0:500");
                }},
        EdgeRow{"off_timer_clamps_to_10_and_510",
                [](PrtEdges&, Connection& p) {
                  EXPECT_EQ(p.driver.SetPropertyNumber(1103, 600), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1103), 510);
                  EXPECT_EQ(p.driver.SetPropertyNumber(1103, 5), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1103), 10);
                }},
        EdgeRow{"drawer_no_0_or_3_gives_2_and_pin_1",
                [](PrtEdges& f, Connection& p) {
                  EXPECT_EQ(p.driver.SetPropertyNumber(1101, 0), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1101), 2);
                  EXPECT_EQ(p.driver.SetPropertyNumber(1101, 3), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(1101), 2);
                  ExpectKick(f, p, "1:100");
                }},
        EdgeRow{"mode_2_gets_the_marker_and_reports_mode_2",
                [](PrtEdges& f, Connection& p) {
                  ASSERT_EQ(p.Write("abc", 2, 7, 2), 0);
                  EXPECT_TRUE(f.Saw("abc" + kMarker));
                  const OutputResult r = p.Next(PrtProgram::kPort);
                  EXPECT_EQ(r.ret, 0);
                  EXPECT_EQ(r.mode, 2) << "not 0x4002";
                  EXPECT_EQ(r.result, 0);
                  EXPECT_EQ(r.output_id, 7);
                  EXPECT_EQ(r.station, 2);
                }},
        EdgeRow{"mode_4_alone_gets_no_marker",
                [](PrtEdges& f, Connection& p) {
                  ASSERT_EQ(p.Write("def", 4), 0);
                  const OutputResult r = p.Next(PrtProgram::kPort);
                  EXPECT_EQ(r.ret, 0);
                  EXPECT_EQ(r.mode, 4);
                  EXPECT_TRUE(f.Saw("def"));
                  EXPECT_EQ(f.Count("def" + kMarker), 0);
                }},
        EdgeRow{"an_empty_result_list_gives_199_and_zeros",
                [](PrtEdges&, Connection& p) {
                  const OutputResult r = p.Get();
                  EXPECT_EQ(r.ret, 199);
                  EXPECT_EQ(r.mode | r.result | r.extended | r.output_id | r.station, 0);
                }},
        EdgeRow{"read_port_gives_0_and_two_zeros",
                [](PrtEdges&, Connection& p) {
                  std::string buffer;
                  int32_t a = -1, b = -1;
                  EXPECT_EQ(p.driver.ReadPort(1, 4, buffer, &a, &b), 0);
                  EXPECT_EQ(a, 0);
                  EXPECT_EQ(b, 0);
                }},
        EdgeRow{"a_length_beyond_the_array_is_106",
                [](PrtEdges& f, Connection& p) {
                  EXPECT_EQ(p.Raw("WritePort", {pc::Variant(1), pc::Variant(10), pc::Variant(pc::Bytes{'a', 'b', 'c'}),
                                                pc::Variant(1), pc::Variant(4), pc::Variant(2)}),
                            kIllegal);
                  EXPECT_EQ(f.Count("abc"), 0);
                  EXPECT_EQ(p.Raw("WritePort", {pc::Variant(1), pc::Variant(-1), pc::Variant(pc::Bytes{}),
                                                pc::Variant(1), pc::Variant(4), pc::Variant(2)}),
                            kIllegal);
                  EXPECT_EQ(p.Raw("WritePort", {pc::Variant(5), pc::Variant(0), pc::Variant(pc::Bytes{}),
                                                pc::Variant(1), pc::Variant(4), pc::Variant(2)}),
                            kIllegal);
                }},
        EdgeRow{"length_0_is_done_at_once_or_with_the_marker_alone",
                [](PrtEdges& f, Connection& p) {
                  ASSERT_EQ(p.Write("", 4, 1), 0);
                  ASSERT_EQ(p.Write("", 2, 2), 0);
                  EXPECT_EQ(p.Next(PrtProgram::kPort).output_id, 1);
                  const OutputResult r = p.Next(PrtProgram::kPort);
                  EXPECT_EQ(r.output_id, 2);
                  EXPECT_EQ(r.result, 0);
                  EXPECT_TRUE(f.Saw(kMarker));
                }},
        EdgeRow{"8101_counts_the_outstanding_output",
                [](PrtEdges& f, Connection& p) {
                  EXPECT_EQ(p.driver.GetPropertyNumber(8101), 0);
                  f.Quiet();
                  ASSERT_EQ(p.Write("one", 2, 1), 0);
                  ASSERT_TRUE(f.Saw("one"));
                  ASSERT_EQ(p.Write("two", 2, 2), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8101), 2) << "one in flight, one pending";
                }},
        EdgeRow{"8102_is_the_asb_word",
                [](PrtEdges&, Connection& p) { EXPECT_EQ(p.driver.GetPropertyNumber(8102), 0x10); }},
        EdgeRow{"8111_0xFF01F0_fills_strings_numbers_and_8112",
                [](PrtEdges& f, Connection& p) {
                  f.Sim("id A FW-1.23");
                  f.Sim("id E FONT-X");
                  f.Sim("counter 148 5150");
                  ASSERT_EQ(f.Ask("online?"), "online yes");  // the printer has taken the settings
                  ASSERT_EQ(p.driver.SetPropertyNumber(8111, 0xFF01F0), 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8111), 0xFF01F0);
                  std::string request = B({0x1D, 0x49, 'A', 0x1D, 0x49, 'B', 0x1D, 0x49, 'C', 0x1D, 0x49, 'D', 0x1D,
                                           0x49, 'E'});
                  for (int n : {20, 21, 50, 70, 148, 149, 178, 198}) request += B({0x1D, 0x67, 0x32, 0x00, n, 0x00});
                  ASSERT_EQ(p.Write(request, 2), 0);
                  ASSERT_EQ(p.Next(PrtProgram::kPort).result, 0);
                  EXPECT_EQ(p.driver.GetPropertyString(1008117), "FW-1.23");
                  EXPECT_EQ(p.driver.GetPropertyString(1008118), "SIMULATED");
                  EXPECT_EQ(p.driver.GetPropertyString(1008121), "FONT-X");
                  EXPECT_EQ(p.driver.GetPropertyNumber(8113), 2007);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8117), 5150);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8120), 19807);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8112), 0xFF01F0);
                }},
        EdgeRow{"8111_ids_1_to_4_fill_8103_to_8106",
                [](PrtEdges&, Connection& p) {
                  ASSERT_EQ(p.driver.SetPropertyNumber(8111, 0xF), 0);
                  ASSERT_EQ(p.Write(B({0x1D, 0x49, 1, 0x1D, 0x49, 2, 0x1D, 0x49, 3, 0x1D, 0x49, 4}), 2), 0);
                  ASSERT_EQ(p.Next(PrtProgram::kPort).result, 0);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8103), 0x20);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8104), 0x02);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8105), 0x64);
                  EXPECT_EQ(p.driver.GetPropertyNumber(8106), 0x21);
                }},
        EdgeRow{"8107_setup_reply_fills_its_string",
                [](PrtEdges& f, Connection& p) {
                  ASSERT_EQ(p.driver.SetPropertyNumber(8107, 0x1), 0);
                  f.Sim("respond 3721" + sim::to_hex("SETUP-01") + "00");
                  ASSERT_EQ(f.Ask("online?"), "online yes");  // and has sent the reply
                  ASSERT_EQ(p.Write("sync", 2), 0);  // the reply came before this one's completion
                  ASSERT_EQ(p.Next(PrtProgram::kPort).result, 0);
                  EXPECT_EQ(p.driver.GetPropertyString(1008101), "SETUP-01");
                  EXPECT_EQ(p.driver.GetPropertyNumber(8108), 1);
                  EXPECT_EQ(p.driver.GetPropertyString(1009999), "[Error]");
                  EXPECT_EQ(p.driver.SetPropertyNumber(8102, 1), kIllegal);
                }}),
    [](const ::testing::TestParamInfo<EdgeRow>& row) { return std::string(row.param.name); });

class PrtNoCompletionStatus : public PrtOutput {
 protected:
  PrtNoCompletionStatus() { values_ = {{"NoCompletionStatus", "True"}}; }
};

TEST_F(PrtNoCompletionStatus, Mode2GetsNoMarker) {
  ASSERT_EQ(printer_.Write("plain", 2), 0);
  const OutputResult r = printer_.Next(kPort);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(Saw("plain"));
  EXPECT_EQ(Count("plain" + kMarker), 0);
}

// ---- The output gate ----------------------------------------------------------------------------------

struct GateRow {
  friend void PrintTo(const GateRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  std::vector<std::string> printer_state;  // simulator commands, each waited for as an ASB
  std::string named_set;                   // a named event the test sets ("" none)
  int32_t station;
  int32_t printer_result, printer_extended;
  int32_t drawer_result, drawer_extended;
};

class PrtGate : public PrtOutput, public ::testing::WithParamInterface<GateRow> {};

TEST_P(PrtGate, StopsOutputAsTheConditionsSay) {
  const GateRow& row = GetParam();
  InstallDrawer("GateDrawer");
  Connection drawer;
  ASSERT_EQ(drawer.OpenReady(u"CashDrawer", u"GateDrawer", kDrawer1), 0);
  for (const std::string& command : row.printer_state) Change(command);
  std::unique_ptr<psync::Event> set;
  if (row.named_set == "dsr") {
    auto cts = Named("RurIvuPO_CTS_");
    Sim("dsr off");
    std::array<psync::Waitable*, 1> cleared = {&cts->cleared()};
    ASSERT_TRUE(psync::wait_any(cleared, 5000).acquired());
  } else if (row.named_set == "lost") {
    LoseThePrinter();
  } else if (!row.named_set.empty()) {
    set = row.named_set == "power" ? std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object)
                                   : Named(row.named_set);
    set->set();
  }
  EXPECT_EQ(printer_.Write("gate\n", 2, 1, row.station), row.printer_result);
  EXPECT_EQ(printer_.driver.GetPropertyNumber(7), row.printer_extended);
  EXPECT_EQ(drawer.driver.WritePort(kDrawer1, 1, "g", 1, 2, row.station), row.drawer_result);
  EXPECT_EQ(drawer.driver.GetPropertyNumber(7), row.drawer_extended);
  if (set) set->reset();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrtGate,
    ::testing::Values(GateRow{"ready", {}, "", 2, 0, 0, 0, 0},
                      GateRow{"cover_open", {"cover open"}, "", 2, kExtended, 201, 0, 0},
                      GateRow{"receipt_empty_for_the_receipt", {"paper end"}, "", 2, kExtended, 203, 0, 0},
                      GateRow{"receipt_empty_for_the_journal_is_only_offline", {"paper end"}, "", 1, 0, 0, 0, 0},
                      GateRow{"unrecoverable", {"error unrecoverable on"}, "", 2, kFailure, 100003, kFailure, 100003},
                      GateRow{"recoverable", {"error recoverable on"}, "", 2, kFailure, 100006, 0, 0},
                      GateRow{"cutter", {"error cutter on"}, "", 2, kFailure, 100004, 0, 0},
                      GateRow{"not_ready_is_accepted", {}, "dsr", 2, 0, 0, 0, 0},
                      GateRow{"not_there", {}, "lost", 2, kNoHardware, 0, kNoHardware, 0},
                      GateRow{"power_failure", {}, "power", 2, kNoHardware, 0, kNoHardware, 0}),
    [](const ::testing::TestParamInfo<GateRow>& row) { return std::string(row.param.name); });

TEST_F(PrtOutput, AKickGoesPastFlowControlToAPrinterThatIsNotReady) {
  auto cts = Named("RurIvuPO_CTS_");
  Sim("dsr off");
  std::array<psync::Waitable*, 1> cleared = {&cts->cleared()};
  ASSERT_TRUE(psync::wait_any(cleared, 5000).acquired());
  ASSERT_EQ(printer_.driver.OpenDrawer(0), 0);
  EXPECT_EQ(Ask("wait-kicks 1 5000"), "kicks yes");
  EXPECT_EQ(printer_.Next(kPort).result, 0);
}

// ---- Errors of asynchronous output ------------------------------------------------------------------

// Three records of an asynchronous transaction job; its last one fails with the cover opened while
// it waits for its completion reply.
class PrtFailedJob : public PrtOutput {
 protected:
  void FailJob() {
    Quiet();
    ASSERT_EQ(printer_.Write("R1\n", 0x24, 1), 0);
    ASSERT_EQ(printer_.Write("R2\n", 0x24, 1), 0);
    ASSERT_EQ(printer_.Write("R3\n", 0x8024, 1), 0);
    ASSERT_TRUE(Saw("R3\n" + kMarker)) << "the job's end carries the marker";
    OutputResult r = printer_.Next(kPort);
    EXPECT_EQ(r.mode, 0x24);
    EXPECT_EQ(r.result, 0);
    r = printer_.Next(kPort);
    EXPECT_EQ(r.mode, 0x24);
    Sim("silent off");
    Change("cover open");
    r = printer_.Next(kPort);
    EXPECT_EQ(r.mode, 0x8024);
    EXPECT_EQ(r.result, kExtended);
    EXPECT_EQ(r.extended, 201);
    Change("cover closed");
  }
};

TEST_F(PrtFailedJob, Response11WritesTheJobAgainFromItsFirstRecord) {
  FailJob();
  EXPECT_EQ(Count("R1\n"), 1);
  ASSERT_EQ(printer_.driver.SOErrorResponse(11, 0), 0);
  for (int32_t mode : {0x24, 0x24, 0x8024}) {
    const OutputResult r = printer_.Next(kPort);
    EXPECT_EQ(r.mode, mode);
    EXPECT_EQ(r.result, 0);
  }
  EXPECT_EQ(Count("R1\n"), 2) << "written again";
  EXPECT_EQ(Count("R2\n"), 2);
  EXPECT_EQ(Ask("printed?"), "printed R1 R2 R3 R1 R2 R3");
}

TEST_F(PrtFailedJob, Response12DropsAsynchronousOutputButWhatKeeps) {
  FailJob();
  ASSERT_EQ(printer_.Write("KEEP\n", 0x204, 4), 0);
  ASSERT_EQ(printer_.Write("DROP\n", 0x4, 5), 0);
  EXPECT_EQ(printer_.Get().ret, 199) << "both held while the failure waits for its answer";
  ASSERT_EQ(printer_.driver.SOErrorResponse(12, 0), 0);
  const OutputResult r = printer_.Next(kPort);
  EXPECT_EQ(r.output_id, 4);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(Saw("KEEP\n"));
  EXPECT_EQ(Count("DROP\n"), 0);
  EXPECT_EQ(Count("R1\n"), 1) << "the failed job is not written again";
}

TEST_F(PrtFailedJob, Response524DropsThatJob) {
  FailJob();
  ASSERT_EQ(printer_.Write("MORE\n", 0x24, 1), 0);   // the failed job's
  ASSERT_EQ(printer_.Write("OTHER\n", 0x24, 9), 0);  // another job's
  ASSERT_EQ(printer_.driver.SOErrorResponse(524, 0), 0);
  const OutputResult r = printer_.Next(kPort);
  EXPECT_EQ(r.output_id, 9);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(Saw("OTHER\n"));
  EXPECT_EQ(Count("MORE\n"), 0);
}

// ---- The output and delivery threads -------------------------------------------------------------------

TEST_F(PrtOutput, ASecondWriteReachesThePrinterOnlyAfterTheFirstCameBack) {
  Quiet();
  ASSERT_EQ(printer_.Write("first\n", 2, 1), 0);
  ASSERT_TRUE(Saw("first\n"));
  ASSERT_EQ(printer_.Write("second\n", 2, 2), 0);
  EXPECT_FALSE(Saw("second\n", 300)) << "one record of a connection in the engine at a time";
  Sim("send 00");
  EXPECT_EQ(printer_.Next(kPort).output_id, 1);
  EXPECT_TRUE(Saw("second\n"));
  Sim("send 00");
  EXPECT_EQ(printer_.Next(kPort).output_id, 2);
}

TEST_F(PrtOutput, Mode1PassesAMode2RecordInFlight) {
  Quiet();
  ASSERT_EQ(printer_.Write("slow\n", 2, 1), 0);
  ASSERT_TRUE(Saw("slow\n"));
  ASSERT_EQ(printer_.Write("fast", 1, 2), 0);
  EXPECT_TRUE(Saw("fast"));
  const OutputResult fast = printer_.Next(kPort);
  EXPECT_EQ(fast.output_id, 2) << "done before the record it passed";
  EXPECT_EQ(fast.result, 0);
  Sim("send 00");
  EXPECT_EQ(printer_.Next(kPort).output_id, 1);
}

TEST_F(PrtOutput, WithNotExistSetTheFirstPendingRecordEndsWith107) {
  LoseThePrinter();
  ASSERT_EQ(printer_.Write("lost\n", 4, 3), 0) << "asynchronous output is queued";
  const OutputResult r = printer_.Next(kPort);
  EXPECT_EQ(r.output_id, 3);
  EXPECT_EQ(r.result, kNoHardware);
  EXPECT_EQ(Count("lost\n"), 0);
}

class PrtReported : public PrtOutput {
 protected:
  PrtReported() { values_ = {{"EventLog", "Enable"}}; }
};

TEST_F(PrtReported, AFailingPODirectIOIsReportedAndLaterStatusBytesStillArrive) {
  printer_.sink->ThrowOnNextDirectIO(1);
  Sim("send 80");
  EXPECT_EQ(Pump(printer_), 199) << "a status byte is no output result";
  ASSERT_TRUE(printer_.sink->Wait(1));
  Sim("send 84");
  EXPECT_EQ(Pump(printer_), 199);
  ASSERT_TRUE(printer_.sink->Wait(2));
  const std::vector<SinkCall> calls = printer_.sink->Calls();
  EXPECT_EQ(calls[0].name, "PODirectIO");
  EXPECT_EQ(calls[0].a, 0);
  EXPECT_EQ(calls[0].b, 0x80);
  EXPECT_EQ(calls[1].b, 0x84);
  const auto reports = Reported(0xC00003E9);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].source, "TqUPrt1SO");
  ASSERT_EQ(reports[0].strings.size(), 4u);
  EXPECT_EQ(reports[0].strings[0], kPort);
  EXPECT_EQ(reports[0].strings[1], "TestPrinterPOSPrinter");
  EXPECT_EQ(reports[0].strings[2], "PODirectIO");
  EXPECT_EQ(reports[0].strings[3], "OLE Dispatch Exception");
}

}  // namespace
}  // namespace opos::tquprt1po::test
