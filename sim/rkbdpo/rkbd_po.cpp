// The calls' byte form: per call the name, the numbers, the texts and the bytes, each led by its
// count as 4 bytes, least significant first, then the connection kind as 4 bytes; a text is its 16-bit units, least
// significant byte first.
#include "sim/rkbdpo/rkbd_po.h"

#include <cstddef>
#include <optional>

namespace sim {

namespace pc = platform::com;

namespace {

void put32(pc::Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(const pc::Bytes& bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }
  std::optional<uint32_t> get32() {
    if (bytes_.size() - at_ < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[at_++]) << (8 * i);
    return v;
  }
  // A count of items of `size` bytes each that the rest can hold.
  std::optional<uint32_t> count(std::size_t size) {
    auto n = get32();
    if (!n || *n > (bytes_.size() - at_) / size) return std::nullopt;
    return n;
  }
  std::optional<std::string> text8() {
    auto n = count(1);
    if (!n) return std::nullopt;
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + *n));
    at_ += *n;
    return s;
  }
  std::optional<pc::BStr> text16() {
    auto n = count(2);
    if (!n) return std::nullopt;
    pc::BStr s;
    for (uint32_t i = 0; i < *n; ++i, at_ += 2)
      s.push_back(static_cast<char16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8)));
    return s;
  }

 private:
  const pc::Bytes& bytes_;
  std::size_t at_ = 0;
};

std::optional<RKbdPOCall> read_call(Reader& r) {
  RKbdPOCall c;
  auto name = r.text8();
  if (!name) return std::nullopt;
  c.name = std::move(*name);
  auto numbers = r.count(4);
  if (!numbers) return std::nullopt;
  for (uint32_t i = 0; i < *numbers; ++i) c.numbers.push_back(static_cast<int32_t>(*r.get32()));
  auto texts = r.get32();
  if (!texts) return std::nullopt;
  for (uint32_t i = 0; i < *texts; ++i) {
    auto t = r.text16();
    if (!t) return std::nullopt;
    c.texts.push_back(std::move(*t));
  }
  auto bytes = r.text8();
  if (!bytes) return std::nullopt;
  c.bytes = std::move(*bytes);
  auto kind = r.get32();
  if (!kind) return std::nullopt;
  c.kind = static_cast<int32_t>(*kind);
  return c;
}

}  // namespace

pc::Bytes encode_calls(const std::vector<RKbdPOCall>& calls) {
  pc::Bytes out;
  for (const RKbdPOCall& c : calls) {
    put32(out, static_cast<uint32_t>(c.name.size()));
    out.insert(out.end(), c.name.begin(), c.name.end());
    put32(out, static_cast<uint32_t>(c.numbers.size()));
    for (int32_t n : c.numbers) put32(out, static_cast<uint32_t>(n));
    put32(out, static_cast<uint32_t>(c.texts.size()));
    for (const pc::BStr& t : c.texts) {
      put32(out, static_cast<uint32_t>(t.size()));
      for (char16_t u : t) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
      }
    }
    put32(out, static_cast<uint32_t>(c.bytes.size()));
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    put32(out, static_cast<uint32_t>(c.kind));
  }
  return out;
}

std::vector<RKbdPOCall> calls_of_kind(const std::vector<RKbdPOCall>& calls, int32_t kind) {
  std::vector<RKbdPOCall> out;
  for (const RKbdPOCall& c : calls)
    if (c.kind == kind) out.push_back(c);
  return out;
}

std::vector<RKbdPOCall> decode_calls(const pc::Bytes& bytes) {
  std::vector<RKbdPOCall> calls;
  Reader r(bytes);
  while (!r.done()) {
    auto c = read_call(r);
    if (!c) break;
    calls.push_back(std::move(*c));
  }
  return calls;
}

}  // namespace sim
