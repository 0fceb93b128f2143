// CMSR: the OPOS MSR of TQPKBDSO, the card reader built into the POS keyboard that the keyboard
// Port Object (TqPKbdPO, a program of its own) owns. The object never touches a port.
//
// The road of a card:
//   keyboard --one frame per track--> Port Object: merges the tracks of one card into one record
//   (InterTrack_Timeout) and calls POData on this object's callback sink (CDllFromPO)
//   --> record array --> Port Object thread (one per claim, with its own marshalled copy of the
//   Port Object's interface, pumping messages): ParseTrackFrame splits the record into its track
//   blocks, checks and maps them (msr_tracks.h) into a data or an error record, which is queued
//   (QueueEvent, with the input-error rule) after AutoDisable has disabled the device
//   --> event queue (CEventQueue) --> delivery thread: FillTrackProperties, ParseCardData, the
//   application's DataEvent or ErrorEvent through CDllToCO.
// The card fields are parsed by the rules the other MSRs share (so/common/msr_card). The members
// are split by role:
//   msr.cpp             the properties, OpenService, the claim, enabling, TracksToRead, closing
//   msr_input.cpp       the Port Object thread, the track frames, the queueing and the delivery
//   msr_statistics.cpp  the statistics, the reader's hardware statistics and counter writes
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/stat/dev_stat.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPKbdSO/kbd_link.h"
#include "so/common/msr_card/msr_card.h"

namespace opos::tqpkbdso {

using platform::com::BStr;

inline constexpr const char* kMsrProgId = "OPOS.MSR.TqPOSKbSO.MSR.1";

// The device key's values the MSR reads.
struct MsrSettings {
  std::string Port = "COM7";
  bool Usb = false;            // PortType USB_VCOM
  int32_t PeekInterval = 100;  // ms, 10..1000: the Port Object thread's longest wait
  std::string Model = "VRX61RMSR";
  common::MsrReader Reader;  // by MSRType
  int32_t Behavior = 1001;   // Version_Behavior: major * 1000 + minor, at least 1001
  bool TraceEnable = true, TraceSeparate = false, TraceTick = false;
};

// Version_Behavior as a number: a text of more than 3 characters with at least three numbers in
// it gives first * 1000 + second; anything else, or a result below 1000, gives 1001.
int32_t VersionBehavior(std::string_view text);

class CMSR final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  CMSR();
  ~CMSR() override;

  // --- Dispatch members.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t, const BStr&) {}
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t ClearInputProperties();
  int32_t WriteTracks(const BStr&, int32_t) { return SetResultCode(kIllegal); }
  int32_t GetOpenResult() const { return open_result_; }
  int32_t ResetStatistics(const BStr& list);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);

  // --- The event queue's step for the card records.
  bool DeliverRecord(gen1::CEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  bool HasReliabilityBlock() const override { return true; }

 private:
  // --- Opening, claiming and closing (msr.cpp).
  int32_t FailOpen(int32_t open_result, int32_t result);
  bool CreateObjects();
  void CloseObjects();
  void StopDelivery();
  void ReportIfRaised(const gen2::CPODriver& po, const char* operation);
  int32_t ReleaseClaim();
  int32_t SetTracksToRead(int32_t value);
  void ReportInvalidTracks();
  LinkEvents Link() const;

  // --- The Port Object thread and the card data (msr_input.cpp).
  bool StartPortObjectThread();
  void StopPortObjectThread();
  uint32_t PortObjectThread();
  void WatchPower();
  void TakeRecord();
  // The card's data or error record in `card`, 0; 105 when the device is not enabled, 111 when
  // no track asked for was read (nothing in `card`).
  int32_t ParseTrackFrame(std::string_view bytes, std::unique_ptr<common::CMsrEventRec>* card);
  // Whether queueing the record raises DataCount.
  bool CountsAsInput(const gen1::CEventRec& record) const;
  // 0 when the record raised DataCount, 109 when it was queued without.
  int32_t QueueEvent(std::unique_ptr<gen1::CEventRec> record);
  void FillTrackProperties(common::CMsrEventRec& record);
  void ParseCardData(const common::CMsrEventRec& record, bool wrap);
  void ReportReadError(int32_t extended);

  // --- Statistics (msr_statistics.cpp).
  int32_t ChangeStatistics(int32_t kind, const BStr& list);
  int32_t RefreshHardwareStatistics(int32_t selection);
  int32_t RequestHardwareRas(uint8_t command);
  int32_t WriteHardwareCounter(int32_t kind, int32_t index, int64_t value);

  int32_t Trace() const { return trace_ids_[0]; }
  bool Newer() const;

  MsrSettings settings_;
  int32_t model_code_ = 13;
  int32_t language_ = 1;
  int32_t reader_tracks_ = 10;
  std::atomic<int32_t> open_result_{0};

  gen2::CPODriver po_{gen2::CPODriver::kKeyboardNames};
  // The Port Object thread's own driver, on the interface marshalled into its apartment.
  gen2::CPODriver thread_po_{gen2::CPODriver::kKeyboardNames};
  std::unique_ptr<platform::com::InterfaceStream> po_stream_;
  platform::com::Ref<gen1::CDllFromPO> sink_;
  gen2::CDevStat stat_;

  // The sink's record array, its lock and its event.
  gen1::CPORecordQueue records_;
  std::mutex records_mu_;
  std::unique_ptr<platform::sync::Event> record_event_, ready_event_;
  // The port's named objects.
  std::unique_ptr<platform::sync::Event> power_fail_, not_exist_, busy_, cts_, ras_event_, set_ras_, data_event_;
  std::unique_ptr<platform::sync::Mutex> get_set_ras_, can_invoke_;

  std::unique_ptr<platform::thread::Thread> po_thread_;
  std::atomic<bool> po_stop_{false};
  std::mutex po_run_mu_;

  // The card properties and the settings that steer them.
  mutable std::mutex card_mu_;
  bool decode_data_ = true;
  bool parse_decode_data_ = false;
  int32_t tracks_to_read_ = 7;
  int32_t transmit_sentinels_ = 0;
  int32_t cap_iso_ = 0, cap_jis_one_ = 0, cap_jis_two_ = 0;
  std::array<std::string, 4> track_data_;
  common::CardFields fields_;
  // ErrorReportingType; an error step holds the lock while it prepares its record.
  std::mutex ert_mu_;
  std::atomic<int32_t> error_reporting_type_{0};
};

}  // namespace opos::tqpkbdso
