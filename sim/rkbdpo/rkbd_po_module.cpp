// The remote-keyboard Port Object simulator as a module, served in-process once registered.
#include "platform/com/server.h"
#include "platform/module/module.h"
#include "sim/rkbdpo/rkbd_po_served.h"

namespace pc = platform::com;

namespace {

pc::HResult register_module() {
  const std::string path = platform::module::module_path(&sim::rkbd_po_module_lock());
  for (const auto& c : sim::rkbd_po_classes())
    if (pc::HResult hr = pc::register_class(c, path); pc::failed(hr)) return hr;
  return pc::kOk;
}

pc::HResult unregister_module() {
  for (const auto& c : sim::rkbd_po_classes()) pc::unregister_class(c);
  return pc::kOk;
}

}  // namespace

OPOS_COM_MODULE_EXPORTS(sim::rkbd_po_classes(), sim::rkbd_po_module_lock(), register_module, unregister_module)
