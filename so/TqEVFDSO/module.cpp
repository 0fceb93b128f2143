// The TQEVFDSO module: its registration (second generation: no threading model), its event-log
// source and message table, and its classes.
#include <span>

#include "framework/gen2/module/so_module.h"
#include "platform/com/server.h"
#include "so/TqEVFDSO/messages.h"

namespace pc = platform::com;
namespace g2 = opos::gen2;
namespace te = opos::tqevfdso;

namespace {

pc::ModuleLock g_module;

const std::span<const pc::ClassEntry> kClasses{};

const platform::eventlog::MessageTableRegistration kMessageTable(te::kEventSource, te::MessageTable());

const g2::ModuleInfo kModule{kClasses, te::kEventSource, &g_module};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
