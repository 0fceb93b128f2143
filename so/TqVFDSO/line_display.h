// CLineDisplay: the OPOS LineDisplay device object of a two-row vacuum-fluorescent display on a
// serial port with CTS handshake.
//
// The display methods never talk to the port themselves: they check their arguments, queue a
// command and return 0. The executor thread (from ClaimDevice to ReleaseDevice) applies each
// command to the display model (VfdDisplay: windows, screen, marquees) or the descriptor bits,
// and what changed leaves through the link (VfdLink) as packets; a failure of the line while a
// command executes is not reported to the method that queued it. With windows (MaxWindows not
// 0) the display model's refresh thread sends the changed rows, runs the marquees and watches
// the power-fail event; without them the executor sends each command's rows itself. Dispatch
// calls that need the display at once (DefineGlyph, the statistics queries, DeviceBrightness)
// take the display lock, which keeps every packet and its reply apart from the workers'. Lock
// order: command queue, display, port.
//
// The members are split by role:
//   line_display.cpp              the class's shape, properties, enabling, CheckHealth, DirectIO
//   line_display_lifecycle.cpp    OpenService, CloseService, ClaimDevice, ReleaseDevice
//   line_display_commands.cpp     the command queue, the executor, rows, brightness, answering mode
//   line_display_text.cpp         the text's conversion, window properties and the power watch
//   line_display_descriptors.cpp  glyphs
// The display methods (text, windows, descriptors) and the readiness check are the ones the
// LineDisplays on the display model share (CVfdLineDisplay, so/common/vfd_display).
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
#include "opos/line_display.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqVFDSO/vfd_link.h"
#include "so/TqVFDSO/vfd_protocol.h"
#include "so/TqVFDSO/vfd_settings.h"
#include "so/common/vfd_display/vfd_commands.h"
#include "so/common/vfd_display/vfd_descriptors.h"
#include "so/common/vfd_display/vfd_display.h"
#include "so/common/vfd_display/vfd_line_display.h"

namespace opos::tqvfdso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.LINEDISPLAY.tqvfdso.vq40.1";

class CLineDisplay final : public common::CVfdLineDisplay<CLineDisplay, gen1::CDevice>, private common::VfdDisplayHost {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;
  // Capabilities the display has whatever its settings: blink and reverse for each character.
  static constexpr int32_t kCapBlink = disp::kBlinkEach;
  static constexpr int32_t kCapReverse = disp::kReverseEach;
  // The connection as the power-fail watch sees it.
  static constexpr int32_t kConnected = kPowerOnline;
  static constexpr int32_t kDisconnected = kPowerOffOffline;

  CLineDisplay();
  ~CLineDisplay() override;

  // --- Dispatch members of the class's own (the display methods are CVfdLineDisplay's).
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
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

  friend class common::CVfdLineDisplay<CLineDisplay, gen1::CDevice>;

  // --- Checks (0 when the device may be used, else the result code). CheckReady is
  // CVfdLineDisplay's, with the connection below.
  int32_t CheckConnection() const;
  int32_t CheckClaimedEnabled() const;
  int32_t DeviceDescriptors() const { return settings_.DeviceDescriptors; }

  // --- Lifecycle pieces.
  void ApplyOpenProperties();
  void Teardown();
  void Release();
  void ReportNotConnected();

  // --- Command queue and executor. QueueCommand appends and wakes the executor: 0, or 111
  // without memory.
  int32_t QueueCommand(common::VfdCommand command);
  int32_t QueueText(int32_t type, const BStr& data, int32_t attribute, int32_t row, int32_t column);
  void WakeExecutor();
  void FlushCommands() { commands_.Flush(); }
  void WaitQueueEmpty() { WaitForCommands(Wait::kQueueEmpty); }
  int32_t RunDirectCommand(common::VfdCommand command);
  uint32_t ExecutorMain();
  bool StartExecutor();
  void StopExecutor();
  void ExecuteCommand(common::VfdCommand& command);

  // --- Packets (under the window lock).
  int32_t Send(std::string& packet, bool force);
  VfdReply ReadReplyTo(const std::string& packet);
  void SendDescriptors();
  void SetAnsweringMode(bool on);
  void ApplyBrightness(int32_t value);
  DeviceInfo QueryDeviceInfo(uint8_t command);
  void RecoverAfterPowerLoss();

  // --- The display model's host.
  common::VfdDisplayOptions DisplayOptions() const;
  int32_t CharacterSet() const override { return character_set_; }
  bool SendRow(Row kind, int32_t row, std::string_view bytes) override;
  void WaitForCommands(Wait how) override;
  void TextPausing() override { commands_.Changed(); }
  void Offline() override;
  void Online() override;
  void Repainted() override { QueueDescriptorRefresh(); }
  std::optional<int32_t> SetDisplayProperty(int32_t index, int32_t value);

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

  // The command queue, worked through by the executor.
  common::VfdCommandQueue commands_{state_};
  std::atomic<bool> executor_stop_{false};
  std::unique_ptr<platform::thread::Thread> executor_;

  // Windows and screen; the descriptors under its lock.
  common::VfdDisplay display_{*this};
  common::DescriptorBits descriptor_bits_;
  std::array<int32_t, kMaxDescriptors> descriptor_states_{};

  // LineDisplay properties.
  std::atomic<int32_t> character_set_{common::kCharacterSetDefault};
  std::atomic<int32_t> device_brightness_{100};
  std::atomic<int32_t> blink_rate_{1000}, cursor_type_{0}, map_character_set_{0}, screen_mode_{0};
  std::atomic<int32_t> cap_descriptors_{1};

  // Statistics: one refresh at a time; one thread from the first claim to CloseService.
  std::mutex stats_lock_;
  std::mutex stats_thread_lock_;
  std::unique_ptr<platform::sync::Event> stats_stop_;
  std::unique_ptr<platform::thread::Thread> stats_thread_;
};

}  // namespace opos::tqvfdso
