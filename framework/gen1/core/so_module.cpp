#include "framework/gen1/core/so_module.h"

#include "platform/module/module.h"
#include "platform/registry/registry.h"

namespace opos::gen1 {

namespace pc = platform::com;
namespace reg = platform::registry;

std::string EventSourceKey(std::string_view source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(source);
}

pc::HResult RegisterModule(const ModuleInfo& module) {
  const std::string path = platform::module::module_path(module.address);
  for (const pc::ClassEntry& c : module.classes) pc::register_class(c, path);
  for (const pc::ClassEntry& c : module.classes) {
    if (module.threading == ThreadingModel::kNone) break;
    reg::Opened k = reg::classes_root().create(pc::class_key(c.clsid) + "\\InProcServer32", reg::kKeyWrite);
    if (!k || k.key.set_string("ThreadingModel", "Apartment") != 0) return pc::kOk;
  }
  if (path.empty()) return pc::kOk;
  reg::Opened source =
      reg::local_machine().create(EventSourceKey(module.event_source), reg::kKeyAllAccess, module.event_source);
  // Registration answers success whatever happens; a value that cannot be written leaves the
  // event log without the module's texts.
  if (source) {
    (void)source.key.set_string("EventMessageFile", path, reg::kRegExpandSz);
    (void)source.key.set_dword("TypesSupported", 7);
  }
  return pc::kOk;
}

pc::HResult UnregisterModule(const ModuleInfo& module) {
  for (const pc::ClassEntry& c : module.classes) {
    pc::unregister_class(c);
    // A key that is not there is what unregistering wants.
    (void)reg::classes_root().delete_tree(pc::class_key(c.clsid));
  }
  (void)reg::local_machine().delete_tree(EventSourceKey(module.event_source));
  return pc::kOk;
}

void CopyBstrToChars(const pc::BStr& source, char* target, int n) {
  const std::size_t limit = n > 1 ? static_cast<std::size_t>(2 * n - 2) : 0;
  for (std::size_t i = 0; i < limit; ++i) {
    const char16_t unit = i < source.size() ? source[i] : u'\0';
    target[i] = static_cast<char>(unit & 0xFF);
    if (unit == 0) return;
  }
}

}  // namespace opos::gen1
