// CMSR: the OPOS MSR device object for the card reader of the remote POS keyboard.
//
// The reader is reached only through the remote-keyboard Port Object (connection kind 3, model
// code 128), which checks every track itself and sends each card read as one data record. The
// input road is CRKbdInputDevice's (rkbd_device.h): on the input thread the record step makes a
// data or error record of the read (TakePOData); on the delivery thread the data step or the
// error step turns that record into the track properties, the card fields and the application's
// event (DeliverRecord). The card data's own rules are in msr_card.h. The members are split by
// role:
//   msr.cpp        the class's shape, properties, OpenService, statistics
//   msr_input.cpp  the record step, the queueing rules, the data and error steps
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "so/TqRKbdSO/msr_card.h"
#include "so/TqRKbdSO/rkbd_device.h"

namespace opos::tqrkbdso {

class CMSR final : public CRKbdInputDevice {
 public:
  CMSR();
  ~CMSR() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t ClearInputProperties();
  int32_t WriteTracks(const BStr& data, int32_t timeout);

  // --- The event queue's step for the card records.
  bool DeliverRecord(gen1::CEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void ClassStatistics(gen1::CPODriver& po, StatisticsInput& in) override;
  bool TakePOData(const gen1::CPODataEventRec& record) override;

 private:
  // Property setters of the card data.
  int32_t SetDecodeData(bool on);
  int32_t SetParseDecodeData(int32_t value);
  int32_t SetTracksToRead(int32_t value);

  // The record step: 0 when the record queued counts in DataCount, 109 when it was queued
  // without counting, 105 when the device is not enabled, 111 when no track asked for was read.
  int32_t RecordStep(std::string_view content);
  // Before an error record is queued: a notice in front of the reads still waiting.
  void InputDataStep();
  // Queues a card record; 0 when it was counted, else 109.
  int32_t QueueCardRecord(std::unique_ptr<CMsrEventRec> record);
  void ReportReadError(int32_t extended);

  // On the delivery thread, under card_mu_.
  void TrackStepLocked(CMsrEventRec& record);
  void DecodeLocked(const CMsrEventRec& record);
  void DataStep(CMsrEventRec& record);
  void ErrorStep(CMsrEventRec& record);
  void DeliverError(gen1::CErrorEventRec& error);
  void EmptyParsedLocked() { fields_ = {}; }

  // Settings (OpenService).
  int32_t version_behavior_ = 1009;
  int32_t inter_track_timeout_ = 250;
  int32_t reader_tracks_ = 10;

  // Capabilities from MSRType.
  int32_t cap_iso_ = 0, cap_jis_one_ = 0, cap_jis_two_ = 0, cap_transmit_sentinels_ = 1;

  // With SentinelMode the track texts keep their sentinels and an error record that carries a
  // track counts in DataCount.
  std::atomic<bool> sentinel_mode_{false};
  std::atomic<int32_t> transmit_sentinels_{0};

  // The card data and the settings that steer it, with the delivery thread.
  mutable std::mutex card_mu_;
  bool decode_data_ = true;
  int32_t parse_decode_data_ = 0;
  int32_t tracks_to_read_ = 7;
  std::array<std::string, 4> track_data_;
  CardFields fields_;

  // ErrorReportingType; an error step holds the lock while it prepares its record, and every
  // queueing waits for it.
  std::mutex ert_mu_;
  std::atomic<int32_t> error_reporting_type_{0};
};

}  // namespace opos::tqrkbdso
