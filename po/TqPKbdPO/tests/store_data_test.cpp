// The store-data request and its helper program TqPKbdRS: the engine's request to a helper
// started as a process of its own, which sends the keyboard (the simulator in this process) its
// store-data command; the helper's answers, its switches, a removed port, and a helper of another
// user that is not to be reached.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/window/window.h"
#include "po/TqPKbdPO/kbd_comm.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "sim/testing/sim_process.h"

namespace opos::tqpkbdpo::test {
namespace {

namespace pw = platform::window;
namespace reg = platform::registry;
using namespace std::chrono_literals;

constexpr uint32_t kAccepted = 0xB0000001;
constexpr uint32_t kBusy = 0xB0000002;

std::string Unique(const char* what) {
  static int n = 0;
  return std::string("kbdrs-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The helper's window shows up once its process has made it: looked for in bounded steps.
bool HelperThere(bool there, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pw::find_window("TQPKBDRS").has_value() != there) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class StoreData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kbd_.sim().error(), 0u);
    auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string("COM7", "vport:" + kbd_.sim().vport_name()), 0u);
  }
  void TearDown() override {
    if (helper_) {
      sim::testing::SimProcess stop(TQPKBDRS_PROGRAM, {"/D"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_EQ(helper_->wait(5s), 0) << "the helper ends on /D";
    }
  }
  void StartHelper() {
    helper_ = std::make_unique<sim::testing::SimProcess>(TQPKBDRS_PROGRAM, std::vector<std::string>{});
    ASSERT_TRUE(HelperThere(true));
  }
  // A message to the helper as the engine sends it.
  static uint32_t Send(uint32_t value) {
    auto helper = pw::find_window("TQPKBDRS");
    EXPECT_TRUE(helper);
    if (!helper) return 0;
    const pw::Registered m = pw::register_window_message("TQPKBDRS_REQUEST_STOREDATACOUNT");
    const pw::SendResult r = helper->send(m.message, value, 0);
    EXPECT_TRUE(r.ok());
    return r.result;
  }
  // Polls for `port` until the answer is not busy.
  static uint32_t PollUntilDone(uint32_t port) {
    uint32_t answer = kBusy;
    for (int i = 0; i < 100 && answer == kBusy; ++i) {
      answer = Send(port << 16);
      if (answer == kBusy) std::this_thread::sleep_for(20ms);
    }
    return answer;
  }

  reg::TempRegistry registry_;
  sim::PosKbdSimulator kbd_{Unique("line"), 13};
  std::unique_ptr<sim::testing::SimProcess> helper_;
};

TEST_F(StoreData, Com7AndSequence0x2AGiveTheRequest0x0007002AAndTheKeyboardsStatus) {
  StartHelper();
  kbd_.keyboard().set_store_data_status(0x41);
  uint32_t out = 0;
  EXPECT_EQ(CRKbdComm::RequestStoreData("COM7", 0x2A, &out), 0xC0000041u);
  EXPECT_EQ(out, 0x00070000u) << "the last exchange was the poll for port 7";
  const auto frames = kbd_.keyboard().frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(sim::to_spaced_hex(frames[0].bytes), "02 06 00 2A 20 AE");
}

TEST_F(StoreData, NamesWithoutAPortNumberSendNothing) {
  StartHelper();
  for (const char* name : {"COM0", "LPT1", "COM", "com7"}) {
    uint32_t out = 99;
    EXPECT_EQ(CRKbdComm::RequestStoreData(name, 1, &out), 0u) << name;
    EXPECT_EQ(out, 0u) << name;
  }
  EXPECT_EQ(Send(7u << 16), 0xB0000000u) << "the helper is still idle: nothing reached it";
  EXPECT_TRUE(kbd_.keyboard().frames().empty());
}

TEST_F(StoreData, APortPast99IsRefusedByTheHelper) {
  StartHelper();
  uint32_t out = 0;
  EXPECT_EQ(CRKbdComm::RequestStoreData("\\\\.\\COM100", 5, &out), 0xE0000001u);
  EXPECT_EQ(out, 0x00640005u);
  EXPECT_EQ(Send(0x00070100), 0xE0000002u) << "a data byte past 255";
}

TEST_F(StoreData, APollForAnotherPortWhileAResultWaitsIsBusy) {
  StartHelper();
  EXPECT_EQ(Send(0x00070001), kAccepted);
  EXPECT_EQ(Send(0x00070002), kBusy) << "one request at a time";
  ASSERT_TRUE(kbd_.wait_frame(0, 0x20, 5s));
  std::this_thread::sleep_for(200ms);  // the worker's answer reaches the helper's window
  EXPECT_EQ(Send(8u << 16), kBusy);
  EXPECT_EQ(PollUntilDone(7), 0xC0000000u);
  EXPECT_EQ(Send(7u << 16), 0xB0000000u) << "collected: idle again";
}

TEST_F(StoreData, WithoutAHelperNothingIsSentAndCloseStillSucceeds) {
  ASSERT_TRUE(HelperThere(false, 1s));
  uint32_t out = 0;
  EXPECT_EQ(CRKbdComm::RequestStoreData("COM7", 3, &out), 0u);
  EXPECT_EQ(out, 7u);
  platform::serial::MemoryPortMap map;
  map.set("COM7", "vport:" + kbd_.sim().vport_name());
  platform::serial::set_port_map(&map);
  {
    CRKbdComm engine("COM7", "9600,N,8,1");
    ASSERT_EQ(engine.CreateSlots(), 0);
    ASSERT_EQ(engine.Open(0), 0);
    EXPECT_EQ(engine.Close(), 0);
  }
  platform::serial::set_port_map(nullptr);
  for (const auto& f : kbd_.keyboard().frames()) EXPECT_NE(f.command(), 0x20);
}

TEST_F(StoreData, TheEnginesCloseSendsTheCommandInItsSequence) {
  StartHelper();
  platform::serial::MemoryPortMap map;
  map.set("COM7", "vport:" + kbd_.sim().vport_name());
  platform::serial::set_port_map(&map);
  {
    CRKbdComm engine("COM7", "9600,N,8,1");
    ASSERT_EQ(engine.CreateSlots(), 0);
    ASSERT_EQ(engine.Open(0), 0);
    const uint8_t next = engine.NextSequence();
    EXPECT_EQ(engine.Close(), 0);
    auto store = kbd_.wait_frame(0, 0x20, 5s);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->sequence(), next);
  }
  platform::serial::set_port_map(nullptr);
}

TEST_F(StoreData, SlashDWithNoneRunningEndsAtOnceAndASecondInstanceEndsWithZero) {
  {
    const auto begun = std::chrono::steady_clock::now();
    sim::testing::SimProcess stop(TQPKBDRS_PROGRAM, {"/D"});
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
  }
  StartHelper();
  sim::testing::SimProcess second(TQPKBDRS_PROGRAM, {});
  EXPECT_EQ(second.wait(5s), 0);
  EXPECT_TRUE(pw::find_window("TQPKBDRS")) << "the first one runs on";
}

TEST_F(StoreData, ThePortRemovedDuringARequestEndsItWith0xE0000030) {
  StartHelper();
  kbd_.sim().set_silent(true);  // the answer never comes: the worker waits in its read
  EXPECT_EQ(Send(0x00070009), kAccepted);
  ASSERT_TRUE(kbd_.wait_frame(0, 0x20, 5s));
  (void)kbd_.sim().unplug();
  EXPECT_EQ(PollUntilDone(7), 0xE0000030u);
}

// A helper of another user neither shows up nor takes a message: the window service reaches only
// this user's windows.
TEST_F(StoreData, AHelperOfAnotherUserIsNotFoundAndTakesNoMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    execl(TQPKBDRS_PROGRAM, TQPKBDRS_PROGRAM, static_cast<char*>(nullptr));
    _exit(4);
  }
  // The other user's helper has had its time to start (nothing of it can be seen from here).
  std::this_thread::sleep_for(500ms);
  int status = 0;
  const bool exited = waitpid(child, &status, WNOHANG) == child;
  EXPECT_FALSE(pw::find_window("TQPKBDRS")) << "not this user's window";
  uint32_t out = 0;
  EXPECT_EQ(CRKbdComm::RequestStoreData("COM7", 0x11, &out), 0u);
  EXPECT_EQ(out, 7u) << "as when no helper runs";
  EXPECT_TRUE(kbd_.keyboard().frames().empty());
  if (!exited) {
    // Its end of session is not what is tested here: a helper still starting (or one that waits
    // for its session to end) must not hold the test.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
