// CWedgeInputDevice: what the claimable input classes of the keyboard wedge, the POSKeyboard
// (TQKBDSO) and the MSR (TQMSRSO), do alike on the first-generation skeleton: their
// CloseService. Each class states the steps that are its own: how its input is switched off,
// how its claim is undone and how its objects go.
#pragma once

#include <cstdint>

#include "framework/gen1/core/device.h"
#include "platform/com/variant.h"

namespace opos::tqkbdcmd {

class CWedgeInputDevice : public gen1::CDevice {
 public:
  using CDevice::CDevice;

  // The statistics are saved first, even when the device is not open (101 then); 111 while an
  // event handler of the Control Object runs (nothing changes); else the input is switched off,
  // the claim undone and every object of OpenService gone: 0.
  int32_t CloseService();
  virtual int32_t RetrieveStatistics(platform::com::BStr* statistics) = 0;

 protected:
  // The input switched off on the way out (called only while enabled).
  virtual void DisableForClose() { (void)SetDeviceEnabled(false); }
  // The claim's undoing (called only while claimed).
  virtual void Release() = 0;
  // Undoes whatever OpenService made, in reverse order; safe on a partly opened object.
  virtual void Teardown() = 0;
};

}  // namespace opos::tqkbdcmd
