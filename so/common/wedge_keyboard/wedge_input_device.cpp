#include "so/common/wedge_keyboard/wedge_input_device.h"

#include "opos/opos.h"

namespace opos::tqkbdcmd {

int32_t CWedgeInputDevice::CloseService() {
  platform::com::BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) DisableForClose();
  if (claimed_) Release();
  Teardown();
  state_ = kStateClosed;
  opened_ = false;
  closing_ = false;
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqkbdcmd
