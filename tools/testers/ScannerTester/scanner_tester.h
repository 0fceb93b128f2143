// ScannerTester, the Scanner tester: tqscan drives a scanner through the Scanner Control Object
// one member at a time; its data-event handler shows each label and, with "AutoScan" (ticked at
// start), enables the device and its data events again so that scanning goes on without a
// button; "FreezeEv" freezes the events and "MSG Box" shows a box while the handler runs.
#pragma once

#include <string>

#include "co/scanner.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class ScannerTester : public Tester {
 public:
  static constexpr const char* kProgram = "ScannerTester";
  static constexpr const char* kCaption = "TQ OPOS CCO Scanner Tester";
  static constexpr const char* kDefaultDevice = "DefaultScanner";
  // The scanner's beep, by direct I/O.
  static constexpr int32_t kBeepCommand = 501;
  static constexpr const char* kFirmwareFile = "FirmwareFileName";

  explicit ScannerTester(ui::Host& host);

  co::Scanner& scanner() { return scanner_; }

 private:
  void Bind();
  void M(int32_t rc, std::string_view ok, std::string_view failed);
  void SetAndShowBool(const std::function<void()>& set, const std::function<bool()>& read);
  void RetrieveStats();
  void SetBinaryConversion();
  void OnDataEvent();
  void OnErrorEvent(int32_t rc, int32_t rcx, int32_t locus, int32_t* response);

  co::Scanner scanner_;
};

}  // namespace opos::testers
