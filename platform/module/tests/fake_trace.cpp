// A stand-in for the outside trace library: the four entry points the trace facility binds,
// answering fixed values the tests can recognise, and no OPOSTraceSaveCore.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t OPOSTraceOpenEx(const char* name) {
  return (name != nullptr && name[0] != '\0') ? 7 : -1;
}

__attribute__((visibility("default"))) void OPOSTraceEx(int32_t, const char*, int32_t) {}

__attribute__((visibility("default"))) void OPOSTraceCloseEx(int32_t) {}

__attribute__((visibility("default"))) int32_t OPOSTraceFileSaveEx() { return 0; }

}  // extern "C"
