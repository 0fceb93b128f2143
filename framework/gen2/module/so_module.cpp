#include "framework/gen2/module/so_module.h"

namespace opos::gen2 {

platform::com::HResult RegisterModule(const ModuleInfo& module) {
  ModuleInfo without_threading = module;
  without_threading.threading = gen1::ThreadingModel::kNone;
  return gen1::RegisterModule(without_threading);
}

platform::com::HResult UnregisterModule(const ModuleInfo& module) { return gen1::UnregisterModule(module); }

}  // namespace opos::gen2
