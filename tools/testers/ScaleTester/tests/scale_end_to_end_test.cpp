// The Scale tester on the single cable's Scale: TqCadnoSO with its Port Object program (started by
// COM on first use) and the line simulator as a process of its own on a virtual port mapped as
// COM5, driven through the tester's numbered buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/ScaleTester/scale_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::ScaleTester;
using opos::ui::testing::TestHost;

constexpr const char* kDevice = "TesterScale";

class ScaleTesterOnTheSingleCable : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQCADNOSO_PATH, false), platform::com::kOk);
    sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    const std::string vport = "scaletester-" + std::to_string(::getpid());
    sim_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport}));
    ASSERT_TRUE(sim_->wait_ready(vport));
    Sim("ident-on-open off");
    Sim("status 0 4");  // pounds, stable
    Sim("weight 00150");
    reg::Opened ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string("COM5", "vport:" + vport), 0u);
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Scale\\" + kDevice, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "OPOS.Scale.TqCadnoSO.Scale.1"), 0u);
    ASSERT_EQ(k.key.set_string("Port", "COM5"), 0u);
    // The simulated unit identifies itself only when asked: no reset to wait for at the open.
    ASSERT_EQ(k.key.set_dword("Initial_DelayTime", 0), 0u);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }

  // A simulator command, taken before this returns (the answer of the question behind it says so).
  void Sim(const std::string& command) {
    ASSERT_TRUE(sim_->say(command));
    ASSERT_TRUE(sim_->say("enabled?"));
    ASSERT_EQ(sim_->next_line().rfind("enabled ", 0), 0u);
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
};

TEST_F(ScaleTesterOnTheSingleCable, AWeighingAndOneThatTimesOut) {
  TestHost host;
  ScaleTester t(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& f) {
    f.Type("lstDevs", kDevice);
    f.Click("cmdOK");
  });
  t.Click("cmdOPEN");
  ASSERT_EQ(t["lblOpened"].text(), "OPENED");
  EXPECT_EQ(t["txtWeight"].text(), "AsyncMode = False");
  t["txtTimeout"].SetText("3000");
  t.Click("cmdClaimDevice");
  ASSERT_EQ(t["lblClaimed"].text(), "CLAIMED");
  t.Click("cmdENABLE");
  ASSERT_EQ(t["lblEnabled"].text(), "ENABLED");
  EXPECT_EQ(t["lblWeightType"].text(), "LBS");

  t.Click("cmdREADWEIGHT");
  EXPECT_EQ(t["txtWeight"].text(), "1.5");
  EXPECT_EQ(t["lblReading"].text(), "");

  Sim("status 0 0");  // not ready: the scale is asked until the read's deadline
  t["txtReadTimeout"].SetText("300");
  t.Click("cmdREADWEIGHT");
  EXPECT_EQ(t["txtWeight"].text(), "Error: Time Expired 112 1");
  host.VerifyDone();
  t.Click("cmdCLOSE");
  EXPECT_EQ(t["lblEnabled"].text(), "CLOSED");
}

}  // namespace
