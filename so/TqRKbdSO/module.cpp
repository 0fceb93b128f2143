// The TQRKBDSO module: the remote-keyboard device classes, the Port Object callback sink, their
// registration and the event-log messages.
#include "framework/gen1/core/so_module.h"
#include "framework/gen1/po/dll_from_po.h"
#include "platform/com/server.h"
#include "so/TqRKbdSO/keylock.h"
#include "so/TqRKbdSO/line_display.h"
#include "so/TqRKbdSO/messages.h"
#include "so/TqRKbdSO/msr.h"
#include "so/TqRKbdSO/pos_keyboard.h"
#include "so/TqRKbdSO/tone_indicator.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace rk = opos::tqrkbdso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x183A5762, 0xC0B3, 0x11D0, {0x8F, 0xB8, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.Keylock.TqRKbdSO.Keylock.1",
     "OPOS Keylock Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new rk::CKeylock()); }},
    {{0x5AD03661, 0x46EE, 0x11D0, {0x9A, 0x11, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.POSKeyboard.TqRKbdSO.POSKey.1",
     "OPOS POSKeyboard Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new rk::CPOSKeyboard()); }},
    {{0x183A5767, 0xC0B3, 0x11D0, {0x8F, 0xB8, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.MSR.TqRKbdSO.MSR.1",
     "OPOS MSR Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new rk::CMSR()); }},
    {{0x44C04742, 0x86A6, 0x11D1, {0xB6, 0xA5, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.ToneIndicator.TqRKbdSO.Tone.1",
     "OPOS ToneIndicator Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new rk::CToneIndicator()); }},
    {{0xCC605242, 0x84C6, 0x11D0, {0x8F, 0xB8, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.LineDisplay.TqRKbdSO.LineDisplay.1",
     "OPOS LineDisplay Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new rk::CLineDisplay()); }},
    {{0xF54B3302, 0xE7FE, 0x11D0, {0x8F, 0xB8, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}},
     "OPOS.ServiceObject.TqRKbdSO.POIF.1",
     "Remote-keyboard Port Object callback sink",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock())); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(rk::kEventSource, rk::MessageTable());

const g1::ModuleInfo kModule{kClasses, rk::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
