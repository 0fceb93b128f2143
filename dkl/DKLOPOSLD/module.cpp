// The DKLOPOSLD module: the class DKLOPOSLDImpl ("DKLOPOSLD.so.1") and its registration.
#include "dkl/DKLOPOSLD/line_display.h"
#include "dkl/common/registration.h"

namespace pc = platform::com;

namespace {

const dkl::ClassIdentity kIdentity{
    {0xBA380B6D, 0x0CC9, 0x4B40, {0xA4, 0x68, 0x92, 0x52, 0x79, 0x87, 0x0D, 0xCA}},
    "DKLOPOSLD.so.1",
    "DKLOPOSLD.so",
    "DKLOPOSLDImpl Class",
    {0xE6B2A852, 0x2E69, 0x46A6, {0x8D, 0x5D, 0xD1, 0xCA, 0x4F, 0x53, 0x4A, 0xC3}},
    "IDKLOPOSLDImpl",
    {0x2AEF0A17, 0xC8D2, 0x4774, {0xA5, 0xE9, 0xBF, 0x9A, 0xF1, 0xD4, 0x17, 0x8A}},
    "DKLOPOSLD 1.0 Type Library",
};

const pc::ClassEntry kClass =
    dkl::ClassEntryOf(kIdentity, [] { return pc::Ref<pc::Dispatch>::adopt(new dkloposld::DKLOPOSLDImpl()); });

}  // namespace

DKL_MODULE_EXPORTS(kClass, kIdentity)
