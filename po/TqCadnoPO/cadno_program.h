// The single-cable Port Object program TqCadnoPO: its COM class and its table of line engines.
//
// One running program serves every Service Object of the machine; COM starts it with the
// embedding switch on the first creation of the class, and it ends when its last connection
// document is gone. Started by hand, or with Register, RegServer, Unregister or UnregServer, it
// writes its registration and ends: the unregister switches of this program register its class
// as the register switches do and remove nothing.
#pragma once

#include <span>

#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "po/TqCadnoPO/cadno_comm.h"
#include "po/shell/po_app.h"

namespace opos::tqcadnopo {

inline constexpr platform::com::Guid kCadnoPOClsid{
    0x740F4763, 0x235F, 0x11D3, {0x96, 0xB8, 0x00, 0x40, 0x05, 0x51, 0xCE, 0x75}};
inline constexpr const char* kCadnoPOProgId = "OPOS.PortObject.TqCadnoPO.SOIF.1";
// The class's user type name, one letter short of the ProgID, as the program has always written it.
inline constexpr const char* kCadnoPOUserTypeName = "OPOS.PortObject.TqCadnPO.SOIF.1";

std::span<const platform::com::ClassEntry> CadnoClasses();
po::CPortObjectApp<CCadnoComm>& CadnoApp();

}  // namespace opos::tqcadnopo
