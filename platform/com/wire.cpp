#include "platform/com/wire.h"

#include <bit>
#include <cstring>

namespace platform::com::wire {

namespace {

using Type = Variant::Type;

bool is_reference(Type t) { return (static_cast<uint16_t>(t) & 0x4000) != 0; }

}  // namespace

void Writer::u16(uint16_t v) {
  u8(static_cast<uint8_t>(v));
  u8(static_cast<uint8_t>(v >> 8));
}
void Writer::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v));
  u16(static_cast<uint16_t>(v >> 16));
}
void Writer::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v));
  u32(static_cast<uint32_t>(v >> 32));
}
void Writer::bytes(std::string_view b) {
  u32(static_cast<uint32_t>(b.size()));
  buf_.append(b);
}
void Writer::bytes(const Bytes& b) { bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }
void Writer::text(const BStr& s) {
  u32(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) u16(static_cast<uint16_t>(c));
}
void Writer::guid(const Guid& g) {
  u32(g.data1);
  u16(g.data2);
  u16(g.data3);
  for (uint8_t b : g.data4) u8(b);
}

std::string Writer::frame() const {
  Writer head;
  head.u32(static_cast<uint32_t>(buf_.size()));
  return head.buf_ + buf_;
}

bool Reader::take(std::size_t n, const char** p) {
  if (!ok_ || n > remaining()) return ok_ = false;
  *p = data_.data() + pos_;
  pos_ += n;
  return true;
}
bool Reader::u8(uint8_t* v) {
  const char* p;
  if (!take(1, &p)) return false;
  *v = static_cast<uint8_t>(*p);
  return true;
}
bool Reader::u16(uint16_t* v) {
  const char* p;
  if (!take(2, &p)) return false;
  *v = static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
  return true;
}
bool Reader::u32(uint32_t* v) {
  uint16_t lo, hi;
  if (!u16(&lo) || !u16(&hi)) return false;
  *v = lo | (uint32_t{hi} << 16);
  return true;
}
bool Reader::u64(uint64_t* v) {
  uint32_t lo, hi;
  if (!u32(&lo) || !u32(&hi)) return false;
  *v = lo | (uint64_t{hi} << 32);
  return true;
}
bool Reader::i32(int32_t* v) {
  uint32_t u;
  if (!u32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}
bool Reader::i64(int64_t* v) {
  uint64_t u;
  if (!u64(&u)) return false;
  *v = static_cast<int64_t>(u);
  return true;
}
bool Reader::bytes(std::string* b) {
  uint32_t n;
  const char* p;
  if (!u32(&n) || !take(n, &p)) return false;
  b->assign(p, n);
  return true;
}
bool Reader::bytes(Bytes* b) {
  uint32_t n;
  const char* p;
  if (!u32(&n) || !take(n, &p)) return false;
  b->assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
  return true;
}
bool Reader::text(BStr* s) {
  uint32_t n;
  if (!u32(&n)) return false;
  if (n > remaining() / 2) return ok_ = false;
  s->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t c;
    u16(&c);
    (*s)[i] = static_cast<char16_t>(c);
  }
  return true;
}
bool Reader::guid(Guid* g) {
  if (!u32(&g->data1) || !u16(&g->data2) || !u16(&g->data3)) return false;
  for (uint8_t& b : g->data4)
    if (!u8(&b)) return false;
  return true;
}

void FrameDecoder::feed(std::string_view received) {
  if (failed_) return;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(received);
}

