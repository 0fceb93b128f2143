// The Scanner of the single cable ("OPOS.Scanner.TqCadnoSO.Scanner.1"), on slot 1 of the line.
//
// It never touches the line. The road of a label:
//   Port Object --POData--> callback object (CadnoLink) --record, queue event-->
//   Port Object thread (while claimed; its own driver): the power state from the line's events,
//     one record per pass: a label line becomes a data event (MakeDataEvent), AutoDisable
//     switches the device off, and the event is queued; the Port Object's other records go on
//     as they came
//   --CEventQueue (the pump, open to close)--> FillDataProperties (ScanData, and with DecodeData
//     ScanDataLabel and ScanDataType, scanner_label.cpp) --CDllToCO--> the application's handler
//
// The statistics come from the unit's remote messages 2, 3, 5, 6, 7 and 8 (CadnoStatistics),
// asked by RetrieveStatistics, by ClaimDevice, ReleaseDevice and CloseService, and by the
// statistics thread every StatsUpdateMinutes idle minutes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen1/po/po_thread.h"
#include "so/TqCadnoSO/cadno_link.h"
#include "so/TqCadnoSO/scanner_label.h"

namespace opos::tqcadnoso {

class CScanner final : public gen1::CDevice {
 public:
  static constexpr std::string_view kDeviceClass = "Scanner";

  CScanner();
  ~CScanner() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t ClearInputProperties();

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;

  void FillDataProperties(gen1::CDataEventRec& record) override;
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;

 private:
  // OpenService's undoing, whatever part of it was done.
  void Teardown();
  // The claim's parts given back: the Port Object thread, ClearInput, the claim mutex, the
  // events, the Port Object's claim.
  int32_t Release();
  int32_t CheckState();

  // --- The Port Object thread.
  void PortThread(gen1::CPODriver& po);
  void TakeRecord(gen1::CPODriver& po, std::unique_ptr<gen1::CEventRec> record);
  // While enabled with power reporting: the line's loss turns online into off-offline, its
  // return the other way, each with its StatusUpdate.
  void WatchPower(bool lost);
  // The data event of a label line; none while disabled or for an empty line.
  std::unique_ptr<gen1::CDataEventRec> MakeDataEvent(std::string_view bytes);
  void InsertInputDataError();

  // --- DirectIO 1.
  int32_t ProgramTwoLabels(const BStr* text);

  // --- Statistics (under the collection's own lock, on the caller's driver).
  BStr Statistics(gen1::CPODriver& po, const BStr& names);

  // Settings.
  std::string port_ = "COM1";
  std::string port_initialize_string_;
  std::string model_;
  int32_t peek_interval_ = 100;
  bool trace_separate_ = false;

  CadnoLink link_;
  LineObjects line_;
  CadnoStatistics statistics_;
  gen1::CPOThread port_thread_;
  StatisticsThread statistics_thread_;

  // The enabled time counted into TotalScanningTime.
  std::atomic<bool> counting_{false};
  std::atomic<uint32_t> enable_tick_{0};
  std::atomic<bool> auto_disable_{false};
  std::mutex auto_disable_mu_;
  std::mutex power_mu_;  // the power-state changes of the setter and the Port Object thread

  // The data properties: one lock for the four that change together.
  mutable std::mutex data_mu_;
  std::string scan_data_, scan_data_label_;
  int32_t scan_data_type_ = 0;
  bool decode_data_ = false;

  // The stored two-label commands.
  std::mutex pair_mu_;
  PairProgramming pairs_;
};

}  // namespace opos::tqcadnoso
