// The POSPrinter Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class POSPrinter : public ControlObject {
 public:
  POSPrinter() : ControlObject("POSPrinter") {}
};

}  // namespace opos::co
