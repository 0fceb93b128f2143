// The Scale's Port Object thread and its events: the replies it reads from the Port Object, the
// commands of an asynchronous read, the deadlines of pending commands, and what the callback
// object queued, on to the event queue's pump (framework/gen1/core/event_queue.h).
#include "opos/opos.h"
#include "so/TqCadnoSO/scale.h"

namespace opos::tqcadnoso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

void CScale::PortThread(g1::CPODriver& po) {
  psync::Event* queued = link_.QueueEvent();
  bool power_fail = LineObjects::IsSet(line_.PowerFail.get());
  bool not_exist = LineObjects::IsSet(line_.NotExist.get());
  while (!port_thread_.Stopping()) {
    // Until something comes, or the pending command's deadline: with no command pending the
    // thread sleeps until it has work, however long.
    uint32_t timeout = psync::kInfinite;
    {
      std::lock_guard lk(command_mu_);
      if (pending_ != 0)
        if (const std::optional<uint32_t> left = deadline_.Remaining()) timeout = *left + 1;
    }
    psync::Waitable* objects[] = {replies_.get(),
                                  async_request_.get(),
                                  queued,
                                  command_sent_.get(),
                                  &line_.NotExist->change_from(not_exist),
                                  &line_.PowerFail->change_from(power_fail)};
    (void)psync::wait_any(objects, timeout);
    if (port_thread_.Stopping()) break;
    power_fail = LineObjects::IsSet(line_.PowerFail.get());
    not_exist = LineObjects::IsSet(line_.NotExist.get());

    if (LineObjects::IsSet(replies_.get())) ReadScaleReply(po);
    if (LineObjects::IsSet(async_request_.get())) {
      char command;
      {
        std::lock_guard next(next_mu_);
        command = next_command_;
        async_request_->reset();
      }
      if (const int32_t rc = SendCommand(command, kAsynchronous, po); rc != kSuccess) {
        InsertInputDataError();
        QueueErrorEvent(rc, 0);
      }
    }
    if (std::unique_ptr<g1::CEventRec> record = link_.TakeRecord()) {
      TakeRecord(po, std::move(record));
    } else {
      OnCommandTimeout();  // only once the deadline has passed
    }
  }
  link_.ClearQueue();
}

void CScale::ReadScaleReply(g1::CPODriver& po) {
  std::string buffer;
  int32_t result = 0, length = 0;
  // A call that fails makes no record: the event stays set and the next pass reads again.
  if (po.ReadPort(kSlotScale, static_cast<int32_t>(last_reply_.size()), buffer, &result, &length) != kSuccess) return;
  if (result != kSuccess) {
    // The Port Object lost the line for this connection.
    auto error = std::make_unique<g1::CErrorEventRec>();
    error->Type = g1::kErrorEvent;
    error->Value = result;
    error->ErrorLocus = kLocusInput;
    error->ErrorResponse = kResponseClear;
    InsertInputDataError();
    link_.Append(std::move(error));
  } else if (length > 0) {
    auto reply = std::make_unique<g1::CPODataEventRec>();
    reply->Type = g1::kDataEvent;
    reply->Slot = kSlotScale;
    reply->PortBytes = buffer.substr(0, static_cast<std::size_t>(length));
    reply->Length = static_cast<int32_t>(reply->PortBytes.size());
    link_.Append(std::move(reply));
  }
}

void CScale::TakeRecord(g1::CPODriver& po, std::unique_ptr<g1::CEventRec> record) {
  if (auto* reply = dynamic_cast<g1::CPODataEventRec*>(record.get())) {
    std::unique_ptr<g1::CDataEventRec> weight = ProcessReply(reply->PortBytes);
    record.reset();
    {
      std::lock_guard lk(auto_disable_mu_);
      if (auto_disable_ && device_enabled_) {
        if (weight) {
          // Off before the weight is queued, so that its handler finds the device disabled (and
          // an enabling there is not undone). Only the device goes off: the weight is delivered.
          device_enabled_ = false;
          power_state_ = kPowerUnknown;
          (void)po.SetPropertyNumber(pidx::DeviceEnabled, 0);
        } else {
          (void)po.SetPropertyNumber(pidx::DeviceEnabled, 1);
        }
      }
    }
    if (weight) queue_.Queue(std::move(weight));  // counted in DataCount
    return;
  }
  if (auto* error = dynamic_cast<g1::CErrorEventRec*>(record.get())) {
    OnPortError(*error);
    return;
  }
  // As it came from the Port Object.
  queue_.QueueEvent(std::move(record));
}

void CScale::QueueErrorEvent(int32_t result, int32_t extended) {
  auto error = std::make_unique<g1::CErrorEventRec>();
  error->Type = g1::kErrorEvent;
  error->Value = result;
  error->ResultCodeExtended = extended;
  error->ErrorLocus = kLocusInput;
  error->ErrorResponse = kResponseClear;
  queue_.QueueEvent(std::move(error));
}

void CScale::InsertInputDataError() {
  auto notice = std::make_unique<g1::CErrorEventRec>();
  notice->Type = g1::kErrorEvent;
  notice->Value = kExtended;
  notice->ErrorLocus = kLocusInputData;
  notice->ErrorResponse = kResponseContinueInput;
  // Only ahead of data events that are counted and still queued.
  (void)queue_.QueueInputDataNotice(std::move(notice));
}

void CScale::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

void CScale::AfterErrorDelivery(g1::CErrorEventRec&) {
  // Whatever the application answered: nothing goes back to the Port Object.
  state_ = kStateIdle;
}

}  // namespace opos::tqcadnoso
