// The test program's way to the double's control: the module's exported entry point.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/gen1/po/tests/rkbd_po_double.h"
#include "platform/module/module.h"

namespace opos::test::RKbdPODouble {

RKbdPODoubleControl& control(const std::string& module_path) {
  static std::mutex mu;
  static platform::module::Library library;  // kept: the module stays loaded for the program's life
  std::lock_guard lk(mu);
  if (!library) {
    const std::string folders[] = {platform::module::folder_of(module_path)};
    platform::module::LoadResult r = platform::module::load_library(module_path, folders);
    if (!r) {
      std::fprintf(stderr, "cannot load %s: %u %s\n", module_path.c_str(), r.error, r.detail.c_str());
      std::abort();
    }
    library = std::move(r.library);
  }
  auto* entry = library.function<RKbdPODoubleControl*()>(kControlEntry);
  if (!entry) {
    std::fprintf(stderr, "%s lacks %s\n", module_path.c_str(), kControlEntry);
    std::abort();
  }
  return *entry();
}

}  // namespace opos::test::RKbdPODouble
