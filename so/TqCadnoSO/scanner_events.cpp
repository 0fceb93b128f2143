// The Scanner's Port Object thread and its events: what the callback object queued becomes the
// application's events, through the event queue's pump (framework/gen1/core/event_queue.h).
#include <algorithm>

#include "opos/opos.h"
#include "so/TqCadnoSO/scanner.h"

namespace opos::tqcadnoso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

// ScanData holds at most this much of a label line.
constexpr std::size_t kMaxLabel = 127;

}  // namespace

void CScanner::PortThread(g1::CPODriver& po) {
  psync::Event* queued = link_.QueueEvent();
  bool power_fail = LineObjects::IsSet(line_.PowerFail.get());
  bool not_exist = LineObjects::IsSet(line_.NotExist.get());
  WatchPower(power_fail || not_exist);
  while (!port_thread_.Stopping()) {
    // A record, or any change of the line's events from what was read last: nothing else can
    // give the thread work, so it sleeps until then, however long.
    psync::Waitable* objects[] = {queued, &line_.PowerFail->change_from(power_fail),
                                  &line_.NotExist->change_from(not_exist)};
    (void)psync::wait_any(objects, psync::kInfinite);
    if (port_thread_.Stopping()) break;
    power_fail = LineObjects::IsSet(line_.PowerFail.get());
    not_exist = LineObjects::IsSet(line_.NotExist.get());
    WatchPower(power_fail || not_exist);
    // One record a pass; the queue event stays set while more wait.
    if (std::unique_ptr<g1::CEventRec> record = link_.TakeRecord()) TakeRecord(po, std::move(record));
  }
  link_.ClearQueue();
}

void CScanner::WatchPower(bool lost) {
  std::lock_guard power(power_mu_);
  if (!device_enabled_) return;
  if (lost && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    queue_.QueueStatusUpdate(kPowerOffOffline);
  } else if (!lost && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    queue_.QueueStatusUpdate(kPowerOnline);
  }
}

void CScanner::TakeRecord(g1::CPODriver& po, std::unique_ptr<g1::CEventRec> record) {
  if (auto* data = dynamic_cast<g1::CPODataEventRec*>(record.get())) {
    std::unique_ptr<g1::CDataEventRec> event = MakeDataEvent(data->PortBytes);
    record.reset();
    {
      std::lock_guard lk(auto_disable_mu_);
      if (auto_disable_ && device_enabled_) {
        // Off before the event is queued, so that its handler finds the device disabled (and an
        // enabling there is not undone). Only the device goes off: the event is still delivered,
        // and PowerState, the delivery and the enabled time stay as they are.
        if (event) {
          device_enabled_ = false;
          (void)po.SetPropertyNumber(pidx::DeviceEnabled, 0);
        } else {
          (void)po.SetPropertyNumber(pidx::DeviceEnabled, 1);
        }
      }
    }
    if (event) queue_.Queue(std::move(event));  // counted in DataCount
    return;
  }
  if (record->Type == g1::kErrorEvent) {
    if (auto* error = dynamic_cast<g1::CErrorEventRec*>(record.get()); error && error->ErrorLocus == kLocusInput)
      InsertInputDataError();
  }
  // As it came from the Port Object.
  queue_.QueueEvent(std::move(record));
}

std::unique_ptr<g1::CDataEventRec> CScanner::MakeDataEvent(std::string_view bytes) {
  if (!device_enabled_ || bytes.empty()) return nullptr;
  auto record = std::make_unique<g1::CDataEventRec>();
  record->Type = g1::kDataEvent;
  record->Value = 0;
  std::string text(bytes.substr(0, std::min(bytes.size(), kMaxLabel)));
  // The label is a text: it ends at a zero byte.
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  record->Text = std::move(text);
  return record;
}

void CScanner::InsertInputDataError() {
  auto notice = std::make_unique<g1::CErrorEventRec>();
  notice->Type = g1::kErrorEvent;
  notice->Value = kExtended;
  notice->ResultCodeExtended = 0;
  notice->ErrorLocus = kLocusInputData;
  notice->ErrorResponse = kResponseContinueInput;
  // Only ahead of data events that are counted and still queued.
  (void)queue_.QueueInputDataNotice(std::move(notice));
}

void CScanner::FillDataProperties(g1::CDataEventRec& record) {
  std::lock_guard lk(data_mu_);
  scan_data_ = record.Text;
  if (decode_data_) {
    DecodedLabel decoded = DecodeLabel(scan_data_);
    scan_data_label_ = std::move(decoded.ScanDataLabel);
    scan_data_type_ = decoded.ScanDataType;
  }
}

void CScanner::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

void CScanner::AfterErrorDelivery(g1::CErrorEventRec&) {
  // Whatever the application answered: nothing goes back to the Port Object.
  result_code_ = kSuccess;
  result_code_extended_ = 0;
}

}  // namespace opos::tqcadnoso
