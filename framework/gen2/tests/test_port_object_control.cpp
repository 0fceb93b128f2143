#include <string>

#include "framework/gen2/tests/test_port_object.h"
#include "platform/com/server.h"

namespace opos::gen2::test {

namespace pc = platform::com;

namespace {

pc::BStr Wide(std::string_view s) { return pc::BStr(s.begin(), s.end()); }

}  // namespace

pc::HResult RegisterTestPortObject(const std::string& program) {
  const pc::ClassEntry classes[] = {
      {kTestPOClsid, kTestPOProgId, "Second-generation test Port Object", nullptr},
      {kTestPOControlClsid, kTestPOControlProgId, "Second-generation test Port Object control", nullptr}};
  for (const pc::ClassEntry& c : classes)
    if (const pc::HResult hr = pc::register_local_server(c, program); pc::failed(hr)) return hr;
  return pc::kOk;
}

pc::HResult TestPOControl::Connect() { return control_.create_dispatch(kTestPOControlProgId); }

pc::Variant TestPOControl::Call(std::string_view name, std::initializer_list<pc::Variant> args) {
  pc::DispId id = 0;
  pc::Variant result;
  if (pc::failed(control_.get_id(name, &id))) return result;
  if (control_.invoke(id, pc::InvokeKind::Method, args, &result)) return {};  // the test then sees nothing
  return result;
}

void TestPOControl::Reset() { Call("Reset", {}); }
void TestPOControl::SetAnswer(std::string_view member, int32_t code) { Call("SetAnswer", {Wide(member), code}); }
void TestPOControl::SetNumber(int32_t index, int32_t value) { Call("SetNumber", {index, value}); }
void TestPOControl::FireDuring(std::string_view member, int32_t status) { Call("FireDuring", {Wide(member), status}); }

void TestPOControl::AddOutputResult(int32_t ret, int32_t result, int32_t extended) {
  Call("AddOutputResult", {ret, result, extended});
}
void TestPOControl::SetEventDuring(std::string_view member, std::string_view event) {
  Call("SetEventDuring", {Wide(member), Wide(event)});
}
void TestPOControl::HoldDuring(std::string_view member, std::string_view entered, std::string_view release) {
  Call("HoldDuring", {Wide(member), Wide(entered), Wide(release)});
}
std::string TestPOControl::Arguments(std::string_view member) {
  const pc::Variant v = Call("Arguments", {Wide(member)});
  std::string out;
  if (const pc::BStr* text = v.bstr())
    for (char16_t c : *text) out += static_cast<char>(c);
  return out;
}

std::string TestPOControl::Calls() {
  const pc::Variant v = Call("Calls", {});
  std::string out;
  if (const pc::BStr* text = v.bstr())
    for (char16_t c : *text) out += static_cast<char>(c);
  return out;
}

bool TestPOControl::HasSink() {
  int32_t n = 0;
  return Call("HasSink", {}).to_i4(&n) && n != 0;
}

uint32_t TestPOControl::ProcessId() {
  int32_t n = 0;
  Call("ProcessId", {}).to_i4(&n);
  return static_cast<uint32_t>(n);
}

void TestPOControl::FirePOData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
  Call("FirePOData", {status, slot, length, data});
}
void TestPOControl::FirePODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) {
  Call("FirePODirectIO", {event_number, pc::Variant(data), pc::Variant(text)});
}
void TestPOControl::FirePOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
  Call("FirePOError", {result_code, extended, locus, pc::Variant(response)});
}
void TestPOControl::FirePOOutputComplete(int32_t output_id) { Call("FirePOOutputComplete", {output_id}); }
void TestPOControl::FirePOStatusUpdate(int32_t status) { Call("FirePOStatusUpdate", {status}); }

}  // namespace opos::gen2::test
