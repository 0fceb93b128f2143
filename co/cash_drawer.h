// The CashDrawer Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class CashDrawer : public ControlObject {
 public:
  CashDrawer() : ControlObject("CashDrawer") {}
};

}  // namespace opos::co
