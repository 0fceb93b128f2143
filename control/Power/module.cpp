// The Power module: the power control and its registration with its type library.
#include "platform/module/module.h"

#include <string>

#include "control/Power/power_ctrl.h"
#include "platform/com/server.h"

namespace pc = platform::com;

namespace {

pc::ModuleLock g_module;

const pc::ClassEntry kClasses[] = {
    {opos::powerlib::kClsid, opos::power_control::kProgId, "Power Control",
     [] { return opos::powerlib::CPowerCtrl::create(&g_module); }},
};

const pc::InterfaceEntry kInterfaces[] = {
    {opos::powerlib::kDispatchIid, "_DPower"},
    {opos::powerlib::kEventsIid, "_DPowerEvents"},
};
const pc::TypeLibraryEntry kTypeLibrary{opos::powerlib::kLibId, 1, 0, "POWERLib Power Control", kInterfaces};

// Invisible at run time (OLEMISC_INVISIBLEATRUNTIME, ACTIVATEWHENVISIBLE, SETCLIENTSITEFIRST,
// INSIDEOUT, CANTLINKINSIDE, RECOMPOSEONRESIZE).
constexpr uint32_t kMiscStatus = 0x20591;

pc::HResult register_module() {
  const std::string path = platform::module::module_path(reinterpret_cast<const void*>(&g_module));
  if (pc::failed(pc::register_type_library(kTypeLibrary, path))) return pc::kSelfRegTypeLib;
  pc::ClassRegistration r;
  r.threading_model = "Apartment";
  r.control = true;
  r.misc_status = kMiscStatus;
  r.toolbox_bitmap = 1;
  r.type_library = opos::powerlib::kLibId;
  r.version = "1.0";
  if (pc::failed(pc::register_class(kClasses[0], path, r))) return pc::kSelfRegClass;
  return pc::kOk;
}

pc::HResult unregister_module() {
  if (pc::failed(pc::unregister_type_library(kTypeLibrary))) return pc::kSelfRegTypeLib;
  if (pc::failed(pc::unregister_class(kClasses[0]))) return pc::kSelfRegClass;
  return pc::kOk;
}

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
