// The drawer methods and the statistics of CCashDrawer. This build answers them as unsupported.
#include "opos/opos.h"
#include "so/TqCDrwSO/drawer.h"

namespace opos::tqcdrwso {

int32_t CCashDrawer::CheckHealth(int32_t) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CCashDrawer::OpenDrawer() { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CCashDrawer::WaitForDrawerClose(int32_t, int32_t, int32_t, int32_t) {
  return SetResultCode(opened_ ? kIllegal : kClosed);
}
int32_t CCashDrawer::ResetStatistics(const BStr&) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CCashDrawer::RetrieveStatistics(BStr*) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CCashDrawer::UpdateStatistics(const BStr&) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CCashDrawer::CompareFirmwareVersion(const BStr&, int32_t* result) {
  if (result) *result = 5;
  return SetResultCode(opened_ ? kIllegal : kClosed);
}
int32_t CCashDrawer::UpdateFirmware(const BStr&) { return SetResultCode(opened_ ? kIllegal : kClosed); }

}  // namespace opos::tqcdrwso
