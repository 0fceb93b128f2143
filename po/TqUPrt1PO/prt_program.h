// The printer Port Object program TqUPrt1PO: its COM class, its table of printer engines and the
// texts of its event-log reports.
//
// One running program serves every Service Object of the machine (the POSPrinter and the
// printer-drawer CashDrawer); COM starts it with the embedding switch on the first creation of the
// class, and it ends when its last connection document is gone. Started by hand, or with Register
// or RegServer, it writes its registration and ends; Unregister and UnregServer remove it and end.
#pragma once

#include <span>

#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog.h"
#include "po/TqUPrt1PO/escp_comm.h"
#include "po/shell/po_app.h"

namespace opos::tquprt1po {

inline constexpr platform::com::Guid kPrtPOClsid{
    0xC1145F00, 0x994C, 0x4C09, {0x8C, 0x2C, 0x5B, 0x88, 0xF2, 0x27, 0x4E, 0x5F}};
inline constexpr const char* kPrtPOProgId = "OPOS.PortObject.TqUPrt1PO.SOIF.1";

std::span<const platform::com::ClassEntry> PrtClasses();
po::CPortObjectApp<CEscpComm>& PrtApp();
// The texts of the reports this program writes under the source "TqUPrt1SO".
std::span<const platform::eventlog::Message> PrtMessages();

}  // namespace opos::tquprt1po
