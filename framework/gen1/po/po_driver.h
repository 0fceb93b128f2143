// A device object's client of its Port Object's SOIF interface. Create makes the Port Object by
// ProgID and binds every SOIF name once; each member then calls the Port Object by identifier,
// answers a fixed guard value without calling it while the connection is not there, and turns
// every failure of the call into a result code, keeping the kind and code of what was caught for
// the device object's event-log report. Port Objects differ in their SOIF names, so the list is
// the driver's construction parameter; a member whose name is not in the list answers its guard.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/variant.h"

namespace opos::gen1 {

class CPODriver {
 public:
  // The remote-keyboard Port Object's nineteen SOIF names, in binding order.
  static const std::array<std::string_view, 19> kRKbdNames;

  explicit CPODriver(std::span<const std::string_view> names = kRKbdNames);
  ~CPODriver() = default;
  CPODriver(const CPODriver&) = delete;
  CPODriver& operator=(const CPODriver&) = delete;

  // 0; 106 when already created or opened; 104 when the object cannot be made or lacks one of
  // the names, and then nothing stays bound.
  int32_t Create(std::string_view prog_id);
  // Closes first when opened; 0 when it was created, else 106.
  int32_t Destroy();
  // For a worker thread's own driver: the name list, the identifiers, both flags and the
  // exception fields of `other`; the interface is not copied (nothing when `other` is this).
  void CopyBindings(const CPODriver& other);
  // The worker thread's marshalled interface, borrowed (no reference given back).
  void AttachDispatch(platform::com::Dispatch* d, bool auto_release) { driver_.attach(d, auto_release); }
  platform::com::Dispatch* GetDispatch() const { return driver_.get(); }
  void DetachDispatch() { driver_.detach(); }

  bool IsCreated() const { return created_; }
  bool IsOpened() const { return opened_; }
  // True when the Port Object's server is gone (its process ended, its connection broke): every
  // member then fails at once, and the device object treats its device as gone.
  bool Disconnected() const { return platform::com::disconnected(driver_.get()); }
  // What the last member caught: 0 none, 1 OLE exception (code: its status code), 2 dispatch
  // exception (code: the object's 16-bit code), 3 memory, 4 other library exception, 5 other.
  int32_t ExceptionKind() const { return exception_kind_; }
  int32_t ExceptionCode() const { return exception_code_; }

  // --- SOIF members. Guards: GetPropertyNumber 0, GetPropertyString "[Error]", OpenService 106
  // (not created), the others 101 (not opened). A caught failure gives 111 (0, "[Error]").
  int32_t GetPropertyNumber(int32_t index);
  int32_t SetPropertyNumber(int32_t index, int32_t value);
  std::string GetPropertyString(int32_t index);  // in the ANSI code page
  int32_t SetPropertyString(int32_t index, const platform::com::BStr& value);
  int32_t OpenService(const platform::com::BStr& device_class, const platform::com::BStr& device_name,
                      platform::com::Dispatch* sink, int32_t kind, int32_t parameter);
  int32_t Close();
  int32_t Claim();
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t ClearOutput();
  int32_t DirectIO(int32_t command, int32_t* data, platform::com::BStr* text);
  int32_t LogicalReset();
  // Sends the first `length` bytes of `bytes`; a length beyond the buffer is cut to its size
  // (and sent so), a negative one to 0.
  int32_t WritePort(int32_t slot, int32_t length, std::string_view bytes, int32_t a, int32_t b, int32_t c);
  // Offers `maximum` bytes (the start of `buffer`, zero-padded); on 0 with a positive count,
  // copies at most `maximum` and at most what came back into the start of `buffer`.
  int32_t ReadPort(int32_t slot, int32_t maximum, std::string& buffer, int32_t* a, int32_t* count);
  int32_t GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e);
  int32_t SOErrorResponse(int32_t a, int32_t b);
  int32_t Sound(int32_t a, int32_t b, int32_t c, int32_t d);
  int32_t SoundImmediate(int32_t a);

 protected:
  // The member frame for a name of the list: clears the exception fields; answers `guard` when
  // not opened (or, with `needs_created_only`, not created) or when the name is not bound; else
  // calls and answers 111 on a caught failure, the Port Object's I4 otherwise. Subclasses add
  // the members of their Port Object's extra names through it.
  int32_t CallCode(std::string_view name, std::initializer_list<platform::com::Variant> args, int32_t guard = 101,
                   bool needs_created_only = false);
  // The same, for a caller that wants the raw result; true when the call was made and succeeded.
  bool Call(std::string_view name, std::span<platform::com::Variant> args, platform::com::Variant* result);

 private:
  platform::com::DispId IdOf(std::string_view name) const;

  platform::com::DispatchDriver driver_;
  std::vector<std::string_view> names_;
  std::vector<platform::com::DispId> ids_;
  bool created_ = false;
  bool opened_ = false;
  std::mutex create_mu_;  // Create and Destroy one at a time
  // Atomic: the owner's threads may share a driver (the MSR's error step clears the input on it).
  std::atomic<int32_t> exception_kind_{0};
  std::atomic<int32_t> exception_code_{0};
};

}  // namespace opos::gen1
