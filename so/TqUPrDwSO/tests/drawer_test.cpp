// The printer drawer end to end: through the CashDrawer Control Object, the printer Port Object
// program and the ESC/POS printer, each a process of its own. The pulse bytes for both drawers,
// the sensor in both wirings, the status updates (enabled, disabled, frozen, both drawers),
// WaitForDrawerClose with its beeps, a lost printer and the pulses of two processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sound/sound.h"
#include "so/TqUPrDwSO/tests/prdw_fixture.h"
#include "tests/support/child_process.h"

namespace prdw_test {
namespace {

// A child's last step, in the file args[2], for the test to show when the child does not end.
void Step(const std::vector<std::string>& args, const std::string& step) {
  std::ofstream(args.at(2), std::ios::trunc) << step << std::flush;
}

std::string LastStep(const std::string& path) {
  std::ifstream in(path);
  std::string step;
  std::getline(in, step);
  return step.empty() ? "(none)" : step;
}

// Opens, claims and enables drawer args[0], waits for <prefix>go, pulses and exits with the
// result, letting its drawer go at once: the StatusUpdate of the open drawer still waits for a
// pump that never comes, and the device object closes all the same.
OPOS_CHILD_ROLE(pulse) {
  int32_t rc = 0;
  {
    Step(args, "opening the drawer");
    Drawer d(args.at(0));
    if (d.Start() != opos::kSuccess) return 250;
    auto ready = Named(args.at(1) + "ready");
    auto go = Named(args.at(1) + "go");
    ready->set();
    Step(args, "waiting for go");
    if (!go->wait(20000).acquired()) return 251;
    Step(args, "pulsing");
    rc = d->OpenDrawer();
    Step(args, "closing the drawer after the pulse (" + std::to_string(rc) + ")");
  }
  Step(args, "ending");
  return rc;
}

TEST_F(PrDwTest, BothDrawersPulseTheirPinsWithTheirTimesAndTheSensorReportsOpen) {
  WriteDeviceKey(kDrawer1, {{"OnTimer", "300"}});
  WriteDeviceKey(kDrawer2, {{"OnTimer", "300"}});
  auto dr2_status = Engine("RurIvuPO_DR2Status_");
  auto dr2_change = Engine("RurIvuPO_DR2Change_");
  const uint32_t dr2_changes = dr2_change->change_count();

  Drawer one(kDrawer1);
  ASSERT_EQ(one.Start(), opos::kSuccess);
  EXPECT_TRUE(one->CapStatus());
  EXPECT_FALSE(one->DrawerOpened());
  EXPECT_EQ(one->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(Saw(Pulse(0, 3)));
  EXPECT_TRUE(one->DrawerOpened()) << "OpenDrawer returns once the sensor reads open";
  EXPECT_TRUE(one.WaitStatuses({opos::kDrawerOpen}));
  Sim("drawer closed");
  EXPECT_TRUE(one.WaitStatuses({opos::kDrawerOpen, opos::kDrawerClosed}));
  EXPECT_FALSE(one->DrawerOpened());

  Drawer two(kDrawer2);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  EXPECT_EQ(two->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(Saw(Pulse(1, 3)));
  EXPECT_EQ(Ask("kicks?"), "kicks 0:300 1:300");
  EXPECT_TRUE(one.WaitStatuses({opos::kDrawerOpen, opos::kDrawerClosed, opos::kDrawerOpen}))
      << "both drawers read the printer's one sensor";
  EXPECT_EQ(one.Statistic("DrawerGoodOpenCount"), "1");
  EXPECT_EQ(two.Statistic("DrawerGoodOpenCount"), "1");
  EXPECT_FALSE(dr2_status->wait(0).acquired());
  EXPECT_EQ(dr2_change->change_count(), dr2_changes) << "the drawer-2 events stay clear";
}

struct WiringRow {
  const char* name;
  const char* wiring;
  const char* status_mode;
};

class PrDwWiring : public PrDwTest, public ::testing::WithParamInterface<WiringRow> {};

TEST_P(PrDwWiring, TheSensorReadsOpenInItsWiring) {
  const WiringRow& row = GetParam();
  Sim(std::string("wiring ") + row.wiring);
  WriteDeviceKey(kDrawer1, {{"Status_Mode", row.status_mode}});
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_FALSE(d->DrawerOpened());
  Sim("drawer open");
  EXPECT_TRUE(d.WaitStatuses({opos::kDrawerOpen}));
  EXPECT_TRUE(d->DrawerOpened());
  Sim("drawer closed");
  EXPECT_TRUE(d.StaysAt({opos::kDrawerOpen, opos::kDrawerClosed}));
}

INSTANTIATE_TEST_SUITE_P(Rows, PrDwWiring,
                         ::testing::Values(WiringRow{"bit_1_open", "high", ""},
                                           WiringRow{"bit_0_open_inverted", "low", "Invert"}),
                         [](const ::testing::TestParamInfo<WiringRow>& row) { return std::string(row.param.name); });

TEST_F(PrDwTest, ChangesWhileDisabledQueueNothingAndFrozenOnesComeInOrder) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d->Open(kDrawer1), opos::kSuccess);
  ASSERT_EQ(d->ClaimDevice(3000), opos::kSuccess);
  Sim("drawer open");
  ASSERT_TRUE(SensorReads(true));
  EXPECT_TRUE(WaitFor([&] { return d->DrawerOpened(); })) << "DrawerOpened follows the sensor while disabled";
  d->SetDeviceEnabled(true);
  ASSERT_EQ(d->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(d->DrawerOpened());
  EXPECT_TRUE(d.StaysAt({})) << "nothing was queued while disabled";

  d->SetFreezeEvents(true);
  Sim("drawer closed");
  ASSERT_TRUE(SensorReads(false));
  EXPECT_TRUE(WaitFor([&] { return !d->DrawerOpened(); }));
  Sim("drawer open");
  ASSERT_TRUE(SensorReads(true));
  EXPECT_TRUE(WaitFor([&] { return d->DrawerOpened(); }));
  EXPECT_TRUE(d.StaysAt({}));
  d->SetFreezeEvents(false);
  EXPECT_TRUE(d.StaysAt({opos::kDrawerClosed, opos::kDrawerOpen})) << "delivered oldest first";
}

TEST_F(PrDwTest, DrawerTwoSeesTheReadingsOfDrawerOne) {
  Drawer one(kDrawer1), two(kDrawer2);
  ASSERT_EQ(one.Start(), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  Sim("drawer open");
  EXPECT_TRUE(one.WaitStatuses({opos::kDrawerOpen}));
  EXPECT_TRUE(two.WaitStatuses({opos::kDrawerOpen}));
  Sim("drawer closed");
  EXPECT_TRUE(one.WaitStatuses({opos::kDrawerOpen, opos::kDrawerClosed}));
  EXPECT_TRUE(two.WaitStatuses({opos::kDrawerOpen, opos::kDrawerClosed}));
}

class PrDwBeeps : public PrDwTest {
 protected:
  void SetUp() override {
    PrDwTest::SetUp();
    platform::sound::set_sink([this](uint32_t f, uint32_t d) {
      if (f == 0 && d == 0) return;  // the end of the beeping
      std::lock_guard lk(mu_);
      beeps_.push_back(f);
    });
  }
  void TearDown() override {
    platform::sound::set_sink({});
    PrDwTest::TearDown();
  }
  std::size_t Beeps() {
    std::lock_guard lk(mu_);
    return beeps_.size();
  }
  std::mutex mu_;
  std::vector<uint32_t> beeps_;
};

TEST_F(PrDwBeeps, BeepsWhileTheDrawerStaysOpenAndNoneOnceItClosed) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(d->WaitForDrawerClose(50, 440, 5, 50), opos::kSuccess) << "closed: at once";
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  // The printer's drawer is closed by hand once two beeps were heard.
  std::thread closer([&] {
    for (int i = 0; i < 500 && Beeps() < 2; ++i) std::this_thread::sleep_for(10ms);
    Sim("drawer closed");
  });
  EXPECT_EQ(d->WaitForDrawerClose(50, 440, 5, 50), opos::kSuccess);
  closer.join();
  const std::size_t heard = Beeps();
  EXPECT_GE(heard, 2u);
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_EQ(d->WaitForDrawerClose(50, 440, 5, 50), opos::kSuccess);
  EXPECT_EQ(Beeps(), heard) << "no beep once the drawer is closed";
  EXPECT_EQ(d.Statistic("DrawerGoodOpenCount"), "1");
}

TEST_F(PrDwTest, AnOpenDrawerIsOpenedAtOnceAndCounted) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  Sim("drawer open");
  ASSERT_TRUE(d.WaitStatuses({opos::kDrawerOpen}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(d.Statistic("DrawerGoodOpenCount"), "1");
  EXPECT_EQ(d.Statistic("DrawerFailedOpenCount"), "0");
}

TEST_F(PrDwTest, ALostPrinterFailsThePulseWith107AndReportsIt) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  LoseThePrinter();
  EXPECT_EQ(d->OpenDrawer(), opos::kNoHardware);
  EXPECT_EQ(d.Statistic("DrawerFailedOpenCount"), "1");
  EXPECT_EQ(Reported(kMsgPowerOff).size(), 1u);
  EXPECT_EQ(d->WaitForDrawerClose(50, 440, 5, 50), opos::kSuccess) << "closed: nothing to wait for";
}

TEST_F(PrDwTest, EnablingWhileThePrinterIsLostGivesUpAfterItsTime) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d->Open(kDrawer1), opos::kSuccess);
  ASSERT_EQ(d->ClaimDevice(3000), opos::kSuccess);
  LoseThePrinter();
  platform::clock::ScaledClock fast(10.0, 1000);
  platform::clock::set_clock(&fast);
  const auto start = std::chrono::steady_clock::now();
  d->SetDeviceEnabled(true);
  const auto spent = std::chrono::steady_clock::now() - start;
  platform::clock::set_clock(nullptr);
  EXPECT_EQ(d->ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(d->DeviceEnabled());
  EXPECT_GE(spent, 400ms) << "it waited for the printer (5.5 s at ten times the speed)";
  EXPECT_LT(spent, 3s);
}

TEST_F(PrDwTest, PulsesOfTwoProcessesReachThePortObjectOneAfterTheOther) {
  // The test holds the printer's drawer-request mutex: neither pulse goes out until it lets go.
  auto request = std::move(psync::Mutex::create(std::string("RurIvuPO_DrwReq_") + kPort).object);
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->wait(0).acquired());
  const std::string a_steps = registry_.folder() + "/a.step", b_steps = registry_.folder() + "/b.step";
  auto a = opos::test::Child::spawn("pulse", {kDrawer1, "a", a_steps});
  auto b = opos::test::Child::spawn("pulse", {kDrawer2, "b", b_steps});
  ASSERT_TRUE(Named("aready")->wait(20000).acquired());
  ASSERT_TRUE(Named("bready")->wait(20000).acquired());
  Named("ago")->set();
  Named("bgo")->set();
  EXPECT_EQ(Ask("wait-kicks 1 500"), "kicks no") << "both wait for the mutex";
  ASSERT_TRUE(request->release());
  EXPECT_EQ(Ask("wait-kicks 2 5000"), "kicks yes");
  EXPECT_EQ(a.wait(), opos::kSuccess) << "a's last step: " << LastStep(a_steps);
  EXPECT_EQ(b.wait(), opos::kSuccess) << "b's last step: " << LastStep(b_steps);
  const std::string kicks = Ask("kicks?");
  EXPECT_TRUE(kicks == "kicks 0:100 1:100" || kicks == "kicks 1:100 0:100") << kicks;
}

}  // namespace
}  // namespace prdw_test
