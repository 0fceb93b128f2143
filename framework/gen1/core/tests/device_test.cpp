// The framework as an application meets it: a first-generation test device registered with its
// module's own entry points and used through co/.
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
    k.key.set_string("", "OPOS.Test.Gen1Device.1");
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
