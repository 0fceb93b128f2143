// CMSR: the OPOS MSR device object for the card reader of the remote POS keyboard.
//
// The reader is reached only through the remote-keyboard Port Object (connection kind 3, model
// code 128), which checks every track itself and sends each card read as one data record. The
// input road is CRKbdInputDevice's (rkbd_device.h): on the input thread the record step makes a
// data or error record of the read (TakePOData), queued once AutoDisable has had its turn
// (QueueInput); on the delivery thread the data step or the
// error step turns that record into the track properties, the card fields and the application's
// event (DeliverRecord). The card data's own rules, which the keyboard wedge's MSR shares, are
// CMsrCard's (msr_card.h). The members are split by role:
//   msr.cpp        the class's shape, properties, OpenService, statistics
//   msr_input.cpp  the record step, the queueing rules, the data and error steps
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "so/TqRKbdSO/msr_blocks.h"
#include "so/TqRKbdSO/rkbd_device.h"
#include "so/common/msr_card/msr_card.h"
#include "so/common/msr_card/msr_device.h"

namespace opos::tqrkbdso {

class CMSR final : public common::CMsrDevice<CMSR, CRKbdInputDevice> {
 public:
  CMSR();
  ~CMSR() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);

  // --- The event queue's step for the card records.
  bool DeliverRecord(gen1::CEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void ClassStatistics(gen1::CPODriver& po, StatisticsInput& in) override;
  TakenInput TakePOData(const gen1::CPODataEventRec& record) override;
  // A card record: an error record announced in front of the reads still waiting, then queued.
  void QueueInput(std::unique_ptr<gen1::CEventRec> record) override;

 private:
  friend class common::CMsrDevice<CMSR, CRKbdInputDevice>;

  int32_t SetTracksToRead(int32_t value);

  // The record step: the card record of the read in `card`, and 0 when it counts in DataCount,
  // 109 when it does not; 105 when the device is not enabled and 111 when no track asked for was
  // read, with no record.
  int32_t RecordStep(std::string_view content, std::unique_ptr<common::CMsrEventRec>& card);
  void ReportReadError(int32_t extended);
  common::CMsrCard::Delivery Delivery();

  // Settings (OpenService).
  int32_t version_behavior_ = 1009;
  int32_t inter_track_timeout_ = 250;
  common::MsrReader reader_;
  bool sentinels_from_settings_ = false;

  common::CMsrCard card_;
};

}  // namespace opos::tqrkbdso
