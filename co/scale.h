// The Scale Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class Scale : public ControlObject {
 public:
  Scale() : ControlObject("Scale") {}
};

}  // namespace opos::co
