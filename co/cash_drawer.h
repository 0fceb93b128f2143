// The CashDrawer Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"
#include "opos/cash_drawer.h"

namespace opos::co {

class CashDrawer : public ControlObject {
 public:
  CashDrawer() : ControlObject("CashDrawer") {}

  bool DrawerOpened() const { return GetPropertyNumber(pidx::cash::DrawerOpened) != 0; }
  bool CapStatus() const { return GetPropertyNumber(pidx::cash::CapStatus) != 0; }
  bool CapStatusMultiDrawerDetect() const { return GetPropertyNumber(pidx::cash::CapStatusMultiDrawerDetect) != 0; }
  int32_t OpenDrawer() { return Call("OpenDrawer", {}); }
  // Waits until the drawer is closed: after `beep_timeout_ms` it beeps (`frequency` Hz for
  // `duration_ms`) every `beep_delay_ms` until the drawer is closed.
  int32_t WaitForDrawerClose(int32_t beep_timeout_ms, int32_t frequency, int32_t duration_ms, int32_t beep_delay_ms) {
    return Call("WaitForDrawerClose",
                {Variant(beep_timeout_ms), Variant(frequency), Variant(duration_ms), Variant(beep_delay_ms)});
  }
};

}  // namespace opos::co
