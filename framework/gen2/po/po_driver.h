// The second generation's Port Object client and callback sink. Both are the first generation's
// classes (framework/gen1/po), shared: CDllFromPO, registered by each deliverable under a POIF
// ProgID and CLSID of its own, and CPODriver, bound here to the printer Port Object's eighteen
// SOIF names, of which OpenDrawer is this generation's own member, or to the keyboard Port
// Object's twenty, of which GetHardwareRAS is its own.
//
//   gen2::CPODriver po;
//   po.Create("OPOS.PortObject.TqUPrt1PO.SOIF.1");   // 104 when any of the eighteen is missing
//   po.OpenService(u"CashDrawer", name, sink->dispatch(), 3, 0);
//   po.OpenDrawer(0);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"

namespace opos::gen2 {

using gen1::CDllFromPO;
using gen1::CPODataEventRec;
using gen1::CPORecordQueue;

class CPODriver : public gen1::CPODriver {
 public:
  // The printer Port Object's SOIF names, in binding order.
  static const std::array<std::string_view, 18> kPrinterNames;
  // The keyboard Port Object's SOIF names, in binding order.
  static const std::array<std::string_view, 20> kKeyboardNames;

  explicit CPODriver(std::span<const std::string_view> names = kPrinterNames) : gen1::CPODriver(names) {}

  // 101 when not opened (or without the name), 111 when the call fails, else the Port Object's result.
  int32_t OpenDrawer(int32_t drawer);
  // GetHardwareRAS (slot, bytes, operation, length): offers the first *length bytes of `buffer`
  // (at most its size; a negative length offers none) and, when the Port Object answers 0, copies
  // what came back into `buffer`, never more than *length says, nor than the buffer holds, nor
  // than the answer's own array. 101 when not opened (or without the name), 111 on a failure.
  int32_t GetHardwareRAS(int32_t slot, std::span<char> buffer, int32_t operation, int32_t* length);
};

}  // namespace opos::gen2
