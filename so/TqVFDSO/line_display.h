// CLineDisplay: the OPOS LineDisplay device object of a two-row vacuum-fluorescent display on a
// serial port with CTS handshake.
//
// The display methods never talk to the port themselves: they check their arguments, queue a
// command and return 0. The executor thread (from ClaimDevice to ReleaseDevice) applies each
// command to the screen buffers or the descriptor bits, and what changed leaves through the
// link (VfdLink) as packets; a failure of the line while a command executes is not reported to
// the method that queued it. Dispatch calls that need the display at once (DefineGlyph, the
// statistics queries, DeviceBrightness) take the window lock, which keeps every packet and its
// reply apart from the executor's. Lock order: command queue, window, port.
//
// The members are split by role:
//   line_display.cpp              the class's shape, properties, enabling, CheckHealth, DirectIO
//   line_display_lifecycle.cpp    OpenService, CloseService, ClaimDevice, ReleaseDevice
//   line_display_commands.cpp     the command queue, the executor, rows, brightness, answering mode
//   line_display_descriptors.cpp  descriptors, glyphs, the character download
//   line_display_statistics.cpp   the statistics document and the thread that refreshes it
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/gen1/core/device.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqVFDSO/vfd_link.h"
#include "so/TqVFDSO/vfd_protocol.h"
#include "so/TqVFDSO/vfd_screen.h"
#include "so/TqVFDSO/vfd_settings.h"

namespace opos::tqvfdso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.LINEDISPLAY.tqvfdso.vq40.1";

// One display command on its way from the method that queued it to the executor.
struct VfdCommand {
  enum Type : int32_t {
    kDisplayText = 1,
    kDisplayTextAt = 2,
    kClearText = 3,
    kScrollText = 4,
    kSetDescriptor = 5,
    kClearDescriptors = 6,
    kDirectIO = 11,  // sub-command 1 download, 2 answering mode on, 3 off
    kDescriptorRefresh = 12,
  };
  int32_t type = 0;
  std::string data;  // text bytes or the download
  uint16_t tag = 0;
  int32_t attribute = 0;
  int32_t row = 0, column = 0;
  int32_t sub_command = 0;
  int32_t direction = 0, units = 0;
  int32_t descriptor = 0;
};

class CLineDisplay final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;
  // The connection as the power-fail watch sees it.
  static constexpr int32_t kConnected = 2001;

  CLineDisplay();
  ~CLineDisplay() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearDescriptors();
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t DefineGlyph(int32_t code, const BStr& glyph);
  int32_t ReadCharacterAtCursor(int32_t character);
  int32_t DisplayBitmap(const BStr& file, int32_t width, int32_t align_x, int32_t align_y);
  int32_t SetBitmap(int32_t number, const BStr& file, int32_t width, int32_t align_x, int32_t align_y);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;

 private:
  // An information query's outcome.
  struct DeviceInfo {
    bool answered = false;
    std::string text = "N/A";
  };

  // --- Checks (0 when the device may be used, else the result code).
  int32_t CheckReady() const;
  int32_t CheckClaimedEnabled() const;

  // --- Lifecycle pieces.
  void ApplyOpenProperties();
  void Teardown();
  void Release();
  void ReportNotConnected();

  // --- Command queue and executor.
  int32_t QueueCommand(VfdCommand command);
  void WakeExecutor();
  void FlushCommands();
  void WaitQueueEmpty();
  int32_t RunDirectCommand(VfdCommand command);
  uint32_t ExecutorMain();
  bool StartExecutor();
  void StopExecutor();
  void ExecuteCommand(VfdCommand& command);

  // --- Packets (under the window lock).
  int32_t Send(std::string& packet, bool force);
  VfdReply ReadReplyTo(const std::string& packet);
  void SendScreenChanges();
  void SendDescriptors();
  void SetAnsweringMode(bool on);
  void ApplyBrightness(int32_t value);
  void QueueDescriptorRefresh();
  DeviceInfo QueryDeviceInfo(uint8_t command);
  void RecoverAfterPowerLoss();

  // --- Windows.
  void CreateWindowObject(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height,
                          int32_t viewport_width, int32_t window_height, int32_t window_width);
  VfdWindow* CurrentWindowObject();

  // --- Statistics.
  int32_t RefreshStatistics(const BStr& request, BStr* out);
  void StartStatisticsThread();
  void StopStatisticsThread();
  uint32_t StatisticsMain();

  // Settings (OpenService).
  VfdSettings settings_;

  // Kernel objects and the line.
  std::unique_ptr<platform::sync::Event> power_fail_, executor_wake_;
  std::unique_ptr<VfdLink> link_;

  // Connection and power.
  std::atomic<int32_t> connection_state_{kConnected};
  std::atomic<bool> power_lost_{false};
  std::atomic<bool> first_enable_{true};
  uint32_t claim_tick_ = 0;

  // The command queue: appended at the tail, executed from the head. The executor holds the lock
  // while it works through a batch.
  std::mutex queue_lock_;
  std::condition_variable queue_emptied_;
  std::deque<std::unique_ptr<VfdCommand>> commands_;
  std::atomic<bool> executor_stop_{false};
  std::unique_ptr<platform::thread::Thread> executor_;

  // Windows, screen buffers and descriptors (the window lock).
  std::recursive_mutex window_lock_;
  std::vector<std::unique_ptr<VfdWindow>> windows_;  // stacking order, later windows on top
  int32_t window_id_counter_ = 0;
  int32_t active_marquees_ = 0;
  VfdScreen screen_;
  DescriptorBits descriptor_bits_;
  std::array<int32_t, kMaxDescriptors> descriptor_states_{};

  // LineDisplay properties.
  std::atomic<int32_t> character_set_{kCharacterSetDefault};
  std::atomic<int32_t> current_window_{0}, rows_{0}, columns_{0}, cursor_row_{0}, cursor_column_{0};
  std::atomic<int32_t> cursor_update_{1};
  std::atomic<int32_t> device_brightness_{100};
  std::atomic<int32_t> inter_character_wait_{0}, marquee_repeat_wait_{0}, marquee_type_{0}, marquee_unit_wait_{0};
  std::atomic<int32_t> marquee_format_{0};
  std::atomic<int32_t> blink_rate_{1000}, cursor_type_{0}, map_character_set_{0}, screen_mode_{0};
  std::atomic<int32_t> cap_descriptors_{1};

  // Statistics: one refresh at a time; one thread from the first claim to CloseService.
  std::mutex stats_lock_;
  std::mutex stats_thread_lock_;
  std::unique_ptr<platform::sync::Event> stats_stop_;
  std::unique_ptr<platform::thread::Thread> stats_thread_;
};

}  // namespace opos::tqvfdso
