// The program as COM runs it: its registration switches, one process for every client that
// starts with the first creation and ends with the last document, and the documents of a client
// that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/server.h"
#include "po/TqCadnoPO/tests/program_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tqcadnopo::test {
namespace {

constexpr pc::Guid kClsid{0x740F4763, 0x235F, 0x11D3, {0x96, 0xB8, 0x00, 0x40, 0x05, 0x51, 0xCE, 0x75}};

std::string DefaultText(const std::string& path) {
  auto key = reg::classes_root().open(path, reg::kKeyRead);
  if (!key) return "(missing)";
  const reg::Value v = key.key.query_value("");
  std::string text = v ? v.data : std::string();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST(CadnoProgramSwitches, EverySwitchWritesTheRegistrationAndUnregServerRemovesNothing) {
  reg::TempRegistry registry;
  const pc::ClassEntry entry{kClsid, kProgId, "", nullptr};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-RegServer"}, {"/register"}, {"-UnregServer"}, {"/Unregister"}}) {
    const std::string shown = args.empty() ? "no switch" : args[0];
    ASSERT_EQ(pc::unregister_class(entry), pc::kOk);
    sim::testing::SimProcess program(TQCADNOPO_PROGRAM, args);
    EXPECT_EQ(program.wait(), 0) << shown << ": the program writes its registration and ends";
    pc::Guid clsid;
    ASSERT_EQ(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << shown;
    EXPECT_EQ(clsid, kClsid) << shown;
    const std::string key = pc::class_key(kClsid);
    EXPECT_EQ(DefaultText(key + "\\LocalServer32"), TQCADNOPO_PROGRAM) << shown;
    EXPECT_EQ(DefaultText(key + "\\ProgID"), kProgId) << shown;
    EXPECT_EQ(DefaultText(key), "OPOS.PortObject.TqCadnPO.SOIF.1") << shown << ": the user type name as written";
    EXPECT_EQ(DefaultText(kProgId), "OPOS.PortObject.TqCadnPO.SOIF.1") << shown;
    EXPECT_EQ(DefaultText(key + "\\InprocServer32"), "(missing)") << shown;
  }
  sim::testing::SimProcess again(TQCADNOPO_PROGRAM, {"-UnregServer"});
  EXPECT_EQ(again.wait(), 0);
  pc::Guid clsid;
  EXPECT_EQ(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << "UnregServer leaves the class registered";
}

class CadnoProgramLife : public CadnoProgram {};

TEST_F(CadnoProgramLife, OneProcessServesEveryDocumentAndEndsWithTheLast) {
  EXPECT_EQ(FindProgram(), -1);
  InstallScanner();
  InstallScale();
  auto scanner = std::make_unique<Connection>();
  ASSERT_EQ(scanner->Create(), 0);
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0) << "the first creation starts the program";
  ASSERT_EQ(scanner->Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  auto scale = std::make_unique<Connection>();
  ASSERT_EQ(scale->Open(u"Scale", u"CadnoScale", kScale), 0);
  EXPECT_EQ(FindProgram(), program) << "the second document is served by the same process";
  EXPECT_EQ(Ask("wait-host open 0"), "host open");
  scanner.reset();
  EXPECT_FALSE(WaitProcessEnd(program, 300ms)) << "a document is left";
  EXPECT_EQ(Ask("wait-host closed 300"), "host open") << "the port stays open for the scale";
  scale.reset();
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  EXPECT_TRUE(WaitProcessEnd(program)) << "the last document took the program with it";
}

TEST_F(CadnoProgramLife, AClosedDocumentKeepsTheProgramUntilItIsReleased) {
  InstallScale();
  Connection scale;
  ASSERT_EQ(scale.Open(u"Scale", u"CadnoScale", kScale), 0);
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0);
  EXPECT_EQ(scale.driver.Close(), 0);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed") << "the last Close closes the port";
  EXPECT_FALSE(WaitProcessEnd(program, 300ms));
  ASSERT_EQ(scale.driver.Destroy(), 0);
  EXPECT_TRUE(WaitProcessEnd(program));
}

// A client of its own: opens a connection, says so through a named event and waits to be killed.
OPOS_CHILD_ROLE(cadno_client) {
  Connection c;
  const int32_t slot = std::stoi(args.at(2));
  const std::u16string cls(args.at(0).begin(), args.at(0).end());
  const std::u16string name(args.at(1).begin(), args.at(1).end());
  if (c.Open(cls, name, slot) != 0) return 1;
  if (slot == kScanner && c.driver.SetPropertyNumber(3, 1) != 0) return 2;
  auto ready = psync::Event::create(args.at(3), true, false);
  if (!ready) return 3;
  ready->set();
  for (;;) pause();
}

TEST_F(CadnoProgramLife, AKilledClientsDocumentsCloseAndThePortClosesWithTheLast) {
  InstallScanner();
  InstallScale();
  Connection scanner;
  ASSERT_EQ(scanner.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0);

  const std::string ready_name = UniqueName("ready");
  auto ready = psync::Event::create(ready_name, true, false);
  ASSERT_TRUE(ready);
  opos::test::Child client = opos::test::Child::spawn("cadno_client", {"Scale", "CadnoScale", "2", ready_name});
  ASSERT_TRUE(ready->wait(15000).acquired()) << "the other client opened its connection";
  client.kill();
  EXPECT_EQ(client.wait(), 128 + SIGKILL);

  Sim("label A012345678905");
  ASSERT_TRUE(scanner.sink->Wait(1));
  EXPECT_EQ(scanner.sink->Labels(), std::vector<std::string>{"A012345678905"}) << "this client's connection works on";
  EXPECT_EQ(Ask("wait-host closed 300"), "host open");
  EXPECT_EQ(scanner.driver.Close(), 0);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");

  // And a client that dies holding the only connection takes the port and the program with it.
  ready->reset();
  ASSERT_EQ(scanner.driver.Destroy(), 0);
  opos::test::Child last = opos::test::Child::spawn("cadno_client", {"Scanner", "CadnoScanner", "1", ready_name});
  ASSERT_TRUE(ready->wait(15000).acquired());
  EXPECT_EQ(Ask("wait-host open 5000"), "host open");
  last.kill();
  EXPECT_EQ(last.wait(), 128 + SIGKILL);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
}

}  // namespace
}  // namespace opos::tqcadnopo::test
