// The MSR Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class MSR : public ControlObject {
 public:
  MSR() : ControlObject("MSR") {}
};

}  // namespace opos::co
