// The caller's side: creating an object by ProgID, calling it through a driver that keeps what
// went wrong, and handing an object to another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/sync/waitable.h"

namespace platform::com {

// Creates an object of the class registered for `prog_id`: HKCR\<ProgID>\CLSID names the class,
// HKCR\CLSID\{clsid}\InprocServer32 the module (an absolute path), whose DllGetClassObject
// gives the factory. Modules stay loaded once loaded. A class without InprocServer32 but with
// LocalServer32 is served by that program (create_local_instance in local_server.h).
//   kClassNotRegistered: the ProgID or its class is not registered;
//   kModuleNotFound: the module cannot be loaded;
//   kErrorInDll: the module lacks DllGetClassObject;
//   kClassNotAvailable: the module does not serve the class.
[[nodiscard]] HResult create_instance(std::string_view prog_id, Ref<Dispatch>* out);
[[nodiscard]] HResult clsid_from_prog_id(std::string_view prog_id, Guid* out);

// Loads the module at `path` (absolute) and calls its DllRegisterServer, or DllUnregisterServer
// with `unregister`; kModuleNotFound or kErrorInDll when that cannot be done.
[[nodiscard]] HResult register_server(const std::string& path, bool unregister);

// How a call failed, in the terms the Service Objects keep: an OLE exception with its status
// code, a dispatch exception with the object's 16-bit code, or a memory exception.
enum class ExceptionKind : int32_t { None = 0, Ole = 1, Dispatch = 2, Memory = 3, Library = 4, Other = 5 };

struct CallError {
  ExceptionKind kind = ExceptionKind::None;
  int32_t code = 0;
  explicit operator bool() const { return kind != ExceptionKind::None; }
};

CallError call_error(HResult hr, const ExcepInfo& excep);

// A dispatch interface held by a caller, attached with or without ownership of a reference.
class DispatchDriver {
 public:
  DispatchDriver() = default;
  ~DispatchDriver() { release_dispatch(); }
  DispatchDriver(const DispatchDriver&) = delete;
  DispatchDriver& operator=(const DispatchDriver&) = delete;

  // Creates the object and owns the reference.
  [[nodiscard]] HResult create_dispatch(std::string_view prog_id);
  // With `auto_release`, the driver takes over one reference; without, it borrows the object.
  void attach(Dispatch* d, bool auto_release);
  // Lets the object go without releasing it.
  Dispatch* detach();
  // Releases the object when owned, else lets it go.
  void release_dispatch();
  Dispatch* get() const { return dispatch_; }
  bool auto_release() const { return auto_release_; }

  [[nodiscard]] HResult get_id(std::string_view name, DispId* id, uint32_t locale = kLocaleSystemDefault) const;
  [[nodiscard]] CallError invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result = nullptr) const;
  [[nodiscard]] CallError invoke(DispId id, InvokeKind kind, std::initializer_list<Variant> args,
                                 Variant* result = nullptr) const;

 private:
  Dispatch* dispatch_ = nullptr;
  bool auto_release_ = false;
};

// Hands an object to one other thread: the stream holds a reference until it is read.
class InterfaceStream {
 public:
  explicit InterfaceStream(Dispatch* d) : object_(Ref<Dispatch>::share(d)) {}
  Ref<Dispatch> take() { return std::move(object_); }

 private:
  Ref<Dispatch> object_;
};
std::unique_ptr<InterfaceStream> marshal_inter_thread(Dispatch* d);
Ref<Dispatch> unmarshal_and_release(std::unique_ptr<InterfaceStream> stream);

// True when `d` is an object of another process whose connection has ended: its server died or
// the connection broke. Every call through it then fails at once with kDisconnected, so a
// caller can treat the object as gone without calling it.
bool disconnected(Dispatch* d);

// The end of that connection as something to wait for (platform::sync::wait_any): ready from
// the moment the connection's reader has seen it end, and for good; waiting takes nothing. A
// thread that must hear of a dead server without calling it waits on this beside its other
// objects. nullptr for an object of this process. Valid while the caller holds `d`.
sync::Waitable* disconnection(Dispatch* d);

// The object layer's identifier of this process.
uint32_t current_process();

}  // namespace platform::com
