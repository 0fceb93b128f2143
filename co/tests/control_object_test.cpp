#include "co/control_object.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "co/scanner.h"
#include "co/testing/fake_control_object.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

extern char** environ;

namespace pc = platform::com;
namespace reg = platform::registry;
using opos::co::BStr;
using opos::co::ControlObject;

namespace {

// Property indexes the echo Service Object answers for the tests.
constexpr int32_t kLastErrorResponse = 900;
constexpr int32_t kLastDirectIoData = 901;
constexpr int32_t kLastDirectIoText = 900;

int run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void add_device(const std::string& device_class, const std::string& name, const std::string& prog_id) {
  reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name,
                                              reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", prog_id), 0u);
}

class ControlObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({REGSVR_PATH, ECHO_SO_PATH}), 0) << "the registration tool";
    add_device("Scanner", "TestScanner", "OPOS.Test.EchoSO.1");
  }
  reg::TempRegistry registry_;
};

}  // namespace

TEST_F(ControlObjectTest, OpensTheRegisteredServiceObjectAndForwardsByName) {
  opos::co::Scanner scanner;
  EXPECT_EQ(scanner.device_class(), "Scanner");
  EXPECT_EQ(scanner.State(), opos::kStateClosed);
  ASSERT_EQ(scanner.Open("TestScanner"), opos::kSuccess);
  EXPECT_EQ(scanner.OpenResult(), 0);
  EXPECT_EQ(scanner.State(), opos::kStateIdle);
  EXPECT_EQ(scanner.DeviceName(), u"TestScanner") << "OpenService got the device name";
  EXPECT_EQ(scanner.ServiceObjectVersion(), 1011000);
  EXPECT_EQ(scanner.ClaimDevice(1000), opos::kSuccess);
  EXPECT_TRUE(scanner.Claimed());
  EXPECT_EQ(scanner.Call("NoSuchMethod", {}), opos::kNoService);

  EXPECT_EQ(scanner.Open("TestScanner"), opos::kIllegal);
  EXPECT_EQ(scanner.OpenResult(), opos::kOpenAlreadyOpen);
  EXPECT_TRUE(scanner.Claimed()) << "a second Open leaves the binding working";

  EXPECT_EQ(scanner.Close(), opos::kSuccess);
  EXPECT_EQ(scanner.State(), opos::kStateClosed);
  EXPECT_EQ(scanner.ClaimDevice(0), opos::kClosed);
  EXPECT_EQ(scanner.ResultCode(), opos::kClosed);
  EXPECT_EQ(scanner.Close(), opos::kClosed);
}

TEST_F(ControlObjectTest, ByReferenceArgumentsComeBackOnTwoThreads) {
  ControlObject scanner("Scanner");
  ASSERT_EQ(scanner.Open("TestScanner"), opos::kSuccess);
  auto exercise = [&](int32_t base, int* wrong) {
    for (int32_t i = 0; i < 200; ++i) {
      int32_t data = base + i;
      BStr text = u"x";
      if (scanner.DirectIO(1, &data, &text) != opos::kSuccess || data != 2 * (base + i) || text != u"x+") ++*wrong;
    }
  };
  int wrong_here = 0, wrong_there = 0;
  std::thread other([&] { exercise(10000, &wrong_there); });
  exercise(0, &wrong_here);
  other.join();
  EXPECT_EQ(wrong_here, 0);
  EXPECT_EQ(wrong_there, 0);
}

TEST_F(ControlObjectTest, CallbacksFromAWorkerReachTheHandlersOnTheOpeningThread) {
  ControlObject scanner("Scanner");
  std::vector<std::thread::id> threads;
  scanner.events().direct_io = [&](int32_t number, int32_t* data, BStr* text) {
    threads.push_back(std::this_thread::get_id());
    EXPECT_EQ(number, 7);
    EXPECT_EQ(*data, 5);
    EXPECT_EQ(*text, u"in");
    *data = 99;
    *text = u"changed";
  };
  scanner.events().error = [&](int32_t rc, int32_t extended, int32_t locus, int32_t* response) {
    threads.push_back(std::this_thread::get_id());
    EXPECT_EQ(rc, opos::kFailure);
    EXPECT_EQ(extended, 5);
    EXPECT_EQ(locus, 2);
    *response = 12;  // clear
  };
  ASSERT_EQ(scanner.Open("TestScanner"), opos::kSuccess);
  int32_t data = 5;
  BStr text = u"in";
  ASSERT_EQ(scanner.DirectIO(2, &data, &text), opos::kSuccess);
  ASSERT_TRUE(opos::co::pump_until([&] { return threads.size() == 2; }));
  ASSERT_EQ(scanner.DirectIO(3, &data, &text), opos::kSuccess);  // the worker has stored what came back

  ASSERT_EQ(threads.size(), 2u);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(scanner.GetPropertyNumber(kLastDirectIoData), 99);
  EXPECT_EQ(scanner.GetPropertyString(kLastDirectIoText), u"changed");
  EXPECT_EQ(scanner.GetPropertyNumber(kLastErrorResponse), 12);
}

