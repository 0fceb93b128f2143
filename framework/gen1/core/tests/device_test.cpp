// The framework as an application meets it: a first-generation test device registered with its
// module's own entry points and used through co/.
#include "framework/gen1/core/device.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "co/control_object.h"
#include "framework/gen1/core/so_module.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/window/window.h"

namespace g1 = opos::gen1;
namespace reg = platform::registry;
using opos::co::BStr;
using opos::co::ControlObject;
using opos::co::pump_until;

namespace {

constexpr int32_t kQueueData = 1, kQueueError = 2, kQueueStatus = 3, kQueueDirectIo = 4, kLastResponse = 5;
constexpr int32_t kScanData = 1010001;
constexpr const char* kClsid = "{5A3C0201-1111-2222-3333-444455556688}";

std::string value_of(const std::string& path, const std::string& name, uint32_t* type = nullptr,
                     const reg::Key& root = reg::classes_root()) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (type) *type = v.type;
  return v ? v.data : "<no value>";
}

class Gen1Device : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TEST_DEVICE_PATH, false), platform::com::kOk);
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Scanner\\Gen1Test", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", "OPOS.Test.Gen1Device.1"), 0u);
    ASSERT_EQ(device_.Open("Gen1Test"), opos::kSuccess);
    ASSERT_EQ(device_.ClaimDevice(1000), opos::kSuccess);
    device_.events().data = [&](int32_t) { seen_.push_back("data:" + text(device_.GetPropertyString(kScanData))); };
    device_.events().status_update = [&](int32_t s) { seen_.push_back("status:" + std::to_string(s)); };
    device_.events().error = [&](int32_t, int32_t, int32_t, int32_t* response) {
      seen_.push_back("error");
      *response = opos::kSuccess + 12;
    };
    device_.events().direct_io = [&](int32_t n, int32_t* data, BStr* s) {
      seen_.push_back("dio:" + std::to_string(n) + ":" + std::to_string(*data) + ":" + text(*s));
    };
  }
  static std::string text(const BStr& s) { return std::string(s.begin(), s.end()); }
  int32_t command(int32_t cmd, int32_t n, const BStr& s = u"") {
    BStr t = s;
    return device_.DirectIO(cmd, &n, &t);
  }

  reg::TempRegistry registry_;
  ControlObject device_{"Scanner"};
  std::vector<std::string> seen_;
};

}  // namespace

TEST_F(Gen1Device, RegistrationWritesTheThreadingModelAndTheEventSource) {
  uint32_t type = 0;
  EXPECT_EQ(value_of(std::string("CLSID\\") + kClsid + "\\InprocServer32", "ThreadingModel", &type),
            std::string("Apartment") + '\0');
  EXPECT_EQ(type, reg::kRegSz);
  const std::string source = g1::EventSourceKey("TqTestSO");
  EXPECT_EQ(value_of(source, "EventMessageFile", &type, reg::local_machine()), std::string(TEST_DEVICE_PATH) + '\0');
  EXPECT_EQ(type, reg::kRegExpandSz);
  EXPECT_EQ(value_of(source, "TypesSupported", &type, reg::local_machine()), std::string("\7\0\0\0", 4));

  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(platform::com::register_server(TEST_DEVICE_PATH, true), platform::com::kOk) << "unregistering twice";
  EXPECT_FALSE(reg::classes_root().open(std::string("CLSID\\") + kClsid, reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
  EXPECT_TRUE(reg::local_machine().open(std::string(opos::kServiceOposKey) + "\\Scanner\\Gen1Test", reg::kKeyRead))
      << "device keys stay";
}

TEST_F(Gen1Device, EventsReachTheApplicationOnTheOpeningThreadInOrder) {
  device_.SetDataEventEnabled(true);
  const auto me = std::this_thread::get_id();
  std::vector<std::thread::id> threads;
  device_.events().status_update = [&](int32_t s) {
    threads.push_back(std::this_thread::get_id());
    seen_.push_back("status:" + std::to_string(s));
  };
  ASSERT_EQ(command(kQueueStatus, 2001), opos::kSuccess);
  ASSERT_EQ(command(kQueueDirectIo, 8, u"abc"), opos::kSuccess);
  ASSERT_EQ(command(kQueueData, 1, u"label"), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 3; }));
  device_.SetDataEventEnabled(true);
  ASSERT_EQ(command(kQueueError, 11), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 4; }));
  // The error step runs after the handler; the next record is delivered only after it.
  ASSERT_EQ(command(kQueueStatus, 1), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 5; }));
  EXPECT_EQ(seen_, (std::vector<std::string>{"status:2001", "dio:5:8:abc", "data:label0", "error", "status:1"}));
  for (auto id : threads) EXPECT_EQ(id, me);
  int32_t response = 0;
  BStr unused;
  device_.DirectIO(kLastResponse, &response, &unused);
  EXPECT_EQ(response, 12) << "the handler's answer reached the device's error step";
}

