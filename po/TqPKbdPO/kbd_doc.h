// CTqPOSKbPODoc: one connection of a Service Object to the keyboard Port Object. Every creation of
// the class by a client makes one document; all documents of one port share the port's link
// engine (CRKbdComm), which the program's table keeps (kbd_program.h).
//
// OpenService connects a document to the slot of its kind (1 keys, 2 keylock, 3 card reader, 4
// buzzer, 5 and 6 line displays) and starts its delivery thread (kbd_delivery.cpp): the thread
// binds the Service Object's POIF callback interface, takes the frames the engine routes into the
// connection's queue and turns them into POData calls (keys; a card's tracks merged into one
// record) or keeps them as the connection's latest reply, read with GetHardwareRAS and signalled
// by "KestaPosPO_RAS_" + port. The SOIF members run on the program's main thread, one at a time
// (kbd_doc.cpp: OpenService and Close; kbd_members.cpp: the others).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/trace/tq_trace.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "po/TqPKbdPO/kbd_comm.h"
#include "po/shell/exe_to_so.h"
#include "po/shell/po_document.h"

namespace opos::tqpkbdpo {

// Connection kinds: the slot each one uses.
enum KbdKind : int32_t { kKindKeys = 1, kKindKeylock = 2, kKindMsr = 3, kKindTone = 4, kKindCdp = 5, kKindMdp = 6 };
// "KBD", "OPK", "MSR", "BUZ", "CDP", "MDP"; empty for another kind.
const char* KindCode(int32_t kind);

// What OpenService reads from the calling Service Object's device key.
struct KbdDocSettings {
  std::string Port = "COM7";
  std::string Port_Initialize_String = "9600,N,8,1";
  bool Usb = false;                  // PortType "USB_VCOM"
  int32_t InterTrack_Timeout = 350;  // below 1: 350 (read for the card reader only)
  std::string Model = "K6183K11";
  int32_t EventLog = 0;            // 0 "Disable" (or missing), 1 "Enable", 2 any other text
  int32_t Message_Interval = 400;  // below 50: 400
  int32_t InterCommand_Delay = -1;
  bool Trace_Enable = true;
  bool Trace_Tick = false;
  int32_t DetectionSignal = 1;  // 2: "DSR..."
  uint32_t PresenceMask = 0x10;
  bool Restart = false;  // RestartType "PORT_DEPEND" with a RestartHardwareID
  std::string RestartHardwareID;
  int32_t RestartCount = 1;
  int32_t RestartTimeout = 2000;
};
KbdDocSettings ReadDocSettings(const platform::registry::CRegUty& key, int32_t kind);

class CTqPOSKbPODoc final : public po::CPODocument {
 public:
  static constexpr int32_t kVersion = 1009006;
  static constexpr int32_t kDeliveryMask = 0x6E;
  static constexpr int32_t kToneDeliveryMask = 0x7C;
  static constexpr std::size_t kReplySize = 512;
  static constexpr uint32_t kMsgDeliveryException = 0xC00003E9;

  static platform::com::Ref<platform::com::Dispatch> Create();
  ~CTqPOSKbPODoc() override;

  // --- SOIF members, in dispatch order.
  int32_t GetPropertyNumber(int32_t index);
  int32_t SetPropertyNumber(int32_t index, int32_t value);
  platform::com::BStr GetPropertyString(int32_t index);
  int32_t SetPropertyString(int32_t index, const platform::com::BStr& value);
  int32_t OpenService(const platform::com::BStr& device_class, const platform::com::BStr& device_name,
                      platform::com::Dispatch* poif, int32_t kind, int32_t model_code);
  int32_t Close();
  int32_t Claim();
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t ClearOutput();
  int32_t DirectIO(int32_t command, const platform::com::Variant& data, const platform::com::Variant& text);
  int32_t LogicalReset();
  int32_t WritePort(int32_t slot, int32_t length, const platform::com::Variant& data, int32_t, int32_t, int32_t);
  int32_t ReadPort(int32_t slot, int32_t length, const platform::com::Variant& data, int32_t* a, int32_t* b,
                   int32_t* c);
  int32_t GetOutputResult(int32_t* type, int32_t* result, int32_t* extended, int32_t* output_id, int32_t* tag);
  int32_t SOErrorResponse(int32_t response, int32_t);
  int32_t Sound(int32_t cycles, int32_t wait, int32_t output_id, int32_t tag);
  int32_t SoundImmediate(int32_t tag);
  int32_t GetHardwareRAS(int32_t slot, const platform::com::Variant& data, int32_t operation, int32_t* length);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  CTqPOSKbPODoc();

