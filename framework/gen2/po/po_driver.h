// The second generation's Port Object client and callback sink. Both are the first generation's
// classes (framework/gen1/po), shared: CDllFromPO, registered by each deliverable under a POIF
// ProgID and CLSID of its own, and CPODriver, bound here to the printer Port Object's eighteen
// SOIF names, of which OpenDrawer is this generation's own member.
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

  explicit CPODriver(std::span<const std::string_view> names = kPrinterNames) : gen1::CPODriver(names) {}

  // 101 when not opened (or without the name), 111 when the call fails, else the Port Object's result.
  int32_t OpenDrawer(int32_t drawer);
};

}  // namespace opos::gen2
