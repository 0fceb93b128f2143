// The power control the power-supply form hosts, as the program creates it: "POWERLib.Power"
// through co::PowerControl.
#pragma once

#include <memory>

#include "tools/QRTSOposTest/power_control.h"

namespace opos::qrts {

// A new power control "POWERLib.Power"; one that could not be created fails every call.
std::unique_ptr<PowerControl> MakeHostedPowerControl();

}  // namespace opos::qrts
