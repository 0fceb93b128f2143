// The POSKeyboard Control Object.
#pragma once

#include "co/control_object.h"
#include "opos/pos_keyboard.h"

namespace opos::co {

class POSKeyboard : public ControlObject {
 public:
  POSKeyboard() : ControlObject("POSKeyboard") {}

  int32_t POSKeyData() const { return GetPropertyNumber(pidx::kbd::POSKeyData); }
  int32_t POSKeyEventType() const { return GetPropertyNumber(pidx::kbd::POSKeyEventType); }
  int32_t EventTypes() const { return GetPropertyNumber(pidx::kbd::EventTypes); }
  void SetEventTypes(int32_t types) { SetPropertyNumber(pidx::kbd::EventTypes, types); }
  bool CapKeyUp() const { return GetPropertyNumber(pidx::kbd::CapKeyUp) != 0; }
};

}  // namespace opos::co