TEST_F(Gen1Device, DataCountFollowsQueuedDataAndReleaseDropsIt) {
  ASSERT_EQ(command(kQueueData, 3, u"x"), opos::kSuccess);
  EXPECT_EQ(device_.DataCount(), 3);
  device_.SetDataEventEnabled(true);
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 1; }));
  EXPECT_EQ(device_.DataCount(), 2) << "the application saw one, two wait";
  EXPECT_EQ(device_.ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(device_.DataCount(), 0);
  EXPECT_FALSE(device_.Claimed());
}

TEST_F(Gen1Device, CloseAndReleaseFromInsideAHandlerAreBusyAndNothingHangs) {
  int32_t close_rc = -1, release_rc = -1;
  device_.events().status_update = [&](int32_t) {
    close_rc = device_.Close();
    release_rc = device_.ReleaseDevice();
    seen_.push_back("status");
  };
  ASSERT_EQ(command(kQueueStatus, 1), opos::kSuccess);
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 1; }));
  EXPECT_EQ(close_rc, opos::kBusy);
  EXPECT_EQ(release_rc, opos::kBusy);
  EXPECT_TRUE(device_.Claimed()) << "nothing changed";
  EXPECT_EQ(device_.Close(), opos::kSuccess) << "after the handler returned";
}

