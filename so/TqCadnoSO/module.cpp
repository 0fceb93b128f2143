// The TqCadnoSO module: the single cable's Scanner and Scale, the Port Object callback object,
// their registration and the event-log messages.
#include "framework/gen1/core/so_module.h"
#include "framework/gen1/po/dll_from_po.h"
#include "platform/com/server.h"
#include "so/TqCadnoSO/cadno_link.h"
#include "so/TqCadnoSO/messages.h"
#include "so/TqCadnoSO/scale.h"
#include "so/TqCadnoSO/scanner.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace tc = opos::tqcadnoso;

namespace {

const pc::ClassEntry kClasses[] = {
    // Nobody creates the callback object by its class: each device object makes its own and hands
    // its interface to the Port Object.
    {{0x3C1F0A52, 0x6B4D, 0x4E2A, {0x9D, 0x1B, 0x7A, 0x2C, 0x5E, 0x8F, 0x4B, 0x61}},
     "OPOS.ServiceObject.TqCadnoSO.POIF.1",
     "Single-cable Port Object callback object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock())); }},
    {{0x9E708062, 0x33D5, 0x11D3, {0xA7, 0x53, 0x00, 0x40, 0x05, 0x47, 0xB5, 0xB2}},
     "OPOS.Scanner.TqCadnoSO.Scanner.1",
     "OPOS Scanner Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tc::CScanner()); }},
    {{0x62B23B36, 0x2306, 0x11D3, {0x9D, 0x11, 0x00, 0x00, 0xE2, 0x0D, 0xA8, 0xDB}},
     "OPOS.Scale.TqCadnoSO.Scale.1",
     "OPOS Scale Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tc::CScale()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(tc::kEventSource, tc::MessageTable());

const g1::ModuleInfo kModule{kClasses, tc::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
