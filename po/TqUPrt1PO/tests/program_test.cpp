// The program as COM runs it: its registration switches, one process for every client that
// starts with the first creation and ends with the last document, one engine for the spellings of
// a port, and the documents of a client that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/server.h"
#include "po/TqUPrt1PO/tests/program_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tquprt1po::test {
namespace {

constexpr pc::Guid kClsid{0xC1145F00, 0x994C, 0x4C09, {0x8C, 0x2C, 0x5B, 0x88, 0xF2, 0x27, 0x4E, 0x5F}};

std::string DefaultText(const std::string& path) {
  auto key = reg::classes_root().open(path, reg::kKeyRead);
  if (!key) return "(missing)";
  const reg::Value v = key.key.query_value("");
  std::string text = v ? v.data : std::string();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST(PrtProgramSwitches, RegServerWritesTheRegistrationAndUnregServerRemovesIt) {
  reg::TempRegistry registry;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-RegServer"}, {"/register"}}) {
    const std::string shown = args.empty() ? "no switch" : args[0];
    sim::testing::SimProcess program(TQUPRT1PO_PROGRAM, args);
    EXPECT_EQ(program.wait(), 0) << shown << ": the program writes its registration and ends";
    pc::Guid clsid;
    ASSERT_EQ(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << shown;
    EXPECT_EQ(clsid, kClsid) << shown;
    EXPECT_EQ(DefaultText(pc::class_key(kClsid) + "\\LocalServer32"), TQUPRT1PO_PROGRAM) << shown;
    EXPECT_EQ(DefaultText(pc::class_key(kClsid) + "\\ProgID"), kProgId) << shown;
  }
  for (const char* sw : {"-UnregServer", "/unregister"}) {
    sim::testing::SimProcess again(TQUPRT1PO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(again.wait(), 0);
    sim::testing::SimProcess program(TQUPRT1PO_PROGRAM, {sw});
    EXPECT_EQ(program.wait(), 0) << sw << ": removes and ends";
    pc::Guid clsid;
    EXPECT_NE(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << sw << ": the ProgID is gone";
    EXPECT_EQ(DefaultText(pc::class_key(kClsid) + "\\LocalServer32"), "(missing)") << sw;
  }
}

class PrtProgramLife : public PrtProgram {};

TEST_F(PrtProgramLife, OneProcessServesEveryDocumentAndEndsWithTheLast) {
  EXPECT_EQ(FindProgram(), -1);
  InstallPrinter();
  InstallDrawer("TestDrawer");
  auto printer = std::make_unique<Connection>();
  ASSERT_EQ(printer->Open(u"POSPrinter", u"TestPrinter", kPrinter), 0);
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0) << "the first creation starts the program";
  auto drawer = std::make_unique<Connection>();
  ASSERT_EQ(drawer->Open(u"CashDrawer", u"TestDrawer", kDrawer1), 0);
  EXPECT_EQ(FindProgram(), program) << "the second document is served by the same process";
  EXPECT_EQ(Ask("wait-host open 5000"), "host open");
  printer.reset();
  EXPECT_FALSE(WaitProcessEnd(program, 300ms)) << "a document is left";
  EXPECT_EQ(Ask("wait-host closed 300"), "host open") << "the port stays open for the drawer";
  drawer.reset();
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  EXPECT_TRUE(WaitProcessEnd(program)) << "the last document took the program with it";
}

TEST_F(PrtProgramLife, PortNamesThatDifferInCaseShareOneEngineAndOneSetOfEvents) {
  InstallPrinter("Upper", {{"Port", "COM5"}});
  Install("POSPrinter", "Lower", {{"Port", "com5"}});
  const std::string other_vport = UniqueName("other");
  auto other = StartPrinter(other_vport);
  ASSERT_TRUE(other);
  Map("COM6", other_vport);
  Install("POSPrinter", "Other", {{"Port", "COM6"}});

  Connection upper, lower, elsewhere;
  ASSERT_EQ(upper.OpenReady(u"POSPrinter", u"Upper", kPrinter), 0);
  ASSERT_EQ(lower.Open(u"POSPrinter", u"Lower", kPrinter), 0);
  ASSERT_EQ(elsewhere.Open(u"POSPrinter", u"Other", kPrinter), 0);
  EXPECT_EQ(upper.driver.GetPropertyNumber(106), 0);
  EXPECT_EQ(lower.driver.GetPropertyNumber(106), 1) << "the second connection of the same engine";
  EXPECT_EQ(elsewhere.driver.GetPropertyNumber(106), 0) << "another port has an engine of its own";
  EXPECT_EQ(Count(B({0x1D, 0x61, 0xFF})), 1) << "the port was opened and initialised once";

  // Both spellings name one set of events: a change of the printer reaches them alike.
  auto upper_status = Named("RurIvuPO_PrtChange_", "COM5");
  auto lower_status = Named("RurIvuPO_PrtChange_", "com5");
  ASSERT_EQ(upper_status->name(), lower_status->name());
  upper_status->reset();
  Sim("cover open");
  EXPECT_TRUE(lower_status->wait(5000).acquired());
  EXPECT_EQ(lower.driver.GetPropertyNumber(8102) & 0x20, 0x20) << "the cover bit, read through the other spelling";
  // Each connection's own event carries the upper-cased port too.
  ASSERT_EQ(upper.Write("x\n", 2), 114);
  EXPECT_EQ(upper.driver.GetPropertyNumber(7), 201);
  EXPECT_EQ(upper.Event("com5")->name(), "RurIvuPO_PRT_COM5_0");
}

// A client of its own: opens and enables a printer connection, says so and waits to be killed.
OPOS_CHILD_ROLE(prt_client) {
  Connection c;
  const std::u16string cls(args.at(0).begin(), args.at(0).end());
  const std::u16string name(args.at(1).begin(), args.at(1).end());
  if (c.OpenReady(cls, name, std::stoi(args.at(2))) != 0) return 1;
  auto ready = psync::Event::create(args.at(3), true, false);
  if (!ready) return 3;
  ready->set();
  for (;;) pause();
}

TEST_F(PrtProgramLife, AKilledClientsDocumentsCloseAndTheNextClientOpensThePort) {
  InstallPrinter();
  const std::string ready_name = UniqueName("ready");
  auto ready = psync::Event::create(ready_name, true, false);
  ASSERT_TRUE(ready);
  opos::test::Child client = opos::test::Child::spawn("prt_client", {"POSPrinter", "TestPrinter", "1", ready_name});
  ASSERT_TRUE(ready->wait(15000).acquired()) << "the other client opened its connection";
  EXPECT_EQ(Ask("wait-host open 5000"), "host open");
  client.kill();
  EXPECT_EQ(client.wait(), 128 + SIGKILL);
  EXPECT_EQ(Ask("wait-host closed 10000"), "host closed") << "the dead client's document closed the port";

  Connection next;
  ASSERT_EQ(next.OpenReady(u"POSPrinter", u"TestPrinter", kPrinter), 0) << "the next client opens the port";
  ASSERT_EQ(next.Write("after\n", 2), 0);
  const OutputResult r = next.Next(kPort);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(Ask("wait-printed after 5000"), "printed yes");
}

}  // namespace
}  // namespace opos::tquprt1po::test