// The application releases the device while a delivery waits for the application's own thread,
// which is busy releasing: the release finishes, and the delivery never arrives afterwards.
TEST_F(Gen1Device, ReleaseWhileADeliveryWaitsForTheApplicationsThread) {
  ASSERT_EQ(command(kQueueStatus, 7), opos::kSuccess);
  platform::window::Message m;
  while (!platform::window::peek_message(m, platform::window::Remove::No)) std::this_thread::yield();
  EXPECT_EQ(device_.ReleaseDevice(), opos::kSuccess);
  opos::co::pump_pending();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(device_.Close(), opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// The skeleton's common members, as the test device (claimable, data events, standard
// properties, no reliability block) has them.

TEST_F(Gen1Device, CommonPropertiesFollowTheClassShape) {
  constexpr int32_t kOwnNumber = 10001;
  struct Row {
    const char* name;
    int32_t index;
    int32_t expected;
  };
  const Row reads[] = {
      {"Claimed", opos::pidx::Claimed, 1},
      {"ServiceObjectVersion", opos::pidx::ServiceObjectVersion, 1010000},
      {"State", opos::pidx::State, opos::kStateIdle},
      {"CapPowerReporting", opos::pidx::CapPowerReporting, opos::kPowerReportingStandard},
      {"CapStatisticsReporting", opos::pidx::CapStatisticsReporting, 1},
      {"CapUpdateStatistics", opos::pidx::CapUpdateStatistics, 0},
      {"PowerState", opos::pidx::PowerState, opos::kPowerUnknown},
      {"the class's own", kOwnNumber, 77},
      {"an index nobody has", 999, 0},
  };
  for (const Row& r : reads) EXPECT_EQ(device_.GetPropertyNumber(r.index), r.expected) << r.name;

  struct Write {
    const char* name;
    int32_t index, value, result;
  };
  const Write writes[] = {
      {"BinaryConversion 2", opos::pidx::BinaryConversion, 2, opos::kSuccess},
      {"BinaryConversion 3", opos::pidx::BinaryConversion, 3, opos::kIllegal},
      {"PowerNotify 2", opos::pidx::PowerNotify, 2, opos::kIllegal},
      {"PowerNotify 1 while disabled", opos::pidx::PowerNotify, 1, opos::kSuccess},
      {"AutoDisable", opos::pidx::AutoDisable, 1, opos::kSuccess},
      {"the class's own", kOwnNumber, 5, opos::kSuccess},
      {"an index nobody has", 999, 1, opos::kIllegal},
  };
  for (const Write& w : writes) {
    device_.SetPropertyNumber(w.index, w.value);
    EXPECT_EQ(device_.ResultCode(), w.result) << w.name;
  }
  EXPECT_EQ(device_.BinaryConversion(), 2) << "a refused value leaves the property";
  EXPECT_TRUE(device_.AutoDisable());

  EXPECT_EQ(text(device_.DeviceDescription()), "Test device");
  EXPECT_EQ(text(device_.DeviceName()), "Gen1 test device");
  EXPECT_EQ(text(device_.ServiceObjectDescription()), "First-generation test device");
  EXPECT_EQ(text(device_.GetPropertyString(999)), "[Error]");
}

TEST_F(Gen1Device, EnablingWithPowerNotifyReportsOnlineAndPowerNotifyIsRefusedWhileEnabled) {
  device_.SetPowerNotify(1);
  device_.SetDeviceEnabled(true);
  ASSERT_TRUE(pump_until([&] { return !seen_.empty(); }));
  EXPECT_EQ(seen_, std::vector<std::string>{"status:2001"});
  EXPECT_EQ(device_.PowerState(), opos::kPowerOnline);
  device_.SetPowerNotify(0);
  EXPECT_EQ(device_.ResultCode(), opos::kIllegal);
  device_.SetDeviceEnabled(false);
  EXPECT_EQ(device_.PowerState(), opos::kPowerUnknown);
}

TEST_F(Gen1Device, UnsupportedMembersAnswer106AndReliabilityCommandsNeedABlock) {
  int32_t result = 0;
  EXPECT_EQ(device_.CompareFirmwareVersion(u"f", &result), opos::kIllegal);
  EXPECT_EQ(device_.UpdateFirmware(u"f"), opos::kIllegal);
  EXPECT_EQ(device_.ResetStatistics(u""), opos::kIllegal);
  EXPECT_EQ(device_.UpdateStatistics(u"a=1"), opos::kIllegal);
  // Without a reliability block 110-115 are the device's own commands, which it lacks.
  EXPECT_EQ(command(111, 0), opos::kIllegal);
  EXPECT_EQ(device_.ResultCode(), opos::kIllegal);
}

TEST_F(Gen1Device, EachModuleCountsOnlyItsOwnObjects) {
  ASSERT_EQ(platform::com::register_server(TEST_DEVICE_2_PATH, false), platform::com::kOk);
  platform::com::Ref<platform::com::Dispatch> other;
  ASSERT_EQ(platform::com::create_instance("OPOS.Test.Gen1Device.2", &other), platform::com::kOk);
  using CanUnload = platform::com::HResult();
  const auto can_unload = [](const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << path;
    if (!module) return platform::com::kOk;
    const auto fn = reinterpret_cast<CanUnload*>(dlsym(module, "DllCanUnloadNow"));
    const platform::com::HResult r = fn ? fn() : platform::com::kOk;
    dlclose(module);
    return r;
  };
  EXPECT_NE(can_unload(TEST_DEVICE_PATH), platform::com::kOk) << "the opened device lives in the first module";
  EXPECT_NE(can_unload(TEST_DEVICE_2_PATH), platform::com::kOk) << "the second module holds an object too";
  ASSERT_EQ(device_.Close(), opos::kSuccess);
  EXPECT_EQ(can_unload(TEST_DEVICE_PATH), platform::com::kOk) << "the other module's object is not counted here";
  other = {};
  EXPECT_EQ(can_unload(TEST_DEVICE_2_PATH), platform::com::kOk) << "its only object is gone";
}

TEST(Gen1Names, PortSuffixAndClaimNameTurnBackslashesIntoSlashes) {
  EXPECT_EQ(g1::PortSuffix("\\\\.\\COM7"), "//./COM7");
  EXPECT_EQ(g1::ClaimName("COM7"), "RurIvuSO_COM7");
  EXPECT_EQ(g1::ClaimName("\\\\.\\COM12"), "RurIvuSO_//./COM12");
}

TEST(Gen1Names, PortObjectSuffixAlsoUpperCasesSoEverySpellingNamesOneObject) {
  EXPECT_EQ(g1::PortObjectSuffix("com1"), "COM1");
  EXPECT_EQ(g1::PortObjectSuffix("Com1"), g1::PortObjectSuffix("COM1"));
  EXPECT_EQ(g1::PortObjectSuffix("\\\\.\\com10"), "//./COM10");
  EXPECT_EQ(g1::PortSuffix("com1"), "com1") << "the remote keyboard's names stay as written";
}

TEST(CopyBstrToChars, CopiesAtMostTwiceTheLimitLessTwoAndKeepsTheTerminator) {
  char buffer[256] = {};
  const BStr source(300, u'A');
  g1::CopyBstrToChars(source, buffer, 127);
  EXPECT_EQ(std::string(buffer).size(), 252u);
  EXPECT_EQ(buffer[252], '\0');

  char small[16];
  std::fill(std::begin(small), std::end(small), 'x');
  g1::CopyBstrToChars(u"h\x1234i", small, 8);  // units outside a byte keep their low byte
  EXPECT_EQ(std::string(small, 4), std::string("h\x34i\0", 4));
}
