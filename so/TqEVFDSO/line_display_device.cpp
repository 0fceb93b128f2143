// The renderer's writes and the device command set as the device object sends them: rows against
// the shadow planes, brightness, character sets, descriptors, the writer that waits for CTS, and
// the information requests with their replies.
#include "framework/gen1/core/so_module.h"
#include "platform/clock/clock.h"
#include "so/TqEVFDSO/evfd_statistics.h"
#include "so/TqEVFDSO/line_display.h"

namespace opos::tqevfdso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;

void CLineDisplay::FlushRowsLocked() {
  rows_left_ = false;
  FlushRows(planes_, settings_.CapCharacterSet, character_set_, AttributesAllowed(), [this](const std::string& packet) {
    const int32_t rc = WriteDevice(packet, false);
    if (rc != 0) rows_left_ = true;
    return rc;
  });
}

void CLineDisplay::SendBrightness(int32_t level) {
  std::lock_guard lock(window_lock_);
  WriteDevice(BrightnessCommand(level), true);
}

int32_t CLineDisplay::SendCharacterSet() {
  if (!settings_.SetSBCS && !settings_.SetMBCS) return -1;
  const int32_t set = first_enable_ ? settings_.CharacterSet : character_set_.load();
  WriteDevice(CharacterSetCommand(settings_.SetSBCS, settings_.SetMBCS, settings_.SetInternational, set), true);
  return 0;
}

void CLineDisplay::SendDescriptors() {
  if (!cap_descriptors_) return;
  std::lock_guard lock(window_lock_);
  WriteDevice(DescriptorCommand(descriptor_on_), false);
}

void CLineDisplay::BringUp() {
  SendBrightness(device_brightness_);
  std::lock_guard lock(window_lock_);
  SendCharacterSet();
  planes_.MarkAllChanged();
  FlushRowsLocked();
  SendDescriptors();
}

int32_t CLineDisplay::WriteDevice(const std::string& bytes, bool forced) {
  if (!forced && (saver_active_ || device_brightness_ == 0)) return 0;  // dark: taken as shown
  std::lock_guard lock(io_lock_);
  for (int32_t tries = 0;; ++tries) {
    uint32_t status = 0;
    comm_.GetModemStatus(&status);
    modem_status_ = status;
    const bool power_fail = IsSet(power_fail_.get());
    if ((status & ps::kMsCtsOn) && !power_fail) {
      uint32_t written = 0;
      const uint32_t rc = comm_.Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size()), &written, true);
      if (rc == 0) return 0;
      stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrors);
      return opos::kFailure;
    }
    if (settings_.Usb && !power_fail) {
      Trace("pWrt", 1, opos::kOffline);  // no CTS on a USB port: dropped
      return 0;
    }
    if (tries >= settings_.CTSWaitRetryCount || power_fail) {
      Trace("pWrt", 1, opos::kNoHardware);
      return opos::kNoHardware;
    }
    pclock::sleep_ms(static_cast<uint32_t>(settings_.CTSWaitTimeout));
  }
}

void CLineDisplay::ExtractRepliesFromBuffer() {
  std::vector<std::string> replies = ExtractReplies(receive_);
  // A full buffer without a whole reply would stop all reading: its bytes go.
  if (receive_.size() >= kReceiveBuffer) receive_.clear();
  if (replies.empty()) return;
  std::lock_guard lock(reply_lock_);
  for (std::string& r : replies) replies_.push_back(std::move(r));
  reply_event_->set();
}

int32_t CLineDisplay::RequestDeviceInfo(int32_t mask) { return RunRequests(kRequests, kRequestCount, mask); }

int32_t CLineDisplay::RunRequests(const DeviceRequest* rows, int count, int32_t mask) {
  std::lock_guard lock(io_lock_);
  for (int bit = 0; bit < count; ++bit) {
    if (!(mask & (1 << bit))) continue;
    const DeviceRequest& row = rows[bit];
    if (!comm_.IsOpen()) return opos::kOffline;
    if (IsSet(power_fail_.get())) return opos::kNoHardware;
    if (!(modem_status_ & ps::kMsDsrOn)) return opos::kNoHardware;
    {
      std::lock_guard replies(reply_lock_);
      if (replies_.empty()) reply_event_->reset();
    }
    uint32_t written = 0;
    if (comm_.Write(reinterpret_cast<const uint8_t*>(row.command), 5, &written, true) != 0 || written < 5) {
      stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrors);
      continue;
    }
    psync::Waitable* objects[] = {reply_event_.get(), offline_.get(), power_fail_.get()};
    const psync::WaitResult r = psync::wait_any(objects, static_cast<uint32_t>(settings_.ResponseTimeout));
    if (r.status == psync::WaitStatus::Timeout) return opos::kTimeout;
    if (!r.acquired() || r.index != 0) return opos::kNoHardware;
    std::string reply;
    {
      std::lock_guard replies(reply_lock_);
      if (replies_.empty()) continue;
      reply = std::move(replies_.front());
      replies_.pop_front();
      if (replies_.empty()) reply_event_->reset();
    }
    const std::optional<std::string> value = CheckReply(reply, row.checks);
    if (!value) continue;
    if (row.number)
      stat_.SetCounter(row.group, row.index, std::stoll(*value));
    else
      stat_.SetString(row.group, row.index, *value);
  }
  return opos::kSuccess;
}

}  // namespace opos::tqevfdso