std::optional<std::string> FrameDecoder::next() {
  if (failed_ || buf_.size() - pos_ < 4) return std::nullopt;
  Reader head(std::string_view(buf_).substr(pos_, 4));
  uint32_t length = 0;
  head.u32(&length);
  if (length > kMaxFrame) {
    failed_ = true;
    return std::nullopt;
  }
  if (buf_.size() - pos_ - 4 < length) return std::nullopt;
  std::string body = buf_.substr(pos_ + 4, length);
  pos_ += 4 + length;
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {  // keep the buffer from growing with consumed frames
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return body;
}

// --- Values -----------------------------------------------------------------------------------

namespace {

HResult write_object(Writer& w, Dispatch* d, ObjectCodec& codec) {
  w.u16(static_cast<uint16_t>(Type::Object));
  ObjectRef ref;
  if (d)
    if (HResult hr = codec.export_object(d, &ref); failed(hr)) return hr;
  w.u8(static_cast<uint8_t>(ref.owner));
  if (ref.owner != ObjectRef::Owner::None) w.u64(ref.id);
  return kOk;
}

// Writes `v` under `type`, which is either v's own type or, for a by-reference v, the type of
// the value it points at.
HResult write_as(Writer& w, const Variant& v, Type type, ObjectCodec& codec) {
  switch (type) {
    case Type::Empty:
      w.u16(static_cast<uint16_t>(type));
      return kOk;
    case Type::I4:
    case Type::RefI4:
      w.u16(static_cast<uint16_t>(type));
      w.i32(*v.i4());
      return kOk;
    case Type::Boolean:
      w.u16(static_cast<uint16_t>(type));
      w.u8(*v.boolean() ? 1 : 0);
      return kOk;
    case Type::Currency:
      w.u16(static_cast<uint16_t>(type));
      w.i64(v.currency()->value);
      return kOk;
    case Type::R8:
      w.u16(static_cast<uint16_t>(type));
      w.u64(std::bit_cast<uint64_t>(*v.r8()));
      return kOk;
    case Type::String:
    case Type::RefString:
      w.u16(static_cast<uint16_t>(type));
      w.text(*v.bstr());
      return kOk;
    case Type::Object:
      return write_object(w, v.dispatch(), codec);
    case Type::ByteArray:
    case Type::RefByteArray:
      w.u16(static_cast<uint16_t>(type));
      w.bytes(*v.bytes());
      return kOk;
    case Type::RefVariant:
      break;
  }
  return kTypeMismatch;
}

bool null_reference(const Variant& v) {
  switch (v.type()) {
    case Type::RefI4:
      return v.ref_i4() == nullptr;
    case Type::RefString:
      return v.ref_bstr() == nullptr;
    case Type::RefVariant:
      return v.ref_variant() == nullptr;
    case Type::RefByteArray:
      return v.ref_bytes() == nullptr;
    default:
      return false;
  }
}

Type plain_type(Type t) {
  switch (t) {
    case Type::RefI4:
      return Type::I4;
    case Type::RefString:
      return Type::String;
    case Type::RefByteArray:
      return Type::ByteArray;
    default:
      return t;
  }
}

}  // namespace

HResult write_value(Writer& w, const Variant& v, ObjectCodec& codec) {
  if (null_reference(v)) return kPointer;
  if (v.type() != Type::RefVariant) return write_as(w, v, v.type(), codec);
  const Variant& target = *v.ref_variant();
  if (is_reference(target.type())) return kTypeMismatch;
  w.u16(static_cast<uint16_t>(Type::RefVariant));
  return write_as(w, target, target.type(), codec);
}

HResult write_plain(Writer& w, const Variant& v, ObjectCodec& codec) {
  if (null_reference(v)) return kPointer;
  if (v.type() == Type::RefVariant) return write_plain(w, *v.ref_variant(), codec);
  return write_as(w, v, plain_type(v.type()), codec);
}

HResult read_value(Reader& r, ObjectCodec& codec, Variant* out, RefStorage* storage) {
  uint16_t tag = 0;
  if (!r.u16(&tag)) return kInvalidData;
  switch (static_cast<Type>(tag)) {
    case Type::Empty:
      *out = Variant();
      return kOk;
    case Type::I4: {
      int32_t v;
      if (!r.i32(&v)) return kInvalidData;
      *out = Variant(v);
      return kOk;
    }
    case Type::Boolean: {
      uint8_t b;
      if (!r.u8(&b) || b > 1) return kInvalidData;
      *out = Variant(b == 1);
      return kOk;
    }
    case Type::Currency: {
      int64_t v;
      if (!r.i64(&v)) return kInvalidData;
      *out = Variant(Currency{v});
      return kOk;
    }
    case Type::R8: {
      uint64_t bits;
      if (!r.u64(&bits)) return kInvalidData;
      *out = Variant(std::bit_cast<double>(bits));
      return kOk;
    }
    case Type::String: {
      BStr s;
      if (!r.text(&s)) return kInvalidData;
      *out = Variant(std::move(s));
      return kOk;
    }
    case Type::Object: {
      uint8_t owner;
      if (!r.u8(&owner) || owner > 2) return kInvalidData;
      ObjectRef ref{static_cast<ObjectRef::Owner>(owner), 0};
      Ref<Dispatch> d;
      if (ref.owner != ObjectRef::Owner::None) {
        if (!r.u64(&ref.id)) return kInvalidData;
        if (HResult hr = codec.import_object(ref, &d); failed(hr)) return hr;
      }
      *out = Variant(std::move(d));
      return kOk;
    }
    case Type::ByteArray: {
      Bytes b;
      if (!r.bytes(&b)) return kInvalidData;
      *out = Variant(std::move(b));
      return kOk;
    }
    case Type::RefI4:
      if (!storage || !r.i32(&storage->i4)) return kInvalidData;
      *out = Variant(&storage->i4);
      return kOk;
    case Type::RefString:
      if (!storage || !r.text(&storage->bstr)) return kInvalidData;
      *out = Variant(&storage->bstr);
      return kOk;
    case Type::RefByteArray:
      if (!storage || !r.bytes(&storage->bytes)) return kInvalidData;
      *out = Variant(&storage->bytes);
      return kOk;
    case Type::RefVariant: {
      if (!storage) return kInvalidData;
      if (HResult hr = read_value(r, codec, &storage->variant); failed(hr)) return hr;
      *out = Variant(&storage->variant);
      return kOk;
    }
  }
  return kInvalidData;
}

// --- Messages ---------------------------------------------------------------------------------

void write_envelope(Writer& w, const Envelope& e) {
  w.u8(static_cast<uint8_t>(e.kind));
  w.u64(e.call_id);
  w.u64(e.causality);
}

bool read_envelope(Reader& r, Envelope* e) {
  uint8_t kind;
  if (!r.u8(&kind) || (kind != 1 && kind != 2)) return false;
  e->kind = static_cast<MessageKind>(kind);
  return r.u64(&e->call_id) && r.u64(&e->causality);
}

HResult write_invoke_call(Writer& w, const InvokeCall& call, std::span<const Variant> args, ObjectCodec& codec) {
  w.i32(call.id);
  w.u32(call.locale);
  w.u8(static_cast<uint8_t>(call.kind));
  w.u8(call.want_result ? 1 : 0);
  w.u32(static_cast<uint32_t>(args.size()));
  for (const Variant& a : args)
    if (HResult hr = write_value(w, a, codec); failed(hr)) return hr;
  return kOk;
}

HResult read_invoke_call(Reader& r, ObjectCodec& codec, DecodedCall* out) {
  uint8_t kind, want;
  uint32_t count;
  if (!r.i32(&out->call.id) || !r.u32(&out->call.locale) || !r.u8(&kind) || !r.u8(&want) || !r.u32(&count))
    return kInvalidData;
  if (kind > static_cast<uint8_t>(InvokeKind::PropertyPut) || want > 1 || count > r.remaining() / 2)
    return kInvalidData;
  out->call.kind = static_cast<InvokeKind>(kind);
  out->call.want_result = want == 1;
  out->storage = std::make_unique<RefStorage[]>(count);
  out->args.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (HResult hr = read_value(r, codec, &out->args[i], &out->storage[i]); failed(hr)) return hr;
  return kOk;
}

HResult write_invoke_outcome(Writer& w, const ExcepInfo& excep, const Variant& result, std::span<const Variant> args,
                             ObjectCodec& codec) {
  w.u16(excep.code);
  w.i32(excep.scode);
  w.text(excep.description);
  if (HResult hr = write_plain(w, result, codec); failed(hr)) return hr;
  uint32_t refs = 0;
  for (const Variant& a : args) refs += is_reference(a.type()) ? 1 : 0;
  w.u32(refs);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_reference(args[i].type())) continue;
    w.u32(static_cast<uint32_t>(i));
    if (HResult hr = write_plain(w, args[i], codec); failed(hr)) return hr;
  }
  return kOk;
}

