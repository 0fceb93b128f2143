// CPOSPower: the POSPower properties, enabling, the statistics and the refused power methods.
#include "so/TqPowSO/pos_power.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "opos/opos.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/power_statistics.h"

namespace opos::tqpowso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;

namespace {

constexpr const char* kDescription =
    "OPOS POSPower Service Object, Copyright (C) Orvanta. All rights reserved. Talmaro power board";

constexpr int32_t kNoPowerState = kPowerUnknown;

const g2::StatDefinition* DefinitionOf(int32_t group, int32_t index) {
  const auto in = [index](std::span<const g2::StatDefinition> table) -> const g2::StatDefinition* {
    return index >= 0 && static_cast<std::size_t>(index) < table.size() ? &table[static_cast<std::size_t>(index)]
                                                                        : nullptr;
  };
  switch (group) {
    case g2::kStatEquipment:
      return in(kEquipment);
    case g2::kStatUnifiedPos:
      return in(kStatistics);
    case g2::kStatManufacturer:
      return in(kManufacturer);
    default:
      return nullptr;
  }
}

}  // namespace

CPOSPower::CPOSPower() : CPowerDevice(kDescription, 0) { cap_power_reporting_ = kPowerReportingAdvanced; }

CPOSPower::~CPOSPower() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CPOSPower::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CPowerDevice::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CPowerDevice::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CPowerDevice::GetPropertyString>("GetPropertyString"),
      pc::method<&CPowerDevice::SetPropertyString>("SetPropertyString"),
      pc::method<&CPowerDevice::OpenService>("OpenService"),
      pc::method<&CPowerDevice::CloseService>("Close"),
      pc::method<&CPowerDevice::CheckHealth>("CheckHealth"),
      pc::method<&CPowerDevice::DirectIO>("DirectIO"),
      pc::method<&CPowerDevice::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CPOSPower::ResetStatistics>("ResetStatistics"),
      pc::method<&CPOSPower::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CPOSPower::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CPowerDevice::CloseService>("CloseService"),
      pc::method<&CPowerDevice::ClaimDevice>("ClaimDevice"),
      pc::method<&CPOSPower::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CPOSPower::GetOpenResult>("GetOpenResult"),
      pc::method<&CPOSPower::ShutdownPOS>("ShutdownPOS"),
      pc::method<&CPOSPower::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CPOSPower::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CPOSPower::RestartPOS>("RestartPOS"),
      pc::method<&CPOSPower::StandbyPOS>("StandbyPOS"),
      pc::method<&CPOSPower::SuspendPOS>("SuspendPOS"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// Opening

void CPOSPower::ReadClassSettings(const platform::registry::CRegUty& key) {
  const int32_t delay = key.ReadLong("Port_PowerFailDelayTime");
  power_fail_delay_setting_ = delay < 0 ? 0 : delay;
}

void CPOSPower::BindLink() {
  comm_.CapUPSChargeState = kCapUPSChargeState;
  comm_.UPSChargeState = 0;
  comm_.PowerNotify = power_notify_.load();
}

void CPOSPower::SharedSettings(bool owner) {
  // The owner's delay stands; the others' only where none is set yet.
  if (owner || comm_.PowerFailDelayMs() < 0) comm_.SetPowerFailDelayMs(power_fail_delay_setting_);
}

void CPOSPower::AfterOpen() { power_fail_delay_time_ = comm_.PowerFailDelayMs(); }

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CPOSPower::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::BinaryConversion:
      return binary_conversion_.load();
    case pidx::PowerNotify:
      return power_notify_.load();
    case pidx::PowerState:
      // The state this object last reported: another object's disabling does not change it.
      return device_enabled_ && power_notify_ != 0 ? power_state_.load() : kNoPowerState;
    case pidx::CapPowerReporting:
      return cap_power_reporting_.load();
    case pidx::CapStatisticsReporting:
    case pidx::CapUpdateStatistics:
      return 1;
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    case pidx::pwr::PowerFailDelayTime:
      return power_fail_delay_time_.load();
    case pidx::pwr::UPSChargeState:
      return device_enabled_ ? comm_.LockedUPSChargeState() : 0;
    case pidx::pwr::PowerSource:
      if (!device_enabled_) return kPowerSourceNotAvailable;
      return (comm_.StatusFlags() & kAcFail) != 0 ? kPowerSourceBattery : kPowerSourceAc;
    case pidx::pwr::CapUPSChargeState:
      return kCapUPSChargeState;
    default:
      return std::nullopt;  // every other POSPower value and capability reads 0
  }
}