  // kbd_members.cpp
  int32_t SetDeviceEnabled(int32_t value);
  int32_t SetResponseEnabled(int32_t value);
  int32_t SetTracksToRead(int32_t value);
  int32_t DoRelease();
  int32_t DirectIORecords(int32_t command, int32_t data, const platform::com::Variant& text);
  void ApplyModelTable(int32_t model_code);

  // kbd_tone_members.cpp
  static int32_t QuantizePitch(int32_t hz);
  int32_t SetToneProperty(int32_t index, int32_t value);
  int32_t GetToneProperty(int32_t index) const;
  int32_t QueueTone(int32_t type, int32_t cycles, int32_t wait, int32_t output_id, int32_t tag);
  int32_t ClearToneOutput();
  uint32_t ToneDeliveryThread();
  void OpenTone();
  void CloseTone();

  // kbd_delivery.cpp
  uint32_t ConnectionThreadProc();
  uint32_t DeliveryThread();
  uint32_t MsrDeliveryThread();
  // The reply frame `frame` into the reply buffer, and the RAS event.
  void KeepReply(const std::string& frame);
  // True when POData was called or the record cannot be delivered (disabled, no window); false
  // when the Service Object held the CanInvoke mutex all the while or the thread is to stop.
  bool FireData(int32_t length, const std::string& frame);
  void ApplyAutoDisable();
  void ReportException(const char* method, int32_t kind, int32_t code);
  int32_t ReportEvent(platform::eventlog::EventType type, uint32_t id, std::string_view data,
                      const std::vector<std::string>& extra);
  // Under the queue lock: the flush that ClearInput asked for; true when there was one.
  bool TakeFlushLocked();
  void StopDeliveryThread();

  // kbd_doc.cpp
  void CloseHandles();
  void CloseTrace(bool unload);
  void Trace(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);

  // --- Properties (the common ones are CPODocument's).
  std::atomic<int32_t> claimed_{0};
  std::atomic<int32_t> device_enabled_{0};
  std::atomic<int32_t> freeze_events_{0};
  std::atomic<int32_t> state_{1};
  std::atomic<int32_t> binary_conversion_{0};
  std::atomic<int32_t> response_enabled_{0};
  std::atomic<int32_t> tracks_to_read_{0};
  std::atomic<int32_t> slot_kind_{255};
  std::atomic<int32_t> slot_present_{0};
  std::atomic<int32_t> modem_status_{0};
  std::mutex enable_lock_;  // the DeviceEnabled setter: main thread and AutoDisable
  gen1::CConvUty conv_;

  // --- The connection.
  std::atomic<bool> opened_{false};
  KbdDocSettings settings_;
  std::string key_path_;
  std::string device_name_;
  std::string device_text_;  // device name + the kind's description
  std::string trace_name_;   // Port + the kind's code
  std::string suffix_;       // the port as it ends object names
  int32_t kind_ = 0;
  bool english_ = true;
  std::atomic<int32_t> id_{0};
  std::atomic<CRKbdComm*> engine_{nullptr};  // the program's table owns it
  int32_t key_click_ = 1;
  int32_t key_click_pitch_ = 1200;
  int32_t option6_ = 1200;
  int32_t record_mask_ = 0;
  int32_t option9_ = 0;
  uint8_t records_[8][9] = {};
  platform::eventlog::EventSource event_source_;

  gen1::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;

  // --- Delivery.
  po::CExeToSO exe_;  // the delivery thread's
  std::atomic<bool> stop_{false};
  std::mutex stop_lock_;
  std::unique_ptr<platform::thread::Thread> thread_;
  std::unique_ptr<platform::com::InterfaceStream> callback_stream_;
  KbdRecordQueue queue_;
  std::mutex queue_lock_;
  std::unique_ptr<platform::sync::Event> queue_event_, ready_, flush_done_, power_fail_;
  // Ends a delivery's wait for the CanInvoke mutex: Close, ClearInput and disabling set it.
  std::unique_ptr<platform::sync::Event> interrupt_;
  std::atomic<bool> flush_{false};
  std::unique_ptr<platform::sync::Event> ras_event_, data_event_;
  std::unique_ptr<platform::sync::Mutex> can_invoke_;
  std::mutex reply_lock_;
  std::array<uint8_t, kReplySize> reply_{};

  // --- Tones (kind 4).
  CToneCtrl tone_;
  std::mutex output_lock_, error_lock_;
  std::deque<std::unique_ptr<CToneCtrl>> outputs_, errors_;
  std::unique_ptr<platform::sync::Event> buzzer_event_;
};

}  // namespace opos::tqpkbdpo
