#include "platform/com/server.h"

#include "platform/registry/registry.h"

namespace platform::com {

namespace reg = platform::registry;

ClassFactory::ClassFactory(const ClassEntry& entry, ModuleLock& module) : entry_(entry), module_(module) {
  module_.lock();
}

ClassFactory::~ClassFactory() { module_.unlock(); }

HResult ClassFactory::create_instance(Ref<Dispatch>* out) const {
  if (!out) return kPointer;
  try {
    *out = entry_.create();
  } catch (...) {
    return kOutOfMemory;
  }
  return *out ? kOk : kOutOfMemory;
}

void ClassFactory::lock_server(bool lock) {
  if (lock)
    module_.lock();
  else
    module_.unlock();
}

HResult get_class_object(std::span<const ClassEntry> classes, ModuleLock& module, const Guid& clsid, const Guid& iid,
                         void** out) {
  if (!out) return kPointer;
  *out = nullptr;
  if (iid != kIidClassFactory && iid != kIidUnknown) return kNoInterface;
  for (const ClassEntry& c : classes) {
    if (c.clsid == clsid) {
      *out = new ClassFactory(c, module);
      return kOk;
    }
  }
  return kClassNotAvailable;
}

std::string class_key(const Guid& clsid) { return "CLSID\\" + to_string(clsid); }

namespace {

HResult from_error(uint32_t error) { return error == 0 ? kOk : static_cast<HResult>(0x80070000u | (error & 0xFFFFu)); }

uint32_t set_default(const reg::Key& root, const std::string& path, std::string_view text) {
  reg::Opened k = root.create(path, reg::kKeyAllAccess);
  if (!k) return k.error;
  return k.key.set_string("", text);
}

// Writes the class's keys with `server_key` naming `path`, and removes the other kind of server
// a former registration may have left.
HResult register_server_keys(const ClassEntry& entry, std::string_view server_key, std::string_view path,
                             std::string_view other_key) {
  const reg::Key root = reg::classes_root();
  const std::string prog_id(entry.prog_id);
  const std::string clsid = to_string(entry.clsid);
  const std::string key = class_key(entry.clsid);
  for (uint32_t error : {set_default(root, prog_id, entry.description), set_default(root, prog_id + "\\CLSID", clsid),
                         set_default(root, key, entry.description), set_default(root, key + "\\ProgID", prog_id),
                         set_default(root, key + "\\" + std::string(server_key), path)}) {
    if (error) return from_error(error);
  }
  const uint32_t error = root.delete_tree(key + "\\" + std::string(other_key));
  return error && error != reg::kErrorFileNotFound ? from_error(error) : kOk;
}

}  // namespace

HResult register_class(const ClassEntry& entry, std::string_view module_path) {
  return register_server_keys(entry, "InprocServer32", module_path, "LocalServer32");
}

HResult register_local_server(const ClassEntry& entry, std::string_view program_path) {
  return register_server_keys(entry, "LocalServer32", program_path, "InprocServer32");
}

HResult register_class(const ClassEntry& entry, std::string_view module_path, const ClassRegistration& extra) {
  if (HResult hr = register_class(entry, module_path); failed(hr)) return hr;
  const reg::Key root = reg::classes_root();
  const std::string key = class_key(entry.clsid);
  if (!extra.threading_model.empty()) {
    reg::Opened k = root.create(key + "\\InprocServer32", reg::kKeyAllAccess);
    if (!k) return from_error(k.error);
    if (uint32_t error = k.key.set_string("ThreadingModel", extra.threading_model)) return from_error(error);
  }
  if (!extra.control) return kOk;
  const std::string bitmap = std::string(module_path) + ", " + std::to_string(extra.toolbox_bitmap);
  for (uint32_t error : {set_default(root, key + "\\Control", ""), set_default(root, key + "\\MiscStatus", "0"),
                         set_default(root, key + "\\MiscStatus\\1", std::to_string(extra.misc_status)),
                         set_default(root, key + "\\ToolboxBitmap32", bitmap),
                         set_default(root, key + "\\TypeLib", to_string(extra.type_library)),
                         set_default(root, key + "\\Version", extra.version)}) {
    if (error) return from_error(error);
  }
  return kOk;
}

namespace {

std::string library_key(const TypeLibraryEntry& library) { return "TypeLib\\" + to_string(library.libid); }
std::string library_version(const TypeLibraryEntry& library) {
  return std::to_string(library.major) + "." + std::to_string(library.minor);
}

// The folder of a module's path, without its last separator.
std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

// The system's automation proxy (PSOAInterface), which marshals an interface from its type library.
constexpr const char* kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

}  // namespace

HResult register_type_library(const TypeLibraryEntry& library, std::string_view module_path) {
  const reg::Key root = reg::classes_root();
  const std::string key = library_key(library) + "\\" + library_version(library);
  const std::string libid = to_string(library.libid);
  for (uint32_t error :
       {set_default(root, key, library.help_string), set_default(root, key + "\\0\\win32", module_path),
        set_default(root, key + "\\FLAGS", "0"), set_default(root, key + "\\HELPDIR", folder_of(module_path))}) {
    if (error) return from_error(error);
  }
  for (const InterfaceEntry& i : library.interfaces) {
    const std::string ikey = "Interface\\" + to_string(i.iid);
    for (uint32_t error :
         {set_default(root, ikey, i.name), set_default(root, ikey + "\\ProxyStubClsid", kAutomationProxy),
          set_default(root, ikey + "\\ProxyStubClsid32", kAutomationProxy),
          set_default(root, ikey + "\\TypeLib", libid)}) {
      if (error) return from_error(error);
    }
    reg::Opened k = root.create(ikey + "\\TypeLib", reg::kKeyAllAccess);
    if (!k) return from_error(k.error);
    if (uint32_t error = k.key.set_string("Version", library_version(library))) return from_error(error);
  }
  return kOk;
}

HResult unregister_type_library(const TypeLibraryEntry& library) {
  const reg::Key root = reg::classes_root();
  const auto remove = [&](const std::string& key) {
    const uint32_t error = root.delete_tree(key);
    return error && error != reg::kErrorFileNotFound ? from_error(error) : kOk;
  };
  for (const InterfaceEntry& i : library.interfaces)
    if (HResult hr = remove("Interface\\" + to_string(i.iid)); failed(hr)) return hr;
  if (HResult hr = remove(library_key(library) + "\\" + library_version(library)); failed(hr)) return hr;
  reg::Opened k = root.open(library_key(library), reg::kKeyRead);
  if (!k) return k.error == reg::kErrorFileNotFound ? kOk : from_error(k.error);
  const reg::KeyInfo info = k.key.query_key();
  if (info && info.subkeys == 0) return remove(library_key(library));
  return info ? kOk : from_error(info.error);
}

HResult unregister_class(const ClassEntry& entry) {
  const reg::Key root = reg::classes_root();
  for (const std::string& key : {std::string(entry.prog_id), class_key(entry.clsid)}) {
    const uint32_t error = root.delete_tree(key);
    if (error && error != reg::kErrorFileNotFound) return from_error(error);
  }
  return kOk;
}

}  // namespace platform::com
