// BRNIT8XCD: the CashDrawer Service Object of the Super-I/O cash drawer. The drawer hangs on the
// general-purpose ports of the terminal's main board: a pulse (bytes written to I/O ports through
// the port-I/O kit, kit.h) opens it, and a byte read from another port tells whether it is open.
// The ports, the bytes and the pulse width come from the device key, per board model.
//
// A pulse is several writes, and processes that pulse the same drawer port take turns: the pulse
// runs under the named mutex "BRNIT8XCD Pulse <port>" (a pulse of a process that died holding it
// counts as ended). A claim locks nothing between processes, and DirectIO pulses without one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "dkl/BRNIT8XCD/drawer_config.h"
#include "dkl/common/dkl_object.h"
#include "platform/sync/sync.h"

namespace brnit8xcd {

namespace pc = platform::com;

inline constexpr int32_t kServiceObjectVersion = 1007001;

class BRNIT8XCDImpl final : public dkl::DklObject {
 public:
  BRNIT8XCDImpl();
  ~BRNIT8XCDImpl() override;

  // The members, in dispatch order.
  int32_t COFreezeEvents(bool freeze);
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t number);
  pc::BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const pc::BStr& text);
  int32_t OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* control);
  int32_t CheckHealth(int32_t level);
  int32_t ClaimDevice(int32_t timeout);
  int32_t CloseService();
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text);
  int32_t ReleaseDevice();
  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t beep_frequency, int32_t beep_duration, int32_t beep_delay);

 protected:
  const pc::DispatchMap& dispatch_map() const override;

 private:
  DrawerConfig Config() const;
  // A property read that succeeds: both codes 0.
  int32_t Ok(int32_t value) {
    SetCodes(0, 0);
    return value;
  }
  // 0 while the object may drive the drawer, else the refusal (103 or 105), with the codes set.
  int32_t Refusal();
  // Interrupted: the refusal that ended a WaitForDrawerClose (101, 103, 105), or 0.
  int32_t Interrupted() const;
  // Waits `ms` on the process clock; false when a close, release or disable came meanwhile.
  bool Pause(uint32_t ms);

  bool kit_ready_ = false;
  mutable std::mutex mu_;
  DrawerConfig config_;
  std::atomic<bool> closed_{true};
  std::unique_ptr<platform::sync::Event> stop_;  // set by a close, release or disable
};

// The pulse of `config`: its GPIO set-up first, then the open byte of `drawer` (1 or 2), the pulse
// width, and the close byte. ReadStatus reads the status port at once: 1 open, 0 closed.
void Pulse(const DrawerConfig& config, int drawer);
int32_t ReadStatus(const DrawerConfig& config);

// The configuration the last OpenService of the process loaded, for ICheckHealth.
void RememberConfig(const DrawerConfig& config);
std::optional<DrawerConfig> RememberedConfig();

}  // namespace brnit8xcd
