// What each keyboard-wedge library keeps in every process for its hook procedures: its data
// section, opened on first use and kept while the library is loaded, with the event that
// announces the hook's writes to the section's readers, and the object of this process that the
// hook procedures call into.
//
// Each library links its own copy of this code, so each keeps its own section and target.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/sync.h"

namespace opos::tqkbdcmd {

// The section `name` of `module`, `size` bytes that `fill` writes for the first process that
// loads the library, seen through a View made from its bytes; nullptr when it cannot be had.
template <class View>
class HookSection {
 public:
  using Fill = std::function<void(std::byte*)>;
  using MakeView = std::function<std::unique_ptr<View>(std::byte*)>;

  View* Get(const char* module, const char* name, std::size_t size, const Fill& fill, const MakeView& make) {
    std::call_once(once_, [&] {
      std::vector<std::byte> initial(size);
      fill(initial.data());
      platform::sync::Opened<platform::sync::SharedMemory> m =
          platform::sync::open_module_section(module, name, initial);
      if (!m || m->size() < size) return;
      written_ =
          std::move(platform::sync::Event::create(std::string(module) + " " + name + " written", true, false).object);
      if (!written_) return;
      memory_ = std::move(m.object);
      view_ = make(memory_->data());
    });
    return view_.get();
  }

  // The hook pulses the section's event after each write that a reader waits for (a key in the
  // ring, a card in the hand-off buffer, a new position, a firmware answer). A reader notes the
  // event's change count before it looks at the section and then waits for a change since then,
  // so a write that races its look ends the wait at once, in whichever process the hook ran.
  // Both need the section (Get) first.
  void Announce() {
    if (written_) written_->pulse();
  }
  platform::sync::Event* Written() { return written_.get(); }

 private:
  std::once_flag once_;
  std::unique_ptr<platform::sync::SharedMemory> memory_;
  std::unique_ptr<platform::sync::Event> written_;
  std::unique_ptr<View> view_;
};

// The object the hook procedures of this process reach; none until one is set. Every call into
// it happens under its lock, so once Clear has returned the hook procedures no longer reach the
// object.
template <class T>
class HookTarget {
 public:
  void Set(T* target) {
    std::lock_guard lk(mu_);
    target_ = target;
  }
  void Clear(const T* target) {
    std::lock_guard lk(mu_);
    if (target_ == target) target_ = nullptr;
  }
  // Runs `f` with the target (nullptr when there is none) under the lock.
  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lk(mu_);
    return f(target_);
  }

 private:
  std::mutex mu_;
  T* target_ = nullptr;
};

}  // namespace opos::tqkbdcmd
