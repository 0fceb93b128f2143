// The TQVFDSO module: the LineDisplay class of the serial VFD, its registration and its
// event-log messages.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqVFDSO/line_display.h"
#include "so/TqVFDSO/messages.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace tv = opos::tqvfdso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x63208BAC, 0x33DD, 0x11CF, {0xA8, 0x00, 0x00, 0x20, 0xAF, 0x9E, 0xBB, 0x73}},
     tv::kProgId,
     "OPOS LineDisplay Service Object (serial VFD)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tv::CLineDisplay()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(tv::kEventSource, tv::MessageTable());

const g1::ModuleInfo kModule{kClasses, tv::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
