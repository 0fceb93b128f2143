// The power-supply Service Object through its Control Object, against the power board: the masked
// status word, the warning times of the device key and of the application, SoftDump in two
// processes, and the refused SoftPowerOff.
#include <gtest/gtest.h>

#include <string>

#include "framework/gen1/trace/tests/trace_test_support.h"
#include "opos/opos.h"
#include "opos/power_supply_unit.h"
#include "so/TqPowSO/tests/pow_co_support.h"

namespace pow_co {
namespace {

using opos::kIllegal;
using opos::kSuccess;
namespace pidx = opos::pidx;

TEST_F(PowTest, AnAcFailureAndAnExpiredWarningReachTheApplicationMasked) {
  Psu s(kPsu);
  ASSERT_TRUE(OpenOwner(s));
  EXPECT_EQ(s->StatusMask(), 0x0B1C);
  EXPECT_EQ(s->PowerFailWarningTime(), 0) << "a missing warning time reads 0 s";
  board().set_status(sim::kBoardAcFail | 0x1000);
  EXPECT_TRUE(s.WaitStatuses({0x0008, 0x0108})) << "0 s runs out at once: the shutdown bit follows";
  EXPECT_EQ(s->PowerStatus(), 0x0108);
  board().set_status(0x1000);
  EXPECT_TRUE(s.StaysAt({0x0008, 0x0108, 0}));
  s->SetStatusMask(0x10000);
  EXPECT_EQ(s->ResultCode(), kIllegal);
  s->SetStatusMask(0);
  EXPECT_EQ(s->ResultCode(), kSuccess);
  board().set_status(sim::kBoardAcFail | sim::kBoardBatteryLow);
  EXPECT_TRUE(s.StaysAt({0x0008, 0x0108, 0})) << "mask 0 stops every status event";
  s->SetDeviceEnabled(false);
  s->SetStatusMask(0x0B1C);
  EXPECT_EQ(s->ResultCode(), opos::kDisabled);
}

TEST_F(PowTest, TheWarningTimesNeedTheClaimAndTheEnabledDevice) {
  Psu s(kPsu);
  ASSERT_TRUE(OpenOwner(s, false));
  struct Row {
    const char* name;
    bool claim, enable;
    int32_t value, result, after;
  };
  const Row rows[] = {
      {"open only", false, false, 30, opos::kDisabled, 0},
      {"enabled, not claimed", false, true, 30, opos::kNotClaimed, 0},
      {"claimed and enabled", true, true, 30, kSuccess, 30},
      {"a negative time", true, true, -1, kIllegal, 30},
  };
  for (const Row& row : rows) {
    if (row.enable && !s->DeviceEnabled()) s->SetDeviceEnabled(true);
    if (row.claim && !s->Claimed()) {
      ASSERT_EQ(s->ClaimDevice(1000), kSuccess);
    }
    s->SetPowerFailWarningTime(row.value);
    EXPECT_EQ(s->ResultCode(), row.result) << row.name;
    EXPECT_EQ(s->PowerFailWarningTime(), row.after) << row.name;
  }
  s->SetPowerSaveMode(1);
  EXPECT_EQ(s->ResultCode(), kIllegal);
  board().clear_commands();
  EXPECT_EQ(s->SoftPowerOff(0), kIllegal) << "refused: nothing here powers the terminal off";
  s->ReleaseDevice();
  EXPECT_EQ(s->SoftPowerOff(0), opos::kNotClaimed);
  s->SetDeviceEnabled(false);
  EXPECT_EQ(s->SoftPowerOff(0), opos::kDisabled);
  // The records go out on the writer thread: the board has them a moment after the call.
  EXPECT_TRUE(board().wait_commands(5u));
  EXPECT_TRUE(board().command_bytes().size() == 5u) << "only the records of the disabling went to the board";
}

TEST_F(PowTest, TheDeviceKeysWarningTimesAreKeptInTheirRanges) {
  struct Row {
    const char* name;
    Values values;
    uint32_t board_status;
    int32_t power_fail, battery_low, fan_alarm;
  };
  const Row rows[] = {
      {"missing", {}, 0, 0, 0, 0},
      {"in range",
       {{"Power Fail Warning Timer (sec)", "720"},
        {"Battery Low Warning Timer (sec)", "285"},
        {"Fan Alarm Warning Timer (sec)", "10"}},
       0,
       720,
       285,
       10},
      {"above the limits",
       {{"Power Fail Warning Timer (sec)", "900"},
        {"Battery Low Warning Timer (sec)", "286"},
        {"Fan Alarm Warning Timer (sec)", "1000"}},
       0,
       300,
       45,
       45},
      {"negative: off", {{"Power Fail Warning Timer (sec)", "-1"}}, 0, -1, 0, 0},
      {"on full backup",
       {{"Power Fail Warning Timer (sec)", "60"}, {"Power Fail Warning Timer on Full Backup (sec)", "1200"}},
       sim::kBoardFullBackup,
       1200,
       0,
       0},
      {"on full backup above its limit",
       {{"Power Fail Warning Timer on Full Backup (sec)", "3601"}},
       sim::kBoardFullBackup,
       600,
       0,
       0},
  };
  for (const Row& row : rows) {
    WriteDeviceKey("TqPowerSupplyUnit", "Ranged", row.values);
    board().set_status(row.board_status);
    Psu s("Ranged");
    ASSERT_TRUE(OpenOwner(s)) << row.name;
    EXPECT_EQ(s->PowerFailWarningTime(), row.power_fail) << row.name;
    EXPECT_EQ(s->BatteryLowWarningTime(), row.battery_low) << row.name;
    EXPECT_EQ(s->FanAlarmWarningTime(), row.fan_alarm) << row.name;
    EXPECT_EQ(s->Close(), kSuccess);
    ASSERT_EQ(reg::local_machine().delete_tree(DeviceKey("TqPowerSupplyUnit", "Ranged")), 0u);
  }
}

TEST_F(PowTest, ASoftDumpReachesEveryEnabledPowerSupplyObjectOfEveryProcess) {
  opos::gen1::test::TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  opos::gen1::test::ScopedEnv trace_folder("OPOS_TRACE_FOLDER", folder.path());
  Psu s(kPsu);
  ASSERT_TRUE(OpenOwner(s));
  Peer other("TqPowerSupplyUnit", kPsu2, "enable");
  ASSERT_TRUE(other.WaitReady());
  EXPECT_EQ(s->SoftDump(), kSuccess) << "the trace library saved its file";
  EXPECT_TRUE(s.WaitStatuses({0x0200, 0}));
  EXPECT_TRUE(other.Event("value1_512"));
  EXPECT_TRUE(other.Event("value2_0"));
  EXPECT_EQ(Logged(kMsgSoftDump), 1u);
  EXPECT_EQ(other.Quit(), 2);
  s->SetDeviceEnabled(false);
  EXPECT_EQ(s->SoftDump(), opos::kDisabled);
}

TEST_F(PowTest, ASoftDumpWithoutTheTraceLibraryFailsButIsStillSeen) {
  Psu s(kPsu);
  ASSERT_TRUE(OpenOwner(s));
  EXPECT_EQ(s->SoftDump(), opos::kFailure);
  EXPECT_TRUE(s.WaitStatuses({0x0200, 0}));
  EXPECT_EQ(Logged(kMsgSoftDump), 0u);
  int32_t data = 0;
  BStr text(u"core");
  EXPECT_EQ(s->DirectIO(0, &data, &text), kSuccess);
  EXPECT_EQ(s->DirectIO(1, &data, &text), kSuccess);
  EXPECT_EQ(data, 0);
}

}  // namespace
}  // namespace pow_co
