// The TqPowSO module: the POSPower and power-supply classes, their registration (no threading
// model: COM creates the device objects in the process's main apartment) and the event-log
// messages. The power-supply class's CLSID is the control board's power-supply class's too: the
// module registered last serves it.
#include "framework/gen2/module/so_module.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqPowSO/pos_power.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/psu.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace tp = opos::tqpowso;

namespace {

constexpr pc::Guid kPOSPowerClsid{0xBF3AEA95, 0x233A, 0x4E78, {0xB3, 0x5F, 0x05, 0xC1, 0x31, 0x78, 0x64, 0x67}};
constexpr pc::Guid kPsuClsid{0x9C1784A1, 0xB7F2, 0x11D0, {0x8B, 0x14, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

const pc::ClassEntry kClasses[] = {
    {kPOSPowerClsid, tp::kPOSPowerProgId, "OPOS POSPower Service Object (power board)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tp::CPOSPower()); }},
    {kPsuClsid, tp::kPsuProgId, "Talmaro Power Supply Unit Service Object (power board)",
     [] { return pc::Ref<pc::Dispatch>::adopt(new tp::CPSU()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(tp::kEventSourceRegistered, tp::MessageTable());

const g2::ModuleInfo kModule{kClasses, tp::kEventSourceRegistered, &kClasses};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
