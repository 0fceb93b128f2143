// The program as COM runs it: its registration switches (UnregServer removes the class), one
// process for every client that starts with the first creation and ends with the last document,
// a fresh engine for a port whose last connection closed, and the documents of a client that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/server.h"
#include "po/TqPKbdPO/tests/program_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tqpkbdpo::test {
namespace {

constexpr pc::Guid kClsid{0x4F78F546, 0x4F66, 0x408A, {0x88, 0xC9, 0xE6, 0x45, 0x86, 0x93, 0xC2, 0xBC}};

std::string DefaultText(const std::string& path) {
  auto key = reg::classes_root().open(path, reg::kKeyRead);
  if (!key) return "(missing)";
  const reg::Value v = key.key.query_value("");
  std::string text = v ? v.data : std::string();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST(KbdProgramSwitches, RegisterSwitchesWriteTheClassAndUnregisterSwitchesRemoveIt) {
  reg::TempRegistry registry;
  for (const char* unregister : {"-UnregServer", "/Unregister"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-RegServer"}, {"/register"}}) {
      const std::string shown = args.empty() ? "no switch" : args[0];
      sim::testing::SimProcess program(TQPKBDPO_PROGRAM, args);
      EXPECT_EQ(program.wait(), 0) << shown;
      pc::Guid clsid;
      ASSERT_EQ(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << shown;
      EXPECT_EQ(clsid, kClsid) << shown;
      EXPECT_EQ(DefaultText(pc::class_key(kClsid) + "\\LocalServer32"), TQPKBDPO_PROGRAM) << shown;
      EXPECT_EQ(DefaultText(pc::class_key(kClsid) + "\\ProgID"), kProgId) << shown;
    }
    sim::testing::SimProcess removing(TQPKBDPO_PROGRAM, {unregister});
    EXPECT_EQ(removing.wait(), 0);
    pc::Guid clsid;
    EXPECT_NE(pc::clsid_from_prog_id(kProgId, &clsid), pc::kOk) << unregister << " removes the class";
  }
}

class KbdProgramLife : public KbdProgram {
 protected:
  void SetUp() override {
    KbdProgram::SetUp();
    Install("POSKeyboard", "KbdKeys");
    Install("Keylock", "KbdLock");
  }
  int Resets() {
    int n = 0;
    for (const std::string& f : Frames()) n += f.rfind("02 06 00", 0) == 0 && f.substr(12, 2) == "00";
    return n;
  }
};

TEST_F(KbdProgramLife, OneProcessServesEveryDocumentAndEndsWithTheLast) {
  EXPECT_EQ(FindProgram(), -1);
  auto keys = std::make_unique<Connection>();
  ASSERT_EQ(keys->Create(), 0);
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0) << "the first creation starts the program";
  ASSERT_EQ(keys->Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  auto lock = std::make_unique<Connection>();
  ASSERT_EQ(lock->Open(u"Keylock", u"KbdLock", kKeylock), 0);
  EXPECT_EQ(FindProgram(), program);
  EXPECT_EQ(Resets(), 1) << "the second connection shares the engine";
  keys.reset();
  EXPECT_FALSE(WaitProcessEnd(program, 300ms)) << "a document is left";
  EXPECT_EQ(Ask("wait-host closed 300"), "host open");
  lock.reset();
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  EXPECT_TRUE(WaitProcessEnd(program)) << "the last document took the program with it";
}

TEST_F(KbdProgramLife, AfterTheLastConnectionOfAPortClosesTheNextOpenMakesAFreshEngine) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  ASSERT_EQ(keys.driver.Close(), 0);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  SimDone("clear");
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  EXPECT_EQ(Resets(), 1) << "the new engine brings the link up again";
  EXPECT_EQ(keys.driver.GetPropertyNumber(106), 0);
}

OPOS_CHILD_ROLE(kbd_client) {
  Connection c;
  const std::u16string cls(args.at(0).begin(), args.at(0).end());
  const std::u16string name(args.at(1).begin(), args.at(1).end());
  if (c.Open(cls, name, std::stoi(args.at(2))) != 0) return 1;
  if (c.Enable() != 0) return 2;
  auto ready = psync::Event::create(args.at(3), true, false);
  if (!ready) return 3;
  ready->set();
  for (;;) pause();
}

TEST_F(KbdProgramLife, AKilledClientsDocumentsCloseAndThePortClosesWithTheLast) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  ASSERT_EQ(keys.Enable(), 0);
  const std::string ready_name = UniqueName("ready");
  auto ready = psync::Event::create(ready_name, true, false);
  ASSERT_TRUE(ready);
  opos::test::Child client = opos::test::Child::spawn("kbd_client", {"POSKeyboard", "KbdKeys", "1", ready_name});
  ASSERT_TRUE(ready->wait(15000).acquired());
  client.kill();
  EXPECT_EQ(client.wait(), 128 + SIGKILL);
  // The dead client's enabled connection goes; this one stays enabled and the keys reach it.
  for (int i = 0; i < 50 && keys.sink->Data().empty(); ++i) {
    Sim("keys 01 01 00");
    (void)keys.sink->Wait(1, 100ms);
  }
  EXPECT_FALSE(keys.sink->Data().empty());
  ASSERT_EQ(keys.driver.Close(), 0);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");

  ready->reset();
  ASSERT_EQ(keys.driver.Destroy(), 0);
  opos::test::Child last = opos::test::Child::spawn("kbd_client", {"POSKeyboard", "KbdKeys", "1", ready_name});
  ASSERT_TRUE(ready->wait(15000).acquired());
  EXPECT_EQ(Ask("wait-host open 5000"), "host open");
  last.kill();
  EXPECT_EQ(last.wait(), 128 + SIGKILL);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
