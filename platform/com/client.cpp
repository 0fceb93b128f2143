#include "platform/com/client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/local_server.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"

namespace platform::com {

namespace reg = platform::registry;

namespace {

// The text of a key's default value, without the terminating zero that REG_SZ data carries.
bool default_text(const std::string& path, std::string* out) {
  reg::Opened k = reg::classes_root().open(path, reg::kKeyRead);
  if (!k) return false;
  reg::Value v = k.key.query_value("");
  if (!v || (v.type != reg::kRegSz && v.type != reg::kRegExpandSz)) return false;
  *out = v.data;
  while (!out->empty() && out->back() == '\0') out->pop_back();
  return !out->empty();
}

// Modules are loaded once and kept, as the system keeps in-process servers until told otherwise.
void* load_module(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, void*> loaded;
  std::lock_guard lk(mu);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  if (path.empty() || path.front() != '/') return nullptr;  // only a registered absolute path
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) loaded.emplace(path, handle);
  return handle;
}

}  // namespace

HResult clsid_from_prog_id(std::string_view prog_id, Guid* out) {
  std::string text;
  if (prog_id.empty() || !default_text(std::string(prog_id) + "\\CLSID", &text)) return kClassNotRegistered;
  auto g = parse_guid(text);
  if (!g) return kClassNotRegistered;
  *out = *g;
  return kOk;
}

HResult create_instance(std::string_view prog_id, Ref<Dispatch>* out) {
  if (!out) return kPointer;
  out->reset();
  Guid clsid;
  if (HResult hr = clsid_from_prog_id(prog_id, &clsid); failed(hr)) return hr;
  std::string path;
  if (!default_text(class_key(clsid) + "\\InprocServer32", &path)) {
    std::string program;
    if (default_text(class_key(clsid) + "\\LocalServer32", &program)) return create_local_instance(clsid, program, out);
    return kClassNotRegistered;
  }
  void* module = load_module(path);
  if (!module) return kModuleNotFound;
  auto get_class_object = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  if (!get_class_object) return kErrorInDll;
  void* raw = nullptr;
  if (HResult hr = get_class_object(clsid, kIidClassFactory, &raw); failed(hr)) return hr;
  Ref<ClassFactory> factory = Ref<ClassFactory>::adopt(static_cast<ClassFactory*>(raw));
  return factory->create_instance(out);
}

HResult register_server(const std::string& path, bool unregister) {
  void* module = load_module(path);
  if (!module) return kModuleNotFound;
  auto entry =
      reinterpret_cast<RegisterServerFn>(dlsym(module, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  return entry ? entry() : kErrorInDll;
}

CallError call_error(HResult hr, const ExcepInfo& excep) {
  if (succeeded(hr)) return {};
  if (hr == kOutOfMemory) return {ExceptionKind::Memory, 0};
  if (hr == kException) return {ExceptionKind::Dispatch, excep.code};
  return {ExceptionKind::Ole, hr};
}

HResult DispatchDriver::create_dispatch(std::string_view prog_id) {
  Ref<Dispatch> d;
  const HResult hr = create_instance(prog_id, &d);
  if (succeeded(hr)) attach(d.detach(), true);
  return hr;
}

void DispatchDriver::attach(Dispatch* d, bool auto_release) {
  release_dispatch();
  dispatch_ = d;
  auto_release_ = auto_release;
}

Dispatch* DispatchDriver::detach() {
  Dispatch* d = dispatch_;
  dispatch_ = nullptr;
  auto_release_ = false;
  return d;
}

void DispatchDriver::release_dispatch() {
  const bool owned = auto_release_;
  Dispatch* d = detach();
  if (d && owned) d->release();
}

HResult DispatchDriver::get_id(std::string_view name, DispId* id, uint32_t locale) const {
  if (!dispatch_) return kPointer;
  return dispatch_->get_ids_of_names(name, locale, id);
}

CallError DispatchDriver::invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result) const {
  if (!dispatch_) return {ExceptionKind::Ole, kPointer};
  ExcepInfo excep;
  return call_error(dispatch_->invoke(id, kLocaleSystemDefault, kind, args, result, &excep), excep);
}

CallError DispatchDriver::invoke(DispId id, InvokeKind kind, std::initializer_list<Variant> args,
                                 Variant* result) const {
  std::vector<Variant> v(args);
  return invoke(id, kind, std::span<Variant>(v), result);
}

std::unique_ptr<InterfaceStream> marshal_inter_thread(Dispatch* d) { return std::make_unique<InterfaceStream>(d); }

Ref<Dispatch> unmarshal_and_release(std::unique_ptr<InterfaceStream> stream) {
  return stream ? stream->take() : Ref<Dispatch>();
}

uint32_t current_process() { return static_cast<uint32_t>(getpid()); }

}  // namespace platform::com
