// What every first-generation Service Object module shares: the registration its two exports
// perform, stopping a worker thread, and copying a wide string into a byte buffer.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/com/server.h"
#include "platform/thread/thread.h"

namespace opos::gen1 {

// What a module's registration writes under each class's InprocServer32.
enum class ThreadingModel {
  kApartment,  // ThreadingModel "Apartment" (the first generation)
  kNone,       // no ThreadingModel value: COM then creates the objects in the main apartment
};

struct ModuleInfo {
  std::span<const platform::com::ClassEntry> classes;
  std::string_view event_source;  // the module's base name in mixed case, e.g. "TqScanSO"
  const void* address;            // any address inside the module, to find its path
  ThreadingModel threading = ThreadingModel::kApartment;
};

// DllRegisterServer: every class's registration, the module's ThreadingModel under its
// InprocServer32, and the event-log source with EventMessageFile and TypesSupported 7. A failed
// step leaves the later ones out; the answer is success whatever happens.
platform::com::HResult RegisterModule(const ModuleInfo& module);
// DllUnregisterServer: the classes' keys and the event-log source; success whatever happens.
platform::com::HResult UnregisterModule(const ModuleInfo& module);

// The event-log key of a source, under HKEY_LOCAL_MACHINE.
std::string EventSourceKey(std::string_view source);

// While the thread is active: resume it and wait 10 ms; then delete it and clear the pointer.
// The caller has set the thread's stop flag and signalled what it waits on.
inline void StopWorkerThread(std::unique_ptr<platform::thread::Thread>& thread) {
  platform::thread::stop_resume_loop(thread);
}

// Copies the low byte of each unit of `source`, in order, up to and including its terminating
// zero, at most 2 * n - 2 units; when the limit comes first no zero is written. Callers pass half
// their cleared buffer's size as n, so the result is always terminated.
void CopyBstrToChars(const platform::com::BStr& source, char* target, int n);

}  // namespace opos::gen1
