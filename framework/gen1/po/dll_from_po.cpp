#include "framework/gen1/po/dll_from_po.h"

#include <algorithm>
#include <new>

#include "platform/codepage/codepage.h"
#include "platform/com/client.h"

namespace pc = platform::com;

namespace opos::gen1 {

void CDllFromPO::SetOwner(platform::sync::Event* wake_up, CPORecordQueue* queue, std::mutex* lock) {
  std::lock_guard lk(fields_mu_);
  wake_up_ = wake_up;
  queue_ = queue;
  lock_ = lock;
}

int32_t CDllFromPO::GetServiceObjectVersion() const {
  std::lock_guard lk(fields_mu_);
  return service_object_version_;
}

void CDllFromPO::SetServiceObjectVersion(int32_t version) {
  std::lock_guard lk(fields_mu_);
  service_object_version_ = version;
}

void CDllFromPO::QueueRecord(std::unique_ptr<CEventRec> record) {
  platform::sync::Event* wake_up;
  CPORecordQueue* queue;
  std::mutex* lock;
  {
    std::lock_guard lk(fields_mu_);
    wake_up = wake_up_;
    queue = queue_;
    lock = lock_;
  }
  if (!queue || !lock) return;  // no owner: nobody would ever take the record off
  std::lock_guard lk(*lock);
  queue->push_back(std::move(record));
  if (wake_up) wake_up->set();
}

void CDllFromPO::POData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
  try {
    const pc::Bytes* bytes = data.bytes();
    if (!bytes) return;
    // Never read past the array that arrived, whatever the Port Object claims.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), bytes->size());
    auto record = std::make_unique<CPODataEventRec>();
    record->Type = kDataEvent;
    record->Value = status;
    record->Slot = slot;
    record->PortBytes.assign(reinterpret_cast<const char*>(bytes->data()), n);
    record->Length = static_cast<int32_t>(n);
    QueueRecord(std::move(record));
  } catch (const std::bad_alloc&) {
    // Dropped: the Port Object gets no error from a callback.
  }
}

void CDllFromPO::PODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) {
  try {
    std::string converted;
    if (text) {
      // A text the code page cannot represent is taken as empty, as a failed conversion is.
      platform::codepage::ByteText t = platform::codepage::from_utf16(*text);
      if (t && !t.used_default) converted = std::move(t.bytes);
    }
    auto record = std::make_unique<CDirectIOEventRec>();
    record->Type = kDirectIOEvent;
    record->Value = event_number;
    record->Data = data ? *data : 0;
    record->String = std::move(converted);
    QueueRecord(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

void CDllFromPO::POError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
  try {
    auto record = std::make_unique<CErrorEventRec>();
    record->Type = kErrorEvent;
    record->Value = result_code;
    record->ResultCodeExtended = extended;
    record->ErrorLocus = locus;
    record->ErrorResponse = response ? *response : 0;
    QueueRecord(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

void CDllFromPO::POOutputComplete(int32_t output_id) {
  try {
    auto record = std::make_unique<COutputEventRec>();
    record->Type = kOutputCompleteEvent;
    record->Value = output_id;
    QueueRecord(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

void CDllFromPO::POStatusUpdate(int32_t status) {
  try {
    auto record = std::make_unique<CStatusEventRec>();
    record->Type = kStatusUpdateEvent;
    record->Value = status;
    QueueRecord(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

int32_t CDllFromPO::POProcessID() const { return static_cast<int32_t>(pc::current_process()); }

const pc::DispatchMap& CDllFromPO::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::property<&CDllFromPO::GetServiceObjectVersion, &CDllFromPO::SetServiceObjectVersion>("ServiceObjectVersion"),
      pc::method<&CDllFromPO::POData>("POData"),
      pc::method<&CDllFromPO::PODirectIO>("PODirectIO"),
      pc::method<&CDllFromPO::POError>("POError"),
      pc::method<&CDllFromPO::POOutputComplete>("POOutputComplete"),
      pc::method<&CDllFromPO::POStatusUpdate>("POStatusUpdate"),
      pc::method<&CDllFromPO::POProcessID>("POProcessID"),
  };
  return map;
}

}  // namespace opos::gen1
