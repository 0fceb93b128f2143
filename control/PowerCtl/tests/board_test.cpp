// The control as a container hosts it, on TqPowSO's POSPower and the power board simulator: a
// logical name, two sinks, the power states inside the Service Object's callback, DirectIO and
// statistics through by-reference arguments, the Service Object's open results and its answers
// while disabled, the container's freeze, and a handler that ends the control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "co/power_ctl.h"
#include "control/PowerCtl/tests/power_ctl_fixture.h"
#include "opos/opos.h"
#include "opos/pos_power.h"

namespace powerctl_test {
namespace {

using opos::kSuccess;

TEST_F(BoardTest, BothSinksGetThePowerStatesInTurnAndAHandlerMayClose) {
  opos::co::PowerCtl power;
  ASSERT_EQ(power.CreateResult(), pc::kOk);
  Seen first, second;
  opos::co::PowerCtlEvents one = first.handlers();
  one.status_update = [&](int32_t s) {
    EXPECT_EQ(first.statuses.size(), second.statuses.size()) << "the second sink has not had it yet";
    first.statuses.push_back(s);
  };
  power.events() = one;
  bool close_inside = false;
  std::vector<int32_t> closing;  // what Close answered inside the second sink's handler
  opos::co::PowerCtlEvents other;
  other.status_update = [&](int32_t s) {
    EXPECT_EQ(first.statuses.size(), second.statuses.size() + 1) << "the first sink had it already";
    second.statuses.push_back(s);
    if (close_inside) closing.push_back(power.Close());
  };
  ASSERT_NE(power.Connect(other), 0u);

  ASSERT_EQ(power.Open(kLogicalName), kSuccess);
  EXPECT_EQ(power.OpenResult(), kSuccess);
  EXPECT_EQ(power.State(), opos::kStateIdle);
  EXPECT_EQ(power.ServiceObjectVersion(), 1009002);
  EXPECT_EQ(power.DeviceName(), u"Talmaro POSPower");
  EXPECT_EQ(power.ServiceObjectDescription().substr(0, 28), u"OPOS POSPower Service Object");
  ASSERT_EQ(power.ClaimDevice(1000), kSuccess);
  EXPECT_TRUE(power.Claimed());
  power.SetPowerNotify(opos::kPowerNotifyEnabled);
  power.SetDeviceEnabled(true);
  ASSERT_EQ(power.ResultCode(), kSuccess);
  ASSERT_TRUE(WaitFor([&] { return second.statuses.size() >= 1; })) << "enabling queues the state at once";
  EXPECT_EQ(first.statuses, (std::vector<int32_t>{opos::kPowerOnline}));
  EXPECT_EQ(second.statuses, (std::vector<int32_t>{opos::kPowerOnline}));

  // The AC failure: the second handler closes the control inside the Service Object's callback.
  close_inside = true;
  ASSERT_TRUE(Board("acfail on"));
  ASSERT_TRUE(WaitFor([&] { return second.statuses.size() >= 2; }));
  close_inside = false;
  EXPECT_EQ(first.statuses, (std::vector<int32_t>{opos::kPowerOnline, opos::kPowerOff}));
  EXPECT_EQ(second.statuses, (std::vector<int32_t>{opos::kPowerOnline, opos::kPowerOff}));
  EXPECT_EQ(closing, (std::vector<int32_t>{kSuccess}));
  opos::co::pump_pending();  // the Service Object goes once its call has returned
  EXPECT_EQ(power.State(), opos::kStateClosed);
  EXPECT_EQ(power.ResultCode(), kSuccess) << "Close's result";

  // Enabling again during the failure reports it at once; then its end.
  ASSERT_EQ(power.Open(kLogicalName), kSuccess);
  ASSERT_EQ(power.ClaimDevice(1000), kSuccess);
  power.SetPowerNotify(opos::kPowerNotifyEnabled);
  power.SetDeviceEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return second.statuses.size() >= 3; }));
  EXPECT_EQ(first.statuses.back(), opos::kPowerOff);
  EXPECT_EQ(second.statuses.back(), opos::kPowerOff);
  EXPECT_EQ(power.PowerSource(), opos::kPowerSourceBattery);
  ASSERT_TRUE(Board("acfail off"));
  ASSERT_TRUE(WaitFor([&] { return second.statuses.size() >= 4; }));
  EXPECT_EQ(first.statuses.back(), opos::kPowerOnline);
  EXPECT_EQ(second.statuses.back(), opos::kPowerOnline);
  EXPECT_EQ(power.PowerState(), opos::kPowerOnline);
  EXPECT_EQ(power.PowerSource(), opos::kPowerSourceAc);

  EXPECT_EQ(power.Close(), kSuccess);
  EXPECT_EQ(power.ResultCode(), kSuccess);
  EXPECT_EQ(power.State(), opos::kStateClosed);
  EXPECT_EQ(power.Close(), opos::kClosed);
  EXPECT_EQ(power.ResultCode(), opos::kClosed);
}

