// MsrTester, the MSR tester: frmMain drives a magnetic stripe reader through the MSR Control
// Object one member at a time and shows each result at once; its event handlers fill the four
// track boxes from a card or a per-track error, answer error events with the response chosen by
// "Set ErrRspType", and "Hex Convert" shows tracks 1 to 3 in hexadecimal. F2 with any modifiers
// is reported in the status box.
#pragma once

#include <string>

#include "co/msr.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class MsrTester : public Tester {
 public:
  static constexpr const char* kProgram = "MsrTester";
  static constexpr const char* kCaption = "TQ OPOS CCO MSR Tester";
  static constexpr const char* kDefaultDevice = "DefaultMSR";

  // The error-response choice of "Set ErrRspType".
  enum class ErrorResponse { kDefault, kClear, kContinueInput };

  explicit MsrTester(ui::Host& host);

  co::MSR& msr() { return msr_; }
  ErrorResponse error_response() const { return error_response_; }

  // The key reporter's text for F2 with `modifiers` held (ui::kShift, kCtrl, kAlt).
  static std::string F2Name(int modifiers);

 private:
  void Bind();
  void M(int32_t rc, std::string_view ok, std::string_view failed) { Report(msr_, rc, ok, failed); }
  void Versions();
  void ClearTracks();
  void FreezeBracket(bool on);
  void RetrieveStats();
  void HexConvert();
  void LoopTest();
  void OnDataEvent(int32_t status);
  void OnErrorEvent(int32_t result_code, int32_t extended, int32_t locus, int32_t* response);
  void OnDirectIOEvent(int32_t number, int32_t* data, co::BStr* text);
  void OnStatusUpdateEvent(int32_t status);

  co::MSR msr_;
  ErrorResponse error_response_ = ErrorResponse::kDefault;
};

}  // namespace opos::testers