TEST_F(ControlObjectTest, OpenFailsCleanlyWithAResultCode) {
  const pc::ClassEntry gone{{0x5A3C0102, 0, 0, {}}, "OPOS.Test.GoneSO.1", "gone", nullptr};
  const pc::ClassEntry bare{{0x5A3C0103, 0, 0, {}}, "OPOS.Test.BareSO.1", "bare", nullptr};
  const pc::ClassEntry other{{0x5A3C0104, 0, 0, {}}, "OPOS.Test.OtherSO.1", "other", nullptr};
  ASSERT_EQ(pc::register_class(gone, "/nonexistent/libgone.so"), pc::kOk);
  ASSERT_EQ(pc::register_class(bare, NO_EXPORTS_MODULE_PATH), pc::kOk);
  ASSERT_EQ(pc::register_class(other, ECHO_SO_PATH), pc::kOk);
  add_device("Scanner", "NotRegistered", "OPOS.Test.NobodyRegisteredThis.1");
  add_device("Scanner", "ModuleGone", "OPOS.Test.GoneSO.1");
  add_device("Scanner", "NoEntryPoints", "OPOS.Test.BareSO.1");
  add_device("Scanner", "ClassNotInModule", "OPOS.Test.OtherSO.1");
  add_device("Scanner", "RefuseOpen", "OPOS.Test.EchoSO.1");
  ASSERT_TRUE(
      reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Scanner\\NoProgId", reg::kKeyAllAccess));

  struct Row {
    const char* device;
    int32_t code;
    int32_t open_result;
  };
  const Row rows[] = {
      {"NoSuchDevice", opos::kNoExist, opos::kOpenNoDeviceKey},
      {"", opos::kNoExist, opos::kOpenNoDeviceKey},
      {"NoProgId", opos::kNoExist, opos::kOpenNoProgId},
      {"NotRegistered", opos::kNoService, opos::kOpenCreateFailed},
      {"ModuleGone", opos::kNoService, opos::kOpenCreateFailed},
      {"NoEntryPoints", opos::kNoService, opos::kOpenCreateFailed},
      {"ClassNotInModule", opos::kNoService, opos::kOpenCreateFailed},
      {"RefuseOpen", opos::kNoHardware, opos::kOpenServiceFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.device);
    ControlObject scanner("Scanner");
    EXPECT_EQ(scanner.Open(row.device), row.code);
    EXPECT_EQ(scanner.OpenResult(), row.open_result);
    EXPECT_EQ(scanner.State(), opos::kStateClosed);
    EXPECT_EQ(scanner.ResultCode(), row.code);
  }
}

TEST_F(ControlObjectTest, ALogicalNameOpensTheDeviceKeyItNames) {
  reg::Opened cls = reg::local_machine().open(std::string(opos::kServiceOposKey) + "\\Scanner", reg::kKeyAllAccess);
  ASSERT_TRUE(cls);
  ASSERT_EQ(cls.key.set_string("Front", "TestScanner"), 0u);
  ASSERT_EQ(cls.key.set_string("Gone", "NoSuchKey"), 0u);
  ASSERT_EQ(cls.key.set_dword("Numbered", 7), 0u);
  struct Row {
    const char* name;
    int32_t code;
    const char16_t* device_name;  // what OpenService was given
  };
  for (const Row& row : {Row{"Front", opos::kSuccess, u"TestScanner"}, Row{"front", opos::kSuccess, u"TestScanner"},
                         Row{"TestScanner", opos::kSuccess, u"TestScanner"}, Row{"Gone", opos::kNoExist, u""},
                         Row{"Numbered", opos::kNoExist, u""}}) {
    SCOPED_TRACE(row.name);
    ControlObject scanner("Scanner");
    EXPECT_EQ(scanner.Open(row.name), row.code);
    EXPECT_EQ(scanner.DeviceName(), row.device_name);
  }
}

TEST(FakeControlObject, LacksTheNamesItIsToldToAndAnswersAsScripted) {
  auto fake = opos::co::testing::FakeControlObject::create({"SOStatusUpdate", "SOProcessID"});
  pc::DispId id = 0;
  EXPECT_EQ(fake->get_ids_of_names("SOStatusUpdate", pc::kLocaleSystemDefault, &id), pc::kUnknownName);
  ASSERT_EQ(fake->get_ids_of_names("SOError", pc::kLocaleSystemDefault, &id), pc::kOk);
  fake->set_error_response(12);
  bool hook_ran = false;
  fake->set_on_call([&](const opos::co::testing::FakeControlObject::Call& c) { hook_ran = c.name == "SOError"; });
  int32_t response = 0;
  pc::Variant args[] = {pc::Variant(111), pc::Variant(0), pc::Variant(2), pc::Variant(&response)};
  ASSERT_EQ(fake->invoke(id, 0, pc::InvokeKind::Method, args, nullptr, nullptr), pc::kOk);
  EXPECT_EQ(response, 12);
  EXPECT_TRUE(hook_ran);
  ASSERT_EQ(fake->count("SOError"), 1u);
  EXPECT_EQ(fake->calls()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(fake->calls()[0].numbers, (std::vector<int32_t>{111, 0, 2, 0}));
}
