// From a display method to the Port Object: the text's conversion (the display methods themselves
// are CVfdLineDisplay's, so/common/vfd_display), the command queue and its thread, the display packets with their wait
// for the line, DeviceBrightness, and the display model's host (rows, the refresh thread's driver, the power watch).
#include <atomic>
#include <utility>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/conv_uty.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqRKbdSO/line_display.h"
#include "so/common/vfd_packet/vfd_packet.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pclk = platform::clock;
namespace g1 = opos::gen1;

namespace {

constexpr uint8_t kCmdText = 5;
constexpr uint8_t kCmdAttributes = 8;
constexpr uint8_t kDescriptorParameter = 4;

// The Port Object driver of the thread that runs: set by the command and refresh threads.
thread_local g1::CPODriver* t_driver = nullptr;

}  // namespace

// ------------------------------------------------------------------------------------------
// Text

int32_t CLineDisplay::QueueText(int32_t type, const BStr& data, int32_t attribute, int32_t row, int32_t column) {
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string bytes = conv.BstrToBytes(&data);
  common::VfdCommand c;
  if (const int32_t rc = common::PrepareTextCommand(display_, type, bytes, attribute, row, column, 0, c);
      rc != kSuccess)
    return rc;
  if (bytes.empty()) return kSuccess;  // nothing to write
  return QueueCommand(std::move(c));
}

// ------------------------------------------------------------------------------------------
// The command queue and its thread

int32_t CLineDisplay::QueueCommand(common::VfdCommand command) {
  const int32_t rc = commands_.Queue(std::move(command));
  if (rc == kSuccess && command_wake_) command_wake_->set();
  return rc;
}

void CLineDisplay::WaitForCommands(Wait how) { commands_.Wait(how, display_); }

void CLineDisplay::CommandMain(g1::CPODriver& po) {
  t_driver = &po;
  while (!command_.Stopping()) {
    (void)command_wake_->wait(psync::kInfinite);  // a failed wait only ends the sleep
    if (command_.Stopping()) break;
    command_wake_->reset();
    commands_.RunBatch([this](common::VfdCommand& command) { ExecuteCommand(command); });
  }
  t_driver = nullptr;
}

void CLineDisplay::ExecuteCommand(const common::VfdCommand& command) {
  if (common::ExecuteWindowCommand(display_, command)) return;
  std::lock_guard lk(display_.lock());
  switch (command.type) {
    case common::VfdCommand::kSetDescriptor:
      if (!descriptor_bits_.Set(command.descriptor, command.attribute)) return;
      break;
    case common::VfdCommand::kClearDescriptors:
      descriptor_bits_.Clear();
      break;
    case common::VfdCommand::kDescriptorRefresh:
      break;
    default:
      return;
  }
  SendDescriptors();
}

// ------------------------------------------------------------------------------------------
// Packets

g1::CPODriver& CLineDisplay::Driver() { return t_driver ? *t_driver : po_; }

int32_t CLineDisplay::QueueCount() const {
  if (!queue_count_ || queue_count_->size() < sizeof(int32_t)) return 0;
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(queue_count_->data())).load();
}

// A packet goes out once the keyboard is there and its line is ready; meanwhile it waits
// CTSWaitTimeout ms at a time, CTSWaitRetryCount times at most (once while the keyboard is
// away). A packet the line never took counts as a write failure: after more than three the
// refresh thread redraws the whole display.
int32_t CLineDisplay::WriteDisplayPacket(const std::string& packet) {
  if (device_brightness_ == 0) return kSuccess;  // the display is dark: nothing goes out
  g1::CPODriver& po = Driver();
  const uint32_t wait = display_settings_.CTSWaitTimeout;
  for (int32_t retries = 0;; ++retries) {
    const bool away = objects_.KeyboardLost();
    const bool cts = RKbdObjects::IsSet(objects_.CTS.get());
    if (!away && cts && !RKbdObjects::IsSet(objects_.Busy.get())) {
      const int32_t rc = po.WritePort(model_.Kind, static_cast<int32_t>(packet.size()), packet, 0, 0, 0);
      ReportIfRaised(po, "WritePort");
      return rc;
    }
    // The wait ends early once the line is ready; a busy line is waited out in full.
    if (!cts && objects_.CTS)
      (void)objects_.CTS->wait(wait);
    else
      pclk::sleep_ms(wait);
    if (retries >= display_settings_.CTSWaitRetryCount || away) break;
  }
  if (++write_failures_ > 3) display_.RequestRepaint();
  return kNoHardware;
}

bool CLineDisplay::SendRow(Row kind, int32_t row, std::string_view bytes) {
  const std::string packet = common::BuildVfdPacket(kind == Row::kText ? kCmdText : kCmdAttributes, model_.RowShift,
                                                    static_cast<uint8_t>(row), bytes);
  if (packet.empty()) return true;  // the settings keep every row within a packet
  return WriteDisplayPacket(packet) == kSuccess;
}

void CLineDisplay::SendDescriptors() {
  (void)WriteDisplayPacket(
      common::BuildVfdPacket(kCmdText, model_.RowShift, kDescriptorParameter, descriptor_bits_.OnBytes()));
  (void)WriteDisplayPacket(
      common::BuildVfdPacket(kCmdAttributes, model_.RowShift, kDescriptorParameter, descriptor_bits_.BlinkBytes()));
}

// 0 resets the display (and from then on nothing goes out); 100 sends every row and both
// descriptor sets again.
void CLineDisplay::ApplyBrightness(int32_t value) {
  if (value == 0) {
    {
      std::lock_guard lk(display_.lock());
      g1::CPODriver& po = Driver();
      po.LogicalReset();
      ReportIfRaised(po, "Brightness");
    }
    pclk::sleep_ms(1000);
  } else if (value == 100) {
    {
      std::lock_guard lk(display_.lock());
      display_.ForceRedraw();
      display_.SendScreenChanges();
    }
    QueueDescriptorRefresh();
  }
}

// ------------------------------------------------------------------------------------------
// The display model's refresh thread

bool CLineDisplay::MayStepMarquees() {
  // A Port Object still busy with earlier rows gets no marquee steps on top.
  return QueueCount() <= display_settings_.DeviceRows * 5;
}

void CLineDisplay::RefreshThreadStarting() {
  // Without its own copy of the interface the thread sends on the main driver.
  if (!refresh_stream_) return;
  refresh_object_ = pc::unmarshal_and_release(std::move(refresh_stream_));
  refresh_po_.AttachDispatch(refresh_object_.get(), false);
  t_driver = &refresh_po_;
}

void CLineDisplay::RefreshThreadEnding() {
  t_driver = nullptr;
  refresh_po_.DetachDispatch();
  refresh_object_ = {};
}

void CLineDisplay::Offline() {
  resend_brightness_ = true;
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    if (power_notify_ == kPowerNotifyEnabled) QueueStatusUpdate(kPowerOffOffline);
  }
}

void CLineDisplay::Online() {
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    if (power_notify_ == kPowerNotifyEnabled) QueueStatusUpdate(kPowerOnline);
  }
}

}  // namespace opos::tqrkbdso
