// The bytes of calls between processes. A connection carries frames: a 32-bit length and that many
// bytes. Inside a frame every integer is little-endian, text is a 32-bit count of units followed by
// the units, and a value is its type number followed by what that type needs:
//
//   Empty                      nothing
//   I4, RefI4                  int32
//   Boolean                    one byte, 0 or 1
//   Currency                   int64
//   String, RefString          u32 count, count UTF-16 units (any 16-bit units, binary included)
//   Object                     one byte naming whose object it is (0 none, 1 the sender's, 2 the
//                              receiver's own) and, unless none, a u64 identifier; either way the
//                              value carries one reference, which the receiver takes over
//   ByteArray, RefByteArray    u32 count, count bytes
//   RefVariant                 the value it refers to, which is not itself a reference
//
// A by-reference value carries its current value; the callee's final value comes back in the reply
// and is written into the caller's storage. Decoders check every count against what is left, so a
// damaged or hostile frame fails cleanly instead of reading past its end or allocating without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace platform::com::wire {

// A frame the peer could not have meant: its call fails with this result.
inline constexpr HResult kInvalidData = static_cast<HResult>(0x8001000F);

// A longer length means a broken or hostile peer and the connection is dropped; a call or answer
// that would need a longer frame is refused on its sender's side instead (kOutOfMemory).
inline constexpr std::size_t kMaxFrame = std::size_t{64} << 20;

class Writer {
 public:
  void u8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void bytes(std::string_view b);  // u32 count, the bytes
  void bytes(const Bytes& b);
  void text(const BStr& s);  // u32 count, the units
  void guid(const Guid& g);
  void raw(std::string_view b) { buf_.append(b); }  // bytes written by another Writer

  const std::string& data() const { return buf_; }
  // The frame: the length, then what was written.
  std::string frame() const;

 private:
  std::string buf_;
};

// Reads what a Writer wrote. A read past the end fails, and so does every read after it.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool u8(uint8_t* v);
  bool u16(uint16_t* v);
  bool u32(uint32_t* v);
  bool u64(uint64_t* v);
  bool i32(int32_t* v);
  bool i64(int64_t* v);
  bool bytes(std::string* b);
  bool bytes(Bytes* b);
  bool text(BStr* s);
  bool guid(Guid* g);

  bool ok() const { return ok_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  bool take(std::size_t n, const char** p);
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Cuts a byte stream into frames, however the stream was split when it was received.
class FrameDecoder {
 public:
  void feed(std::string_view received);
  // The body of the next whole frame, if one has arrived.
  std::optional<std::string> next();
  // The stream announced a frame longer than kMaxFrame; nothing more comes out.
  bool failed() const { return failed_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// How objects inside values cross. The sending side names an object of its own by an identifier
// that the receiving side keeps in a proxy; an object that is the receiver's own (a proxy of it
// goes back to where it lives) is named by the receiver's identifier, so it arrives as itself.
// Each carries a reference that keeps the object alive until the receiver has read it, even when
// the sender lets go of it meanwhile.
struct ObjectRef {
  enum class Owner : uint8_t { None = 0, Sender = 1, Receiver = 2 };
  Owner owner = Owner::None;
  uint64_t id = 0;
};

class ObjectCodec {
 public:
  // Sending: a reference for `d` (never null); fails when the object cannot be offered.
  virtual HResult export_object(Dispatch* d, ObjectRef* out) = 0;
  // Receiving: the object that `ref` names (owner not None).
  virtual HResult import_object(const ObjectRef& ref, Ref<Dispatch>* out) = 0;

 protected:
  ~ObjectCodec() = default;
};

// The storage behind one by-reference argument on the callee's side.
struct RefStorage {
  int32_t i4 = 0;
  BStr bstr;
  Bytes bytes;
  Variant variant;
};

// A value as it is, by-reference kinds with their current value. A null reference gives kPointer;
// a reference to a variant that is itself a reference cannot cross (kTypeMismatch).
HResult write_value(Writer& w, const Variant& v, ObjectCodec& codec);
// A value by value: a by-reference kind is written as the value it points at.
HResult write_plain(Writer& w, const Variant& v, ObjectCodec& codec);
// Reads a value. A by-reference kind needs `storage`, which then holds the value and which the
// variant points at; without it a by-reference kind is kInvalidData.
HResult read_value(Reader& r, ObjectCodec& codec, Variant* out, RefStorage* storage = nullptr);

// --- Messages ---------------------------------------------------------------------------------

enum class MessageKind : uint8_t { Request = 1, Reply = 2 };
enum class Op : uint8_t { Create = 1, GetIdsOfNames = 2, Invoke = 3, Release = 4, AddRef = 5 };

// What a connection's reader looks at to route a frame: replies go to the waiting call, requests
// to the thread their logical thread ("causality") is waiting on, or else to the object's thread.
struct Envelope {
  MessageKind kind = MessageKind::Request;
  uint64_t call_id = 0;    // a request with 0 wants no reply
  uint64_t causality = 0;  // requests only
};
void write_envelope(Writer& w, const Envelope& e);
bool read_envelope(Reader& r, Envelope* e);

// A request: the envelope, the operation, the object it is for (0 for Create), then per operation:
//   Create         the class identifier               reply: an Object value
//   GetIdsOfNames  u32 locale, the name as bytes      reply: int32 identifier
//   Invoke         see InvokeCall                     reply: see InvokeOutcome
//   Release        u32 count of references given back reply: nothing
//   AddRef         u32 count of references wanted     reply: nothing (a proxy that sends its
//                                                     object home needs one to send with it)
// A reply: the envelope, the result code, then the operation's part. A reply with call id 0
// answers no request: the peer refuses the connection with that (failed) result and closes it.
struct InvokeCall {
  DispId id = 0;
  uint32_t locale = 0;
  InvokeKind kind = InvokeKind::Method;
  bool want_result = false;
};
HResult write_invoke_call(Writer& w, const InvokeCall& call, std::span<const Variant> args, ObjectCodec& codec);

// A decoded call on the callee's side: its arguments, by-reference ones pointing into `storage`.
struct DecodedCall {
  InvokeCall call;
  std::vector<Variant> args;
  std::unique_ptr<RefStorage[]> storage;
};
HResult read_invoke_call(Reader& r, ObjectCodec& codec, DecodedCall* out);

// The callee's answer: its exception record, its result, and the final value of every by-reference
// argument (by position).
HResult write_invoke_outcome(Writer& w, const ExcepInfo& excep, const Variant& result, std::span<const Variant> args,
                             ObjectCodec& codec);
// Reads the answer and writes the by-reference values into the caller's storage, all or (when the
// answer is damaged or does not fit the caller's arguments) none of them.
HResult read_invoke_outcome(Reader& r, ObjectCodec& codec, ExcepInfo* excep, Variant* result, std::span<Variant> args);

}  // namespace platform::com::wire
