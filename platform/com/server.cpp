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

HResult unregister_class(const ClassEntry& entry) {
  const reg::Key root = reg::classes_root();
  for (const std::string& key : {std::string(entry.prog_id), class_key(entry.clsid)}) {
    const uint32_t error = root.delete_tree(key);
    if (error && error != reg::kErrorFileNotFound) return from_error(error);
  }
  return kOk;
}

}  // namespace platform::com
