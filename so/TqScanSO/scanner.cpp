#include "so/TqScanSO/scanner.h"

#include "opos/opos.h"
#include "opos/scanner.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqScanSO/messages.h"

namespace opos::tqscanso {

namespace pc = platform::com;
namespace g1 = opos::gen1;

CScanner::CScanner()
    : CDevice({kServiceObjectVersion, kClaimable | kDeliverWhileClaimed | kDataEvents | kStandardProperties,
               "OPOS Scanner Service Object for Talmaro and VRX serial scanners"}) {}

CScanner::~CScanner() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CScanner::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CScanner>({pc::method<&CScanner::ClearInput>("ClearInput")},
                                    {pc::method<&CScanner::ClearInputProperties>("ClearInputProperties")});
  return map;
}

bool CScanner::PowerFailSet() const { return power_fail_ && power_fail_->wait(0).acquired(); }

// ------------------------------------------------------------------------------------------
// Properties of the class's own

std::optional<int32_t> CScanner::ClassPropertyNumber(int32_t index) {
  if (index != pidx::scan::DecodeData && index != pidx::scan::ScanDataType) return std::nullopt;
  std::lock_guard lk(data_lock_);
  return index == pidx::scan::DecodeData ? decode_data_ : scan_data_type_;
}

std::optional<int32_t> CScanner::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (index != pidx::scan::DecodeData) return kIllegal;
  std::lock_guard lk(data_lock_);
  decode_data_ = value != 0;
  if (!decode_data_) {
    scan_data_label_.clear();
    scan_data_type_ = 0;
  }
  return kSuccess;
}

std::optional<BStr> CScanner::ClassPropertyString(int32_t index) {
  if (index != pidx::scan::ScanData && index != pidx::scan::ScanDataLabel) return std::nullopt;
  std::lock_guard lk(data_lock_);
  return g1::AnsiToBstr(
      ToBinaryForm(index == pidx::scan::ScanData ? scan_data_ : scan_data_label_, binary_conversion_));
}

bool CScanner::HasReliabilityBlock() const { return tqscanso::HasReliabilityBlock(kind_); }

int32_t CScanner::ClearInputProperties() {
  {
    std::lock_guard lk(data_lock_);
    scan_data_.clear();
    scan_data_label_.clear();
    scan_data_type_ = 0;
  }
  return SetResultCode(kSuccess);
}

int32_t CScanner::ClearInput() {
  result_code_extended_ = 0;
  if (!claimed_) return SetResultCode(kNotClaimed);
  queue_.ClearInput();
  co_.ResetDataCount();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Event steps

void CScanner::AutoDisableDevice() {
  if (device_enabled_) SetDeviceEnabled(false);
}

void CScanner::FillDataProperties(g1::CDataEventRec& record) {
  std::lock_guard lk(data_lock_);
  scan_data_.clear();
  scan_data_label_.clear();
  scan_data_type_ = 0;
  if (record.Bytes) {
    scan_data_ = record.Bytes->substr(0, record.Bytes->find('\0'));
    if (decode_data_) {
      DecodedLabel d = DecodeLabel(kind_, scan_data_);
      scan_data_label_ = std::move(d.ScanDataLabel);
      scan_data_type_ = d.ScanDataType;
    }
    record.Bytes.reset();
  }
}

void CScanner::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

void CScanner::AfterErrorDelivery(g1::CErrorEventRec&) {
  result_code_ = 0;
  result_code_extended_ = 0;
}

void CScanner::QueueData(std::string label) {
  auto r = std::make_unique<g1::CDataEventRec>();
  r->Type = g1::kDataEvent;
  r->Value = 0;
  r->Bytes = std::move(label);
  queue_.Queue(std::move(r));
}

void CScanner::QueueInputError(int32_t extended) {
  result_code_ = kFailure;
  result_code_extended_ = 0;
  auto r = std::make_unique<g1::CErrorEventRec>();
  r->Type = g1::kErrorEvent;
  r->Value = kFailure;
  r->ResultCodeExtended = extended;
  r->ErrorLocus = opos::kLocusInput;
  r->ErrorResponse = opos::kResponseClear;
  queue_.QueueInputError(std::move(r));
}

void CScanner::ReportPowerState(int32_t state) {
  if (power_notify_ != kPowerNotifyEnabled || last_reported_ == state) return;
  power_state_ = state;
  QueueStatusUpdate(state);
  last_reported_ = state;
}

void CScanner::ReportEvent(uint32_t id) {
  if (!ras_.IsOpen()) return;
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), id, {}, {});
}

}  // namespace opos::tqscanso
