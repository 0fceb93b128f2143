#include "dkl/common/registration.h"

#include <string>

#include "platform/module/module.h"
#include "platform/registry/registry.h"

namespace dkl {

namespace pc = platform::com;
namespace reg = platform::registry;

namespace {

// The oleaut marshaller that every dual interface names.
constexpr const char* kDualInterfaceProxy = "{00020424-0000-0000-C000-000000000046}";

pc::HResult FromError(uint32_t error) {
  return error == 0 ? pc::kOk : static_cast<pc::HResult>(0x80070000u | (error & 0xFFFFu));
}

uint32_t SetDefault(const std::string& path, std::string_view text) {
  reg::Opened k = reg::classes_root().create(path, reg::kKeyAllAccess);
  if (!k) return k.error;
  return k.key.set_string("", text);
}

uint32_t SetText(const std::string& path, std::string_view name, std::string_view text) {
  reg::Opened k = reg::classes_root().create(path, reg::kKeyAllAccess);
  if (!k) return k.error;
  return k.key.set_string(name, text);
}

uint32_t MakeKey(const std::string& path) {
  reg::Opened k = reg::classes_root().create(path, reg::kKeyAllAccess);
  return k ? 0 : k.error;
}

}  // namespace

pc::ClassEntry ClassEntryOf(const ClassIdentity& id, pc::Ref<pc::Dispatch> (*create)()) {
  return {id.clsid, id.prog_id, id.description, create};
}

pc::HResult RegisterClass(const ClassIdentity& id, const void* address) {
  const std::string path = platform::module::module_path(address);
  if (path.empty()) return pc::kFail;
  const std::string clsid = pc::to_string(id.clsid);
  const std::string class_key = pc::class_key(id.clsid);
  const std::string libid = pc::to_string(id.typelib);
  const std::string prog_id(id.prog_id);
  const std::string vi(id.version_independent_prog_id);
  std::vector<uint32_t> errors{
      SetDefault(prog_id, id.description),
      SetDefault(prog_id + "\\CLSID", clsid),
      SetDefault(class_key, id.description),
      SetDefault(class_key + "\\ProgID", prog_id),
      SetDefault(class_key + "\\VersionIndependentProgID", vi),
      MakeKey(class_key + "\\Programmable"),
      SetDefault(class_key + "\\InprocServer32", path),
      SetText(class_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
      SetDefault(class_key + "\\TypeLib", libid),
  };
  // A version-independent ProgID that is the ProgID itself is that one key: a CurVer naming
  // itself would send a look-up round in a loop.
  if (vi != prog_id) {
    errors.push_back(SetDefault(vi, id.description));
    errors.push_back(SetDefault(vi + "\\CLSID", clsid));
    errors.push_back(SetDefault(vi + "\\CurVer", prog_id));
  }
  const std::string lib_key = "TypeLib\\" + libid + "\\1.0";
  errors.push_back(SetDefault(lib_key, id.typelib_name));
  errors.push_back(SetDefault(lib_key + "\\0\\win32", path));
  errors.push_back(SetDefault(lib_key + "\\FLAGS", "0"));
  errors.push_back(SetDefault(lib_key + "\\HELPDIR", platform::module::folder_of(path)));
  const std::string interface_key = "Interface\\" + pc::to_string(id.interface_iid);
  errors.push_back(SetDefault(interface_key, id.interface_name));
  errors.push_back(SetDefault(interface_key + "\\ProxyStubClsid32", kDualInterfaceProxy));
  errors.push_back(SetDefault(interface_key + "\\TypeLib", libid));
  errors.push_back(SetText(interface_key + "\\TypeLib", "Version", "1.0"));
  for (uint32_t e : errors)
    if (e) return FromError(e);
  return pc::kOk;
}

pc::HResult UnregisterClass(const ClassIdentity& id) {
  const reg::Key root = reg::classes_root();
  for (const std::string& key :
       {std::string(id.prog_id), std::string(id.version_independent_prog_id), pc::class_key(id.clsid),
        "TypeLib\\" + pc::to_string(id.typelib), "Interface\\" + pc::to_string(id.interface_iid)}) {
    const uint32_t error = root.delete_tree(key);
    if (error && error != reg::kErrorFileNotFound) return FromError(error);
  }
  return pc::kOk;
}

}  // namespace dkl
