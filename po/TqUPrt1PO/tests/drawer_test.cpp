// The drawer connections through the program's SOIF, as the printer-drawer CashDrawer makes them
// (connection kinds 3 and 4 on the second generation's CPODriver): both on one engine, the kick on
// its pin with its time, its completion through the connection's own event, and the drawer's
// state through "RurIvuPO_DR1Status_" in both sensor wirings, also once a POSPrinter connection
// has opened.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "opos/opos.h"
#include "po/TqUPrt1PO/tests/program_test_support.h"

namespace opos::tquprt1po::test {
namespace {

class PrtDrawers : public PrtProgram {};

TEST_F(PrtDrawers, BothDrawersShareTheEngineAndKickTheirPinsWithTheirTimes) {
  InstallDrawer("Drawer1");
  InstallDrawer("Drawer2");
  Connection first, second;
  ASSERT_EQ(first.OpenReady(u"CashDrawer", u"Drawer1", kDrawer1), 0);
  ASSERT_EQ(second.OpenReady(u"CashDrawer", u"Drawer2", kDrawer2), 0);
  EXPECT_EQ(first.driver.GetPropertyNumber(106), 0);
  EXPECT_EQ(second.driver.GetPropertyNumber(106), 0) << "each drawer's slot numbers its own connections";
  EXPECT_EQ(Count(B({0x1D, 0x61, 0xFF})), 1) << "one engine opened the port once";
  ASSERT_EQ(second.driver.SetPropertyNumber(1101, 2), 0);
  ASSERT_EQ(second.driver.SetPropertyNumber(1102, 300), 0);

  auto first_event = first.Event(kPort);
  ASSERT_EQ(first_event->name(), "RurIvuPO_DR1_COM5_0");
  ASSERT_EQ(first.driver.OpenDrawer(0), 0);
  ASSERT_TRUE(first_event->wait(5000).acquired()) << "the kick's completion";
  OutputResult r = first.Get();
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(first_event->wait(0).acquired()) << "reset with the last result";

  auto second_event = second.Event(kPort);
  ASSERT_EQ(second_event->name(), "RurIvuPO_DR2_COM5_0");
  ASSERT_EQ(second.driver.OpenDrawer(0), 0);
  ASSERT_TRUE(second_event->wait(5000).acquired());
  r = second.Get();
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(Ask("wait-kicks 2 5000"), "kicks yes");
  EXPECT_EQ(Ask("kicks?"), "kicks 0:100 1:300");

  EXPECT_EQ(second.driver.SetPropertyNumber(3, 0), 0);
  EXPECT_EQ(second.driver.OpenDrawer(0), kDisabled);
}

struct WiringRow {
  const char* name;
  const char* wiring;
  const char* status_mode;  // "" none
};

class PrtDrawerState : public PrtProgram, public ::testing::WithParamInterface<WiringRow> {};

TEST_P(PrtDrawerState, Dr1StatusFollowsTheDrawerAlsoAfterAPrinterConnectionOpened) {
  const WiringRow& row = GetParam();
  Sim(std::string("wiring ") + row.wiring);
  ASSERT_EQ(Ask("online?"), "online yes");  // wired before the first ASB goes out
  InstallDrawer("StateDrawer", {{"Status_Mode", row.status_mode}});
  InstallPrinter("StatePrinter");
  auto status = Named("RurIvuPO_DR1Status_");
  auto dr2_status = Named("RurIvuPO_DR2Status_");
  auto dr2_change = Named("RurIvuPO_DR2Change_");
  const uint32_t dr2_changes = dr2_change->change_count();
  std::array<psync::Waitable*, 1> cleared = {&status->cleared()};

  Connection drawer;
  ASSERT_EQ(drawer.OpenReady(u"CashDrawer", u"StateDrawer", kDrawer1), 0);
  ASSERT_TRUE(Named("RurIvuPO_PrtChange_")->wait(5000).acquired());
  EXPECT_FALSE(status->wait(0).acquired()) << "the drawer is closed";
  Sim("drawer open");
  EXPECT_TRUE(status->wait(5000).acquired());
  Sim("drawer closed");
  EXPECT_TRUE(psync::wait_any(cleared, 5000).acquired());

  // A POSPrinter's key has no Status_Mode: its connection leaves the drawer's polarity alone.
  Connection printer;
  ASSERT_EQ(printer.OpenReady(u"POSPrinter", u"StatePrinter", kPrinter), 0);
  EXPECT_FALSE(status->wait(0).acquired());
  Sim("drawer open");
  EXPECT_TRUE(status->wait(5000).acquired());
  Sim("drawer closed");
  EXPECT_TRUE(psync::wait_any(cleared, 5000).acquired());

  EXPECT_FALSE(dr2_status->wait(0).acquired());
  EXPECT_EQ(dr2_change->change_count(), dr2_changes);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrtDrawerState,
                         ::testing::Values(WiringRow{"high_when_open", "high", ""},
                                           WiringRow{"low_when_open_inverted", "low", "Invert"}),
                         [](const ::testing::TestParamInfo<WiringRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tquprt1po::test
