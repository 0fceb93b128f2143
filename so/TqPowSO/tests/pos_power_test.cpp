// The POSPower Service Object through the POSPower Control Object, against the power board:
// its properties and their rules, the power states and UPS charge it reports, the claim, the
// refused power methods, DirectIO and the statistics.
#include "opos/pos_power.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "opos/opos.h"
#include "so/TqPowSO/tests/pow_co_support.h"

namespace pow_co {
namespace {

using opos::kIllegal;
using opos::kSuccess;
namespace pidx = opos::pidx;

// A row of the event log's counter text: the name in 28 characters, the value in 10, CR LF.
std::string CounterRow(const char* name, unsigned value) {
  char row[64];
  std::snprintf(row, sizeof row, "%-28s%10u\r\n", name, value);
  return row;
}

TEST_F(PowTest, ThePropertiesAnswerAsTheStateSays) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p, false));
  ASSERT_EQ(p->ClaimDevice(1000), kSuccess);
  struct Row {
    const char* name;
    int32_t index;
    int32_t value;
  };
  const Row disabled[] = {
      {"ServiceObjectVersion", pidx::ServiceObjectVersion, 1009002},
      {"CapPowerReporting", pidx::CapPowerReporting, opos::kPowerReportingAdvanced},
      {"CapStatisticsReporting", pidx::CapStatisticsReporting, 1},
      {"CapUpdateStatistics", pidx::CapUpdateStatistics, 1},
      {"CapCompareFirmwareVersion", pidx::CapCompareFirmwareVersion, 0},
      {"PowerState while disabled", pidx::PowerState, opos::kPowerUnknown},
      {"PowerSource while disabled", pidx::pwr::PowerSource, opos::kPowerSourceNotAvailable},
      {"UPSChargeState while disabled", pidx::pwr::UPSChargeState, 0},
      {"CapUPSChargeState", pidx::pwr::CapUPSChargeState, opos::kUpsFull | opos::kUpsCritical},
      {"CapShutdownPOS", pidx::pwr::CapShutdownPOS, 0},
      {"PowerFailDelayTime", pidx::pwr::PowerFailDelayTime, 0},
      {"an index nobody has", 21999, 0},
  };
  for (const Row& row : disabled) EXPECT_EQ(p->GetPropertyNumber(row.index), row.value) << row.name;
  EXPECT_EQ(opos::co::BStr(p->DeviceName()), u"Talmaro POSPower");
  EXPECT_EQ(p->GetPropertyString(999), u"[Error]");

  struct Setter {
    const char* name;
    int32_t index;
    int32_t value;
    int32_t result;
    int32_t after;
  };
  const Setter setters[] = {
      {"BatteryCriticallyLowThreshold 0", pidx::pwr::BatteryCriticallyLowThreshold, 0, kSuccess, 0},
      {"BatteryCriticallyLowThreshold 5", pidx::pwr::BatteryCriticallyLowThreshold, 5, kIllegal, 0},
      {"EnforcedShutdownDelayTime 100", pidx::pwr::EnforcedShutdownDelayTime, 100, kIllegal, 0},
      {"BinaryConversion 2", pidx::BinaryConversion, 2, kSuccess, 2},
      {"BinaryConversion 3", pidx::BinaryConversion, 3, kIllegal, 2},
      {"PowerNotify 2", pidx::PowerNotify, 2, kIllegal, 0},
      {"an index nobody has", 21999, 7, kSuccess, 0},
  };
  for (const Setter& s : setters) {
    p->SetPropertyNumber(s.index, s.value);
    EXPECT_EQ(p->ResultCode(), s.result) << s.name;
    EXPECT_EQ(p->GetPropertyNumber(s.index), s.after) << s.name;
  }

  p->SetDeviceEnabled(true);
  ASSERT_TRUE(p->DeviceEnabled());
  EXPECT_EQ(p->PowerState(), opos::kPowerUnknown) << "enabled with PowerNotify 0";
  EXPECT_EQ(p->PowerSource(), opos::kPowerSourceAc);
  EXPECT_EQ(p->UPSChargeState(), opos::kUpsFull);
  p->SetPowerNotify(opos::kPowerNotifyEnabled);
  EXPECT_EQ(p->ResultCode(), kIllegal) << "PowerNotify while enabled";
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(WaitFor([&] { return p->PowerSource() == opos::kPowerSourceBattery; }));
  EXPECT_TRUE(p.StaysAt({})) << "no power states without PowerNotify";
}

