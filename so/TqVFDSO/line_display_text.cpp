// What the serial VFD adds to the display methods (CVfdLineDisplay's): the display model's
// options, the text's conversion into the queued command, the window property setters, which go
// to the display model (it waits for the commands queued before them), and the display model's
// power watch, which turns into the connection state, PowerState and its StatusUpdate events.
#include <utility>

#include "framework/gen1/ras/conv_uty.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "so/TqVFDSO/line_display.h"

namespace opos::tqvfdso {

common::VfdDisplayOptions CLineDisplay::DisplayOptions() const {
  common::VfdDisplayOptions o;
  o.DeviceRows = settings_.DeviceRows;
  o.DeviceColumns = settings_.DeviceColumns;
  o.DeviceWindows = settings_.MaxWindows;
  o.ActiveMarqueeWindowsLimit = settings_.ActiveMarqueeWindowsLimit;
  o.MarqueeRefreshInterval = settings_.MarqueeRefreshInterval;
  o.CapCharacterSet = settings_.CapCharacterSet;
  o.AcceptsBlink = kCapBlink != 0;
  o.AcceptsReverse = kCapReverse != 0;
  o.AcceptsBlinkReverse = kCapBlink != 0 && kCapReverse != 0;
  // The display's own timing: 1500 ms of quiet after a power failure.
  o.RecoveryQuietMs = 1500;
  o.RecoveryQuietPasses = 0;
  if (power_fail_) o.OfflineEvents.push_back(power_fail_.get());
  return o;
}

// ------------------------------------------------------------------------------------------
// Text

int32_t CLineDisplay::QueueText(int32_t type, const BStr& data, int32_t attribute, int32_t row, int32_t column) {
  gen1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string bytes = conv.BstrToBytes(&data);
  const uint32_t map_from = map_character_set_ != 0 ? platform::codepage::ansi_code_page() : 0;
  common::VfdCommand c;
  if (const int32_t rc = common::PrepareTextCommand(display_, type, bytes, attribute, row, column, map_from, c);
      rc != kSuccess)
    return rc;
  if (bytes.empty()) return kSuccess;  // nothing to write
  return QueueCommand(std::move(c));
}

// ------------------------------------------------------------------------------------------
// Windows

// The window properties, once SetPropertyNumber has found the device claimed and enabled.
std::optional<int32_t> CLineDisplay::SetDisplayProperty(int32_t index, int32_t value) {
  if (const std::optional<int32_t> rc = common::SetWindowPropertyNumber(display_, index, value)) return rc;
  return kIllegal;
}

// ------------------------------------------------------------------------------------------
// The power watch (the display model's refresh thread, while there are windows)

void CLineDisplay::Offline() {
  connection_state_ = kDisconnected;
  power_lost_ = true;
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    if (power_notify_ == kPowerNotifyEnabled) QueueStatusUpdate(kPowerOffOffline);
  }
}

void CLineDisplay::Online() {
  connection_state_ = kConnected;
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    if (power_notify_ == kPowerNotifyEnabled) QueueStatusUpdate(kPowerOnline);
  }
}

}  // namespace opos::tqvfdso
