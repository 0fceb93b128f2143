// The registration of a DKL Service Object's one class: under HKEY_CLASSES_ROOT the ProgID and
// the version-independent ProgID (with CurVer naming the ProgID, unless both are one name), the
// class key with its description, ProgID, VersionIndependentProgID, Programmable, InprocServer32
// (the module's path, ThreadingModel "Apartment") and TypeLib, and the type library's and the
// dual interface's keys as data.
#pragma once

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/result.h"
#include "platform/com/server.h"

namespace dkl {

struct ClassIdentity {
  platform::com::Guid clsid;
  std::string_view prog_id;
  std::string_view version_independent_prog_id;
  std::string_view description;  // "BRNIT8XCD.SO Class"
  platform::com::Guid interface_iid;
  std::string_view interface_name;  // "IBRNIT8XCDImpl"
  platform::com::Guid typelib;
  std::string_view typelib_name;  // "BRNIT8XCD 1.0 Type Library"
};

// The class entry the module's factory serves.
platform::com::ClassEntry ClassEntryOf(const ClassIdentity& id,
                                       platform::com::Ref<platform::com::Dispatch> (*create)());

// DllRegisterServer and DllUnregisterServer; `address` is any address inside the module.
platform::com::HResult RegisterClass(const ClassIdentity& id, const void* address);
platform::com::HResult UnregisterClass(const ClassIdentity& id);

}  // namespace dkl

// The four exports of a DKL module serving `entry` (a static ClassEntry) of `identity`.
#define DKL_MODULE_EXPORTS(entry, identity)                                                                   \
  namespace {                                                                                                 \
  ::platform::com::HResult dkl_register_module() { return ::dkl::RegisterClass(identity, &(identity)); }      \
  ::platform::com::HResult dkl_unregister_module() { return ::dkl::UnregisterClass(identity); }               \
  }                                                                                                           \
  OPOS_COM_MODULE_EXPORTS(std::span<const ::platform::com::ClassEntry>(&(entry), 1), ::dkl::ThisModuleLock(), \
                          dkl_register_module, dkl_unregister_module)