namespace {

// Whether `v` can go where the caller's by-reference argument `arg` points.
bool fits(const Variant& arg, const Variant& v) {
  switch (arg.type()) {
    case Type::RefI4:
      return v.type() == Type::I4;
    case Type::RefString:
      return v.type() == Type::String;
    case Type::RefByteArray:
      return v.type() == Type::ByteArray;
    case Type::RefVariant:
      return true;
    default:
      return false;
  }
}

void store(const Variant& arg, Variant&& v) {
  switch (arg.type()) {
    case Type::RefI4:
      *arg.ref_i4() = *v.i4();
      break;
    case Type::RefString:
      *arg.ref_bstr() = *v.bstr();
      break;
    case Type::RefByteArray:
      *arg.ref_bytes() = *v.bytes();
      break;
    case Type::RefVariant:
      *arg.ref_variant() = std::move(v);
      break;
    default:
      break;
  }
}

}  // namespace

HResult read_invoke_outcome(Reader& r, ObjectCodec& codec, ExcepInfo* excep, Variant* result, std::span<Variant> args) {
  ExcepInfo e;
  if (!r.u16(&e.code) || !r.i32(&e.scode) || !r.text(&e.description)) return kInvalidData;
  Variant res;
  if (HResult hr = read_value(r, codec, &res); failed(hr)) return hr;
  uint32_t count;
  if (!r.u32(&count) || count > args.size()) return kInvalidData;
  std::vector<std::pair<uint32_t, Variant>> values(count);
  for (auto& [index, value] : values) {
    if (!r.u32(&index) || index >= args.size()) return kInvalidData;
    if (HResult hr = read_value(r, codec, &value); failed(hr)) return hr;
    if (!fits(args[index], value) || null_reference(args[index])) return kInvalidData;
  }
  for (auto& [index, value] : values) store(args[index], std::move(value));
  if (excep) *excep = std::move(e);
  if (result) *result = std::move(res);
  return kOk;
}

}  // namespace platform::com::wire
