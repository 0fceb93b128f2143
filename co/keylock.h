// The Keylock Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class Keylock : public ControlObject {
 public:
  Keylock() : ControlObject("Keylock") {}
};

}  // namespace opos::co
