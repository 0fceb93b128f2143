// The keyboard Port Object program TqPKbdPO: its COM class and its table of link engines.
//
// One running program serves every Service Object of the machine; COM starts it with the
// embedding switch on the first creation of the class, and it ends when its last connection
// document is gone. Started by hand, or with Register or RegServer, it writes its registration and
// ends; Unregister and UnregServer remove it.
#pragma once

#include <span>

#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "po/TqPKbdPO/kbd_comm.h"
#include "po/shell/po_app.h"

namespace opos::tqpkbdpo {

inline constexpr platform::com::Guid kKbdPOClsid{
    0x4F78F546, 0x4F66, 0x408A, {0x88, 0xC9, 0xE6, 0x45, 0x86, 0x93, 0xC2, 0xBC}};
inline constexpr const char* kKbdPOProgId = "OPOS.PortObject.TqPOSKbPO.SOIF.1";

std::span<const platform::com::ClassEntry> KbdClasses();
po::CPortObjectApp<CRKbdComm>& KbdApp();

}  // namespace opos::tqpkbdpo
