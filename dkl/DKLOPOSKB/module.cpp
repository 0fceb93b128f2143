// The DKLOPOSKB module: the class DKLOPOSKBImpl ("DKLOPOSKB.DKLOPOSKBImpl.1") and its registration.
#include "dkl/DKLOPOSKB/pos_keyboard.h"
#include "dkl/common/registration.h"

namespace pc = platform::com;

namespace {

const dkl::ClassIdentity kIdentity{
    {0xF54BF82D, 0x3042, 0x4B1B, {0x88, 0xF3, 0xAF, 0x4D, 0x0B, 0x4A, 0x3B, 0x5D}},
    "DKLOPOSKB.DKLOPOSKBImpl.1",
    "DKLOPOSKB.DKLOPOSKBImpl",
    "DKLOPOSKBImpl Class",
    {0x5A881A5D, 0x2DCC, 0x4DDC, {0xBC, 0x15, 0xC7, 0x4D, 0x65, 0xED, 0x1A, 0x81}},
    "IDKLOPOSKBImpl",
    {0x2539FEDF, 0xAA89, 0x45AD, {0xAE, 0x1D, 0x38, 0x72, 0xEA, 0xAE, 0x9F, 0xC9}},
    "DKLOPOSKB 1.0 Type Library",
};

const pc::ClassEntry kClass =
    dkl::ClassEntryOf(kIdentity, [] { return pc::Ref<pc::Dispatch>::adopt(new dkloposkb::DKLOPOSKBImpl()); });

}  // namespace

DKL_MODULE_EXPORTS(kClass, kIdentity)
