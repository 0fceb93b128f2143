// The Keylock Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"
#include "opos/keylock.h"

namespace opos::co {

class Keylock : public ControlObject {
 public:
  Keylock() : ControlObject("Keylock") {}

  int32_t KeyPosition() const { return GetPropertyNumber(pidx::lock::KeyPosition); }
  int32_t PositionCount() const { return GetPropertyNumber(pidx::lock::PositionCount); }
  // Waits until the key is at `position` (0: any change) or `timeout_ms` passed.
  int32_t WaitForKeylockChange(int32_t position, int32_t timeout_ms) {
    return Call("WaitForKeylockChange", {Variant(position), Variant(timeout_ms)});
  }
};

}  // namespace opos::co