TEST_F(BoardTest, DirectIOAndStatisticsWriteTheCallersVariables) {
  opos::co::PowerCtl power;
  ASSERT_EQ(power.Open(kLogicalName), kSuccess);
  ASSERT_EQ(power.ClaimDevice(1000), kSuccess);

  // While disabled the statistics come with ResultCodeExtended 400, as the Service Object says.
  BStr buffer;
  EXPECT_EQ(power.RetrieveStatistics(&buffer), kSuccess);
  EXPECT_EQ(power.ResultCodeExtended(), 400);
  EXPECT_NE(std::string(buffer.begin(), buffer.end()).find("<UPOSStat"), std::string::npos);
  EXPECT_EQ(power.UpdateStatistics(u"ModelName=X"), opos::kDisabled);

  power.SetDeviceEnabled(true);
  ASSERT_TRUE(power.DeviceEnabled());
  buffer = u"";
  EXPECT_EQ(power.RetrieveStatistics(&buffer), kSuccess);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  EXPECT_NE(std::string(buffer.begin(), buffer.end()).find("<Name>M_SerialNumberMB</Name>"), std::string::npos)
      << "the board's records, read at enabling";

  int32_t data = -1;
  BStr text = u"unchanged";
  EXPECT_EQ(power.DirectIO(1, &data, &text), kSuccess);
  EXPECT_EQ(data, 0) << "no full backup";
  // Full backup and a low battery in one status word: the battery's event says it has come.
  Seen seen;
  power.events() = seen.handlers();
  ASSERT_TRUE(Board("status 0810"));
  ASSERT_TRUE(WaitFor([&] { return !seen.statuses.empty(); }));
  EXPECT_EQ(seen.statuses, (std::vector<int32_t>{opos::kStatusUpsCritical}));
  data = -1;
  EXPECT_EQ(power.DirectIO(1, &data, &text), kSuccess);
  EXPECT_EQ(data, 1) << "full backup";
  EXPECT_EQ(text, u"unchanged");
  EXPECT_EQ(power.DirectIO(2, &data, &text), opos::kIllegal);

  int32_t compared = -1;
  EXPECT_EQ(power.CompareFirmwareVersion(u"fw.bin", &compared), opos::kIllegal);
  EXPECT_EQ(compared, 5) << "the Service Object wrote the caller's result";
  EXPECT_EQ(power.CheckHealth(opos::kHealthInternal), kSuccess);
  EXPECT_EQ(power.CheckHealthText(), u"Internal HCheck: Successful");
  EXPECT_EQ(power.Close(), kSuccess);
}

TEST_F(BoardTest, TheServiceObjectsOpenResultIsPassedOn) {
  ASSERT_EQ(reg::local_machine().delete_tree(ClassKey() + "\\TqPOSPower"), 0u);
  opos::co::PowerCtl power;
  EXPECT_EQ(power.Open(kLogicalName), opos::kNoExist) << "OpenService's own code";
  EXPECT_EQ(power.OpenResult(), 455) << "its GetOpenResult: the statistics have no Stat key";
  EXPECT_EQ(power.ResultCode(), opos::kNoExist);
  EXPECT_EQ(power.ResultCodeExtended(), 0);
  EXPECT_EQ(power.State(), opos::kStateClosed);

  ASSERT_TRUE(reg::local_machine().create(ClassKey() + "\\TqPOSPower\\Stat", reg::kKeyAllAccess));
  EXPECT_EQ(power.Open(kLogicalName), kSuccess) << "nothing of the failed opening stays";
  EXPECT_EQ(power.Open(kLogicalName), opos::kIllegal);
  EXPECT_EQ(power.OpenResult(), opos::kOpenAlreadyOpen);
  EXPECT_EQ(power.State(), opos::kStateIdle) << "the binding stays";
  EXPECT_EQ(power.Close(), kSuccess);
}

TEST_F(BoardTest, EventsWaitWhileTheContainerFreezesThem) {
  opos::co::PowerCtl power;
  Seen seen;
  power.events() = seen.handlers();
  ASSERT_EQ(power.Freeze(true), pc::kOk);
  ASSERT_EQ(power.Freeze(true), pc::kOk);
  ASSERT_EQ(power.Open(kLogicalName), kSuccess) << "opened while frozen: the Service Object is frozen at once";
  ASSERT_EQ(power.ClaimDevice(1000), kSuccess);
  power.SetPowerNotify(opos::kPowerNotifyEnabled);
  power.SetDeviceEnabled(true);
  ASSERT_EQ(power.Freeze(false), pc::kOk);
  EXPECT_FALSE(WaitFor([&] { return !seen.statuses.empty(); }, 500)) << "frozen twice, thawed once";
  ASSERT_EQ(power.Freeze(false), pc::kOk);
  ASSERT_TRUE(WaitFor([&] { return !seen.statuses.empty(); }));
  EXPECT_EQ(seen.statuses, (std::vector<int32_t>{opos::kPowerOnline}));
  EXPECT_EQ(power.Close(), kSuccess);
}

TEST_F(BoardTest, AHandlerThatDestroysTheControlLeavesItUntilTheCallbackHasReturned) {
  auto power = std::make_unique<opos::co::PowerCtl>();
  int calls = 0;
  power->events().status_update = [&](int32_t) {
    ++calls;
    power.reset();  // the container lets the control go inside its event
  };
  ASSERT_EQ(power->Open(kLogicalName), kSuccess);
  ASSERT_EQ(power->ClaimDevice(1000), kSuccess);
  power->SetPowerNotify(opos::kPowerNotifyEnabled);
  power->SetDeviceEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return !power; }));
  opos::co::pump_pending();  // the control goes, and closes its Service Object
  EXPECT_EQ(calls, 1);

  // The device was closed: another control opens, claims and enables it.
  opos::co::PowerCtl next;
  Seen seen;
  next.events() = seen.handlers();
  ASSERT_EQ(next.Open(kLogicalName), kSuccess);
  EXPECT_EQ(next.ClaimDevice(1000), kSuccess);
  next.SetPowerNotify(opos::kPowerNotifyEnabled);
  next.SetDeviceEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return seen.statuses == std::vector<int32_t>{opos::kPowerOnline}; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(next.Close(), kSuccess);
}

}  // namespace
}  // namespace powerctl_test