std::optional<int32_t> CPOSPower::SetPropertyNumberOverride(int32_t index, int32_t value) {
  switch (index) {
    case pidx::BinaryConversion:
      if (value < g1::CConvUty::kNone || value > g1::CConvUty::kDecimal) return kIllegal;
      binary_conversion_ = value;
      conv_.mode = value;
      return kSuccess;
    case pidx::PowerNotify:
      if (device_enabled_) return kIllegal;
      if (cap_power_reporting_ != kPowerReportingNone) {
        if (value != kPowerNotifyDisabled && value != kPowerNotifyEnabled) return kIllegal;
        power_notify_ = value;
        comm_.PowerNotify = value;
        return kSuccess;
      }
      return value == kPowerNotifyDisabled ? std::optional<int32_t>(kSuccess) : std::optional<int32_t>(kIllegal);
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CPOSPower::SetClassPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case pidx::pwr::EnforcedShutdownDelayTime:
    case pidx::pwr::BatteryCriticallyLowThreshold:
    case pidx::pwr::BatteryLowThreshold:
      // Fixed at 0: only the value they have is taken.
      return value == 0 ? kSuccess : kIllegal;
    default:
      return kSuccess;
  }
}

void CPOSPower::QueueStatusRecord(int32_t value) {
  if (value == kPowerOnline || value == kPowerOff) power_state_ = value;
  CPowerDevice::QueueStatusRecord(value);
}

int32_t CPOSPower::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  (void)ReadBoardRecords();
  if (!on) {
    device_enabled_ = false;
    comm_.Enabled = false;
    co_.SetEventsEnabled(false);
    power_state_ = kNoPowerState;  // this object's alone
  } else {
    device_enabled_ = true;
    comm_.Enabled = true;
    co_.SetEventsEnabled(true);
    psync::MutexLock status(comm_.PowerStatusMutex());
    const uint32_t flags = comm_.StatusFlags();
    if (cap_power_reporting_ != kPowerReportingNone && power_notify_ != kPowerNotifyDisabled) {
      const bool failed = (flags & kAcFail) != 0;
      const int32_t state = failed ? kPowerOff : kPowerOnline;
      comm_.SetSharedPowerState(state, false);
      comm_.PowerFailReported = failed;
      QueueStatusRecord(state);
    } else {
      power_state_ = kNoPowerState;
    }
    comm_.UPSChargeState = (flags & kBatteryLow) != 0 ? kUpsCritical : kUpsFull;
  }
  queue_.Wake();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Methods

