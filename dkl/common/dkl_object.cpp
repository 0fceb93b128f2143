#include "dkl/common/dkl_object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opos/opos.h"
#include "platform/codepage/codepage.h"

namespace dkl {

namespace reg = platform::registry;
namespace cp = platform::codepage;

namespace {

constexpr uint32_t kValueBuffer = 1024;
constexpr std::size_t kHealthTextMax = 63;  // a buffer of 64 with its terminator

}  // namespace

pc::ModuleLock& ThisModuleLock() {
  static pc::ModuleLock lock;
  return lock;
}

pc::BStr ToWide(std::string_view ansi) { return cp::to_utf16(ansi).text; }

std::string ToAnsi(std::u16string_view wide) { return cp::from_utf16(wide).bytes; }

int32_t DecimalValue(std::string_view text) {
  const std::string s(text.substr(0, text.find('\0')));
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return static_cast<int32_t>(v);
}

// ---- The queue ---------------------------------------------------------------------------------

void EventQueue::Push(QueuedEvent e) {
  std::lock_guard lk(mu_);
  if (entries_.size() >= kCapacity) entries_.pop_back();
  entries_.push_back(std::move(e));
}

std::optional<QueuedEvent> EventQueue::Pop() {
  std::lock_guard lk(mu_);
  if (entries_.empty()) return std::nullopt;
  QueuedEvent e = std::move(entries_.front());
  entries_.pop_front();
  return e;
}

void EventQueue::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

std::size_t EventQueue::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

// ---- The object --------------------------------------------------------------------------------

DklObject::DklObject() : AutomationObject(&ThisModuleLock()) {}

DklObject::~DklObject() = default;

void DklObject::BindControl(pc::Dispatch* control, const pc::BStr& device_name) {
  control_ = control;
  device_name_ = ToAnsi(device_name);
}

void DklObject::Fire(std::string_view name, std::span<pc::Variant> args) const {
  pc::Dispatch* control = control_;
  if (!control) return;
  // Looked up at every firing: the Control Object may answer a name later that it lacked before.
  pc::DispId id = pc::kDispIdUnknown;
  if (pc::failed(control->get_ids_of_names(name, pc::kLocaleUserDefault, &id))) return;
  (void)control->invoke(id, pc::kLocaleUserDefault, pc::InvokeKind::Method, args, nullptr, nullptr);
}

void DklObject::Fire(QueuedEvent& e) const {
  std::vector<pc::Variant> args;
  args.reserve(e.args.size());
  for (EventArg& a : e.args) {
    switch (a.kind) {
      case EventArg::Kind::I4:
        args.emplace_back(a.number);
        break;
      case EventArg::Kind::RefI4:
        args.emplace_back(&a.number);
        break;
      case EventArg::Kind::RefBstr:
        args.emplace_back(&a.text);
        break;
    }
  }
  Fire(e.name, args);
}

void DklObject::QueueOrFire(QueuedEvent e) {
  if (frozen_) {
    queue_.Push(std::move(e));
    return;
  }
  Fire(e);
}

void DklObject::SetFrozen(int32_t value) {
  if (value == 1) {
    frozen_ = true;
    return;
  }
  frozen_ = false;
  // Each entry leaves the queue before its handler runs: a handler that freezes events again
  // stops the flush, and the next flush goes on with the entries still queued.
  while (!frozen_) {
    std::optional<QueuedEvent> e = queue_.Pop();
    if (!e) break;
    Fire(*e);
  }
}

bool DklObject::OpenDeviceKey(std::string_view device_class, std::string_view device_name) {
  const std::string path =
      std::string(opos::kServiceOposKey) + "\\" + std::string(device_class) + "\\" + std::string(device_name);
  reg::Opened k = reg::local_machine().open(path, reg::kKeyRead);
  std::lock_guard lk(mu_);
  if (!k) {
    key_ = reg::Key();
    return false;
  }
  key_ = std::move(k.key);
  return true;
}

void DklObject::CloseDeviceKey() {
  std::lock_guard lk(mu_);
  key_ = reg::Key();
}

std::optional<std::string> DklObject::ReadValueAsText(std::string_view name) const {
  std::lock_guard lk(mu_);
  if (!key_) return std::nullopt;
  const reg::Value v = key_.query_value(name, kValueBuffer);
  if (!v) return std::nullopt;
  if (v.type == reg::kRegSz) return v.data.substr(0, v.data.find('\0'));
  if (v.type == reg::kRegDword && v.data.size() >= 4) {
    int32_t n = 0;
    std::memcpy(&n, v.data.data(), 4);
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(n));
    return std::string(text);
  }
  return std::string("?");
}

std::optional<int32_t> DklObject::ReadValueAsNumber(std::string_view name) const {
  const std::optional<std::string> text = ReadValueAsText(name);
  if (!text) return std::nullopt;
  return DecimalValue(*text);
}

void DklObject::SetHealthText(std::string_view text) {
  std::lock_guard lk(mu_);
  health_text_ = std::string(text.substr(0, kHealthTextMax));
}

pc::BStr DklObject::HealthText() const {
  std::lock_guard lk(mu_);
  return ToWide(health_text_);
}

}  // namespace dkl
