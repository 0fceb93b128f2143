// The TqUPrt1SO module: the POSPrinter of the printer Port Object, its Port Object callback
// object, their registration and the event-log messages (which the Port Object reports under too).
#include "framework/gen1/core/device.h"
#include "framework/gen2/module/so_module.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/server.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace tp = opos::tquprt1so;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x745EEEE0, 0xBEE5, 0x4059, {0x95, 0x44, 0xC0, 0xD9, 0xC2, 0xFC, 0x93, 0x25}},
     tp::kProgId,
     "OPOS POSPrinter Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tp::CPOSPrinter()); }},
    // Nobody creates the callback object by its class: each device object makes its own and hands
    // its interface to the Port Object.
    {{0xA9C82E1B, 0x691A, 0x4B8F, {0xAA, 0xD5, 0xEA, 0x6D, 0x61, 0xF7, 0x6D, 0xD1}},
     tp::kPoifProgId,
     "Printer Port Object callback object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g2::CDllFromPO(&g1::ThisModuleLock())); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(tp::kEventSource, tp::MessageTable());

const g2::ModuleInfo kModule{kClasses, tp::kEventSource, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
