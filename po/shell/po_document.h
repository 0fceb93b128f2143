// What every connection document of a Port Object program shares: the automation object that a
// client's creation makes, its hold on the program while it lives, and the common property
// helpers of its SOIF members.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/automation.h"
#include "platform/com/local_server.h"

namespace opos::po {

class CPODocument : public platform::com::AutomationObject {
 public:
  int32_t GetResultCode() const { return result_code_; }
  int32_t GetResultCodeExtended() const { return result_code_extended_; }
  std::string CheckHealthText() const;

 protected:
  CPODocument() = default;

  // Stores `result` as ResultCode and returns it; the method name is not kept.
  int32_t SetResultCode(int32_t result, std::string_view method);
  // CheckHealthText "External HCheck: Not Supported" / "Interactive HCheck: Not Supported"; 106.
  int32_t CheckHealthExternal();
  int32_t CheckHealthInteractive();
  // Store value != 0; 0.
  int32_t SetDataEventEnabled(int32_t value);
  int32_t SetAutoDisable(int32_t value);
  // With power reporting 0 or 1 is stored (0), any other value 106; without it only 0 is taken.
  int32_t SetPowerNotify(int32_t value);
  void SetCheckHealthText(std::string text);

  std::atomic<int32_t> result_code_{0};
  std::atomic<int32_t> result_code_extended_{0};
  std::atomic<int32_t> data_event_enabled_{0};
  std::atomic<int32_t> auto_disable_{0};
  std::atomic<int32_t> power_notify_{0};
  std::atomic<int32_t> cap_power_reporting_{1};
  mutable std::mutex string_lock_;  // the string properties

 private:
  std::string check_health_text_;
  // The program runs while a document lives.
  platform::com::AppLock app_lock_;
};

}  // namespace opos::po
