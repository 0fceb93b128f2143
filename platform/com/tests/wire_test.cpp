#include "platform/com/wire.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/automation.h"

namespace pc = platform::com;
namespace wire = platform::com::wire;

namespace {

class Nothing final : public pc::AutomationObject {
 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{};
    return map;
  }
};

// Objects cross as numbers: a sender's object is looked up in `mine`, a received one in `theirs`.
class FakeCodec final : public wire::ObjectCodec {
 public:
  std::map<pc::Dispatch*, uint64_t> mine;
  std::map<uint64_t, pc::Ref<pc::Dispatch>> theirs;

  pc::HResult export_object(pc::Dispatch* d, wire::ObjectRef* out) override {
    auto it = mine.find(d);
    if (it == mine.end()) return pc::kDisconnected;
    *out = {wire::ObjectRef::Owner::Sender, it->second};
    return pc::kOk;
  }
  pc::HResult import_object(const wire::ObjectRef& ref, pc::Ref<pc::Dispatch>* out) override {
    auto it = theirs.find(ref.id);
    if (ref.owner != wire::ObjectRef::Owner::Sender || it == theirs.end()) return wire::kInvalidData;
    *out = it->second;
    return pc::kOk;
  }
};

// A value as text, to compare what went in with what came out.
std::string describe(const pc::Variant& v, const FakeCodec& codec) {
  using T = pc::Variant::Type;
  std::string s = std::to_string(static_cast<int>(v.type())) + ":";
  switch (v.type()) {
    case T::Empty:
      return s;
    case T::I4:
    case T::RefI4:
      return s + std::to_string(*v.i4());
    case T::Boolean:
      return s + (*v.boolean() ? "true" : "false");
    case T::Currency:
      return s + std::to_string(v.currency()->value);
    case T::R8:
      return s + std::to_string(std::bit_cast<uint64_t>(*v.r8()));  // every bit
    case T::String:
    case T::RefString:
      for (char16_t c : *v.bstr()) s += std::to_string(static_cast<int>(c)) + ",";
      return s;
    case T::Object:
      if (!v.dispatch()) return s + "null";
      for (const auto& [id, d] : codec.theirs)
        if (d.get() == v.dispatch()) return s + "object " + std::to_string(id);
      for (const auto& [d, id] : codec.mine)
        if (d == v.dispatch()) return s + "object " + std::to_string(id);
      return s + "unknown object";
    case T::ByteArray:
    case T::RefByteArray:
      for (uint8_t b : *v.bytes()) s += std::to_string(b) + ",";
      return s;
    case T::RefVariant:
      return s + "(" + describe(*v.ref_variant(), codec) + ")";
  }
  return s + "?";
}

// Feeds `stream` to a decoder in pieces that end at `cuts` and returns the frames it gave.
std::vector<std::string> decode_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts,
                                          bool* failed = nullptr) {
  wire::FrameDecoder decoder;
  std::vector<std::string> frames;
  std::size_t at = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    if (end < at || end > stream.size()) continue;
    decoder.feed(std::string_view(stream).substr(at, end - at));
    at = end;
    while (auto f = decoder.next()) frames.push_back(*f);
  }
  if (failed) *failed = decoder.failed();
  return frames;
}

// Every way of cutting a frame: whole, at each single byte, in thirds, byte by byte.
std::vector<std::vector<std::size_t>> cuttings(std::size_t size) {
  std::vector<std::vector<std::size_t>> all{{}};
  for (std::size_t i = 1; i < size; ++i) all.push_back({i});
  all.push_back({size / 3, 2 * size / 3});
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < size; ++i) every.push_back(i);
  all.push_back(every);
  return all;
}

struct Storage {
  int32_t i4 = -7;
  pc::BStr bstr{u'a', u'\0', u'\xD800'};
  pc::Bytes bytes{0, 255, 16};
  pc::Variant inner{pc::Bytes{9, 8}};
  pc::Variant inner_text{pc::BStr(u"in")};
};

struct ValueRow {
  const char* name;
  std::function<pc::Variant(Storage&, pc::Dispatch*)> make;
};

