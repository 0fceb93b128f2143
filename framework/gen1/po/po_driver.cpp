#include "framework/gen1/po/po_driver.h"

#include <algorithm>
#include <exception>
#include <new>

#include "opos/opos.h"
#include "platform/codepage/codepage.h"

namespace pc = platform::com;

namespace opos::gen1 {

namespace {
constexpr const char* kErrorText = "[Error]";
}  // namespace

const std::array<std::string_view, 19> CPODriver::kRKbdNames = {
    "GetPropertyNumber",
    "SetPropertyNumber",
    "GetPropertyString",
    "SetPropertyString",
    "OpenService",
    "Close",
    "Claim",
    "Release",
    "CheckHealth",
    "ClearInput",
    "ClearOutput",
    "DirectIO",
    "LogicalReset",
    "WritePort",
    "ReadPort",
    "GetOutputResult",
    "SOErrorResponse",
    "Sound",
    "SoundImmediate",
};

CPODriver::CPODriver(std::span<const std::string_view> names)
    : names_(names.begin(), names.end()), ids_(names.size(), pc::kDispIdUnknown) {}

int32_t CPODriver::Create(std::string_view prog_id) {
  std::lock_guard lk(create_mu_);
  if (created_ || opened_) return kIllegal;
  if (pc::failed(driver_.create_dispatch(prog_id))) return kNoService;
  std::vector<pc::DispId> ids(names_.size(), pc::kDispIdUnknown);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // One name a look-up: a Port Object lacking any one of them cannot be used.
    if (pc::failed(driver_.get_id(names_[i], &ids[i], pc::kLocaleSystemDefault))) {
      driver_.release_dispatch();
      return kNoService;
    }
  }
  ids_ = std::move(ids);
  created_ = true;
  return 0;
}

int32_t CPODriver::Destroy() {
  std::lock_guard lk(create_mu_);
  if (opened_) {
    Close();
    opened_ = false;
  }
  if (!created_) return kIllegal;
  driver_.release_dispatch();
  created_ = false;
  return 0;
}

void CPODriver::CopyBindings(const CPODriver& other) {
  if (&other == this) return;
  names_ = other.names_;
  ids_ = other.ids_;
  created_ = other.created_;
  opened_ = other.opened_;
  exception_kind_ = other.exception_kind_.load();
  exception_code_ = other.exception_code_.load();
}

pc::DispId CPODriver::IdOf(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return ids_[i];
  return pc::kDispIdUnknown;
}

bool CPODriver::Call(std::string_view name, std::span<pc::Variant> args, pc::Variant* result) {
  const pc::DispId id = IdOf(name);
  if (id == pc::kDispIdUnknown) return false;
  try {
    const pc::CallError e = driver_.invoke(id, pc::InvokeKind::Method, args, result);
    if (!e) return true;
    exception_kind_ = static_cast<int32_t>(e.kind);
    exception_code_ = e.code;
  } catch (const std::bad_alloc&) {
    exception_kind_ = static_cast<int32_t>(pc::ExceptionKind::Memory);
  } catch (const std::exception&) {
    exception_kind_ = static_cast<int32_t>(pc::ExceptionKind::Library);
  } catch (...) {
    exception_kind_ = static_cast<int32_t>(pc::ExceptionKind::Other);
  }
  return false;
}

int32_t CPODriver::CallCode(std::string_view name, std::initializer_list<pc::Variant> args, int32_t guard,
                            bool needs_created_only) {
  exception_kind_ = 0;
  exception_code_ = 0;
  if (needs_created_only ? !created_ : !opened_) return guard;
  if (IdOf(name) == pc::kDispIdUnknown) return guard;
  std::vector<pc::Variant> v(args);
  pc::Variant result;
  if (!Call(name, v, &result)) return kFailure;
  int32_t code = 0;
  result.to_i4(&code);
  return code;
}

int32_t CPODriver::GetPropertyNumber(int32_t index) {
  exception_kind_ = 0;
  exception_code_ = 0;
  if (!opened_) return 0;
  pc::Variant args[] = {pc::Variant(index)};
  pc::Variant result;
  if (!Call("GetPropertyNumber", args, &result)) return 0;
  int32_t value = 0;
  result.to_i4(&value);
  return value;
}

int32_t CPODriver::SetPropertyNumber(int32_t index, int32_t value) {
  return CallCode("SetPropertyNumber", {pc::Variant(index), pc::Variant(value)});
}

