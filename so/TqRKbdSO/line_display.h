// CLineDisplay: the OPOS LineDisplay device object for the operator display of the remote POS
// keyboard.
//
// Every byte for the display leaves through the remote-keyboard Port Object (WritePort on the
// connection of the display's Model); the class never touches a port. The road of a text:
//   1. a display method checks its arguments and queues a common::VfdCommand (State 3), which wakes
//      the command thread;
//   2. the command thread (claim to release, its own Port Object driver) carries the commands out
//      in order on the display model (common::VfdDisplay: windows, screen, marquees), the
//      descriptor commands on the descriptor bits;
//   3. what changed goes out as display packets (BuildVfdPacket): the rows whose text or
//      attributes differ from what the keyboard was sent, at once without windows, else from the
//      display model's refresh thread (its own driver too), which also steps the marquees while
//      the Port Object's queue ("RurIvuPO_QueueCount_") is short and watches the keyboard's
//      power and presence;
//   4. each packet waits for the line ("RurIvuPO_CTS_" set, "RurIvuPO_Busy_" clear, the
//      keyboard there) a bounded time; a row that could not go goes out at the next send.
// The Port Object's callbacks are not used: a drain thread (open to close) drops them. Open,
// claim, release, close and statistics are CRKbdDevice's (rkbd_device.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqRKbdSO/rkbd_device.h"
#include "so/common/vfd_display/vfd_commands.h"
#include "so/common/vfd_display/vfd_descriptors.h"
#include "so/common/vfd_display/vfd_display.h"
#include "so/common/vfd_display/vfd_line_display.h"

namespace opos::tqrkbdso {

// What the display packets can address, and the limits OpenService holds the settings to: a row
// packet carries at most 117 characters; row parameter 4 names the descriptors (and a shifted
// parameter from row 16 on no longer fits its byte), so three rows; the descriptor sets hold 24
// descriptors. (A window's rows and columns are the display model's to bound.)
inline constexpr int32_t kMaxDisplayColumns = 117;
inline constexpr int32_t kMaxDisplayRows = 3;
inline constexpr int32_t kMaxDisplayDescriptors = 24;

// The display's settings besides the common ones.
struct DisplaySettings {
  bool ResponseMode = false;
  int32_t MaxWindows = 0;
  int32_t ActiveMarqueeWindowsLimit = 0;
  uint32_t MarqueeRefreshInterval = 100;  // ms
  uint32_t MinMarqueeUnitWait = 300;      // ms
  uint32_t CTSWaitTimeout = 10;           // ms
  int32_t CTSWaitRetryCount = 20;
  std::string CharacterSetList = "101,998";
  std::vector<uint32_t> AllowedCharacterSets;  // ascending
  int32_t DeviceRows = 2;
  int32_t DeviceColumns = 20;
  int32_t DeviceDescriptors = 20;
  int32_t ConfiguredCharacterSet = 101;
  int32_t CapCharacterSet = 998;
  // The settings held to the limits above, as "name value" for the event log.
  std::vector<std::string> Limited;

  bool Allowed(int32_t character_set) const;
};
DisplaySettings ReadDisplaySettings(const platform::registry::CRegUty& key, uint32_t ansi_code_page);

// The display's Model: its Port Object connection, its claim mutex and what it can show.
struct DisplayModel {
  int32_t Kind;  // Port Object connection
  int32_t Code;  // model code for the Port Object
  std::string_view ClaimSuffix;
  bool RowShift;           // row parameters in the high four bits
  bool AttributeRows;      // attribute rows are sent
  bool AsksDisplayAnswer;  // OpenService asks whether the display answers
};
DisplayModel DisplayModelOf(std::string_view model);

class CLineDisplay final : public common::CVfdLineDisplay<CLineDisplay, CRKbdDevice>, private common::VfdDisplayHost {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  CLineDisplay();
  ~CLineDisplay() override;

