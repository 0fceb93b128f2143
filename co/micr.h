// The MICR Control Object: a check reader. The application brackets the check's insertion and
// removal; a read check comes as a DataEvent, its line in RawData and parsed in the fields.
#pragma once

#include <cstdint>

#include "co/control_object.h"
#include "opos/micr.h"

namespace opos::co {

class MICR : public ControlObject {
 public:
  MICR() : ControlObject("MICR") {}

  int32_t BeginInsertion(int32_t timeout_ms) { return Call("BeginInsertion", {Variant(timeout_ms)}); }
  int32_t EndInsertion() { return Call("EndInsertion", {}); }
  int32_t BeginRemoval(int32_t timeout_ms) { return Call("BeginRemoval", {Variant(timeout_ms)}); }
  int32_t EndRemoval() { return Call("EndRemoval", {}); }

  BStr RawData() const { return GetPropertyString(pidx::micr::RawData); }
  BStr AccountNumber() const { return GetPropertyString(pidx::micr::AccountNumber); }
  BStr Amount() const { return GetPropertyString(pidx::micr::Amount); }
  BStr BankNumber() const { return GetPropertyString(pidx::micr::BankNumber); }
  BStr SerialNumber() const { return GetPropertyString(pidx::micr::SerialNumber); }
  BStr TransitNumber() const { return GetPropertyString(pidx::micr::TransitNumber); }
  int32_t CheckType() const { return GetPropertyNumber(pidx::micr::CheckType); }
  int32_t CountryCode() const { return GetPropertyNumber(pidx::micr::CountryCode); }
};

}  // namespace opos::co
