// The TQKLKSO module: the Keylock class of the PS/2 POS keyboard, its registration and its
// event-log messages. The hook procedures it exports are in keylock_hook.cpp.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqKlkSO/keylock.h"
#include "so/TqKlkSO/messages.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace kl = opos::tqklkso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x63208BAA, 0x33DD, 0x11CF, {0xA8, 0x00, 0x00, 0x20, 0xAF, 0x9E, 0xBB, 0x73}},
     "OPOS.Keylock.tqklkso.tqkbd.1",
     "OPOS Keylock Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new kl::CKeylock()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(kl::kEventSource, kl::MessageTable());

const g1::ModuleInfo kModule{kClasses, kl::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
