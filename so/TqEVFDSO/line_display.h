// CLineDisplay: the LineDisplay device object of TQEVFDSO, on the second-generation framework and
// its PnP serial port (CTqPnPComm).
//
// Threads: the Control Object's thread calls the methods; the event queue's thread delivers the
// status updates; while claimed, the command executor runs queued text, the port-event thread
// reads replies and watches DSR, breaks, line errors, removal and arrival, the refresh thread
// (with windows only) paints the windows and tracks the display's power state, and the
// screen-saver thread darkens an idle display.
//
// Locks: the window lock (recursive) guards the windows, the current window and the planes; the
// I/O lock makes one write or request exchange at a time and is taken after the window lock; the
// command lock is held while the executor runs a command; the saver lock guards the activity and
// dark-time fields; the reply lock the reply list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/event/event.h"
#include "framework/gen2/pnp/tq_pnp_comm.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/com/automation.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqEVFDSO/evfd_display.h"
#include "so/TqEVFDSO/evfd_settings.h"

namespace opos::tqevfdso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.LineDisplay.TqEVFDSO.1";
inline constexpr int32_t kServiceObjectVersion = 1009006;

// The module's lock: every device object holds it while it lives.
platform::com::ModuleLock& ThisModuleLock();

// A manual-reset event that is set now.
inline bool IsSet(platform::sync::Event* e) { return e && e->wait(0).acquired(); }

// One text command (DisplayText, DisplayTextAt), owned by the command queue.
struct DisplayCommand {
  virtual ~DisplayCommand() = default;
  int32_t kind = 1;  // 1 DisplayText, 2 DisplayTextAt
  std::string text;
  int32_t attribute = 0;
  int32_t row = 0, column = 0;
};

class CLineDisplay final : public platform::com::AutomationObject, public gen2::CEventQueue::Owner {
 public:
  CLineDisplay();
  ~CLineDisplay() override;

