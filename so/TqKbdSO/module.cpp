// The TQKBDSO module: the POSKeyboard class of the PS/2 POS keyboard and its registration. The
// object reports nothing to the event log; the registration names its source all the same.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqKbdSO/pos_keyboard.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace kb = opos::tqkbdso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x81AA90C6, 0xE97E, 0x11CF, {0x94, 0x39, 0x42, 0xAD, 0xE2, 0x00, 0x00, 0x00}},
     "OPOS.POSKeyboard.tqkbdso.tqkbd.1",
     "OPOS POS Keyboard Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new kb::CPOSKeyboard()); }},
};

const g1::ModuleInfo kModule{kClasses, "TqKbdSO", &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