std::string CPODriver::GetPropertyString(int32_t index) {
  exception_kind_ = 0;
  exception_code_ = 0;
  if (!opened_) return kErrorText;
  pc::Variant args[] = {pc::Variant(index)};
  pc::Variant result;
  if (!Call("GetPropertyString", args, &result)) return kErrorText;
  const pc::BStr* text = result.bstr();
  return text ? platform::codepage::from_utf16(*text).bytes : std::string();
}

int32_t CPODriver::SetPropertyString(int32_t index, const pc::BStr& value) {
  return CallCode("SetPropertyString", {pc::Variant(index), pc::Variant(pc::BStr(value))});
}

int32_t CPODriver::OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* sink,
                               int32_t kind, int32_t parameter) {
  const int32_t code = CallCode("OpenService",
                                {pc::Variant(pc::BStr(device_class)), pc::Variant(pc::BStr(device_name)),
                                 pc::Variant::borrowed(sink), pc::Variant(kind), pc::Variant(parameter)},
                                kIllegal, true);
  if (code == 0 && exception_kind_ == 0 && created_) opened_ = true;
  return code;
}

int32_t CPODriver::Close() {
  const bool was_opened = opened_;
  const int32_t code = CallCode("Close", {});
  if (was_opened && exception_kind_ == 0) opened_ = false;
  return code;
}

int32_t CPODriver::Claim() { return CallCode("Claim", {}); }
int32_t CPODriver::Release() { return CallCode("Release", {}); }
int32_t CPODriver::CheckHealth(int32_t level) { return CallCode("CheckHealth", {pc::Variant(level)}); }
int32_t CPODriver::ClearInput() { return CallCode("ClearInput", {}); }
int32_t CPODriver::ClearOutput() { return CallCode("ClearOutput", {}); }

int32_t CPODriver::DirectIO(int32_t command, int32_t* data, pc::BStr* text) {
  int32_t data_local = 0;
  pc::BStr text_local;
  return CallCode("DirectIO", {pc::Variant(command), pc::Variant(data ? data : &data_local),
                               pc::Variant(text ? text : &text_local)});
}

int32_t CPODriver::LogicalReset() { return CallCode("LogicalReset", {}); }

int32_t CPODriver::WritePort(int32_t slot, int32_t length, std::string_view bytes, int32_t a, int32_t b, int32_t c) {
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), bytes.size());
  pc::Bytes array(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return CallCode("WritePort", {pc::Variant(slot), pc::Variant(static_cast<int32_t>(n)), pc::Variant(std::move(array)),
                                pc::Variant(a), pc::Variant(b), pc::Variant(c)});
}

int32_t CPODriver::ReadPort(int32_t slot, int32_t maximum, std::string& buffer, int32_t* a, int32_t* count) {
  const std::size_t max = static_cast<std::size_t>(std::max(maximum, 0));
  pc::Bytes array(max, 0);
  std::copy_n(buffer.begin(), std::min(max, buffer.size()), array.begin());
  int32_t a_local = 0;
  int32_t count_local = 0;
  int32_t* pa = a ? a : &a_local;
  int32_t* pcount = count ? count : &count_local;
  const int32_t code = CallCode("ReadPort", {pc::Variant(slot), pc::Variant(static_cast<int32_t>(max)),
                                             pc::Variant(&array), pc::Variant(pa), pc::Variant(pcount)});
  if (code == 0 && exception_kind_ == 0 && *pcount > 0) {
    const std::size_t n = std::min({static_cast<std::size_t>(*pcount), max, array.size()});
    if (buffer.size() < n) buffer.resize(n);
    std::copy_n(array.begin(), n, buffer.begin());
  }
  return code;
}

int32_t CPODriver::GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) {
  int32_t local[5] = {};
  return CallCode("GetOutputResult",
                  {pc::Variant(a ? a : &local[0]), pc::Variant(b ? b : &local[1]), pc::Variant(c ? c : &local[2]),
                   pc::Variant(d ? d : &local[3]), pc::Variant(e ? e : &local[4])});
}

int32_t CPODriver::SOErrorResponse(int32_t a, int32_t b) {
  return CallCode("SOErrorResponse", {pc::Variant(a), pc::Variant(b)});
}

int32_t CPODriver::Sound(int32_t a, int32_t b, int32_t c, int32_t d) {
  return CallCode("Sound", {pc::Variant(a), pc::Variant(b), pc::Variant(c), pc::Variant(d)});
}

int32_t CPODriver::SoundImmediate(int32_t a) { return CallCode("SoundImmediate", {pc::Variant(a)}); }

}  // namespace opos::gen1