const ValueRow kValueRows[] = {
    {"empty", [](Storage&, pc::Dispatch*) { return pc::Variant(); }},
    {"i4 zero", [](Storage&, pc::Dispatch*) { return pc::Variant(0); }},
    {"i4 negative", [](Storage&, pc::Dispatch*) { return pc::Variant(int32_t{-2147483647 - 1}); }},
    {"i4 largest", [](Storage&, pc::Dispatch*) { return pc::Variant(int32_t{2147483647}); }},
    {"boolean true", [](Storage&, pc::Dispatch*) { return pc::Variant(true); }},
    {"boolean false", [](Storage&, pc::Dispatch*) { return pc::Variant(false); }},
    {"currency", [](Storage&, pc::Dispatch*) { return pc::Variant(pc::Currency{-9223372036854775807LL}); }},
    {"double", [](Storage&, pc::Dispatch*) { return pc::Variant(-2.5e-300); }},
    {"string empty", [](Storage&, pc::Dispatch*) { return pc::Variant(pc::BStr()); }},
    {"string any units",
     [](Storage&, pc::Dispatch*) {
       return pc::Variant(pc::BStr{u'\0', u'\xFFFF', u'\xDC00', u'x'});
     }},
    {"object null", [](Storage&, pc::Dispatch*) { return pc::Variant(pc::Ref<pc::Dispatch>()); }},
    {"object", [](Storage&, pc::Dispatch* d) { return pc::Variant::borrowed(d); }},
    {"byte array empty", [](Storage&, pc::Dispatch*) { return pc::Variant(pc::Bytes()); }},
    {"byte array",
     [](Storage&, pc::Dispatch*) {
       return pc::Variant(pc::Bytes{0, 1, 127, 128, 255});
     }},
    {"by-reference i4", [](Storage& s, pc::Dispatch*) { return pc::Variant(&s.i4); }},
    {"by-reference string", [](Storage& s, pc::Dispatch*) { return pc::Variant(&s.bstr); }},
    {"by-reference byte array", [](Storage& s, pc::Dispatch*) { return pc::Variant(&s.bytes); }},
    {"by-reference variant with bytes", [](Storage& s, pc::Dispatch*) { return pc::Variant(&s.inner); }},
    {"by-reference variant with text", [](Storage& s, pc::Dispatch*) { return pc::Variant(&s.inner_text); }},
};

}  // namespace

TEST(Wire, EveryValueKindRoundTripsHoweverTheFrameIsCut) {
  pc::Ref<Nothing> object = pc::Ref<Nothing>::adopt(new Nothing());
  FakeCodec codec;
  codec.mine[object.get()] = 77;
  codec.theirs[77] = object;
  for (const ValueRow& row : kValueRows) {
    SCOPED_TRACE(row.name);
    Storage sent_storage;
    const pc::Variant sent = row.make(sent_storage, object.get());
    wire::Writer w;
    ASSERT_EQ(wire::write_value(w, sent, codec), pc::kOk);
    const std::string frame = w.frame();
    for (const auto& cuts : cuttings(frame.size())) {
      const std::vector<std::string> frames = decode_in_pieces(frame, cuts);
      ASSERT_EQ(frames.size(), 1u) << cuts.size() << " cuts";
      wire::Reader r(frames[0]);
      wire::RefStorage storage;
      pc::Variant got;
      ASSERT_EQ(wire::read_value(r, codec, &got, &storage), pc::kOk);
      EXPECT_EQ(r.remaining(), 0u);
      EXPECT_EQ(describe(got, codec), describe(sent, codec));
    }
  }
}

TEST(Wire, FramesBackToBackComeOutOneByOne) {
  wire::Writer a, b;
  a.u32(1);
  b.bytes(std::string_view("second"));
  const std::string stream = a.frame() + b.frame() + wire::Writer().frame();
  for (const auto& cuts : cuttings(stream.size())) {
    const std::vector<std::string> frames = decode_in_pieces(stream, cuts);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], a.data());
    EXPECT_EQ(frames[1], b.data());
    EXPECT_EQ(frames[2], "");
  }
}