int32_t CPOSPower::ReleaseDevice() {
  trace_.TraceLong(Trace(), "MRls", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = opened_ ? ReleaseClaim() : kClosed;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRls", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::PowerMethod(g1::TraceTag entry, g1::TraceTag exit) {
  trace_.TraceLong(Trace(), entry, 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = !opened_ ? kClosed : !device_enabled_ ? kDisabled : kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), exit, 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::ShutdownPOS() { return PowerMethod("MStp", "mStp"); }
int32_t CPOSPower::RestartPOS() { return PowerMethod("MRsp", "mRsp"); }
int32_t CPOSPower::StandbyPOS(int32_t) { return PowerMethod("MSbp", "mSbp"); }
int32_t CPOSPower::SuspendPOS(int32_t) { return PowerMethod("MSpp", "mSpp"); }

int32_t CPOSPower::CompareFirmwareVersion(const BStr&, int32_t* result) {
  trace_.TraceLong(Trace(), "MCfv", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (result) *result = 5;  // unknown
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mCfv", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::UpdateFirmware(const BStr&) {
  trace_.TraceLong(Trace(), "MUfw", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mUfw", 2, result_code_, result_code_extended_);
  return rc;
}

// ------------------------------------------------------------------------------------------
// Statistics

int32_t CPOSPower::RetrieveStatistics(BStr* list) {
  trace_.TraceLong(Trace(), "MRts", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kClosed;
  if (opened_) {
    std::span<const g2::StatItem> items;
    rc = stat_.ParseStatisticsList(g2::CDevStat::kRetrieve, list, items);
    result_code_extended_ = stat_.ExtendedResult();
    if (rc == kSuccess || rc == kExtended) {
      // Disabled, the statistics are those the board gave last; the extended code says so.
      const bool fresh = device_enabled_ && ReadBoardRecords() == kSuccess;
      rc = stat_.RetrieveStatistics(items, list);
      result_code_extended_ = fresh ? stat_.ExtendedResult() : 400;
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRts", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::UpdateStatistics(const BStr& list) {
  trace_.TraceLong(Trace(), "MUds", 0);
  const int32_t rc = ChangeStatistics(list, true);
  trace_.TraceLong(Trace(), "mUds", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::ResetStatistics(const BStr& list) {
  trace_.TraceLong(Trace(), "MRss", 0);
  const int32_t rc = ChangeStatistics(list, false);
  trace_.TraceLong(Trace(), "mRss", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPOSPower::ChangeStatistics(const BStr& list, bool update) {
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  std::span<const g2::StatItem> items;
  int32_t rc = stat_.ParseStatisticsList(update ? g2::CDevStat::kUpdate : g2::CDevStat::kReset, &list, items);
  result_code_extended_ = stat_.ExtendedResult();
  if (rc != kSuccess && rc != kExtended) return SetResultCode(rc);
  std::size_t failures = 0;
  for (const g2::StatItem& item : items)
    if (ApplyStatistic(item, update) != kSuccess) ++failures;
  if (!items.empty() && failures == items.size()) {
    rc = kIllegal;
    result_code_extended_ = 0;
  } else if (failures > 0) {
    rc = kExtended;
    result_code_extended_ = kExtendedStatisticsError;
  }
  return SetResultCode(rc);
}

int32_t CPOSPower::ApplyStatistic(const g2::StatItem& item, bool update) {
  const g2::StatDefinition* d = DefinitionOf(item.Group, item.Index);
  if (!d) return kIllegal;
  if (d->Support == g2::kStatByService) {
    if (d->Type == g2::kStatString) return stat_.SetString(item.Group, item.Index, update ? item.Text : d->Default);
    if (update) return stat_.SetCounter(item.Group, item.Index, item.Number);
    if (d->Default[0] == '\0') return kIllegal;
    return stat_.SetCounter(item.Group, item.Index, std::atoll(d->Default));
  }
  // Kept by the board: only its seven writable items, and only numbers.
  const int board_item = ItemOfStatistic(item.Group, item.Index);
  if (d->Type != g2::kStatCounter || board_item == 0) return kIllegal;
  const int64_t value = update ? item.Number : std::atoll(d->Default);
  if (value < 0) return kIllegal;
  if (board_item <= 4) {
    if (value > 999999) return kIllegal;
    return comm_.SetBoardItem(board_item, static_cast<uint32_t>(value));
  }
  if (value > 4294967295LL) return kIllegal;
  // Items 5 to 7 are event-log counters too: the counter takes the value, then all three go to
  // the board, through this object's own DirectIO 114.
  char row[64];
  std::snprintf(row, sizeof row, "%.*s%10llu\r\n", static_cast<int>(kCounterNames[board_item - 5].size()),
                kCounterNames[board_item - 5].data(), static_cast<unsigned long long>(value));
  BStr text = g1::AnsiToBstr(row);
  int32_t source = 1;  // the counters come from the string
  const int32_t extended = result_code_extended_;
  const int32_t rc = DirectIO(g1::CTqRAS::kLoadCounters, &source, &text);
  result_code_extended_ = extended;
  return rc;
}

}  // namespace opos::tqpowso
