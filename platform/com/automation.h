// Automation objects: a class lists its members once, in dispatch-map order, as a table of names
// bound to its own member functions; the table answers name look-ups and turns each invocation
// into a typed C++ call. A member's identifier is its position from 1, unless the table fixes it.
//
//   const DispatchMap& CScanner::dispatch_map() const {
//     static const DispatchMap map{
//         method<&CScanner::GetPropertyNumber>("GetPropertyNumber"),
//         method<&CScanner::OpenService>("OpenService"),
//         property<&CScanner::GetVersion, &CScanner::SetVersion>("Version"),
//     };
//     return map;
//   }
//
// Parameter types a member may take: int32_t, bool, BStr (or const BStr&), Currency, Dispatch*
// (borrowed for the call), const Bytes&, const Variant&, and the by-reference forms int32_t*,
// BStr*, Variant*, Bytes*. Results: void, int32_t, bool, BStr, Currency, Variant.
//
// A property without a setter is read-only: a write fails with kSetNotSupported and reaches none
// of the object's code.
//
// A member reports a failure by throwing ComError (an OLE exception with its status code) or
// DispatchError (a dispatch exception with the object's own 16-bit code); the object catches
// every exception at its boundary and returns it as the call's result.
#pragma once

#include <atomic>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace platform::com {

struct ComError {
  HResult scode;
};

struct DispatchError {
  uint16_t code;
  std::u16string description;
};

class AutomationObject;

namespace detail {

using Thunk = HResult (*)(AutomationObject& self, std::span<Variant> args, Variant* result);

template <class T>
struct Arg;

template <>
struct Arg<int32_t> {
  static bool ok(const Variant& v) {
    int32_t x;
    return v.to_i4(&x);
  }
  static int32_t get(const Variant& v) {
    int32_t x = 0;
    v.to_i4(&x);
    return x;
  }
};
template <>
struct Arg<bool> {
  static bool ok(const Variant& v) { return Arg<int32_t>::ok(v); }
  static bool get(const Variant& v) {
    if (const bool* b = v.boolean()) return *b;
    return Arg<int32_t>::get(v) != 0;
  }
};
template <>
struct Arg<BStr> {
  static bool ok(const Variant& v) { return v.bstr() != nullptr || v.empty(); }
  static BStr get(const Variant& v) { return v.bstr() ? *v.bstr() : BStr(); }
};
template <>
struct Arg<Currency> {
  static bool ok(const Variant& v) { return v.currency() != nullptr; }
  static Currency get(const Variant& v) { return *v.currency(); }
};
template <>
struct Arg<Dispatch*> {
  static bool ok(const Variant& v) { return v.dispatch() != nullptr || v.empty() || v.type() == Variant::Type::Object; }
  static Dispatch* get(const Variant& v) { return v.dispatch(); }
};
template <>
struct Arg<Bytes> {
  static bool ok(const Variant& v) { return v.bytes() != nullptr; }
  static const Bytes& get(const Variant& v) { return *v.bytes(); }
};
template <>
struct Arg<Variant> {
  static bool ok(const Variant&) { return true; }
  static const Variant& get(const Variant& v) { return v; }
};
template <>
struct Arg<int32_t*> {
  static bool ok(const Variant& v) { return v.ref_i4() != nullptr; }
  static int32_t* get(const Variant& v) { return v.ref_i4(); }
};
template <>
struct Arg<BStr*> {
  static bool ok(const Variant& v) { return v.ref_bstr() != nullptr; }
  static BStr* get(const Variant& v) { return v.ref_bstr(); }
};
template <>
struct Arg<Variant*> {
  static bool ok(const Variant& v) { return v.ref_variant() != nullptr; }
  static Variant* get(const Variant& v) { return v.ref_variant(); }
};
template <>
struct Arg<Bytes*> {
  static bool ok(const Variant& v) { return v.ref_bytes() != nullptr; }
  static Bytes* get(const Variant& v) { return v.ref_bytes(); }
};

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};

template <class R>
void store(Variant* result, R&& r) {
  if (result) *result = Variant(std::forward<R>(r));
}

template <auto Fn, std::size_t... I>
HResult call(AutomationObject& self, std::span<Variant> args, Variant* result, std::index_sequence<I...>) {
  using T = MemberFn<decltype(Fn)>;
  using Args = typename T::Args;
  if (args.size() != sizeof...(I)) return kBadParamCount;
  if (!(Arg<std::tuple_element_t<I, Args>>::ok(args[I]) && ...)) return kTypeMismatch;
  auto& obj = static_cast<typename T::Class&>(self);
  if constexpr (std::is_void_v<typename T::Result>) {
    (obj.*Fn)(Arg<std::tuple_element_t<I, Args>>::get(args[I])...);
    if (result) *result = Variant();
  } else {
    store(result, (obj.*Fn)(Arg<std::tuple_element_t<I, Args>>::get(args[I])...));
  }
  return kOk;
}

template <auto Fn>
HResult thunk(AutomationObject& self, std::span<Variant> args, Variant* result) {
  using Args = typename MemberFn<decltype(Fn)>::Args;
  return call<Fn>(self, args, result, std::make_index_sequence<std::tuple_size_v<Args>>{});
}

}  // namespace detail

struct Member {
  std::string_view name;
  DispId id = 0;  // 0: the member's position from 1
  detail::Thunk method = nullptr;
  detail::Thunk get = nullptr;
  detail::Thunk put = nullptr;
  Member with_id(DispId fixed) const {
    Member m = *this;
    m.id = fixed;
    return m;
  }
};

template <auto Fn>
Member method(std::string_view name) {
  return Member{name, 0, &detail::thunk<Fn>, nullptr, nullptr};
}

template <auto Get, auto Put = nullptr>
Member property(std::string_view name) {
  Member m{name, 0, nullptr, &detail::thunk<Get>, nullptr};
  // By type, not by value: comparing the address of a member template's instance with nullptr is
  // no constant expression to every compiler (GCC's with -fsanitize=undefined).
  if constexpr (!std::is_same_v<decltype(Put), std::nullptr_t>) m.put = &detail::thunk<Put>;
  return m;
}

class DispatchMap {
 public:
  DispatchMap(std::initializer_list<Member> members);
  explicit DispatchMap(std::vector<Member> members);
  const Member* find(DispId id) const;
  const Member* find(std::string_view name) const;
  std::size_t size() const { return members_.size(); }

 private:
  std::vector<Member> members_;
};

// Counts a module's live objects and server locks, so that the module can answer whether it
// may be unloaded.
class ModuleLock {
 public:
  void lock() { count_.fetch_add(1, std::memory_order_relaxed); }
  void unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  long count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> count_{0};
};

class AutomationObject : public RefCounted<Dispatch> {
 public:
  HResult get_ids_of_names(std::string_view name, uint32_t locale, DispId* id) override;
  HResult invoke(DispId id, uint32_t locale, InvokeKind kind, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep) override;

 protected:
  // `module`, when given, is locked for the object's life.
  explicit AutomationObject(ModuleLock* module = nullptr);
  ~AutomationObject() override;
  virtual const DispatchMap& dispatch_map() const = 0;

 private:
  ModuleLock* module_;
};

}  // namespace platform::com
