// In-process object servers: a module lists its classes, and its four exported entry points
// (written with OPOS_COM_MODULE_EXPORTS) hand out class factories, tell whether the module is in
// use, and register or unregister the classes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/com/automation.h"
#include "platform/com/guid.h"

namespace platform::com {

struct ClassEntry {
  Guid clsid;
  std::string_view prog_id;
  std::string_view description;
  Ref<Dispatch> (*create)();
};

class ClassFactory final : public RefCounted<Unknown> {
 public:
  ClassFactory(const ClassEntry& entry, ModuleLock& module);
  ~ClassFactory() override;
  HResult create_instance(Ref<Dispatch>* out) const;
  // Keeps the module loaded while locked.
  void lock_server(bool lock);
  const ClassEntry& entry() const { return entry_; }

 private:
  const ClassEntry& entry_;
  ModuleLock& module_;
};

// The standard part of `DllGetClassObject`: the factory of `clsid` among `classes`.
HResult get_class_object(std::span<const ClassEntry> classes, ModuleLock& module, const Guid& clsid, const Guid& iid,
                         void** out);

// What every class factory writes for its class: HKCR\<ProgID> with its CLSID, and
// HKCR\CLSID\{clsid} with the ProgID and InprocServer32 = `module_path`. Registering a CLSID that
// another module or program registered replaces that registration.
HResult register_class(const ClassEntry& entry, std::string_view module_path);
// The same for a class served by a program of its own (local_server.h): LocalServer32 =
// `program_path`, the program's absolute path. Both keys carry the description as the class's
// user type name.
HResult register_local_server(const ClassEntry& entry, std::string_view program_path);
// Removes both keys with everything below them, whichever kind of server registered them; a
// class that is not registered is no error.
HResult unregister_class(const ClassEntry& entry);

// What a class of a control module writes beyond register_class's keys.
struct ClassRegistration {
  // InprocServer32's ThreadingModel ("Apartment"); none when empty.
  std::string_view threading_model;
  // A control: the keys a container looks for under the class (Control, MiscStatus with its
  // value for the content aspect as "MiscStatus\1", ToolboxBitmap32 "<module>, <bitmap>",
  // TypeLib and Version).
  bool control = false;
  uint32_t misc_status = 0;
  int toolbox_bitmap = 0;
  Guid type_library;
  std::string_view version;
};
HResult register_class(const ClassEntry& entry, std::string_view module_path, const ClassRegistration& extra);

// The type library a module describes its interfaces with, as the system registers one:
// HKCR\TypeLib\{libid}\<major>.<minor> with the help string, its "0\win32" (the module), FLAGS
// and HELPDIR; and HKCR\Interface\{iid} for each interface, with its name, the type library
// and its version, and the standard automation proxy.
struct InterfaceEntry {
  Guid iid;
  std::string_view name;
};
struct TypeLibraryEntry {
  Guid libid;
  uint16_t major = 1;
  uint16_t minor = 0;
  std::string_view help_string;
  std::span<const InterfaceEntry> interfaces;
};
HResult register_type_library(const TypeLibraryEntry& library, std::string_view module_path);
// Removes that version (the library's key with it when no other version is left) and the
// interfaces' keys; a library that is not registered is no error.
HResult unregister_type_library(const TypeLibraryEntry& library);

// The registry key of a class: "CLSID\{...}".
std::string class_key(const Guid& clsid);

using GetClassObjectFn = HResult (*)(const Guid& clsid, const Guid& iid, void** out);
using CanUnloadNowFn = HResult (*)();
using RegisterServerFn = HResult (*)();

}  // namespace platform::com

// Defines the four exports of a module. `classes` is a std::span<const ClassEntry>-convertible
// expression, `module_lock` the module's ModuleLock, and `reg` / `unreg` the module's own
// registration functions (HResult()).
#define OPOS_COM_MODULE_EXPORTS(classes, module_lock, reg, unreg)                                                  \
  extern "C" __attribute__((visibility("default"))) ::platform::com::HResult DllGetClassObject(                    \
      const ::platform::com::Guid& clsid, const ::platform::com::Guid& iid, void** out) {                          \
    return ::platform::com::get_class_object(classes, module_lock, clsid, iid, out);                               \
  }                                                                                                                \
  extern "C" __attribute__((visibility("default"))) ::platform::com::HResult DllCanUnloadNow() {                   \
    return (module_lock).count() == 0 ? ::platform::com::kOk : ::platform::com::kFalse;                            \
  }                                                                                                                \
  extern "C" __attribute__((visibility("default"))) ::platform::com::HResult DllRegisterServer() { return reg(); } \
  extern "C" __attribute__((visibility("default"))) ::platform::com::HResult DllUnregisterServer() { return unreg(); }
