// The TQSCANSO module: the Scanner class, its registration and its event-log messages.
#include "framework/gen1/core/so_module.h"
#include "platform/com/server.h"
#include "so/TqScanSO/messages.h"
#include "so/TqScanSO/scanner.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace ts = opos::tqscanso;

namespace {

const pc::ClassEntry kClasses[] = {
    {{0x972088A6, 0x21EA, 0x11D0, {0xA9, 0x6E, 0x08, 0x00, 0x5A, 0x0B, 0x01, 0x20}},
     "OPOS.SCANNER.TQSCANSO.HALVERN.1",
     "OPOS Scanner Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new ts::CScanner()); }},
};

const platform::eventlog::MessageTableRegistration kMessageTable(ts::kEventSource, ts::MessageTable());

const g1::ModuleInfo kModule{kClasses, ts::kEventSource, &kClasses};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
