#include "so/common/printer_po/printer_po.h"

#include "framework/gen1/core/device.h"
#include "opos/opos.h"

namespace opos::common {

namespace psync = platform::sync;

std::string PrinterObjectName(std::string_view prefix, std::string_view port) {
  return std::string(prefix) + gen1::PortObjectSuffix(port);
}

std::string ConnectionEventName(int32_t kind, std::string_view port, int32_t number) {
  static const char* const kNames[] = {"FTP", "PRT", "DSP", "DR1", "DR2"};
  const char* name = kind >= 0 && kind <= kPrinterKindDrawer2 ? kNames[kind] : "DR1";
  return PrinterObjectName(std::string("RurIvuPO_") + name + "_", port) + "_" + std::to_string(number);
}

bool PrinterPortEvents::Open(std::string_view port) {
  const auto make = [](const std::string& name) { return std::move(psync::Event::create(name, true, false).object); };
  PowerFail = make(gen1::kPowerFailEventName);
  NotExist = make(PrinterObjectName("RurIvuPO_NotExist_", port));
  Busy = make(PrinterObjectName("RurIvuPO_Busy_", port));
  Cts = make(PrinterObjectName("RurIvuPO_CTS_", port));
  if (PowerFail && NotExist && Busy && Cts) return true;
  Close();
  return false;
}

void PrinterPortEvents::Close() {
  PowerFail.reset();
  NotExist.reset();
  Busy.reset();
  Cts.reset();
}

PrinterPoLink::PrinterPoLink(platform::com::ModuleLock* module)
    : sink_(platform::com::Ref<gen2::CDllFromPO>::adopt(new gen2::CDllFromPO(module))),
      queue_event_(gen1::NewUnnamedEvent()) {}

PrinterPoLink::~PrinterPoLink() { Disconnect(); }

int32_t PrinterPoLink::Create() {
  if (!queue_event_) return kFailure;  // without its wake-up event the sink could deliver nothing
  sink_->SetOwner(queue_event_.get(), &queue_, &queue_mu_);
  const int32_t r = po_.Create(kPrinterPortObjectProgId);
  if (r != 0) sink_->SetOwner(nullptr, nullptr, nullptr);
  return r;
}

int32_t PrinterPoLink::Open(const platform::com::BStr& device_class, const platform::com::BStr& device_name,
                            int32_t kind) {
  const int32_t r = po_.OpenService(device_class, device_name, sink_.get(), kind, 0);
  if (r != 0) {
    Disconnect();
    return r;
  }
  connection_number_ = po_.GetPropertyNumber(kPoConnectionNumber);
  return 0;
}

void PrinterPoLink::Disconnect() {
  if (po_.IsOpened()) (void)po_.Close();
  if (po_.IsCreated()) (void)po_.Destroy();
  sink_->SetOwner(nullptr, nullptr, nullptr);
  ClearQueue();
}

std::unique_ptr<gen1::CEventRec> PrinterPoLink::TakeRecord() {
  std::lock_guard lk(queue_mu_);
  std::unique_ptr<gen1::CEventRec> record;
  if (!queue_.empty()) {
    record = std::move(queue_.front());
    queue_.erase(queue_.begin());
  }
  if (queue_.empty() && queue_event_) queue_event_->reset();
  return record;
}

void PrinterPoLink::PushRecord(std::unique_ptr<gen1::CEventRec> record) {
  {
    std::lock_guard lk(queue_mu_);
    queue_.push_back(std::move(record));
  }
  if (queue_event_) queue_event_->set();
}

void PrinterPoLink::ClearQueue() {
  std::lock_guard lk(queue_mu_);
  queue_.clear();
  if (queue_event_) queue_event_->reset();
}

}  // namespace opos::common
