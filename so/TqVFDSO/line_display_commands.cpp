// From a display method to the wire: the command queue, the executor thread that works through
// it, the row-difference sender, answering mode, DeviceBrightness and the information queries.
//
//   1. A method checks its arguments and queues a VfdCommand (State 3), which wakes the executor.
//   2. The executor takes the queue lock and carries out the commands in order: text, clearing
//      and scrolling change the display model's windows (VfdDisplay, which takes the display lock
//      itself and lets it go while it pauses between characters), the descriptor commands the
//      descriptor bits under the display lock.
//   3. What changed goes out: the display model sends only the attribute and text rows that
//      differ from what the display was sent (at once without windows, else from its refresh
//      thread), the descriptor commands both descriptor sets.
//   4. VfdLink numbers each packet, waits for CTS and writes it; with ResponseMode the display's
//      answer is read and its status byte becomes ResultCodeExtended.
//   5. When the queue is empty State is 2 again, and the property reads waiting for it go on.
#include <new>
#include <utility>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqVFDSO/line_display.h"
#include "so/common/vfd_packet/vfd_packet.h"

namespace opos::tqvfdso {

namespace g1 = opos::gen1;
namespace pt = platform::thread;

// ------------------------------------------------------------------------------------------
// The queue

int32_t CLineDisplay::QueueCommand(common::VfdCommand command) {
  const int32_t rc = commands_.Queue(std::move(command));
  if (rc == kSuccess) WakeExecutor();
  return rc;
}

void CLineDisplay::WakeExecutor() {
  if (executor_wake_) executor_wake_->set();
}

void CLineDisplay::WaitForCommands(Wait how) { commands_.Wait(how, display_); }

// DirectIO 1, 2 and 3 run at once on the caller's thread, ahead of anything still queued (which
// is dropped); the queue lock keeps the executor off meanwhile. They need only an open device.
int32_t CLineDisplay::RunDirectCommand(common::VfdCommand command) {
  commands_.RunAlone([&] {
    if (claimed_ && executor_wake_) executor_wake_->reset();
    ExecuteCommand(command);
  });
  if (claimed_) WakeExecutor();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// The executor

bool CLineDisplay::StartExecutor() {
  executor_stop_ = false;
  executor_wake_->reset();
  executor_ = std::make_unique<pt::Thread>([this] { return ExecutorMain(); });
  executor_->resume();
  return true;
}

void CLineDisplay::StopExecutor() {
  if (!executor_) return;
  executor_stop_ = true;
  WakeExecutor();
  g1::StopWorkerThread(executor_);
}

uint32_t CLineDisplay::ExecutorMain() {
  while (!executor_stop_) {
    (void)executor_wake_->wait(platform::sync::kInfinite);
    executor_wake_->reset();
    if (executor_stop_) break;
    commands_.RunBatch([this](common::VfdCommand& command) { ExecuteCommand(command); });
  }
  FlushCommands();
  executor_wake_->reset();
  return 0;
}

void CLineDisplay::ExecuteCommand(common::VfdCommand& command) {
  if (common::ExecuteWindowCommand(display_, command)) return;
  std::lock_guard lk(display_.lock());
  switch (command.type) {
    case common::VfdCommand::kSetDescriptor:
      if (command.descriptor >= settings_.DeviceDescriptors ||
          !descriptor_bits_.Set(command.descriptor, command.attribute))
        break;
      SendDescriptors();
      descriptor_states_[static_cast<std::size_t>(command.descriptor)] = command.attribute;
      break;
    case common::VfdCommand::kClearDescriptors:
      descriptor_bits_.Clear();
      SendDescriptors();
      descriptor_states_.fill(0);
      break;
    case common::VfdCommand::kDescriptorRefresh:
      SendDescriptors();
      break;
    case common::VfdCommand::kDirectIO:
      switch (command.sub_command) {
        case 1:
          // The download's answer is read whatever ResponseMode says.
          if (Send(command.data, false) == kSuccess) ReadReplyTo(command.data);
          break;
        case 2:
          SetAnsweringMode(true);
          break;
        case 3:
          SetAnsweringMode(false);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------------------------------
// Packets

int32_t CLineDisplay::Send(std::string& packet, bool force) {
  return link_ ? link_->WritePacket(packet, force) : kFailure;
}

VfdReply CLineDisplay::ReadReplyTo(const std::string& packet) {
  VfdReply reply = link_ ? link_->ReadReply(packet) : VfdReply{};
  result_code_extended_ = reply.status;
  return reply;
}

// A row of the display model: framed, numbered and sent, and its answer read with ResponseMode.
// A row the line gave up on (no CTS, a torn write, the display away) is not sent: the display
// model sends it again with its next changes.
bool CLineDisplay::SendRow(Row kind, int32_t row, std::string_view bytes) {
  std::string packet =
      common::BuildVfdPacket(kind == Row::kText ? kCmdText : kCmdAttributes, false, static_cast<uint8_t>(row), bytes);
  if (packet.empty()) return true;  // rows wider than a packet never open (VfdSettings::Drivable)
  if (Send(packet, false) != kSuccess) return false;
  if (settings_.ResponseMode) ReadReplyTo(packet);
  return true;
}

void CLineDisplay::SendDescriptors() {
  std::string on = common::BuildVfdPacket(kCmdText, false, kDescriptorParameter, descriptor_bits_.OnBytes());
  if (Send(on, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(on);
  std::string blink =
      common::BuildVfdPacket(kCmdAttributes, false, kDescriptorParameter, descriptor_bits_.BlinkBytes());
  if (Send(blink, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(blink);
}

void CLineDisplay::SetAnsweringMode(bool on) {
  std::lock_guard lk(display_.lock());
  std::string packet = AnsweringModePacket(on);
  if (Send(packet, false) == kSuccess) ReadReplyTo(packet);
}

// 0 switches the display off (and from then on only forced packets go out); 100 sends every row
// and both descriptor sets again.
void CLineDisplay::ApplyBrightness(int32_t value) {
  if (value == 0) {
    {
      std::lock_guard lk(display_.lock());
      std::string packet = ControlPacket(kCmdDisplayOff);
      if (Send(packet, true) == kSuccess && settings_.ResponseMode) ReadReplyTo(packet);
    }
    platform::clock::sleep_ms(1000);
  } else if (value == 100) {
    {
      std::lock_guard lk(display_.lock());
      display_.ForceRedraw();
      display_.SendScreenChanges();
    }
    QueueDescriptorRefresh();
  }
}

CLineDisplay::DeviceInfo CLineDisplay::QueryDeviceInfo(uint8_t command) {
  std::lock_guard lk(display_.lock());
  DeviceInfo info;
  std::string packet = ControlPacket(command);
  if (Send(packet, true) != kSuccess) return info;
  const VfdReply reply = ReadReplyTo(packet);
  info.answered = reply.answered;
  if (const std::optional<std::string> text = reply.Text()) info.text = *text;
  return info;
}

}  // namespace opos::tqvfdso
