#include "platform/com/variant.h"

namespace platform::com {

Variant::Type Variant::type() const {
  static constexpr Type kTypes[] = {Type::Empty,     Type::I4,         Type::Boolean,      Type::String,
                                    Type::Currency,  Type::Object,     Type::ByteArray,    Type::RefI4,
                                    Type::RefString, Type::RefVariant, Type::RefByteArray, Type::R8};
  return kTypes[v_.index()];
}

const Variant& Variant::target() const {
  if (auto* const* r = std::get_if<Variant*>(&v_); r && *r) return **r;
  return *this;
}

const int32_t* Variant::i4() const {
  if (auto* const* r = std::get_if<int32_t*>(&v_)) return *r;
  return std::get_if<int32_t>(&target().v_);
}
const bool* Variant::boolean() const { return std::get_if<bool>(&target().v_); }
const double* Variant::r8() const { return std::get_if<double>(&target().v_); }
const BStr* Variant::bstr() const {
  if (auto* const* r = std::get_if<BStr*>(&v_)) return *r;
  return std::get_if<BStr>(&target().v_);
}
const Currency* Variant::currency() const { return std::get_if<Currency>(&target().v_); }
Dispatch* Variant::dispatch() const {
  auto* d = std::get_if<Ref<Dispatch>>(&target().v_);
  return d ? d->get() : nullptr;
}
const Bytes* Variant::bytes() const {
  if (auto* const* r = std::get_if<Bytes*>(&v_)) return *r;
  return std::get_if<Bytes>(&target().v_);
}
int32_t* Variant::ref_i4() const {
  auto* r = std::get_if<int32_t*>(&v_);
  return r ? *r : nullptr;
}
BStr* Variant::ref_bstr() const {
  auto* r = std::get_if<BStr*>(&v_);
  return r ? *r : nullptr;
}
Variant* Variant::ref_variant() const {
  auto* r = std::get_if<Variant*>(&v_);
  return r ? *r : nullptr;
}
Bytes* Variant::ref_bytes() const {
  auto* r = std::get_if<Bytes*>(&v_);
  return r ? *r : nullptr;
}

bool Variant::to_i4(int32_t* out) const {
  if (const int32_t* v = i4()) {
    *out = *v;
    return true;
  }
  if (const bool* b = boolean()) {
    *out = *b ? -1 : 0;
    return true;
  }
  return false;
}

}  // namespace platform::com
