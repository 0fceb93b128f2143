// The values that cross a dispatch call: 32-bit integers, doubles, booleans, wide strings (which may carry
// any 16-bit units, binary included), currency, objects, byte arrays, and references through
// which a callee writes back into the caller's storage.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/dispatch.h"

namespace platform::com {

using BStr = std::u16string;
using Bytes = std::vector<uint8_t>;

// Money as the system counts it: a 64-bit integer in units of 1/10000.
struct Currency {
  int64_t value = 0;
  friend bool operator==(const Currency&, const Currency&) = default;
};

class Variant {
 public:
  // The system's type numbers, kept so that a value can be described and sent as it is.
  enum class Type : uint16_t {
    Empty = 0,
    I4 = 3,
    R8 = 5,  // a double
    Currency = 6,
    String = 8,
    Object = 9,
    Boolean = 11,
    ByteArray = 0x2011,  // one-dimensional array of unsigned bytes
    RefI4 = 0x4003,
    RefString = 0x4008,
    RefVariant = 0x400C,
    RefByteArray = 0x6011,
  };

  Variant() = default;
  Variant(int32_t v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(BStr v) : v_(std::move(v)) {}
  Variant(const char16_t* v) : v_(BStr(v)) {}
  Variant(Currency v) : v_(v) {}
  Variant(Ref<Dispatch> v) : v_(std::move(v)) {}
  Variant(Bytes v) : v_(std::move(v)) {}
  Variant(int32_t* ref) : v_(ref) {}
  Variant(BStr* ref) : v_(ref) {}
  Variant(Variant* ref) : v_(ref) {}
  Variant(Bytes* ref) : v_(ref) {}
  // An object passed without a reference of the variant's own (the callee borrows it).
  static Variant borrowed(Dispatch* d) { return Variant(Ref<Dispatch>::share(d)); }

  Type type() const;
  bool empty() const { return v_.index() == 0; }

  // The value, looking through a by-reference variant; nullptr when it is of another kind.
  const int32_t* i4() const;
  const bool* boolean() const;
  const double* r8() const;
  const BStr* bstr() const;
  const Currency* currency() const;
  Dispatch* dispatch() const;
  const Bytes* bytes() const;
  // The caller's storage of a by-reference argument, or nullptr.
  int32_t* ref_i4() const;
  BStr* ref_bstr() const;
  Variant* ref_variant() const;
  Bytes* ref_bytes() const;

  // A 32-bit value from an integer or a boolean (true reads -1, as the system's booleans do).
  bool to_i4(int32_t* out) const;

 private:
  const Variant& target() const;
  std::variant<std::monostate, int32_t, bool, BStr, Currency, Ref<Dispatch>, Bytes, int32_t*, BStr*, Variant*, Bytes*,
               double>
      v_;
};

}  // namespace platform::com