  // --- Dispatch members of the class's own (the display methods are CVfdLineDisplay's).
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CheckHealth(int32_t level);
  int32_t DefineGlyph(int32_t code, const BStr& glyph);
  int32_t DisplayBitmap(const BStr& file, int32_t width, int32_t align_x, int32_t align_y);
  int32_t SetBitmap(int32_t number, const BStr& file, int32_t width, int32_t align_x, int32_t align_y);
  int32_t ReadCharacterAtCursor(int32_t character);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  // The class's steps of the common life cycle.
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  int32_t PortObjectKind() const override { return model_.Kind; }
  std::string_view ClaimSuffix() const override { return model_.ClaimSuffix; }
  void CloseClassObjects() override;
  int32_t ClaimTaken() override;
  int32_t PrepareRelease() override;
  void AfterRelease() override;
  void EndUse() override;

 private:
  friend class common::CVfdLineDisplay<CLineDisplay, CRKbdDevice>;
  int32_t DeviceDescriptors() const { return display_settings_.DeviceDescriptors; }
  common::VfdDisplayOptions DisplayOptions();
  int32_t OpenDisplayObjects();

  // --- The command queue and the command thread.
  int32_t QueueCommand(common::VfdCommand command);
  int32_t QueueText(int32_t type, const BStr& data, int32_t attribute, int32_t row, int32_t column);
  void WaitQueueEmpty() { WaitForCommands(Wait::kQueueEmpty); }
  void CommandMain(gen1::CPODriver& po);
  void ExecuteCommand(const common::VfdCommand& command);

  // --- Packets, under the display lock.
  // The Port Object driver of the calling thread: the command thread's, the refresh thread's,
  // else the main one.
  gen1::CPODriver& Driver();
  // 0 when sent (or dropped while the display is dark), 107 when the line did not get ready,
  // else the Port Object's answer.
  int32_t WriteDisplayPacket(const std::string& packet);
  void SendDescriptors();
  void ApplyBrightness(int32_t value);
  int32_t QueueCount() const;

  // --- The display model's host.
  int32_t CharacterSet() const override { return character_set_; }
  bool SendRow(Row kind, int32_t row, std::string_view bytes) override;
  void WaitForCommands(Wait how) override;
  void TextPausing() override { commands_.Changed(); }
  void Offline() override;
  void Online() override;
  void Repainting() override { write_failures_ = 0; }
  void Repainted() override { QueueDescriptorRefresh(); }
  bool MayStepMarquees() override;
  void RefreshThreadStarting() override;
  void RefreshThreadEnding() override;

  DisplaySettings display_settings_;
  DisplayModel model_;

  // Open to close: the Port Object's callbacks dropped.
  std::unique_ptr<platform::thread::Thread> drain_;
  std::atomic<bool> drain_stop_{false};
  // "RurIvuPO_QueueCount_" + port: the packets the Port Object still has to send.
  std::unique_ptr<platform::sync::SharedMemory> queue_count_;

  // The command queue, worked through by the command thread.
  common::VfdCommandQueue commands_{state_};
  std::unique_ptr<platform::sync::Event> command_wake_;
  PortObjectThread command_;

  // The refresh thread's driver, on the main driver's interface marshalled for it.
  gen1::CPODriver refresh_po_;
  std::unique_ptr<platform::com::InterfaceStream> refresh_stream_;
  platform::com::Ref<platform::com::Dispatch> refresh_object_;

  // Windows and screen; the descriptors under its lock.
  common::VfdDisplay display_{*this};
  common::DescriptorBits descriptor_bits_;

  // LineDisplay properties and flags.
  std::atomic<int32_t> character_set_{101};
  std::atomic<bool> character_set_pending_{true};
  std::atomic<int32_t> device_brightness_{100};
  std::atomic<bool> resend_brightness_{false};
  std::atomic<int32_t> write_failures_{0};
  std::atomic<int32_t> cap_blink_{2};
  std::atomic<int32_t> cap_descriptors_{1};
  std::atomic<int32_t> map_character_set_{0};
  uint32_t claim_tick_ = 0;
};

}  // namespace opos::tqrkbdso
