// The TQEVFDSO module: the LineDisplay class, its registration (second generation: no threading
// model), and its event-log source and message table.
#include "framework/gen2/module/so_module.h"
#include "platform/com/server.h"
#include "so/TqEVFDSO/line_display.h"
#include "so/TqEVFDSO/messages.h"

namespace pc = platform::com;
namespace g2 = opos::gen2;
namespace te = opos::tqevfdso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x2E3D8D2C, 0x747D, 0x465C, {0xB9, 0x62, 0xE8, 0xC8, 0x8F, 0x46, 0xB1, 0x7D}},
     te::kProgId,
     "OPOS LineDisplay Service Object (PnP VFD)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new te::CLineDisplay()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(te::kEventSource, te::MessageTable());

const g2::ModuleInfo kModule{kClasses, te::kEventSource, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, te::ThisModuleLock(), register_module, unregister_module)