  // ---- Dispatch members ----
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control_object);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* text);
  int32_t COFreezeEvents(bool freeze);
  int32_t GetOpenResult();
  int32_t ClearDescriptors();
  int32_t ClearText();
  int32_t CreateWindow(int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width, int32_t rows,
                       int32_t columns);
  int32_t DestroyWindow();
  int32_t DisplayText(const BStr& data, int32_t attribute);
  int32_t DisplayTextAt(int32_t row, int32_t column, const BStr& data, int32_t attribute);
  int32_t RefreshWindow(int32_t window);
  int32_t ScrollText(int32_t direction, int32_t units);
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute);
  int32_t ResetStatistics(const BStr& list);
  int32_t RetrieveStatistics(BStr* list);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);
  // The character comes by value from the Control Object, and is left as it is.
  int32_t ReadCharacterAtCursor(int32_t character);
  int32_t DefineGlyph(int32_t code, const BStr& glyph);
  int32_t DisplayBitmap(const BStr& file, int32_t width, int32_t align_x, int32_t align_y);
  int32_t SetBitmap(int32_t number, const BStr& file, int32_t width, int32_t align_x, int32_t align_y);

  // ---- The event queue's owner ----
  bool IsClaimed() const override { return claimed_; }
  bool HasDataEvents() const override { return false; }
  bool HoldsWhileDisabled() const override { return false; }  // delivery follows the claim
  bool IsDeviceEnabled() const override { return enabled_; }

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  // ---- Lifecycle (line_display_lifecycle.cpp) ----
  int32_t OpenPort();
  int32_t SetDeviceEnabled(bool on);
  int32_t SetFreezeEvents(bool on);
  int32_t SetBinaryConversion(int32_t value);
  int32_t SetPowerNotify(int32_t value);
  void StopClaimThreads();
  void WaitOutputIdle();

  // ---- Properties and windows (line_display_properties.cpp) ----
  int32_t SetResultCode(int32_t code) { return result_ = code; }
  bool CheckClaimedEnabled();
  bool CheckReady();
  void SetState(int32_t state) { state_ = state; }
  void NoteActivity();
  int32_t NewWindow(int32_t* number, int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width,
                    int32_t rows, int32_t columns);
  bool FindWindow(int32_t number, DisplayWindow** record, std::size_t* position);
  int32_t SelectWindow(int32_t number, bool reapply_marquee);
  int32_t ApplyMarqueeType(DisplayWindow& w, int32_t value);
  int32_t SetCharacterSetRule(int32_t value);
  int32_t SetCurrentWindowRule(int32_t value);
  int32_t SetDeviceBrightnessRule(int32_t value);
  int32_t SetMarqueeTypeRule(int32_t value);
  bool DoubleByte() const { return DoubleByteMode(settings_.CapCharacterSet, character_set_); }
  bool AttributesAllowed() const { return settings_.Blink || settings_.Reverse || settings_.BlinkReverse; }

  // ---- The renderer and the device commands (line_display_device.cpp) ----
  void FlushRowsLocked();
  void SendBrightness(int32_t level);
  int32_t SendCharacterSet();
  void SendDescriptors();
  int32_t WriteDevice(const std::string& bytes, bool forced);
  void ExtractRepliesFromBuffer();
  int32_t RequestDeviceInfo(int32_t mask);
  int32_t RunRequests(const DeviceRequest* rows, int count, int32_t mask);
  void BringUp();  // the display to the model's state
  void MarqueeStep(DisplayWindow& w);

  // ---- Text, windows, marquees and statistics ----
  int32_t TextCommand(int32_t kind, int32_t row, int32_t column, const BStr& data, int32_t attribute);
  int32_t QueueCommand(int32_t kind, std::string text, int32_t attribute, int32_t row, int32_t column, bool at_tail);
  Attributes AllowedAttributes() const { return {settings_.Blink, settings_.Reverse, settings_.BlinkReverse}; }
  void RepaintLocked(DisplayWindow& w);
  // The refresh thread draws what changed at its next pass: it is woken for it.
  void RefreshSoon() {
    if (refresh_ && refresh_wake_) refresh_wake_->set();
  }
  int32_t DisplayMethodStart(bool trace_ok);
  int32_t SetDescriptorBits(int32_t descriptor, int32_t attribute);
  int32_t ApplyStatistics(int32_t mode, std::span<const gen2::StatItem> items);
  int32_t ClearDeviceCounter(int32_t mask);
  int32_t ChangeStatistics(int32_t kind, const BStr& list);
  uint32_t WindowCollector();
  uint32_t MarqueeTimer();
  int32_t Unsupported();

  // ---- Threads (line_display_threads.cpp) ----
  uint32_t CommandThread();
  uint32_t PortEventThread();
  uint32_t RefreshThread();
  uint32_t ScreenSaverThread();
  void ExecuteCommand(DisplayCommand& command);
  void QueueStatusUpdate(int32_t status) { queue_.QueueStatusUpdate(status); }

  static uint32_t Now();
  void Trace(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0) {
    trace_.TraceLong(trace_handle_, tag, count, p1, p2, p3);
  }

  // ---- Common properties ----
  std::atomic<bool> opened_{false}, claimed_{false}, enabled_{false};
  std::atomic<int32_t> result_{opos::kClosed}, extended_{0};
  std::atomic<int32_t> state_{opos::kStateClosed};
  std::atomic<int32_t> power_notify_{0}, power_state_{opos::kPowerUnknown};
  int32_t cap_power_reporting_ = 1;
  int32_t open_result_ = 0;
  std::string check_health_text_;
  std::string device_name_;
  EvfdSettings settings_;
  bool first_enable_ = true;

  // ---- LineDisplay properties ----
  std::atomic<int32_t> device_brightness_{100};
  std::atomic<int32_t> character_set_{101};
  int32_t cap_descriptors_ = 0;
  uint8_t descriptor_on_[3] = {}, descriptor_blink_[3] = {};
  std::vector<int32_t> descriptor_values_;

  // ---- The window model (under window_lock_) ----
  std::recursive_mutex window_lock_;
  std::vector<std::unique_ptr<DisplayWindow>> windows_;  // drawing order
  DisplayWindow* current_ = nullptr;
  int32_t next_window_number_ = 0;
  bool searching_numbers_ = false;
  bool closing_windows_ = false;
  Planes planes_;
  bool rows_left_ = false;  // the last flush left rows unsent: the next pass tries them again
  int32_t active_marquees_ = 0;

  // ---- Activity and screen saver (under saver_lock_) ----
  std::mutex saver_lock_;
  uint32_t last_activity_ = 0;  // ticks
  std::atomic<bool> saver_active_{false};
  uint32_t saver_start_ = 0;
  uint64_t dark_time_ = 0;  // milliseconds
  uint32_t dim_start_ = 0;

  // ---- The device's state across threads ----
  std::atomic<int32_t> device_power_{opos::kPowerOnline};
  std::atomic<bool> reinitialize_{false};
  std::atomic<uint32_t> modem_status_{0};
  std::atomic<bool> connected_{false};
  uint32_t claim_tick_ = 0;

  // ---- Framework objects ----
  gen2::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;
  gen1::CTqRAS ras_;
  gen2::CDevStat stat_;
  gen1::CConvUty conv_;
  gen2::CDllToCO co_{gen2::kCloseRule};
  gen2::CEventQueue queue_{*this, co_};
  gen2::CTqPnPComm comm_;
  std::unique_ptr<platform::sync::Claim> claim_;

  // ---- Kernel objects from OpenService to CloseService ----
  std::unique_ptr<platform::sync::Event> power_fail_, offline_, reply_event_;
  std::unique_ptr<platform::sync::Event> executor_wake_, port_wake_, collector_wake_, saver_wake_, refresh_wake_,
      port_ready_;

  // ---- Threads while claimed ----
  std::unique_ptr<platform::thread::Thread> executor_, port_thread_, refresh_, saver_, collector_, marquee_;
  std::atomic<bool> executor_stop_{false}, port_stop_{false}, saver_stop_{false}, collector_stop_{false},
      marquee_stop_{false};
  std::unique_ptr<platform::sync::Event> marquee_wake_;
  std::mutex refresh_stop_lock_;
  bool refresh_stop_ = false;

  // ---- Commands, replies and the receive buffer ----
  std::mutex command_lock_;
  std::condition_variable command_idle_;
  std::deque<std::unique_ptr<DisplayCommand>> commands_;
  bool executing_ = false;
  std::mutex io_lock_;
  std::mutex reply_lock_;
  std::deque<std::string> replies_;
  std::string receive_;  // the port-event thread's alone
};

}  // namespace opos::tqevfdso
