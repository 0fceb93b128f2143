// The Port Object's way back into a device object. The device object hands the dispatch
// interface of its CDllFromPO to the Port Object's OpenService; the Port Object then calls it by
// member name whenever it has data, a direct-I/O event, an error, an output completion or a status
// change. The sink does no device work: it copies the arguments into an event record, appends the
// record to its owner's Port Object queue under the owner's lock and sets the owner's wake-up
// event, so a Port Object call never waits for the application.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/gen1/core/event_rec.h"
#include "platform/com/automation.h"
#include "platform/com/variant.h"
#include "platform/sync/sync.h"

namespace opos::gen1 {

// What POData queues: the Port Object's slot and a copy of the bytes that arrived.
struct CPODataEventRec : CDataEventRec {
  int32_t Slot = 0;
  int32_t Length = 0;     // always PortBytes.size()
  std::string PortBytes;  // owned by the record
};

// The owner's Port Object queue; the owner's Port Object thread takes records from the front.
using CPORecordQueue = std::vector<std::unique_ptr<CEventRec>>;

class CDllFromPO final : public platform::com::AutomationObject {
 public:
  // `module`, when given, stays locked for the sink's life, so the library is not unloaded while
  // a Port Object may still call in.
  explicit CDllFromPO(platform::com::ModuleLock* module = nullptr) : AutomationObject(module) {}

  // The owner's wake-up event (manual reset), queue and queue lock; all borrowed. Set before the
  // sink is handed to the Port Object. Until then (and in a sink made by its class factory on its
  // own) every event member drops its call.
  void SetOwner(platform::sync::Event* wake_up, CPORecordQueue* queue, std::mutex* lock);

  // --- POIF members.
  int32_t GetServiceObjectVersion() const;
  void SetServiceObjectVersion(int32_t version);
  // `data` must hold a byte array; anything else is dropped. At most the array's own size is
  // copied, whatever `length` says, and the record's Length tells how many bytes it holds.
  void POData(int32_t status, int32_t slot, int32_t length, const platform::com::Variant& data);
  // Neither `data` nor `text` is written: the Control Object's answer stays in the record.
  void PODirectIO(int32_t event_number, int32_t* data, platform::com::BStr* text);
  // `response` is only read: the Port Object learns the application's answer otherwise.
  void POError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response);
  void POOutputComplete(int32_t output_id);
  void POStatusUpdate(int32_t status);
  int32_t POProcessID() const;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  void QueueRecord(std::unique_ptr<CEventRec> record);

  mutable std::mutex fields_mu_;  // the borrowed fields and the version, against concurrent calls
  int32_t service_object_version_ = 0;
  platform::sync::Event* wake_up_ = nullptr;
  CPORecordQueue* queue_ = nullptr;
  std::mutex* lock_ = nullptr;
};

}  // namespace opos::gen1
