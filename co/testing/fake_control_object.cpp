#include "co/testing/fake_control_object.h"

#include <algorithm>

#include "platform/com/client.h"

namespace opos::co::testing {

namespace pc = platform::com;

namespace {

std::vector<pc::Member> members_without(const std::vector<std::string>& missing) {
  using F = FakeControlObject;
  const pc::Member all[] = {
      pc::property<&F::GetControlObjectVersion>("ControlObjectVersion"),
      pc::method<&F::SOData>("SOData"),
      pc::method<&F::SODirectIO>("SODirectIO"),
      pc::method<&F::SOError>("SOError"),
      pc::method<&F::SOOutputComplete>("SOOutputComplete"),
      pc::method<&F::SOStatusUpdate>("SOStatusUpdate"),
      pc::method<&F::SOProcessID>("SOProcessID"),
  };
  std::vector<pc::Member> kept;
  for (const pc::Member& m : all)
    if (std::find(missing.begin(), missing.end(), std::string(m.name)) == missing.end()) kept.push_back(m);
  return kept;
}

}  // namespace

pc::Ref<FakeControlObject> FakeControlObject::create(std::vector<std::string> missing) {
  return pc::Ref<FakeControlObject>::adopt(new FakeControlObject(missing));
}

FakeControlObject::FakeControlObject(const std::vector<std::string>& missing) : map_(members_without(missing)) {}

std::vector<FakeControlObject::Call> FakeControlObject::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::size_t FakeControlObject::count(std::string_view name) const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<std::string> FakeControlObject::lookups() const {
  std::lock_guard lk(mu_);
  return lookups_;
}

pc::HResult FakeControlObject::get_ids_of_names(std::string_view name, uint32_t locale, pc::DispId* id) {
  {
    std::lock_guard lk(mu_);
    lookups_.emplace_back(name);
  }
  return AutomationObject::get_ids_of_names(name, locale, id);
}

void FakeControlObject::set_error_response(int32_t response) {
  std::lock_guard lk(mu_);
  error_response_ = response;
}

void FakeControlObject::set_direct_io_reply(int32_t data, BStr text) {
  std::lock_guard lk(mu_);
  reply_direct_io_ = true;
  direct_io_data_ = data;
  direct_io_text_ = std::move(text);
}

void FakeControlObject::set_version(int32_t version) {
  std::lock_guard lk(mu_);
  version_ = version;
}

void FakeControlObject::set_on_call(std::function<void(const Call&)> hook) {
  std::lock_guard lk(mu_);
  on_call_ = std::move(hook);
}

void FakeControlObject::record(Call call) {
  call.thread = std::this_thread::get_id();
  std::function<void(const Call&)> hook;
  {
    std::lock_guard lk(mu_);
    calls_.push_back(call);
    hook = on_call_;
  }
  if (hook) hook(call);
}

int32_t FakeControlObject::GetControlObjectVersion() {
  record({"ControlObjectVersion", {}, {}, {}});
  std::lock_guard lk(mu_);
  return version_;
}

void FakeControlObject::SOData(int32_t status) { record({"SOData", {status}, {}, {}}); }

void FakeControlObject::SODirectIO(int32_t number, int32_t* data, BStr* text) {
  record({"SODirectIO", {number, *data}, *text, {}});
  std::lock_guard lk(mu_);
  if (reply_direct_io_) {
    *data = direct_io_data_;
    *text = direct_io_text_;
  }
}

void FakeControlObject::SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
  record({"SOError", {result_code, extended, locus, *response}, {}, {}});
  std::lock_guard lk(mu_);
  *response = error_response_;
}

void FakeControlObject::SOOutputComplete(int32_t output_id) { record({"SOOutputComplete", {output_id}, {}, {}}); }

void FakeControlObject::SOStatusUpdate(int32_t status) { record({"SOStatusUpdate", {status}, {}, {}}); }

int32_t FakeControlObject::SOProcessID() {
  record({"SOProcessID", {}, {}, {}});
  return static_cast<int32_t>(pc::current_process());
}

}  // namespace opos::co::testing
