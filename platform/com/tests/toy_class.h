// The class the toy local server serves, known to the program and to its tests.
#pragma once

#include "platform/com/guid.h"

namespace toy {

inline constexpr platform::com::Guid kClsid{
    0x5A3C0101, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
inline constexpr const char* kProgId = "OPOS.Test.Toy.1";
inline constexpr const char* kTypeName = "OPOS.Test.Toy.1 user type";

// The named event the server sets once it is inside Block().
inline constexpr const char* kBlockedEvent = "toy.blocked";

}  // namespace toy
