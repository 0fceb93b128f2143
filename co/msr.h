// The MSR Control Object.
#pragma once

#include "co/control_object.h"
#include "opos/msr.h"

namespace opos::co {

class MSR : public ControlObject {
 public:
  MSR() : ControlObject("MSR") {}

  bool DecodeData() const { return GetPropertyNumber(pidx::msr::DecodeData) != 0; }
  void SetDecodeData(bool on) { SetPropertyNumber(pidx::msr::DecodeData, on ? 1 : 0); }
  bool ParseDecodeData() const { return GetPropertyNumber(pidx::msr::ParseDecodeData) != 0; }
  void SetParseDecodeData(int32_t v) { SetPropertyNumber(pidx::msr::ParseDecodeData, v); }
  int32_t TracksToRead() const { return GetPropertyNumber(pidx::msr::TracksToRead); }
  void SetTracksToRead(int32_t tracks) { SetPropertyNumber(pidx::msr::TracksToRead, tracks); }
  int32_t ErrorReportingType() const { return GetPropertyNumber(pidx::msr::ErrorReportingType); }
  void SetErrorReportingType(int32_t v) { SetPropertyNumber(pidx::msr::ErrorReportingType, v); }
  bool TransmitSentinels() const { return GetPropertyNumber(pidx::msr::TransmitSentinels) != 0; }
  void SetTransmitSentinels(bool on) { SetPropertyNumber(pidx::msr::TransmitSentinels, on ? 1 : 0); }
  int32_t EncodingMaxLength() const { return GetPropertyNumber(pidx::msr::EncodingMaxLength); }
  int32_t TracksToWrite() const { return GetPropertyNumber(pidx::msr::TracksToWrite); }
  bool CapISO() const { return GetPropertyNumber(pidx::msr::CapISO) != 0; }
  bool CapJISOne() const { return GetPropertyNumber(pidx::msr::CapJISOne) != 0; }
  bool CapJISTwo() const { return GetPropertyNumber(pidx::msr::CapJISTwo) != 0; }
  bool CapTransmitSentinels() const { return GetPropertyNumber(pidx::msr::CapTransmitSentinels) != 0; }
  int32_t CapWritableTracks() const { return GetPropertyNumber(pidx::msr::CapWritableTracks); }

  BStr AccountNumber() const { return GetPropertyString(pidx::msr::AccountNumber); }
  BStr ExpirationDate() const { return GetPropertyString(pidx::msr::ExpirationDate); }
  BStr FirstName() const { return GetPropertyString(pidx::msr::FirstName); }
  BStr MiddleInitial() const { return GetPropertyString(pidx::msr::MiddleInitial); }
  BStr ServiceCode() const { return GetPropertyString(pidx::msr::ServiceCode); }
  BStr Suffix() const { return GetPropertyString(pidx::msr::Suffix); }
  BStr Surname() const { return GetPropertyString(pidx::msr::Surname); }
  BStr Title() const { return GetPropertyString(pidx::msr::Title); }
  BStr Track1Data() const { return GetPropertyString(pidx::msr::Track1Data); }
  BStr Track1DiscretionaryData() const { return GetPropertyString(pidx::msr::Track1DiscretionaryData); }
  BStr Track2Data() const { return GetPropertyString(pidx::msr::Track2Data); }
  BStr Track2DiscretionaryData() const { return GetPropertyString(pidx::msr::Track2DiscretionaryData); }
  BStr Track3Data() const { return GetPropertyString(pidx::msr::Track3Data); }
  BStr Track4Data() const { return GetPropertyString(pidx::msr::Track4Data); }

  int32_t ClearInputProperties() { return Call("ClearInputProperties", {}); }
  int32_t WriteTracks(const BStr& data, int32_t timeout_ms) {
    return Call("WriteTracks", {Variant(data), Variant(timeout_ms)});
  }
};

}  // namespace opos::co
