// The registration of a second-generation Service Object module: its two exports register every
// class without a ThreadingModel value (COM then creates the device objects in the process's main
// apartment) and the module's event-log source with EventMessageFile and TypesSupported 7, and
// unregister both. The steps are the first generation's (framework/gen1/core/so_module.h); the
// answer is success whatever happens.
#pragma once

#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"

namespace opos::gen2 {

using gen1::EventSourceKey;
using gen1::ModuleInfo;

// DllRegisterServer; `module.threading` is not looked at.
platform::com::HResult RegisterModule(const ModuleInfo& module);
// DllUnregisterServer.
platform::com::HResult UnregisterModule(const ModuleInfo& module);

}  // namespace opos::gen2
