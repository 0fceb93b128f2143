#include "po/shell/po_document.h"

#include "opos/opos.h"

namespace opos::po {

std::string CPODocument::CheckHealthText() const {
  std::lock_guard lk(string_lock_);
  return check_health_text_;
}

void CPODocument::SetCheckHealthText(std::string text) {
  std::lock_guard lk(string_lock_);
  check_health_text_ = std::move(text);
}

int32_t CPODocument::SetResultCode(int32_t result, std::string_view) {
  result_code_ = result;
  return result;
}

int32_t CPODocument::CheckHealthExternal() {
  SetCheckHealthText("External HCheck: Not Supported");
  return SetResultCode(kIllegal, "CheckHealth");
}

int32_t CPODocument::CheckHealthInteractive() {
  SetCheckHealthText("Interactive HCheck: Not Supported");
  return SetResultCode(kIllegal, "CheckHealth");
}

int32_t CPODocument::SetDataEventEnabled(int32_t value) {
  data_event_enabled_ = value != 0 ? 1 : 0;
  return 0;
}

int32_t CPODocument::SetAutoDisable(int32_t value) {
  auto_disable_ = value != 0 ? 1 : 0;
  return 0;
}

int32_t CPODocument::SetPowerNotify(int32_t value) {
  if (cap_power_reporting_ != 0 ? (value != 0 && value != 1) : value != 0) return kIllegal;
  power_notify_ = value;
  return 0;
}

}  // namespace opos::po
