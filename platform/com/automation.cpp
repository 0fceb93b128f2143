#include "platform/com/automation.h"

#include <new>

namespace platform::com {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

DispatchMap::DispatchMap(std::initializer_list<Member> members) : DispatchMap(std::vector<Member>(members)) {}

DispatchMap::DispatchMap(std::vector<Member> members) : members_(std::move(members)) {
  DispId position = 0;
  for (Member& m : members_) {
    ++position;
    if (m.id == 0) m.id = position;
  }
}

const Member* DispatchMap::find(DispId id) const {
  for (const Member& m : members_)
    if (m.id == id) return &m;
  return nullptr;
}

const Member* DispatchMap::find(std::string_view name) const {
  for (const Member& m : members_)
    if (same_name(m.name, name)) return &m;
  return nullptr;
}

AutomationObject::AutomationObject(ModuleLock* module) : module_(module) {
  if (module_) module_->lock();
}

AutomationObject::~AutomationObject() {
  if (module_) module_->unlock();
}

HResult AutomationObject::get_ids_of_names(std::string_view name, uint32_t, DispId* id) {
  if (!id) return kPointer;
  const Member* m = dispatch_map().find(name);
  *id = m ? m->id : kDispIdUnknown;
  return m ? kOk : kUnknownName;
}

HResult AutomationObject::invoke(DispId id, uint32_t, InvokeKind kind, std::span<Variant> args, Variant* result,
                                 ExcepInfo* excep) {
  const Member* m = dispatch_map().find(id);
  if (!m) return kMemberNotFound;
  detail::Thunk thunk = nullptr;
  switch (kind) {
    case InvokeKind::Method:
    case InvokeKind::PropertyGet:
      // A method may be called as a property read and a property read as a method, as
      // automation clients do.
      thunk = m->method ? m->method : m->get;
      break;
    case InvokeKind::PropertyPut:
      // A read-only property refuses the write before anything of the object runs.
      if (!m->put && m->get) return kSetNotSupported;
      thunk = m->put;
      break;
  }
  if (!thunk) return kMemberNotFound;
  try {
    return thunk(*this, args, result);
  } catch (const ComError& e) {
    return e.scode;
  } catch (const DispatchError& e) {
    if (excep) *excep = ExcepInfo{e.code, kOk, e.description};
    return kException;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    if (excep) *excep = ExcepInfo{0, kUnexpected, u"unexpected failure"};
    return kException;
  }
}

}  // namespace platform::com
