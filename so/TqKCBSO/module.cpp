// The TQKCBSO module: the two cash-drawer classes and the power-supply class of the control
// board, their registration and the event-log messages.
#include "platform/module/module.h"

#include <initializer_list>
#include <string>

#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "so/TqKCBSO/drawer.h"
#include "so/TqKCBSO/messages.h"
#include "so/TqKCBSO/psu.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace reg = platform::registry;
namespace kc = opos::tqkcbso;

namespace {

constexpr pc::Guid kDrawer1Clsid{0x2E0747C5, 0xAF9A, 0x11D0, {0xB4, 0xEF, 0xDA, 0x34, 0x07, 0x94, 0x92, 0x0C}};
constexpr pc::Guid kDrawer2Clsid{0x3DD452A1, 0xC7D9, 0x11D0, {0x8B, 0x14, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr pc::Guid kPsuClsid{0x9C1784A1, 0xB7F2, 0x11D0, {0x8B, 0x14, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

const pc::ClassEntry kClasses[] = {
    {kDrawer1Clsid, "OPOS.CashDrawer.TqKCBSO.CashDrawer.1", "OPOS CashDrawer Service Object (drawer 1)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new kc::CCashDrawer()); }},
    {kDrawer2Clsid, "OPOS.CashDrawer.TqKCBSO.CashDrawer.2", "OPOS CashDrawer Service Object (drawer 2)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new kc::CCashDrawer2()); }},
    {kPsuClsid, kc::kPsuProgId, "Talmaro KCB Power Supply Unit Service Object", kc::CreatePsu},
};

// The classes whose ThreadingModel the registration writes, in this order.
const pc::Guid kThreadingOrder[] = {kDrawer1Clsid, kDrawer2Clsid, kPsuClsid};

const platform::eventlog::MessageTableRegistration kMessageTable(kc::kEventSource, kc::MessageTable());

pc::HResult register_module() {
  const std::string path = platform::module::module_path(&kClasses);
  for (const pc::ClassEntry& c : kClasses) pc::register_class(c, path);
  for (const pc::Guid& clsid : kThreadingOrder) {
    reg::Opened k = reg::classes_root().create(pc::class_key(clsid) + "\\InProcServer32", reg::kKeyWrite);
    // A failed step leaves the later classes and the event-log source out; the answer stays success.
    if (!k || k.key.set_string("ThreadingModel", "Apartment") != 0) return pc::kOk;
  }
  if (path.empty()) return pc::kOk;
  const std::string source_key = g1::EventSourceKey(kc::kEventSource);
  reg::Opened source = reg::local_machine().create(source_key, reg::kKeyAllAccess, kc::kEventSource);
  if (source) {
    // Registration answers success whatever happens (a value not written leaves the log's texts out).
    (void)source.key.set_string("EventMessageFile", path, reg::kRegExpandSz);
    (void)source.key.set_dword("TypesSupported", 7);
  }
  return pc::kOk;
}

pc::HResult unregister_module() {
  for (const pc::ClassEntry& c : kClasses) pc::unregister_class(c);
  // Every tree is deleted, also when an earlier one was missing.
  // A key that is not there is what unregistering wants.
  for (const pc::Guid& clsid : kThreadingOrder) (void)reg::classes_root().delete_tree(pc::class_key(clsid));
  (void)reg::local_machine().delete_tree(g1::EventSourceKey(kc::kEventSource));
  return pc::kOk;
}

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, opos::gen1::ThisModuleLock(), register_module, unregister_module)
