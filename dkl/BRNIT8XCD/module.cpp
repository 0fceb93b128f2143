// The BRNIT8XCD module: the class BRNIT8XCDImpl ("BRNIT8XCD.SO"), its registration, and the
// diagnostic export ICheckHealth.
#include "dkl/BRNIT8XCD/cash_drawer.h"
#include "dkl/BRNIT8XCD/kit.h"
#include "dkl/common/registration.h"
#include "opos/cash_drawer.h"
#include "platform/clock/clock.h"

namespace pc = platform::com;
namespace bx = brnit8xcd;

namespace {

const dkl::ClassIdentity kIdentity{
    {0x2382A8D2, 0x53DD, 0x4E4D, {0x97, 0xC3, 0x1F, 0xE7, 0x30, 0xDF, 0x64, 0x8B}},
    "BRNIT8XCD.SO",
    "BRNIT8XCD.SO",
    "BRNIT8XCD.SO Class",
    {0x46F11DDE, 0xCD48, 0x4665, {0x8F, 0xE8, 0x17, 0x1A, 0xCF, 0x51, 0x5F, 0xD0}},
    "IBRNIT8XCDImpl",
    {0xF89A7DBE, 0x93C0, 0x462A, {0x86, 0x2B, 0xBF, 0xB1, 0x19, 0x0A, 0x01, 0x2A}},
    "BRNIT8XCD 1.0 Type Library",
};

const pc::ClassEntry kClass =
    dkl::ClassEntryOf(kIdentity, [] { return pc::Ref<pc::Dispatch>::adopt(new bx::BRNIT8XCDImpl()); });

}  // namespace

DKL_MODULE_EXPORTS(kClass, kIdentity)

// A diagnostic entry for other programs: the pulse of the configuration the last OpenService of
// this process loaded, on drawer 1 or 2 (another number: the configured drawer), then the drawer's
// status after the status wait (1 open, 0 closed). 0 without a ready kit or a loaded configuration,
// and then no port is touched.
extern "C" __attribute__((visibility("default"))) int32_t ICheckHealth(int32_t drawer) {
  bx::Kit& kit = bx::Kit::Get();
  if (!kit.Open()) return 0;
  const std::optional<bx::DrawerConfig> config = bx::RememberedConfig();
  int32_t status = 0;
  if (config) {
    bx::Pulse(*config, drawer == 1 || drawer == 2 ? drawer : config->drawer);
    platform::clock::sleep_ms(300);  // the status wait
    status = bx::ReadStatus(*config);
  }
  kit.Close();
  return status;
}
