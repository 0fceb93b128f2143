// A hook at the named steps of a device object's thread, so that a test can act between two of
// them (hold the thread there, or stage what another thread does meanwhile). The thread runs the
// hook without the hook's lock held, so the hook may block it for as long as the test needs.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace opos::gen1 {

template <typename Step>
class CStepHook {
 public:
  using Hook = std::function<void(Step)>;

  void Set(Hook hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }

  void Reach(Step step) const {
    Hook hook;
    {
      std::lock_guard lk(mu_);
      if (!hook_) return;
      hook = hook_;
    }
    hook(step);
  }

 private:
  mutable std::mutex mu_;
  Hook hook_;
};

}  // namespace opos::gen1
