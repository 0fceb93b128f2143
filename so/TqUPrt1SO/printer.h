// The POSPrinter of the printer Port Object ("OPOS.POSPrinter.TqUPrt1SO.1"): an ESC/POS receipt
// printer that this device object never opens itself. Everything it sends goes through the
// printer Port Object (TqUPrt1PO, a program of its own, connection kind 1), and everything it
// learns of the printer comes back from it:
//
//   application --co/--> CPOSPrinter --main client: WritePort--> Port Object --> printer
//   Port Object --named events (PrtChange, the connection's event, NotExist, Busy), POIF callbacks-->
//     status thread (its own, marshalled client): GetOutputResult, the status word, power
//     --the waiter's kind event / the event queue--> print methods / CEventQueue --> application
//
// A synchronous job waits on the auto-reset event of its kind (A to E); its result travels in the
// kind's slot together with the job's own output id, so a completion that comes late for a job
// that gave up releases nobody.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/event/event.h"
#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqUPrt1SO/units.h"
#include "so/common/printer_po/printer_po.h"

namespace opos::tquprt1so {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.POSPrinter.TqUPrt1SO.1";
inline constexpr const char* kPoifProgId = "OPOS.ServiceObject.TqUPrt1SO.POIF.1";

// Output mode bits of a job.
inline constexpr int32_t kModeKindA = 0x01;
inline constexpr int32_t kModeSync = 0x02;
inline constexpr int32_t kModeAsync = 0x04;
inline constexpr int32_t kModeImmediate = 0x08;
inline constexpr int32_t kModeSideways = 0x10;
inline constexpr int32_t kModeTransaction = 0x20;
inline constexpr int32_t kModeCommand = 0x40;
inline constexpr int32_t kModeKindE = 0x80;
inline constexpr int32_t kModeKeep = 0x200;
inline constexpr int32_t kModeJobEnd = 0x8000;

class CPOSPrinter final : public platform::com::AutomationObject, public gen2::CEventQueue::Owner {
 public:
  CPOSPrinter();
  ~CPOSPrinter() override;

