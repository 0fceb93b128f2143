// The TQMSRSO module: the MSR class of the PS/2 POS keyboard's card reader, its registration and
// its event-log messages. The hook procedures it exports are in msr_hook.cpp.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqMSRSO/messages.h"
#include "so/TqMSRSO/msr.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace ms = opos::tqmsrso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x63208BB0, 0x33DD, 0x11CF, {0xA8, 0x00, 0x00, 0x20, 0xAF, 0x9E, 0xBB, 0x73}},
     "OPOS.MSR.tqmsrso.tqkbd.1",
     "OPOS MSR Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new ms::CMSR()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(ms::kEventSource, ms::MessageTable());

const g1::ModuleInfo kModule{kClasses, ms::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
