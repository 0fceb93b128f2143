// PrinterTester, the POSPrinter tester: Mainform drives a printer through the POSPrinter Control
// Object one member at a time and shows each outcome in its status box: the common members, the
// print tests on the station chosen in the station box (normal, two-station and immediate lines,
// a bar code, bitmaps, the logo, the cut, the slip, rotation and transaction mode), the loop test
// and the Control Object's four output events.
#pragma once

#include <string>
#include <string_view>

#include "co/pos_printer.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class PrinterTester : public Tester {
 public:
  static constexpr const char* kProgram = "PrinterTester";
  static constexpr const char* kCaption = " TQ OPOS CCO POSPrinter Tester";
  static constexpr const char* kDefaultDevice = "DefaultPOSPrinter";
  static constexpr const char* kDefaultBitmap = "tq.bmp";

  explicit PrinterTester(ui::Host& host);

  co::POSPrinter& printer() { return ptr_; }
  const std::string& bitmap_file() const { return bitmap_file_; }
  bool rotated() const { return rotated_; }
  bool in_transaction() const { return in_transaction_; }

 private:
  void Bind();
  // The form shows no result pair: a member's OK text, or its failure text and the code.
  void M(int32_t rc, std::string_view ok, std::string_view failed);
  void Descriptions();
  // The station the printing buttons use: the selected entry's, else the receipt (journal and
  // receipt for two-station printing).
  int32_t Station(int32_t none = 2) const;
  // Asks for the bitmap file, offering the stored name ("tq.bmp" when it is empty); the answer
  // is stored as typed. Nothing when it is empty.
  std::optional<co::BStr> BitmapFile();
  // Four calls of `print` with `line`, then one with a line end after it; the first failure
  // ends them.
  int32_t PrintFive(const std::function<int32_t(const co::BStr& end)>& print);

  void LoopTest();
  void RotatePrint();
  void TransactionPrint();
  void RetrieveStats();

  co::POSPrinter ptr_;
  std::string bitmap_file_;
  bool rotated_ = false;
  bool in_transaction_ = false;
};

}  // namespace opos::testers
