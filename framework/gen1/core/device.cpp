#include "framework/gen1/core/device.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "platform/codepage/codepage.h"

namespace opos::gen1 {

namespace pc = platform::com;
namespace psync = platform::sync;

pc::ModuleLock& ThisModuleLock() {
  static pc::ModuleLock lock;
  return lock;
}

BStr AnsiToBstr(std::string_view bytes) { return platform::codepage::to_utf16(bytes).text; }
std::string BstrToAnsi(const BStr& text) { return platform::codepage::bstr_to_bytes(text); }

std::string PortSuffix(std::string_view port) {
  std::string s(port);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string ClaimName(std::string_view port) { return "RurIvuSO_" + PortSuffix(port); }

std::string PortObjectSuffix(std::string_view port) {
  std::string s = PortSuffix(port);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::unique_ptr<psync::Event> NewUnnamedEvent() { return std::move(psync::Event::create("", true, false).object); }

CDevice::CDevice(const Shape& shape) : AutomationObject(&ThisModuleLock()), shape_(shape) {}

CDevice::CDevice(const Shape& shape, CDllToCO::CloseRule close_rule, TraceStreams trace_streams)
    : AutomationObject(&ThisModuleLock()), shape_(shape), co_(close_rule), trace_(trace_streams) {}

CDevice::~CDevice() = default;

bool CDevice::IsClaimed() const { return Has(kDeliverWhileClaimed) ? claimed_.load() : opened_.load(); }

std::vector<pc::Member> CDevice::PropertyMembers() {
  return {
      pc::method<&CDevice::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CDevice::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CDevice::GetPropertyString>("GetPropertyString"),
      pc::method<&CDevice::SetPropertyString>("SetPropertyString"),
  };
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CDevice::GetPropertyNumber(int32_t index) {
  if (const std::optional<int32_t> own = ClassPropertyNumber(index)) return *own;
  switch (index) {
    case pidx::Claimed:
      return Has(kClaimable) && claimed_;
    case pidx::DeviceEnabled:
      return device_enabled_;
    case pidx::FreezeEvents:
      return queue_.FreezeEvents();
    case pidx::ResultCode:
      return result_code_;
    case pidx::ResultCodeExtended:
      return result_code_extended_;
    case pidx::ServiceObjectVersion:
      return shape_.ServiceObjectVersion;
    case pidx::State:
      return state_;
    default:
      break;
  }
  if (Has(kDataEvents)) {
    switch (index) {
      case pidx::DataEventEnabled:
        return queue_.DataEventEnabled();
      case pidx::AutoDisable:
        return queue_.AutoDisable();
      case pidx::DataCount:
        return co_.GetDataCount();
      default:
        break;
    }
  }
  if (Has(kOutputEvents) && index == pidx::OutputID) return output_id_;
  if (Has(kStandardProperties)) {
    switch (index) {
      case pidx::BinaryConversion:
        return binary_conversion_;
      case pidx::PowerNotify:
        return power_notify_;
      case pidx::PowerState:
        return power_state_;
      case pidx::CapPowerReporting:
        return cap_power_reporting_;
      case pidx::CapStatisticsReporting:
        return 1;
      default:
        break;
    }
  }
  return 0;
}

void CDevice::SetPropertyNumber(int32_t index, int32_t value) {
  if (Has(kSetPropertyClearsResults)) {
    result_code_ = kSuccess;
    result_code_extended_ = 0;
  }
  if (const std::optional<int32_t> rc = SetPropertyNumberOverride(index, value)) {
    SetResultCode(*rc);
    return;
  }
  switch (index) {
    case pidx::DeviceEnabled:
      SetResultCode(SetDeviceEnabled(value != 0));
      return;
    case pidx::FreezeEvents:
      if (!opened_) {
        SetResultCode(kClosed);
        return;
      }
      // The queue wakes its thread when the freeze ends and the Control Object's is off.
      queue_.SetFreezeEvents(value != 0);
      SetResultCode(kSuccess);
      return;
    default:
      break;
  }
  if (Has(kDataEvents)) {
    switch (index) {
      case pidx::DataEventEnabled:
        queue_.SetDataEventEnabled(value != 0);
        SetResultCode(kSuccess);
        return;
      case pidx::AutoDisable:
        queue_.SetAutoDisable(value != 0);
        SetResultCode(kSuccess);
        return;
      default:
        break;
    }
  }
  if (Has(kStandardProperties)) {
    switch (index) {
      case pidx::BinaryConversion:
        if (value < 0 || value > 2) {
          SetResultCode(kIllegal);
          return;
        }
        binary_conversion_ = value;
        SetResultCode(kSuccess);
        return;
      case pidx::PowerNotify:
        // Only while disabled, and only where the device can report its power at all (some
        // classes take 0 there, which changes nothing).
        if (device_enabled_ || (value != kPowerNotifyDisabled && value != kPowerNotifyEnabled) ||
            (cap_power_reporting_ == kPowerReportingNone &&
             !(value == kPowerNotifyDisabled && Has(kPowerNotifyOffWithoutReporting)))) {
          SetResultCode(kIllegal);
          return;
        }
        power_notify_ = value;
        SetResultCode(kSuccess);
        return;
      default:
        break;
    }
  }
  if (const std::optional<int32_t> rc = SetClassPropertyNumber(index, value)) SetResultCode(*rc);
}

BStr CDevice::GetPropertyString(int32_t index) {
  if (std::optional<BStr> own = ClassPropertyString(index)) return std::move(*own);
  switch (index) {
    case pidx::CheckHealthText: {
      std::lock_guard lk(health_lock_);
      return AnsiToBstr(check_health_text_);
    }
    case pidx::DeviceDescription:
      return AnsiToBstr(device_description_);
    case pidx::DeviceName:
      return AnsiToBstr(device_name_text_);
    case pidx::ServiceObjectDescription:
      return AnsiToBstr(shape_.ServiceObjectDescription);
    default:
      return u"[Error]";
  }
}

// No class has a writable string property.
void CDevice::SetPropertyString(int32_t, const BStr&) {}

void CDevice::SetCheckHealthText(std::string text) {
  std::lock_guard lk(health_lock_);
  check_health_text_ = std::move(text);
}

int32_t CDevice::HealthCheckNotSupported(int32_t level) {
  switch (level) {
    case kHealthInternal:
      SetCheckHealthText("Internal HCheck: Not Supported");
      break;
    case kHealthExternal:
      SetCheckHealthText("External HCheck: Not Supported");
      break;
    case kHealthInteractive:
      SetCheckHealthText("Interactive HCheck: Not Supported");
      break;
    default:
      break;
  }
  return SetResultCode(kIllegal);
}

// ------------------------------------------------------------------------------------------
// Common methods

int32_t CDevice::DirectIO(int32_t command, int32_t* data, BStr* string) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (command >= CTqRAS::kSetEventLogLevel && command <= CTqRAS::kSaveCounters && HasReliabilityBlock()) {
    const int32_t rc = ras_.DirectIO(command, data, string, binary_conversion_);
    result_code_extended_ = ras_.ExtendedResult();
    return SetResultCode(rc);
  }
  return SetResultCode(ClassDirectIO(command, data, string));
}

int32_t CDevice::COFreezeEvents(bool freeze) {
  queue_.SetControlObjectFreeze(freeze);
  return kSuccess;
}

int32_t CDevice::CompareFirmwareVersion(const BStr&, int32_t*) { return SetResultCode(kIllegal); }
int32_t CDevice::ResetStatistics(const BStr&) { return SetResultCode(kIllegal); }
int32_t CDevice::UpdateFirmware(const BStr&) { return SetResultCode(kIllegal); }
int32_t CDevice::UpdateStatistics(const BStr&) { return SetResultCode(kIllegal); }

// ------------------------------------------------------------------------------------------
// Helpers

void CDevice::QueueStatusUpdate(int32_t status) {
  auto r = std::make_unique<CStatusEventRec>();
  r->Type = kStatusUpdateEvent;
  r->Value = status;
  queue_.Queue(std::move(r));
}

void CDevice::PowerStateAfterEnable() {
  if (device_enabled_ && power_notify_ == kPowerNotifyEnabled) {
    power_state_ = kPowerOnline;
    QueueStatusUpdate(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
}

void CDevice::ResetCommonProperties() {
  state_ = kStateIdle;
  queue_.SetFreezeEvents(false);
  queue_.SetDataEventEnabled(false);
  queue_.SetAutoDisable(false);
  claimed_ = false;
  device_enabled_ = false;
  binary_conversion_ = 0;
  power_notify_ = kPowerNotifyDisabled;
  power_state_ = kPowerUnknown;
  result_code_extended_ = 0;
}

bool CDevice::ClaimedElsewhere() {
  if (claimed_ || !claim_) return false;
  const psync::WaitResult w = claim_->wait(0);
  if (w.status == psync::WaitStatus::Timeout) return true;
  if (w.acquired()) claim_->release();
  return false;
}

void CDevice::OpenTrace(std::string_view device_class, bool enable, bool tick, std::string_view streams) {
  trace_.SetDeviceClass(device_class);
  trace_.SetTraceEnable(enable);
  trace_.SetTraceTick(tick);
  trace_count_ = static_cast<int>(std::min<std::size_t>(streams.size(), std::size(trace_ids_)));
  int32_t* handles[] = {&trace_ids_[0], &trace_ids_[1], &trace_ids_[2]};
  trace_.Open(device_name_, trace_count_, streams.substr(0, static_cast<std::size_t>(trace_count_)),
              std::span(handles, static_cast<std::size_t>(trace_count_)));
}

void CDevice::BindTraceToDelivery(int event_stream) {
  co_.SetTrace(&trace_, trace_ids_[event_stream >= 0 && event_stream < trace_count_ ? event_stream : 0]);
}

void CDevice::CloseTrace() {
  co_.SetTrace(nullptr, kTraceNone);
  if (trace_count_ > 0) {
    int32_t* handles[] = {&trace_ids_[0], &trace_ids_[1], &trace_ids_[2]};
    trace_.Close(trace_count_, std::span(handles, static_cast<std::size_t>(trace_count_)));
    trace_count_ = 0;
  }
}

void CDevice::CloseDelivery() {
  co_.SetTrace(nullptr, kTraceNone);
  co_.DestroyWindow();
}

}  // namespace opos::gen1
