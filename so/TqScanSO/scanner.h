// CScanner: the OPOS Scanner device object for bar-code scanners on a serial port.
//
// One object per opened logical device. The Control Object's thread calls the dispatch members;
// while the device is claimed a reader thread owns the receiving side of the port (frames,
// replies, power and CTS changes) and the event queue's delivery thread hands the events to the
// Control Object on the opening thread. The members are split by role:
//   scanner.cpp             the class's shape, properties and event steps
//   scanner_lifecycle.cpp   OpenService, CloseService, ClaimDevice, ReleaseDevice, the port set-up
//   scanner_commands.cpp    enabling, the command sequences, port writes, CheckHealth, DirectIO
//   scanner_statistics.cpp  the identification query and the statistics document
//   scanner_reader.cpp      the reader: from the wire to the application's data event
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/gen1/core/device.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqScanSO/scanner_protocol.h"

namespace opos::tqscanso {

using platform::com::BStr;

class CScanner final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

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

  // --- The event queue's steps.
  void AutoDisableDevice() override;
  void FillDataProperties(gen1::CDataEventRec& record) override;
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;
  bool HasReliabilityBlock() const override;

 private:
  enum class ModelAnswer { None, N, P };
  // Between two commands to the scanner.
  static constexpr uint32_t kPauseMs = 20;

  bool PowerFailSet() const;

  // Lifecycle pieces.
  int32_t ReadSettings();
  int32_t OpenPort();
  void ClosePort();
  void Release();
  void StopReader();
  void ReportEvent(uint32_t id);
  BStr Statistics(const BStr& request, bool* got_reply);

  // Commands.
  void EnableSequence();
  void DisableSequence();
  void Pause();
  void Purge();
  void Write(std::string_view bytes);
  void SendDualBarcode(const std::string& command);
  void SendExtraList(const std::string& list);
  void SendJAndExtraList();
  void ResendStoredConfiguration();
  void SetupSequence();

  // The reader.
  uint32_t ReaderMain();
  void ReadFrames();
  void HandleFrame(std::string frame);
  void HandlePart(const FramePart& part);
  void OnModemChange();
  void QueueData(std::string label);
  void QueueInputError(int32_t extended);
  void ReportPowerState(int32_t state);

  // Settings (OpenService).
  ScannerKind kind_ = ScannerKind::Default;
  std::string port_name_, init_string_ = "9600,E,8,1";
  char sentinel_ = '\r';
  platform::serial::CommTimeouts timeouts_{};
  bool trace_enable_ = true, trace_tick_ = false;

  // Kernel objects.
  std::unique_ptr<platform::sync::Event> power_fail_, reader_stop_, reader_ended_, read_event_, write_event_,
      ident_event_;

  // The port and the reader.
  std::unique_ptr<platform::serial::Port> port_;
  std::unique_ptr<platform::serial::Overlapped> read_ov_, wait_ov_, write_ov_;
  std::unique_ptr<platform::thread::Thread> reader_;
  std::atomic<bool> stop_reader_{false};
  CFrameCutter cutter_;
  std::mutex write_lock_;

  // The data properties.
  mutable std::mutex data_lock_;  // ScanData, ScanDataLabel, ScanDataType, DecodeData together
  bool decode_data_ = false;
  std::string scan_data_, scan_data_label_;
  int32_t scan_data_type_ = 0;

  // Power and lines.
  std::atomic<int32_t> power_status_{0}, last_reported_{0};
  std::atomic<bool> cts_present_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> awaiting_announcement_{false};  // the table-top recovery waits for it
  std::mutex init_mu_;
  std::condition_variable init_cv_;
  std::atomic<ModelAnswer> model_answer_{ModelAnswer::None};

  // Identification reply.
  std::mutex ident_mu_;
  std::string ident_reply_;

  // Stored configuration (kept for the object's life; OpenService empties the extra list).
  std::mutex config_mu_;
  std::optional<std::string> dual_command_, mode_command_;
  bool j_requested_ = false, l_requested_ = false;
  std::string extra_list_;

  // Scanning time.
  std::mutex scan_time_lock_;
  uint32_t scan_start_ = 0;
  bool scan_time_pending_ = false;
};

}  // namespace opos::tqscanso
