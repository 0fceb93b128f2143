// The TqUPrDwSO module: the printer-drawer CashDrawer, the Port Object callback sink, their
// registration (no threading model: COM creates the device objects in the process's main
// apartment) and the event-log messages.
#include "framework/gen1/core/device.h"
#include "framework/gen2/module/so_module.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqUPrDwSO/cash_drawer.h"
#include "so/TqUPrDwSO/messages.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace pd = opos::tquprdwso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x6D2B7A41, 0x90C3, 0x4E58, {0xA1, 0x7F, 0x3B, 0x52, 0xC8, 0x0E, 0x94, 0x17}},
     pd::kProgId,
     "OPOS CashDrawer Service Object (drawer on the receipt printer)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new pd::CCashDrawer()); }},
    // Each device object makes its own sink and hands it to the Port Object; the class is
    // registered so that the sink's identity is known.
    {{0x102FD405, 0x5189, 0x43C1, {0xB7, 0xA0, 0x8D, 0x5E, 0xEA, 0x15, 0xD3, 0xEB}},
     pd::kSinkProgId,
     "TqUPrDwSO Port Object callback sink",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g2::CDllFromPO(&g1::ThisModuleLock())); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(pd::kEventSource, pd::MessageTable());

const g2::ModuleInfo kModule{kClasses, pd::kEventSource, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
