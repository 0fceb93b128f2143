// The Scanner Control Object.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class Scanner : public ControlObject {
 public:
  static constexpr int32_t kDecodeData = 10001;
  static constexpr int32_t kScanDataType = 10002;
  static constexpr int32_t kScanData = 1010001;
  static constexpr int32_t kScanDataLabel = 1010002;

  Scanner() : ControlObject("Scanner") {}

  bool DecodeData() const { return GetPropertyNumber(kDecodeData) != 0; }
  void SetDecodeData(bool on) { SetPropertyNumber(kDecodeData, on ? 1 : 0); }
  int32_t ScanDataType() const { return GetPropertyNumber(kScanDataType); }
  BStr ScanData() const { return GetPropertyString(kScanData); }
  BStr ScanDataLabel() const { return GetPropertyString(kScanDataLabel); }
};

}  // namespace opos::co