TEST(Wire, DamagedInputFailsCleanly) {
  FakeCodec codec;
  auto bytes = [](std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
  };
  struct Row {
    const char* name;
    std::string body;
    bool with_storage;
  };
  const Row rows[] = {
      {"nothing", "", true},
      {"half a type", bytes({3}), true},
      {"unknown type", bytes({0x02, 0x00}), true},
      {"i4 cut short", bytes({0x03, 0x00, 1, 2, 3}), true},
      {"boolean neither 0 nor 1", bytes({0x0B, 0x00, 2}), true},
      {"string longer than the frame", bytes({0x08, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}), true},
      {"byte array longer than the frame", bytes({0x11, 0x20, 5, 0, 0, 0, 1, 2}), true},
      {"object of nobody known", bytes({0x09, 0x00, 1, 5, 0, 0, 0, 0, 0, 0, 0}), true},
      {"object owner unknown", bytes({0x09, 0x00, 7}), true},
      {"reference where none may be", bytes({0x03, 0x40, 1, 0, 0, 0}), false},
      {"reference to a reference", bytes({0x0C, 0x40, 0x03, 0x40, 1, 0, 0, 0}), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wire::Reader r(row.body);
    wire::RefStorage storage;
    pc::Variant got;
    EXPECT_TRUE(pc::failed(wire::read_value(r, codec, &got, row.with_storage ? &storage : nullptr)));
  }

  bool failed = false;
  wire::Writer huge;
  huge.u32(static_cast<uint32_t>(wire::kMaxFrame + 1));
  EXPECT_TRUE(decode_in_pieces(huge.data() + "x", {2}, &failed).empty());
  EXPECT_TRUE(failed) << "a frame longer than any the peer may send";
}

TEST(Wire, WhatCannotCrossIsRefusedBeforeAnythingIsSent) {
  FakeCodec codec;
  int32_t n = 5;
  pc::Variant inner(&n);
  pc::Ref<Nothing> stranger = pc::Ref<Nothing>::adopt(new Nothing());
  struct Row {
    const char* name;
    pc::Variant value;
    pc::HResult expected;
  };
  const Row rows[] = {
      {"reference to a reference", pc::Variant(&inner), pc::kTypeMismatch},
      {"null reference", pc::Variant(static_cast<int32_t*>(nullptr)), pc::kPointer},
      {"object that cannot be offered", pc::Variant::borrowed(stranger.get()), pc::kDisconnected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wire::Writer w;
    EXPECT_EQ(wire::write_value(w, row.value, codec), row.expected);
  }
}

TEST(Wire, ACallAndItsOutcomeWriteBackTheReferences) {
  FakeCodec codec;
  // The caller's side.
  int32_t count = 21;
  pc::BStr text = u"abc";
  pc::Bytes bytes{1, 2};
  pc::Variant holder(pc::Bytes{7});
  std::vector<pc::Variant> args{pc::Variant(3), pc::Variant(&count), pc::Variant(&text), pc::Variant(&bytes),
                                pc::Variant(&holder)};
  wire::Writer call;
  ASSERT_EQ(
      wire::write_invoke_call(call, {12, pc::kLocaleSystemDefault, pc::InvokeKind::PropertyPut, true}, args, codec),
      pc::kOk);

  // The callee's side: the same arguments, by-reference ones in storage of its own.
  wire::Reader in(call.data());
  wire::DecodedCall decoded;
  ASSERT_EQ(wire::read_invoke_call(in, codec, &decoded), pc::kOk);
  EXPECT_EQ(decoded.call.id, 12);
  EXPECT_EQ(decoded.call.locale, pc::kLocaleSystemDefault);
  EXPECT_EQ(decoded.call.kind, pc::InvokeKind::PropertyPut);
  EXPECT_TRUE(decoded.call.want_result);
  ASSERT_EQ(decoded.args.size(), 5u);
  EXPECT_EQ(*decoded.args[0].i4(), 3);
  EXPECT_NE(decoded.args[1].ref_i4(), &count);
  *decoded.args[1].ref_i4() *= 2;
  *decoded.args[2].ref_bstr() += u"!";
  decoded.args[3].ref_bytes()->push_back(3);
  *decoded.args[4].ref_variant() = pc::Variant(pc::BStr(u"now text"));  // a by-reference variant may change kind
  wire::Writer outcome;
  ASSERT_EQ(wire::write_invoke_outcome(outcome, {5, pc::kOk, u"why"}, pc::Variant(99), decoded.args, codec), pc::kOk);

  // Back on the caller's side.
  wire::Reader back(outcome.data());
  pc::ExcepInfo excep;
  pc::Variant result;
  ASSERT_EQ(wire::read_invoke_outcome(back, codec, &excep, &result, args), pc::kOk);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(text, u"abc!");
  EXPECT_EQ(bytes, (pc::Bytes{1, 2, 3}));
  ASSERT_NE(holder.bstr(), nullptr);
  EXPECT_EQ(*holder.bstr(), u"now text");
  EXPECT_EQ(*result.i4(), 99);
  EXPECT_EQ(excep.code, 5);
  EXPECT_EQ(excep.description, u"why");

  // An answer that does not fit the caller's arguments writes nothing.
  int32_t untouched = 1;
  pc::BStr other = u"keep";
  std::vector<pc::Variant> mismatched{pc::Variant(0), pc::Variant(&untouched), pc::Variant(&other)};
  wire::Reader wrong(outcome.data());
  EXPECT_EQ(wire::read_invoke_outcome(wrong, codec, &excep, &result, mismatched), wire::kInvalidData);
  EXPECT_EQ(untouched, 1);
  EXPECT_EQ(other, u"keep");
}
