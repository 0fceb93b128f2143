// The ToneIndicator Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class ToneIndicator : public ControlObject {
 public:
  ToneIndicator() : ControlObject("ToneIndicator") {}
};

}  // namespace opos::co
