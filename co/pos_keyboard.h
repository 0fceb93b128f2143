// The POSKeyboard Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class POSKeyboard : public ControlObject {
 public:
  POSKeyboard() : ControlObject("POSKeyboard") {}
};

}  // namespace opos::co
