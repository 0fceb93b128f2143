// Reference-counted objects called by member name: the calling convention every Service Object,
// Control Object and Port Object meets through.
//
// A caller looks a member name up once (get_ids_of_names) and then invokes it by identifier as a
// method, a property read or a property write, with positional arguments in their natural order.
// A failure inside the callee comes back as a result code with its exception record, never as a
// C++ exception, so objects in separately built modules (or, through a proxy, in another
// process) meet only through these two calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/result.h"

namespace platform::com {

class Variant;

using DispId = int32_t;
inline constexpr DispId kDispIdUnknown = -1;

// The locales callers pass to the name look-up.
inline constexpr uint32_t kLocaleSystemDefault = 0x0800;
inline constexpr uint32_t kLocaleUserDefault = 0x0400;

enum class InvokeKind { Method, PropertyGet, PropertyPut };

// What a callee that failed with kException says about it.
struct ExcepInfo {
  uint16_t code = 0;    // the object's own error code, or 0
  HResult scode = kOk;  // or a result code, when code is 0
  std::u16string description;
};

class Unknown {
 public:
  virtual uint32_t add_ref() = 0;
  virtual uint32_t release() = 0;

 protected:
  virtual ~Unknown() = default;
};

class Dispatch : public Unknown {
 public:
  // One name at a time; kUnknownName when the object has no such member. Names compare without case.
  virtual HResult get_ids_of_names(std::string_view name, uint32_t locale, DispId* id) = 0;
  // `args` in natural order; by-reference arguments are written through. `result` may be null.
  virtual HResult invoke(DispId id, uint32_t locale, InvokeKind kind, std::span<Variant> args, Variant* result,
                         ExcepInfo* excep) = 0;
  // Another interface of the same object (a control's, control.h), borrowed for as long as the
  // caller holds a reference to the object; kNoInterface when the object has none of that
  // identifier, as a plain automation object has none.
  virtual HResult query_interface(const Guid& iid, void** out) {
    (void)iid;
    if (out) *out = nullptr;
    return kNoInterface;
  }
};

// One owned reference to an object.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref share(T* p) {
    if (p) p->add_ref();
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->add_ref();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U> o) : p_(o.detach()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference over to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// A reference count for an implementation of `Interface`; the object deletes itself at zero.
template <class Interface>
class RefCounted : public Interface {
 public:
  uint32_t add_ref() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() override {
    const uint32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) final_release();
    return n;
  }

 protected:
  // Runs when the last reference goes.
  virtual void final_release() { delete this; }

 private:
  std::atomic<uint32_t> count_{1};  // the creator's reference
};

}  // namespace platform::com