  // --- Dispatch members.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t Close();
  int32_t Claim(int32_t timeout);
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearOutput();
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);
  int32_t COFreezeEvents(bool freeze);
  int32_t GetOpenResult();
  int32_t ResetStatistics(const BStr& names);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateStatistics(const BStr& pairs);
  int32_t PrintNormal(int32_t station, const BStr& data);
  int32_t PrintTwoNormal(int32_t stations, const BStr& data1, const BStr& data2);
  int32_t PrintImmediate(int32_t station, const BStr& data);
  int32_t BeginInsertion(int32_t timeout);
  int32_t EndInsertion();
  int32_t BeginRemoval(int32_t timeout);
  int32_t EndRemoval();
  int32_t CutPaper(int32_t percentage);
  int32_t RotatePrint(int32_t station, int32_t rotation);
  int32_t PrintBarCode(int32_t station, const BStr& data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t text_position);
  int32_t PrintBitmap(int32_t station, const BStr& file, int32_t width, int32_t alignment);
  int32_t SetBitmap(int32_t number, int32_t station, const BStr& file, int32_t width, int32_t alignment);
  int32_t SetLogo(int32_t location, const BStr& data);
  int32_t TransactionPrint(int32_t station, int32_t control);
  int32_t ValidateData(int32_t station, const BStr& data);
  int32_t UpdateFirmware(const BStr& file);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);

  // --- What the event queue asks.
  bool IsClaimed() const override { return opened_; }
  bool HasDataEvents() const override { return false; }
  bool HasOutputEvents() const override { return true; }
  bool IsDeviceEnabled() const override { return device_enabled_; }
  void BeforeErrorDelivery(gen2::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen2::CErrorEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  // One synchronous kind: its lock (taken without waiting), its auto-reset event, and the slot in
  // which the status thread leaves the result of the job that waits.
  struct Kind {
    std::mutex lock;
    std::unique_ptr<platform::sync::Event> done;
    std::mutex slot_mu;
    int32_t waiting_id = 0;  // the output id of the job that waits; 0 none
    int32_t result = 0, extended = 0;
    bool arrived = false;
    bool released = false;  // the result is a release's 111/100021, not the job's
  };

  // A call that releases the synchronous waiters (ClearOutput, Release) sets its own result
  // before a released waiter sets 111/100021, as when the call came in on the waiter's own thread
  // while it waited: the released caller then reads its own result in the result properties.
  class ReleasingCall {
   public:
    explicit ReleasingCall(CPOSPrinter& printer);
    ~ReleasingCall();
    ReleasingCall(const ReleasingCall&) = delete;
    ReleasingCall& operator=(const ReleasingCall&) = delete;

   private:
    CPOSPrinter& printer_;
  };
  void AwaitReleasingCalls();

  // --- Lifecycle (printer_lifecycle.cpp).
  int32_t Finish(int32_t rc, gen2::TraceTag tag);
  bool CreateHandles();
  void CloseHandles();
  void ReadSettings(const platform::registry::CRegUty& key);
  void ReadCapabilities(const platform::registry::CRegUty& key);
  void ReadReceiptCapabilities();
  void SetOpenDefaults();
  void UndoOpen(int stage);
  void LoadBitmapEntries();
  int32_t ResetPrinter(int32_t* data, BStr* string);
  int32_t RawDirectIO(int32_t command, BStr* string);
  int32_t EmptyOutputLists();

  // --- Threads (printer_threads.cpp).
  bool StartThreads();
  void StopThreads();
  uint32_t StatusThread(std::unique_ptr<platform::com::InterfaceStream> stream);
  void TakePortObjectRecord();
  void HandleOutputResult();
  void ProcessStatusChange(gen2::CPODriver& client);
  void QueueStatusUpdate(int32_t status);
  void QueueOutputError(int32_t result, int32_t extended);
  void QueueErrorResponse(int32_t response);
  void ReleaseWaiters(int32_t kinds, int32_t extended);
  bool SetErrorText(int32_t result, int32_t extended);
  void IdleStep(gen2::CPODriver& client);
  // The Port Object's count of the output it holds (property 8101) into *count; false when the
  // call failed, which reads nothing (a failed call answers 0 as well).
  static bool ReadHeldOutput(gen2::CPODriver& client, int32_t* count);
  // Idle when neither the Port Object nor this object knows of output still under way.
  bool NothingOutstanding(gen2::CPODriver& client);
  // The asynchronous jobs the Port Object accepted and has not ended, by output id, oldest first.
  void NoteOutstanding(int32_t id);
  void EndOutstanding(int32_t id);
  void ForgetOutstanding();
  bool HasOutstanding();
  // The Port Object is gone: every job still outstanding ends in an error event (111), in order.
  void FailOutstanding();
  void SetState(int32_t state);
  void QueueIdleIfFlagged();

  // --- Properties (printer_properties.cpp).
  int32_t NumberProperty(int32_t index);
  int32_t SetNumberProperty(int32_t index, int32_t value);
  int32_t SetDeviceEnabled(bool on);
  int32_t EnableDevice();
  int32_t DisableDevice();
  int32_t SetCharacterSet(int32_t value);
  int32_t SetRecLetterQuality(int32_t value);
  int32_t SetRecLineChars(int32_t value);
  int32_t SetRecLineSpacing(int32_t value);
  int32_t SendSetterCommand(const std::string& command);
  int32_t ReadReceiptLineSettings();
  void RecomputeSpacingValues();
  int32_t StatisticsChange(int32_t kind, const BStr& list);

  // --- Print data and the output lists (printer_print.cpp).
  // The printer bytes of print data; 111 (check mode: an error), 106 (check mode: an adjusted or
  // unsupported parameter; either mode: output beyond the command buffer), else 0.
  int32_t ParsePrintData(std::string_view data, std::string& out, bool check);
  bool IsLeadByte(uint8_t b) const;
  bool IsTrailByte(uint8_t b) const;
  bool IsDoubleByteAllowed() const;
  std::string Substitute() const;
  int32_t Decode(const BStr& text, std::string& bytes);
  int32_t QueueOrSend(int32_t station, const std::string& data, int32_t mode, bool queue);
  int32_t FlushCommandLists(int32_t station);
  int32_t PrintKind() const;

  // --- Bar codes (printer_barcode.cpp).
  static bool IsRotationInList(std::string_view list, std::string_view name);
  static std::string_view RotationName(int32_t rotation);
  int32_t CheckBarCodeRotation(int32_t station);
  // Rewrites Code 128 data in place: its new length, or -1 for bad data.
  int32_t ConvertCode128Data(std::string& data);
  int32_t BarCodeWidth(int32_t symbology, int32_t count, int index) const;
  int32_t SelectModuleWidth(int32_t symbology, int32_t& width, int32_t count) const;
  int32_t AlignmentOffset(int32_t line_width, int32_t code_width, int32_t alignment, int32_t& offset) const;

  // --- Sideways printing (printer_sideways.cpp).
  int32_t ValidateRotation(int32_t station, int32_t rotation) const;
  // The page-mode job of the collected bytes; empty when nothing in them takes room.
  std::string BuildSidewaysPage(int32_t station, int32_t rotation, std::string_view collected);

  // --- Bitmaps (printer_bitmap.cpp). An image: packed raster rows, a set bit a printed dot.
  struct Image {
    bool full_size = false;
    int32_t width = 0, height = 0, position = 0;
    std::string data;
  };
  int32_t CheckBitmapCapability(int32_t station) const;
  int32_t LoadImage(const std::string& path, int32_t width, bool height_check, Image& image);
  static void PackImage(Image& image);
  int32_t PrepareBitmap(const BStr& file, int32_t width, int32_t alignment, bool height_check, Image& image,
                        std::string& path);
  void ReportBitmapFailure(int32_t rc, const std::string& file);
  void SaveBitmapSlot(int32_t number);

  // --- Page mode, firmware and the printer's own statistics (printer_info.cpp).
  int32_t ChangePrintSide(int32_t side);
  int32_t MarkFeed(int32_t type);
  int32_t ClearPrintArea();
  int32_t PageModePrint(int32_t control);
  int32_t RequestPrinterInfo();
  int32_t RefreshPrinterStatistics();
  int32_t ResetPrinterCounter(int32_t operation, int32_t index, int64_t value, const char* reset_text);

  // --- Output and status (printer_output.cpp).
  int32_t SendToPort(int32_t station, int32_t mode, std::string_view data, bool with_head, bool second_client);
  int32_t WaitOutputResult(Kind& kind, int32_t id, int32_t send_result, std::unique_lock<std::mutex>& held);
  int32_t NextOutputID();
  int32_t CheckPortPower();
  int32_t CheckReceiptReady(int32_t station);
  int32_t CheckPrinterStatus(int32_t station, int32_t mode_byte);
  bool CheckOutputState();
  bool IsSettable();
  int32_t InitializePrinter(bool after_recovery);
  void ResetNormalState();
  std::string NormalState() const;
  // The code-page parameters of a character set (ESC t, ESC R, FS C); a set not in the table is 998.
  struct CodePage {
    int32_t set;
    uint8_t table, international, kanji;
  };
  CodePage CodePageOf(int32_t character_set) const;
  void SelectCodePage(int32_t character_set) { character_set_ = CodePageOf(character_set).set; }
  std::string StatePrefix();
  void ReadPrinterStatus();
  void ReportEvent(int32_t code, int32_t extended, const uint32_t* status, const std::vector<std::string>* strings);
  Kind* KindOf(int32_t mode);
  bool Signalled(platform::sync::Event* e) const { return e && e->wait(0).acquired(); }

  // --- Framework pieces.
  gen2::CDllToCO co_{gen2::kCloseRule};
  gen2::CEventQueue queue_{*this, co_};
  gen1::CTqRAS ras_;
  gen2::CDevStat stat_;
  gen2::CTqTrace trace_;
  gen1::CConvUty conv_;
  int32_t method_trace_ = gen2::kTraceNone;
  int32_t event_trace_ = gen2::kTraceNone;

  // --- The Port Object: the main client (the dispatch methods' thread), the status thread's
  // client, the callback object and its record array.
  common::PrinterPoLink link_;
  gen2::CPODriver& po_ = link_.Driver();
  gen2::CPODriver po_status_;
  int32_t connection_number_ = 0;
  int32_t po_timeouts_ms_ = 0;  // the Port Object's command and offline time-outs together

  // --- Named objects of the port, the claim and the per-connection event.
  common::PrinterPortEvents events_;  // power fail, NotExist, Busy, CTS
  std::unique_ptr<platform::sync::Event> prt_change_, connection_event_;
  std::unique_ptr<platform::sync::Claim> claim_;

  // --- Kinds A (1), B (2), C (8), D (64), E (128), and the setter output lock F.
  Kind kind_a_, kind_b_, kind_c_, kind_d_, kind_e_;
  std::mutex lock_f_;
  std::atomic<int32_t> sync_id_{0};

  // --- Output lists (filled by the print path), each under its own lock.
  struct CommandRecord {
    std::string data;
    int32_t output_id = 0, mode = 0, station = 0;
  };
  std::mutex rotation_mu_, transaction_mu_, pending_mu_;
  std::deque<CommandRecord> rotation_list_, transaction_list_, pending_list_;
  std::atomic<int32_t> transaction_state_{12};
  std::atomic<int32_t> rotation_{1};
  std::atomic<int32_t> current_record_id_{0};
  std::mutex outstanding_mu_;
  std::deque<int32_t> outstanding_;
  std::atomic<bool> po_gone_{false};  // the Port Object's connection ended under output
  std::mutex logo_mu_;
  std::string top_logo_, bottom_logo_;
  std::atomic<bool> validating_{false};

  // --- Threads.
  std::mutex status_run_mu_;
  bool status_stop_ = false;
  std::unique_ptr<platform::thread::Thread> status_thread_;

  // --- Calls under way that release the synchronous waiters.
  std::mutex releasing_mu_;
  std::condition_variable releasing_cv_;
  int releasing_calls_ = 0;

  // --- Locks of the state and FlagWhenIdle.
  std::mutex state_mu_;

  // --- Settings read at open.
  std::string device_class_, logical_name_, device_key_, port_, model_;
  int32_t set_bitmap_timeout_ = 15000;
  bool error_disconnected_ = false;
  bool trace_enable_ = true, trace_separate_ = false, trace_tick_ = false;
  int32_t language_index_ = 1;

  // --- Common properties.
  std::atomic<bool> opened_{false}, closing_{false}, claimed_{false}, device_enabled_{false};
  std::atomic<int32_t> state_{1}, result_code_{101}, result_code_extended_{0}, output_id_{1};
  std::atomic<int32_t> cap_power_reporting_{2}, power_notify_{0}, power_state_{2000};
  int32_t open_result_ = 0;
  std::mutex health_mu_;
  std::string check_health_text_;

  // --- Printer properties and capabilities (index -> value for the plain ones).
  std::atomic<int32_t> async_mode_{0}, character_set_{998}, flag_when_idle_{0}, map_mode_{1};
  std::atomic<int32_t> rec_letter_quality_{0}, rec_line_chars_{0}, rec_line_height_{0}, rec_line_spacing_{0};
  std::atomic<int32_t> rec_line_width_{0}, rec_lines_to_paper_cut_{0}, rec_sideways_max_lines_{0};
  std::atomic<int32_t> rec_sideways_max_chars_{0}, rotate_special_{1}, receipt_font_index_{0};
  std::atomic<int32_t> sideways_top_feed_{0};
  std::atomic<int32_t> error_level_{1}, error_station_{0};
  std::mutex error_string_mu_;
  std::string error_string_;
  int32_t caps_[61] = {};  // 8501..8561
  int32_t cap_character_set_ = 11;
  int32_t default_character_set_ = 998;
  std::vector<uint32_t> character_set_list_, line_chars_list_;
  std::string character_set_list_text_, rec_line_chars_list_text_, rec_bar_code_rotation_list_;
  std::string rec_bitmap_rotation_list_ = "0", page_mode_area_, page_mode_print_area_;
  bool first_enable_pending_ = true;
  bool long_normal_state_ = false;
  bool error_text_japanese_ = false;

  // --- Status and error state.
  std::atomic<bool> reinit_pending_{true}, restore_pending_{false}, send_state_prefix_{false};
  std::atomic<bool> gate_bypass_{false};
  std::atomic<bool> error_pending_{false}, error_delivering_{false};
  std::atomic<int32_t> pending_error_count_{0};
  std::atomic<bool> printer_offline_{true};
  std::atomic<bool> power_online_{true};
  std::atomic<int32_t> internal_power_{2001};
  std::atomic<uint32_t> last_status_{0};
  std::atomic<int32_t> last_error_code_{0};
  std::atomic<bool> cover_open_{false}, rec_empty_{false}, rec_near_end_{false};
  std::atomic<bool> head_hot_latched_{false}, cutter_error_latched_{false}, fatal_error_latched_{false};
  std::atomic<int32_t> status_reported_{0};
  std::mutex status_mu_;  // the status rules, from the status thread and the enabling thread

  // --- The bar code being built: 0 fixed, 1 variable, 2 Codabar with more than two of
  // "ABCD+./:"; the Codabar digits; the Code 128 code-set switches.
  std::atomic<bool> sideways_dropped_{false};  // a page lost lines past RecSidewaysMaxLines
  int32_t barcode_kind_ = 0, codabar_digits_ = 0, code128_switches_ = 0;

  // --- Command building.
  std::atomic<int32_t> character_size_state_{0};

  // --- Bitmap slots (the records of "Bitmap_<n>").
  struct BitmapSlot {
    bool letter_quality = false;
    int32_t width = 0, height = 0, position = 0, length = 0;
  };
  BitmapSlot bitmaps_[21];
};

}  // namespace opos::tquprt1so
