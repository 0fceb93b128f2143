// The serial CashDrawer as an application meets it in one process: opening with its settings
// and failures, properties, status updates from the unit, the power-fail watcher, freezes and
// claims (also against the control-board drawer's claims).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "sim/kcb_device.h"
#include "so/TqCDrwSO/tests/cdrw_test_support.h"
#include "tests/support/child_process.h"

namespace cdrw_test {
namespace {

namespace pc = platform::com;

std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }

TEST_F(CdrwTest, OpenServiceReadsTheDrawerAndItsDetectDelayWithTheirDefaults) {
  struct Row {
    const char* name;
    Values values;  // an empty text: the value is missing
    int drawer;     // the drawer the object serves
    // What four frames 100 ms apart give: the other drawer open, this one open, shut, open.
    std::vector<int32_t> statuses;
  };
  const Row rows[] = {
      {"DrawerNo 0 serves drawer 1", {{"DrawerNo", "0"}}, 1, {1, 0, 1}},
      {"DrawerNo 3 serves drawer 1", {{"DrawerNo", "3"}}, 1, {1, 0, 1}},
      {"DrawerNo missing serves drawer 1", {{"DrawerNo", ""}}, 1, {1, 0, 1}},
      {"DrawerNo 2", {{"DrawerNo", "2"}}, 2, {1, 0, 1}},
      {"DetectDelay_Time 0 takes each frame", {{"DrawerNo", "1"}, {"DetectDelay_Time", "0"}}, 1, {1, 0, 1}},
      {"DetectDelay_Time missing waits 300 ms, and a newer frame replaces the one read",
       {{"DrawerNo", "1"}, {"DetectDelay_Time", ""}},
       1,
       {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteDeviceKey("Row", row.values);
    for (const auto& [name, value] : row.values) {
      if (!value.empty()) continue;
      reg::Opened k = reg::local_machine().create(DeviceKey("Row"), reg::kKeyAllAccess);
      EXPECT_EQ(k.key.delete_value(name), 0u);
    }
    Drawer d("Row");
    ASSERT_EQ(StartOwner(d), opos::kSuccess);
    const uint8_t mine = row.drawer == 2 ? sim::kCdrwDrawer2Open : sim::kCdrwDrawer1Open;
    const uint8_t other = row.drawer == 2 ? sim::kCdrwDrawer1Open : sim::kCdrwDrawer2Open;
    ASSERT_TRUE(unit().send_frames({sim::cdrw_frame(sim::kCdrwChange, other), sim::cdrw_frame(sim::kCdrwChange, mine),
                                    sim::cdrw_frame(sim::kCdrwChange, 0), sim::cdrw_frame(sim::kCdrwChange, mine)},
                                   {{4, 8, 12}, 100}));
    EXPECT_TRUE(d.StaysAt(row.statuses)) << ::testing::PrintToString(d.statuses());
    EXPECT_TRUE(d->DrawerOpened());
    EXPECT_EQ(d->Close(), opos::kSuccess);
  }
}

TEST_F(CdrwTest, PropertiesAfterOpenAndTheirSetters) {
  Drawer d(kDrawer2);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  EXPECT_EQ(d->State(), opos::kStateIdle);
  EXPECT_EQ(d->ServiceObjectVersion(), 1009003);
  EXPECT_TRUE(d->CapStatus());
  EXPECT_TRUE(d->CapStatusMultiDrawerDetect());
  EXPECT_TRUE(d->CapStatisticsReporting());
  EXPECT_EQ(d->GetPropertyNumber(opos::pidx::CapUpdateStatistics), 1);
  EXPECT_EQ(d->GetPropertyNumber(opos::pidx::CapCompareFirmwareVersion), 0);
  EXPECT_EQ(d->GetPropertyNumber(opos::pidx::CapUpdateFirmware), 0);
  EXPECT_EQ(d->CapPowerReporting(), opos::kPowerReportingStandard);
  EXPECT_EQ(d->PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(d->GetPropertyNumber(9999), 0);
  EXPECT_EQ(Text(d->DeviceDescription()), "Orvanta Talmaro CashDrawer");
  EXPECT_EQ(Text(d->DeviceName()), "Talmaro Cash Drawer");
  EXPECT_EQ(Text(d->ServiceObjectDescription()).rfind("OPOS CashDrawer Service Object", 0), 0u);
  EXPECT_EQ(Text(d->GetPropertyString(9999)), "[Error]");
  EXPECT_FALSE(d->DrawerOpened());

  d->SetBinaryConversion(3);
  EXPECT_EQ(d->ResultCode(), opos::kIllegal);
  d->SetBinaryConversion(2);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  EXPECT_EQ(d->BinaryConversion(), 2);
  d->SetPropertyNumber(9999, 5);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess) << "an index the drawer lacks is ignored";
  d->SetPowerNotify(2);
  EXPECT_EQ(d->ResultCode(), opos::kIllegal);
  d->SetPowerNotify(1);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  d->SetDeviceEnabled(true);
  d->SetPowerNotify(0);
  EXPECT_EQ(d->ResultCode(), opos::kIllegal) << "PowerNotify only while disabled";
  EXPECT_EQ(d->PowerNotify(), 1);
  d->SetPropertyString(opos::pidx::DeviceName, u"x");
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  EXPECT_EQ(Text(d->DeviceName()), "Talmaro Cash Drawer");
  EXPECT_EQ(d->ReleaseDevice(), opos::kIllegal) << "nothing to release";
  EXPECT_EQ(d->Close(), opos::kSuccess);
}

TEST_F(CdrwTest, EachFailingStepOfOpenServiceHasItsOpenResultAndEntry) {
  struct Row {
    const char* name;
    std::function<void(CdrwTest&)> arrange;
    std::vector<std::string> missing;
    int32_t result, open_result;
    uint32_t entry;
    std::vector<std::string> texts;
  };
  std::unique_ptr<psync::Event> squatter;
  const Row rows[] = {
      {"no device key", [](CdrwTest&) {}, {}, opos::kNoExist, 403, 0, {}},
      {"the event log's mutex name is another kind of object",
       [&](CdrwTest&) {
         WriteDeviceKey("Failing", {});
         squatter = NamedEvent("TqOPOS_RASMutex_CashDrawer_Failing");
       },
       {},
       opos::kFailure,
       454,
       0,
       {}},
      {"no Stat subkey for the statistics",
       [](CdrwTest&) { WriteDeviceKey("Failing", {}, false); },
       {},
       opos::kNoExist,
       455,
       0,
       {}},
      {"the Control Object lacks SODirectIO",
       [](CdrwTest&) { WriteDeviceKey("Failing", {}); },
       {"SODirectIO"},
       opos::kNoService,
       452,
       0,
       {}},
      {"no port: nothing plays the unit",
       [](CdrwTest&) {
         WriteDeviceKey("Failing", {{"Port", "COM11"}});
         MapPort("COM11", UniqueVport());
       },
       {},
       opos::kFailure,
       456,
       kMsgFailed,
       {"to open COM port", "to initialize COM port"}},
      {"no reply to the status request",
       [](CdrwTest& t) {
         WriteDeviceKey("Failing", {{"Command_Timeout", "300"}});
         t.SetSilent(true);
       },
       {},
       opos::kFailure,
       456,
       kMsgNoMessage,
       {"to send status command"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)reg::local_machine().delete_tree(DeviceKey("Failing"));
    squatter.reset();
    row.arrange(*this);
    const DirectOpen opened = OpenDirectly("Failing", row.missing);
    EXPECT_EQ(opened.result, row.result);
    EXPECT_EQ(opened.open_result, row.open_result);
    for (const std::string& text : row.texts) EXPECT_GE(Logged(row.entry, text), 1u) << text;
    SetSilent(false);
  }
  squatter.reset();

  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  EXPECT_EQ(d->Call("OpenService", {pc::Variant(BStr(u"CashDrawer")), pc::Variant(BStr(u"Cdrw1")),
                                    pc::Variant(pc::Ref<pc::Dispatch>::share(d->dispatch()))}),
            opos::kIllegal);
  EXPECT_EQ(d->Call("GetOpenResult", {}), 451);
  EXPECT_EQ(d->State(), opos::kStateIdle) << "the first opening stays intact";
  EXPECT_EQ(d->Close(), opos::kSuccess);
}

TEST_F(CdrwTest, TheUnitsFramesReachTheEnabledObjectsOfTheirDrawer) {
  Drawer one(kDrawer1), two(kDrawer2), quiet(kDrawer2);
  ASSERT_EQ(StartOwner(one), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  ASSERT_EQ(quiet.Open(), opos::kSuccess);
  ASSERT_TRUE(unit().wait_commands(4)) << "every status request answered before the unit reports";
  Report(sim::kCdrwDrawer2Open);
  EXPECT_TRUE(two.WaitStatuses({1}));
  EXPECT_TRUE(WaitFor([&] { return quiet->DrawerOpened(); }));
  EXPECT_TRUE(quiet.statuses().empty()) << "a disabled object only follows the state";
  Report(0);
  EXPECT_TRUE(two.WaitStatuses({1, 0}));
  EXPECT_TRUE(one.statuses().empty()) << "drawer 1 never moved";
}

TEST_F(CdrwTest, DropsEveryReadThatIsNotAFrameOfTypeOneOrTwo) {
  Drawer one(kDrawer1), two(kDrawer2);
  ASSERT_EQ(StartOwner(one), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  ASSERT_TRUE(unit().wait_commands(3));
  Report(sim::kCdrwDrawer2Open);
  ASSERT_TRUE(two.WaitStatuses({1}));
  // Each would open drawer 1 if it were taken; the pauses keep the reads apart.
  const std::string bad = std::string("\x1B\x03\x01\x0D", 4) + std::string("\x1B\x02\x01", 3) +
                          std::string("\x1B\x01\x01\x0A", 4) + sim::cdrw_frame(sim::kCdrwChange, 0);
  ASSERT_TRUE(unit().send_frames({bad}, {{4, 7, 11}, 300}));
  EXPECT_TRUE(two.StaysAt({1, 0}));
  EXPECT_TRUE(one.statuses().empty()) << ::testing::PrintToString(one.statuses());
  EXPECT_FALSE(one->DrawerOpened());
}

TEST_F(CdrwTest, PowerFailEventBecomesPowerStateWithinAboutTwoHundredMilliseconds) {
  auto power_fail = NamedEvent(kPowerFailEventName);
  ASSERT_TRUE(power_fail);
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  d->SetPowerNotify(opos::kPowerNotifyEnabled);
  d->SetDeviceEnabled(true);
  EXPECT_TRUE(d.WaitStatuses({opos::kPowerOnline}, 2s));
  EXPECT_EQ(d->PowerState(), opos::kPowerOnline);
  power_fail->set();
  EXPECT_TRUE(d.WaitStatuses({opos::kPowerOnline, opos::kPowerOffOffline}, 2s));
  EXPECT_EQ(d->PowerState(), opos::kPowerOffOffline);
  power_fail->reset();
  EXPECT_TRUE(d.WaitStatuses({opos::kPowerOnline, opos::kPowerOffOffline, opos::kPowerOnline}, 2s));
  d->SetDeviceEnabled(false);
  EXPECT_EQ(d->PowerState(), opos::kPowerUnknown);
}

TEST_F(CdrwTest, FrozenEventsWaitForTheThaw) {
  struct Row {
    const char* name;
    std::function<void(opos::co::CashDrawer&, bool)> freeze;
  };
  const Row rows[] = {
      {"FreezeEvents", [](opos::co::CashDrawer& d, bool on) { d.SetFreezeEvents(on); }},
      {"the Control Object's freeze",
       [](opos::co::CashDrawer& d, bool on) { (void)d.Call("COFreezeEvents", {pc::Variant(on)}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drawer d(kDrawer1);
    ASSERT_EQ(StartOwner(d), opos::kSuccess);
    row.freeze(*d, true);
    Report(sim::kCdrwDrawer1Open);
    ASSERT_TRUE(WaitFor([&] { return d->DrawerOpened(); }));
    Report(0);
    ASSERT_TRUE(WaitFor([&] { return !d->DrawerOpened(); }));
    EXPECT_TRUE(d.statuses().empty());
    row.freeze(*d, false);
    EXPECT_TRUE(d.WaitStatuses({1, 0}));
  }
}

TEST_F(CdrwTest, CloseServiceInsideAStatusHandlerCloses) {
  Drawer d(kDrawer1);
  ASSERT_EQ(StartOwner(d), opos::kSuccess);
  int32_t closed = -1;
  d->events().status_update = [&](int32_t) { closed = d->Close(); };
  Report(sim::kCdrwDrawer1Open);
  EXPECT_TRUE(WaitFor([&] { return closed != -1; }));
  EXPECT_EQ(closed, opos::kSuccess);
  EXPECT_EQ(d->State(), opos::kStateClosed);
}

// args: device, ready event. Claims the device and holds it until killed.
OPOS_CHILD_ROLE(claim_and_hold) {
  opos::co::CashDrawer d;
  if (d.Open(args.at(0)) != opos::kSuccess) return 2;
  if (d.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto ready = psync::Event::open(args.at(1));
  if (!ready) return 4;
  ready->set();
  for (;;) pump_until([] { return false; }, 1000);
}

TEST_F(CdrwTest, ClaimsAreHeldPerDrawerAcrossProcessesAndThePowerFailEvent) {
  const std::string ready_name = "cdrw claim ready " + std::to_string(getpid());
  auto ready = NamedEvent(ready_name);
  auto child = opos::test::Child::spawn("claim_and_hold", {kDrawer1, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());

  Drawer one(kDrawer1), two(kDrawer2);
  ASSERT_EQ(one.Start(), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  EXPECT_EQ(one->ClaimDevice(200), opos::kTimeout);
  EXPECT_FALSE(one->Claimed());
  EXPECT_EQ(two->ClaimDevice(200), opos::kSuccess) << "drawer 2 has a claim of its own";

  auto power_fail = NamedEvent(kPowerFailEventName);
  power_fail->set();
  EXPECT_EQ(one->ClaimDevice(1000), opos::kNoHardware) << "held elsewhere while the power fails";
  EXPECT_EQ(two->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(two->ClaimDevice(1000), opos::kSuccess) << "a free claim wins over the power failure";
  power_fail->reset();

  child.kill();
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(one->ClaimDevice(5000), opos::kSuccess) << "a claim left by a dead holder is obtained";
  EXPECT_TRUE(one->Claimed());
  EXPECT_EQ(one->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(one->ReleaseDevice(), opos::kIllegal);
}

TEST_F(CdrwTest, ADrawerClaimedThroughTheControlBoardsModuleIsClaimedHereAndTheReverse) {
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  const std::string kcb_vport = UniqueVport();
  sim::KcbSimulator board(kcb_vport);
  ASSERT_EQ(board.sim().error(), 0u);
  MapPort("COM11", kcb_vport);
  {
    reg::Opened k = reg::local_machine().create(DeviceKey("Kcb1"), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1"), 0u);
    EXPECT_EQ(k.key.set_string("Port", "COM11"), 0u);
  }
  opos::co::CashDrawer kcb;
  ASSERT_EQ(kcb.Open("Kcb1"), opos::kSuccess);
  Drawer mine(kDrawer1), other(kDrawer2);
  ASSERT_EQ(mine.Open(), opos::kSuccess);
  ASSERT_EQ(other.Open(), opos::kSuccess);

  ASSERT_EQ(kcb.ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(mine->ClaimDevice(100), opos::kTimeout) << "drawer 1 is claimed through the control board";
  EXPECT_EQ(other->ClaimDevice(100), opos::kSuccess) << "drawer 2 is not";
  EXPECT_EQ(kcb.ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(mine->ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(kcb.ClaimDevice(100), opos::kTimeout) << "and the reverse";
  EXPECT_EQ(mine->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(kcb.ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(kcb.ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(kcb.Close(), opos::kSuccess);
  board.board().stop();
}

}  // namespace
}  // namespace cdrw_test
