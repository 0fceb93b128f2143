#include "so/TqKCBSO/kcb_shared.h"

#include <algorithm>

namespace opos::tqkcbso {

namespace psync = platform::sync;

static_assert(static_cast<std::size_t>(Shared32::PowerStatusWord) == 64);
static_assert(kSlotBytes + kSlotSize == static_cast<std::size_t>(Shared32::PowerRasWatcher));

std::array<std::byte, kSharedSize> shared_initial() {
  std::array<std::byte, kSharedSize> data{};
  data[kBoardKind] = std::byte{1};
  return data;
}

platform::sync::Opened<KcbSharedData> KcbSharedData::open() {
  static const auto initial = shared_initial();
  auto section = platform::sync::open_module_section("TQKCBSO", ".TQKCBDT", initial);
  platform::sync::Opened<KcbSharedData> out;
  out.already_existed = section.already_existed;
  out.error = section.error;
  if (section && section.object->size() >= kSharedSize && !section.object->read_only()) {
    out.object = std::make_unique<KcbSharedData>(std::move(section.object));
  } else if (section) {
    out.error = platform::sync::kErrorInvalidParameter;
  }
  return out;
}

void KcbSharedData::store_slot(std::string_view command) {
  const std::size_t n = std::min(command.size(), kSlotSize);
  for (std::size_t i = 0; i < n; ++i) {
    std::atomic_ref<uint8_t>(bytes()[kSlotBytes + i]).store(static_cast<uint8_t>(command[i]));
  }
  set(Shared32::SlotLength, static_cast<uint32_t>(n));
}

std::string KcbSharedData::load_slot() const {
  const std::size_t n = std::min<std::size_t>(get(Shared32::SlotLength), kSlotSize);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<char>(std::atomic_ref<uint8_t>(bytes()[kSlotBytes + i]).load());
  }
  return out;
}

void ObjectOpener::failed(uint32_t e) {
  // The first failure counts; one reported without a code still counts as one.
  if (error == 0) error = e != 0 ? e : platform::sync::kErrorInvalidParameter;
}

void ObjectOpener::mutex(std::unique_ptr<platform::sync::Mutex>& to, std::string_view name) {
  auto m = platform::sync::Mutex::create(name);
  if (!m) failed(m.error);
  to = std::move(m.object);
}

void ObjectOpener::event(std::unique_ptr<platform::sync::Event>& to, std::string_view name) {
  auto e = platform::sync::Event::create(name, true, false);
  if (!e) failed(e.error);
  to = std::move(e.object);
}

void ObjectOpener::claim(std::unique_ptr<platform::sync::Claim>& to, std::string_view name) {
  auto c = platform::sync::Claim::create(name);
  if (!c) failed(c.error);
  to = std::move(c.object);
}

uint32_t RasWatcher::Open(std::string_view claim_name, KcbSharedData& shared, Shared32 flag,
                          platform::sync::Mutex& guard) {
  auto claim = platform::sync::Claim::create(claim_name);
  if (!claim) return claim.error;
  claim_ = std::move(claim.object);
  shared_ = &shared;
  flag_ = flag;
  guard_ = &guard;
  return 0;
}

void RasWatcher::Close() {
  GiveUp();
  claim_.reset();
}

void RasWatcher::taken() {
  NamedLock lock(guard_);
  shared_->set(flag_, 1);
  held_ = true;
}

bool RasWatcher::TryTake() {
  if (held_) return true;
  if (!claim_ || !claim_->wait(0).acquired()) return false;
  taken();
  return true;
}

bool RasWatcher::Wait(std::span<platform::sync::Waitable* const> also) {
  if (held_) return true;
  if (!claim_) return false;
  const auto woke = claim_->wait(platform::sync::kInfinite, also);
  if (!woke.acquired() || woke.index != 0) return false;
  taken();
  return true;
}

void RasWatcher::GiveUp() {
  if (!held_) return;
  {
    NamedLock lock(guard_);
    shared_->set(flag_, 0);
  }
  held_ = false;
  claim_->release();
}

void RasWatcher::Run(psync::Event& stop, psync::Event& change, const std::function<bool()>& stopping,
                     const std::function<void()>& on_change) {
  while (!stopping()) {
    if (!Held()) {
      psync::Waitable* also[] = {&stop};
      Wait(also);
      continue;
    }
    psync::Waitable* objects[] = {&stop, &change};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (stopping()) break;
    if (!w.acquired() || w.index != 1) continue;
    change.reset();
    on_change();
  }
}

}  // namespace opos::tqkcbso
