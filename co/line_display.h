// The LineDisplay Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class LineDisplay : public ControlObject {
 public:
  LineDisplay() : ControlObject("LineDisplay") {}
};

}  // namespace opos::co