TEST_F(PowTest, EnablingDuringAnAcFailureReportsItAtOnceAndItsEnd) {
  Power p(kPower);
  board().set_status(sim::kBoardAcFail);
  ASSERT_TRUE(OpenOwner(p, true, true));
  EXPECT_TRUE(p.WaitStatuses({opos::kPowerOff}));
  EXPECT_EQ(p->PowerState(), opos::kPowerOff);
  board().set_bits(sim::kBoardAcFail, false);
  EXPECT_TRUE(p.WaitStatuses({opos::kPowerOff, opos::kPowerOnline}));
  EXPECT_EQ(p->PowerState(), opos::kPowerOnline);
  p->SetDeviceEnabled(false);
  EXPECT_EQ(p->PowerState(), opos::kPowerUnknown);
}

TEST_F(PowTest, TheBatteryReportsItsChargeWithoutPowerNotify) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p));
  board().set_bits(sim::kBoardBatteryLow, true);
  EXPECT_TRUE(p.WaitStatuses({opos::kStatusUpsCritical}));
  EXPECT_EQ(p->UPSChargeState(), opos::kUpsCritical);
  board().set_bits(sim::kBoardBatteryLow, false);
  EXPECT_TRUE(p.StaysAt({opos::kStatusUpsCritical, opos::kStatusUpsFull}));
  EXPECT_EQ(p->UPSChargeState(), opos::kUpsFull);
}

TEST_F(PowTest, AClaimHeldElsewhereTimesOutAndAnAcFailureEndsTheWait) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p, false));
  Peer holder("TqPowerSupplyUnit", kPsu, "claim");  // one claim for both classes
  ASSERT_TRUE(holder.WaitReady());
  EXPECT_EQ(p->ClaimDevice(300), opos::kTimeout);
  EXPECT_EQ(Logged(kMsgTimeout, "to get claim"), 1u);
  // The board fails a moment into the wait (the wait itself announces nothing to wait for).
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    board().set_bits(sim::kBoardAcFail, true);
  });
  EXPECT_EQ(p->ClaimDevice(5000), opos::kFailure);
  later.join();
  EXPECT_EQ(Logged(kMsgFailed, "Power"), 1u);
  EXPECT_EQ(holder.Quit(), 0);
  EXPECT_EQ(p->ClaimDevice(1000), kSuccess) << "the claim is free again";
}

TEST_F(PowTest, TheMethodsThatWouldActOnThePowerAreRefused) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p, false));
  struct Row {
    const char* name;
    bool claim, enable;
    int32_t power_methods, firmware;
  };
  const Row rows[] = {
      {"open", false, false, opos::kDisabled, opos::kNotClaimed},
      {"claimed", true, false, opos::kDisabled, opos::kDisabled},
      {"enabled", true, true, kIllegal, kIllegal},
  };
  for (const Row& row : rows) {
    if (row.claim) {
      EXPECT_EQ(p->ClaimDevice(1000), kSuccess);
    }
    if (row.enable) p->SetDeviceEnabled(true);
    EXPECT_EQ(p->ShutdownPOS(), row.power_methods) << row.name;
    EXPECT_EQ(p->RestartPOS(), row.power_methods) << row.name;
    EXPECT_EQ(p->StandbyPOS(1), row.power_methods) << row.name;
    EXPECT_EQ(p->SuspendPOS(1), row.power_methods) << row.name;
    int32_t result = -1;
    EXPECT_EQ(p->CompareFirmwareVersion(u"fw.bin", &result), row.firmware) << row.name;
    EXPECT_EQ(result, 5) << row.name;
    EXPECT_EQ(p->UpdateFirmware(u"fw.bin"), row.firmware) << row.name;
  }
  EXPECT_EQ(p->CheckHealth(opos::kHealthInternal), kSuccess);
  EXPECT_EQ(opos::co::BStr(p->CheckHealthText()), u"Internal HCheck: Successful");
  EXPECT_EQ(p->CheckHealth(opos::kHealthExternal), kIllegal);
  EXPECT_EQ(p->CheckHealth(opos::kHealthInteractive), kIllegal);
  EXPECT_EQ(opos::co::BStr(p->CheckHealthText()), u"Interactive HCheck: Not Supported");
  // The board keeps a command once its answer is on its way: the last record query's answer can
  // be here before the board has kept the query.
  ASSERT_TRUE(board().wait_commands(2u + 5u));
  EXPECT_EQ(board().command_bytes().size(), 2u + 5u) << "only the status requests and the records at enabling";
}

