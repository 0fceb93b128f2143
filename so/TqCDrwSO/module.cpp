// The TQCDRWSO module: the serial CashDrawer class, its registration (no threading model: COM
// creates the device objects in the process's main apartment) and the event-log messages.
#include "framework/gen2/module/so_module.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqCDrwSO/drawer.h"
#include "so/TqCDrwSO/messages.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace cd = opos::tqcdrwso;

namespace {

constexpr pc::Guid kClsid{0xD00D66EC, 0xC27D, 0x494F, {0xBB, 0xFA, 0x9D, 0x98, 0x8E, 0x0C, 0x12, 0x04}};

const pc::ClassEntry kClasses[] = {
    {kClsid, cd::kProgId, "OPOS CashDrawer Service Object (serial drawer unit)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new cd::CCashDrawer()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(cd::kEventSourceRegistered, cd::MessageTable());

const g2::ModuleInfo kModule{kClasses, cd::kEventSourceRegistered, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
