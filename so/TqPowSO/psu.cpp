// CPSU: the power-supply unit's properties, its warning times, enabling, SoftPowerOff (refused)
// and SoftDump.
#include "so/TqPowSO/psu.h"

#include "opos/opos.h"
#include "so/TqPowSO/power_messages.h"

namespace opos::tqpowso {

namespace pc = platform::com;
namespace psync = platform::sync;
using platform::eventlog::EventType;

namespace {

constexpr const char* kDescription =
    "OPOS POSPower Service Object, Copyright (C) Orvanta. All rights reserved. Talmaro power-supply unit";

// A warning time from the device key: missing reads 0 (a warning at once), above the limit the
// fallback, negative stays negative (the warning is off).
int32_t WarningSetting(const platform::registry::CRegUty& key, const char* name, int32_t limit, int32_t fallback) {
  const int32_t v = key.ReadLong(name);
  return v > limit ? fallback : v;
}

}  // namespace

CPSU::CPSU() : CPowerDevice(kDescription, 1) {}

CPSU::~CPSU() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CPSU::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CPowerDevice::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CPowerDevice::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CPowerDevice::GetPropertyString>("GetPropertyString"),
      pc::method<&CPowerDevice::SetPropertyString>("SetPropertyString"),
      pc::method<&CPowerDevice::OpenService>("OpenService"),
      pc::method<&CPowerDevice::CloseService>("Close"),
      pc::method<&CPowerDevice::ClaimDevice>("Claim"),
      pc::method<&CPSU::Release>("Release"),
      pc::method<&CPowerDevice::CheckHealth>("CheckHealth"),
      pc::method<&CPowerDevice::DirectIO>("DirectIO"),
      pc::method<&CPowerDevice::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CPSU::SoftPowerOff>("SoftPowerOff"),
      pc::method<&CPSU::SoftDump>("SoftDump"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// Opening: the warning times

void CPSU::ReadClassSettings(const platform::registry::CRegUty& key) {
  fan_alarm_seconds_ = WarningSetting(key, "Fan Alarm Warning Timer (sec)", 285, 45);
  battery_low_seconds_ = WarningSetting(key, "Battery Low Warning Timer (sec)", 285, 45);
  power_fail_seconds_ = WarningSetting(key, "Power Fail Warning Timer (sec)", 720, 300);
  full_backup_seconds_ = WarningSetting(key, "Power Fail Warning Timer on Full Backup (sec)", 3600, 600);
}

void CPSU::BindLink() {
  comm_.StatusMask = status_mask_.load();
  comm_.LastReported = 0;
}

void CPSU::SharedSettings(bool owner) {
  // The owner's times stand; the others' only where none is set yet.
  for (const auto& [warning, seconds] :
       {std::pair{Warning::FanAlarm, fan_alarm_seconds_}, std::pair{Warning::BatteryLow, battery_low_seconds_}}) {
    if (owner || comm_.WarningSeconds(warning) < 0) comm_.SetWarningSeconds(warning, seconds);
  }
}

void CPSU::AfterOpen() {
  int32_t full = 0;
  (void)comm_.IsFullBackup(&full);
  psync::MutexLock watched(comm_.WatchedMutex());
  // On full backup the terminal may run longer on its battery.
  if (comm_.IsPortOwner() || comm_.WarningSeconds(Warning::PowerFail) < 0)
    comm_.SetWarningSeconds(Warning::PowerFail, full != 0 ? full_backup_seconds_ : power_fail_seconds_);
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CPSU::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::psu::StatusMask:
      return status_mask_.load();
    case pidx::psu::PowerStatus:
      return comm_.LastFlags() & status_mask_;
    case pidx::psu::PowerFailWarningTime:
      return comm_.WarningSeconds(Warning::PowerFail);
    case pidx::psu::BatteryLowWarningTime:
      return comm_.WarningSeconds(Warning::BatteryLow);
    case pidx::psu::FanAlarmWarningTime:
      return comm_.WarningSeconds(Warning::FanAlarm);
    default:
      return std::nullopt;
  }
}

int32_t CPSU::EnabledAndClaimed() const {
  if (!device_enabled_) return kDisabled;
  if (!claimed_) return kNotClaimed;
  return kSuccess;
}

std::optional<int32_t> CPSU::SetClassPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case pidx::psu::StatusMask:
      if (!device_enabled_) return kDisabled;
      if (static_cast<uint32_t>(value) > 0xFFFF) return kIllegal;
      status_mask_ = value;
      comm_.StatusMask = value;
      return kSuccess;
    case pidx::psu::PowerSaveMode:
      if (const int32_t rc = EnabledAndClaimed(); rc != kSuccess) return rc;
      return kIllegal;
    case pidx::psu::PowerFailWarningTime:
    case pidx::psu::BatteryLowWarningTime:
    case pidx::psu::FanAlarmWarningTime: {
      if (const int32_t rc = EnabledAndClaimed(); rc != kSuccess) return rc;
      if (value < 0) return kIllegal;
      const Warning w = index == pidx::psu::PowerFailWarningTime    ? Warning::PowerFail
                        : index == pidx::psu::BatteryLowWarningTime ? Warning::BatteryLow
                                                                    : Warning::FanAlarm;
      comm_.SetWarningSeconds(w, value);
      return kSuccess;
    }
    default:
      return kSuccess;
  }
}

int32_t CPSU::SetDeviceEnabled(bool on) {
  if (!opened_) return kSuccess;
  if (on != device_enabled_) {
    (void)ReadBoardRecords();
    device_enabled_ = on;
    comm_.Enabled = on;
    co_.SetEventsEnabled(on);
  }
  queue_.Wake();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Methods

int32_t CPSU::Release() {
  trace_.TraceLong(Trace(), "MRls", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = ReleaseClaim();
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRls", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPSU::SoftPowerOff(int32_t mode) {
  trace_.TraceLong(Trace(), "MPof", 1, mode);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  // Refused in every state: nothing is sent to the board.
  int32_t rc = EnabledAndClaimed();
  if (rc == kSuccess) rc = kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mPof", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPSU::SoftDump() {
  trace_.TraceLong(Trace(), "MDmp", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (!device_enabled_) {
    SetResultCode(kDisabled);
    trace_.TraceLong(Trace(), "mDmp", 2, result_code_, result_code_extended_);
    return kDisabled;
  }
  int32_t rc = kFailure;
  {
    std::lock_guard dump(dump_lock_);
    // Every enabled power-supply object of every process sees the soft-dump bit come and go.
    comm_.AnnounceLocalChange(kSoftDump, 0);
    if (trace_.FileSave() == kSuccess) {
      rc = kSuccess;
      Report(2, EventType::information, MSG_POW_SOFT_DUMP);
    }
    comm_.AnnounceLocalChange(0, kSoftDump);
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mDmp", 2, result_code_, result_code_extended_);
  return rc;
}

}  // namespace opos::tqpowso
