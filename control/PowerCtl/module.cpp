// The PowerCtl module: the POSPower control and its property page, and the registration of both
// with the control's type library.
#include "platform/module/module.h"

#include <string>

#include "control/PowerCtl/power_ctl_ctrl.h"
#include "platform/com/server.h"

namespace pc = platform::com;
using opos::powerctl::CPowerCtlCtrl;
using opos::powerctl::CPowerCtlPropPage;

namespace {

pc::ModuleLock g_module;

const pc::ClassEntry kClasses[] = {
    {opos::powerctl::kClsid, opos::power_ctl::kProgId, "OPOS POSPower OLE Control",
     [] { return CPowerCtlCtrl::create(&g_module); }},
    {opos::powerctl::kPropPageClsid, opos::power_ctl::kPropPageProgId, "OPOS POSPower OLE Property Page",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CPowerCtlPropPage(&g_module)); }},
};

const pc::InterfaceEntry kInterfaces[] = {
    {opos::powerctl::kDispatchIid, "_DPowerCtl"},
    {opos::powerctl::kEventsIid, "_DPowerCtlEvents"},
};
const pc::TypeLibraryEntry kTypeLibrary{opos::powerctl::kLibId, 1, 0, "OPOS POSPower OLE Control", kInterfaces};

// OLEMISC_RECOMPOSEONRESIZE, CANTLINKINSIDE, INSIDEOUT, ACTIVATEWHENVISIBLE, INVISIBLEATRUNTIME
// and SETCLIENTSITEFIRST.
constexpr uint32_t kMiscStatus = 0x20591;

pc::ClassRegistration control_registration() {
  pc::ClassRegistration r;
  r.threading_model = "Apartment";
  r.control = true;
  r.misc_status = kMiscStatus;
  r.toolbox_bitmap = 1;
  r.type_library = opos::powerctl::kLibId;
  r.version = "1.9.0.1";
  return r;
}

pc::ClassRegistration page_registration() {
  pc::ClassRegistration r;
  r.threading_model = "Apartment";
  return r;
}

pc::HResult register_module() {
  const std::string path = platform::module::module_path(reinterpret_cast<const void*>(&g_module));
  if (pc::failed(pc::register_type_library(kTypeLibrary, path))) return pc::kSelfRegTypeLib;
  if (pc::failed(pc::register_class(kClasses[0], path, control_registration())) ||
      pc::failed(pc::register_class(kClasses[1], path, page_registration())))
    return pc::kSelfRegClass;
  return pc::kOk;
}

pc::HResult unregister_module() {
  if (pc::failed(pc::unregister_type_library(kTypeLibrary))) return pc::kSelfRegTypeLib;
  for (const pc::ClassEntry& c : kClasses)
    if (pc::failed(pc::unregister_class(c))) return pc::kSelfRegClass;
  return pc::kOk;
}

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
