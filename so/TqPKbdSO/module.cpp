// The TQPKBDSO module: the Keylock and the MSR of the POS keyboard behind the keyboard Port
// Object, the Port Object callback object, their registration (no threading model: COM creates
// the device objects in the process's main apartment) and the event-log source with its messages.
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen2/module/so_module.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqPKbdSO/keylock.h"
#include "so/TqPKbdSO/messages.h"
#include "so/TqPKbdSO/msr.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace pk = opos::tqpkbdso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0xFB244A2B, 0x1C63, 0x445D, {0xAB, 0x89, 0xB4, 0xCF, 0x08, 0xDF, 0xF4, 0x74}},
     "OPOS.ServiceObject.TqPOSKbSO.POIF.1",
     "Keyboard Port Object callback object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock())); }},
    {{0xBFABF2AD, 0x2E96, 0x4996, {0xAF, 0x51, 0xAC, 0x94, 0x65, 0xAE, 0x52, 0xD2}},
     pk::kKeylockProgId,
     "OPOS Keylock Service Object (POS keyboard)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new pk::CKeylock()); }},
    {{0x30B08578, 0x5212, 0x49EF, {0xA1, 0x4D, 0xC7, 0xEC, 0x1B, 0x3D, 0x8B, 0x1F}},
     pk::kMsrProgId,
     "OPOS MSR Service Object (POS keyboard)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new pk::CMSR()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(pk::kEventSource, pk::MessageTable());

const g2::ModuleInfo kModule{kClasses, pk::kEventSource, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
