// The TQPRTSO module: the POSPrinter class, its registration and its event-log messages.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqPrtSO/messages.h"
#include "so/TqPrtSO/printer.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace tp = opos::tqprtso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x63208BB2, 0x33DD, 0x11CF, {0xA8, 0x00, 0x00, 0x20, 0xAF, 0x9E, 0xBB, 0x73}},
     tp::kProgId,
     "OPOS POSPrinter Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tp::CPOSPrinter()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(tp::kEventSource, tp::MessageTable());

const g1::ModuleInfo kModule{kClasses, tp::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