TEST_F(PowTest, DirectIOSavesTheCoreReadsTheFullBackupAndMovesTheCounters) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p));
  int32_t data = 0;
  BStr text(u"core");
  EXPECT_EQ(p->DirectIO(0, &data, &text), kSuccess) << "no trace library: nothing to save";
  EXPECT_EQ(p->DirectIO(1, &data, &text), kSuccess);
  EXPECT_EQ(data, 0);
  board().set_bits(sim::kBoardFullBackup, true);
  EXPECT_TRUE(WaitFor([&] {
    data = -1;
    return p->DirectIO(1, &data, &text) == kSuccess && data == 1;
  }));
  EXPECT_EQ(p->DirectIO(2, &data, &text), kIllegal);

  // 114: the counters from rows of text, then onto the board as items 5 to 7.
  const std::string loaded = CounterRow("TotalBatteryDriveTime", 21) + CounterRow("ACPowerFailCount", 3);
  BStr rows(loaded.begin(), loaded.end());
  data = 1;
  EXPECT_EQ(p->DirectIO(114, &data, &rows), kSuccess);
  EXPECT_EQ(board().accepted_writes(), (std::vector<std::string>{"5=0000000021", "6=0000000003", "7=0000000000"}));
  // 115: record 5 read first, so the counters are the board's.
  board().set_field(22, "0000000042");
  BStr out;
  data = 1;
  EXPECT_EQ(p->DirectIO(115, &data, &out), kSuccess);
  EXPECT_TRUE(board().wait_command(sim::board_record_request(5)));
  const std::string saved(out.begin(), out.end());
  EXPECT_NE(saved.find(CounterRow("ACPowerFailCount", 42)), std::string::npos) << saved;
}

TEST_F(PowTest, StatisticsComeFromTheBoardAndGoBackToIt) {
  Power p(kPower);
  board().set_field(1, "SN0042");
  board().set_field(2, "2007X");
  ASSERT_TRUE(OpenOwner(p, false));
  BStr doc(u"");
  EXPECT_EQ(p->RetrieveStatistics(&doc), kSuccess) << "retrieval works while disabled";
  EXPECT_EQ(p->ResultCodeExtended(), 400);
  EXPECT_EQ(p->UpdateStatistics(u"ModelName=X"), opos::kDisabled);
  EXPECT_EQ(p->ResetStatistics(u""), opos::kDisabled);
  ASSERT_EQ(p->ClaimDevice(1000), kSuccess);
  p->SetDeviceEnabled(true);
  doc = u"";
  EXPECT_EQ(p->RetrieveStatistics(&doc), kSuccess);
  EXPECT_EQ(p->ResultCodeExtended(), 0);
  const std::string xml(doc.begin(), doc.end());
  EXPECT_NE(xml.find("SN0042"), std::string::npos);
  EXPECT_NE(xml.find("2007-10-01"), std::string::npos);

  struct Row {
    const char* name;
    bool update;
    std::u16string list;
    int32_t result, extended;
    std::vector<std::string> writes;
  };
  const Row rows[] = {
      {"items 1 and 2",
       true,
       u"M_TimeOnHourResetPSU=77,M_TimeOnHourResetMB=999999",
       kSuccess,
       0,
       {"1=000077", "2=999999"}},
      {"item 3 above 999999", true, u"M_TimeOnHourResetLCDL=1000000", kIllegal, 0, {}},
      {"item 5 through its counter row",
       true,
       u"M_TotalBatteryDriveTime=12",
       kSuccess,
       0,
       {"5=0000000012", "6=0000000000", "7=0000000000"}},
      {"a text of the device", true, u"ModelName=Y,M_SerialNumberMB=Z", opos::kExtended, 280, {}},
      {"only texts of the device", true, u"M_SerialNumberMB=Z", kIllegal, 0, {}},
      {"reset of an item", false, u"M_TimeOnHourResetLCDR", kSuccess, 0, {"4=000000"}},
      {"reset of a service counter", false, u"CommunicationErrorCount", kSuccess, 0, {}},
  };
  for (const Row& row : rows) {
    board().clear_commands();
    const std::size_t before = board().accepted_writes().size();
    const int32_t rc = row.update ? p->UpdateStatistics(BStr(row.list)) : p->ResetStatistics(BStr(row.list));
    EXPECT_EQ(rc, row.result) << row.name;
    EXPECT_EQ(p->ResultCodeExtended(), row.extended) << row.name;
    const auto writes = board().accepted_writes();
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()), row.writes)
        << row.name;
  }
}

}  // namespace
}  // namespace pow_co
