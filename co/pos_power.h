// The POSPower Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class POSPower : public ControlObject {
 public:
  POSPower() : ControlObject("POSPower") {}
};

}  // namespace opos::co
