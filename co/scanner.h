// The Scanner Control Object.
#pragma once

#include "co/control_object.h"
#include "opos/scanner.h"

namespace opos::co {

class Scanner : public ControlObject {
 public:
  Scanner() : ControlObject("Scanner") {}

  bool DecodeData() const { return GetPropertyNumber(pidx::scan::DecodeData) != 0; }
  void SetDecodeData(bool on) { SetPropertyNumber(pidx::scan::DecodeData, on ? 1 : 0); }
  int32_t ScanDataType() const { return GetPropertyNumber(pidx::scan::ScanDataType); }
  BStr ScanData() const { return GetPropertyString(pidx::scan::ScanData); }
  BStr ScanDataLabel() const { return GetPropertyString(pidx::scan::ScanDataLabel); }
};

}  // namespace opos::co
