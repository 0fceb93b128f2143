// From a display method to the wire: the command queue, the executor thread that works through
// it, the row-difference sender, answering mode, DeviceBrightness and the information queries.
//
//   1. A method checks its arguments, appends a VfdCommand (State 3) and wakes the executor.
//   2. The executor takes the queue lock and carries out the commands in order, each under the
//      window lock: a command changes the screen buffers or the descriptor bits.
//   3. What changed goes out: SendScreenChanges sends only the attribute and text rows that
//      differ from their shadows, the descriptor commands both descriptor sets.
//   4. VfdLink numbers each packet, waits for CTS and writes it; with ResponseMode the display's
//      answer is read and its status byte becomes ResultCodeExtended.
//   5. When the queue is empty State is 2 again, and the property reads waiting for it go on.
#include <new>
#include <utility>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqRKbdSO/vfd_packet.h"
#include "so/TqVFDSO/line_display.h"

namespace opos::tqvfdso {

namespace g1 = opos::gen1;
namespace pt = platform::thread;

// ------------------------------------------------------------------------------------------
// The queue

int32_t CLineDisplay::QueueCommand(VfdCommand command) {
  try {
    auto record = std::make_unique<VfdCommand>(std::move(command));
    std::lock_guard lk(queue_lock_);
    commands_.push_back(std::move(record));
    state_ = kStateBusy;
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return kSuccess;
}

void CLineDisplay::WakeExecutor() {
  if (executor_wake_) executor_wake_->set();
}

void CLineDisplay::FlushCommands() {
  std::lock_guard lk(queue_lock_);
  commands_.clear();
  state_ = kStateIdle;
  queue_emptied_.notify_all();
}

void CLineDisplay::WaitQueueEmpty() {
  std::unique_lock lk(queue_lock_);
  queue_emptied_.wait(lk, [this] { return commands_.empty(); });
}

// DirectIO 1, 2 and 3 run at once on the caller's thread, ahead of anything still queued (which
// is dropped); the queue lock keeps the executor off meanwhile. They need only an open device.
int32_t CLineDisplay::RunDirectCommand(VfdCommand command) {
  {
    std::lock_guard lk(queue_lock_);
    commands_.clear();
    if (claimed_ && executor_wake_) executor_wake_->reset();
    state_ = kStateBusy;
    ExecuteCommand(command);
    state_ = kStateIdle;
    queue_emptied_.notify_all();
  }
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
    std::lock_guard lk(queue_lock_);
    while (!commands_.empty()) {
      state_ = kStateBusy;
      ExecuteCommand(*commands_.front());
      commands_.pop_front();
    }
    state_ = kStateIdle;
    queue_emptied_.notify_all();
  }
  FlushCommands();
  executor_wake_->reset();
  return 0;
}

void CLineDisplay::ExecuteCommand(VfdCommand& command) {
  std::lock_guard lk(window_lock_);
  switch (command.type) {
    case VfdCommand::kSetDescriptor:
      if (command.descriptor >= settings_.DeviceDescriptors ||
          !descriptor_bits_.Set(command.descriptor, command.attribute))
        break;
      SendDescriptors();
      descriptor_states_[static_cast<std::size_t>(command.descriptor)] = command.attribute;
      break;
    case VfdCommand::kClearDescriptors:
      descriptor_bits_.Clear();
      SendDescriptors();
      descriptor_states_.fill(0);
      break;
    case VfdCommand::kDescriptorRefresh:
      SendDescriptors();
      break;
    case VfdCommand::kDirectIO:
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

// Each row whose attributes or text differ from what the display was sent goes out, attributes
// first. The attribute packet carries the low four bits; the screen keeps its lead-byte marks.
void CLineDisplay::SendScreenChanges() {
  std::lock_guard lk(window_lock_);
  if (!screen_.Allocated()) return;
  const auto columns = static_cast<std::size_t>(screen_.columns);
  for (int32_t row = 0; row < screen_.rows; ++row) {
    const std::size_t at = screen_.RowStart(row);
    const auto parameter = static_cast<uint8_t>(row + 1);
    if (screen_.attributes.compare(at, columns, screen_.attribute_shadow, at, columns) != 0) {
      screen_.attribute_shadow.replace(at, columns, screen_.attributes, at, columns);
      std::string shown = screen_.attributes.substr(at, columns);
      for (char& c : shown) c = static_cast<char>(static_cast<uint8_t>(c) & kAttributeMask);
      std::string packet = tqrkbdso::BuildVfdPacket(kCmdAttributes, false, parameter, shown);
      if (Send(packet, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(packet);
    }
    if (screen_.text.compare(at, columns, screen_.text_shadow, at, columns) != 0) {
      screen_.text_shadow.replace(at, columns, screen_.text, at, columns);
      std::string packet = tqrkbdso::BuildVfdPacket(kCmdText, false, parameter, screen_.text.substr(at, columns));
      if (Send(packet, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(packet);
    }
  }
}

void CLineDisplay::SendDescriptors() {
  std::string on = tqrkbdso::BuildVfdPacket(kCmdText, false, kDescriptorParameter, descriptor_bits_.OnBytes());
  if (Send(on, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(on);
  std::string blink =
      tqrkbdso::BuildVfdPacket(kCmdAttributes, false, kDescriptorParameter, descriptor_bits_.BlinkBytes());
  if (Send(blink, false) == kSuccess && settings_.ResponseMode) ReadReplyTo(blink);
}

void CLineDisplay::SetAnsweringMode(bool on) {
  std::lock_guard lk(window_lock_);
  std::string packet = AnsweringModePacket(on);
  if (Send(packet, false) == kSuccess) ReadReplyTo(packet);
}

void CLineDisplay::QueueDescriptorRefresh() {
  if (!cap_descriptors_) return;
  VfdCommand c;
  c.type = VfdCommand::kDescriptorRefresh;
  if (QueueCommand(std::move(c)) == kSuccess) WakeExecutor();
}

// 0 switches the display off (and from then on only forced packets go out); 100 sends every row
// and both descriptor sets again.
void CLineDisplay::ApplyBrightness(int32_t value) {
  if (value == 0) {
    {
      std::lock_guard lk(window_lock_);
      std::string packet = ControlPacket(kCmdDisplayOff);
      if (Send(packet, true) == kSuccess && settings_.ResponseMode) ReadReplyTo(packet);
    }
    platform::clock::sleep_ms(1000);
  } else if (value == 100) {
    {
      std::lock_guard lk(window_lock_);
      screen_.ForceRedraw();
      SendScreenChanges();
    }
    QueueDescriptorRefresh();
  }
}

CLineDisplay::DeviceInfo CLineDisplay::QueryDeviceInfo(uint8_t command) {
  std::lock_guard lk(window_lock_);
  DeviceInfo info;
  std::string packet = ControlPacket(command);
  if (Send(packet, true) != kSuccess) return info;
  const VfdReply reply = ReadReplyTo(packet);
  info.answered = reply.answered;
  if (const std::optional<std::string> text = reply.Text()) info.text = *text;
  return info;
}

// ------------------------------------------------------------------------------------------
// Windows

void CLineDisplay::CreateWindowObject(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height,
                                      int32_t viewport_width, int32_t window_height, int32_t window_width) {
  std::lock_guard lk(window_lock_);
  int32_t id = 0;
  if (window_id_counter_ == 0) {
    window_id_counter_ = 1;
  } else {
    // The smallest id below the counter that no window holds, destroyed ones counted.
    id = window_id_counter_;
    for (int32_t candidate = 0; candidate < window_id_counter_; ++candidate) {
      bool taken = false;
      for (const auto& w : windows_) taken = taken || w->id == candidate;
      if (!taken) {
        id = candidate;
        break;
      }
    }
    if (id == window_id_counter_) ++window_id_counter_;
  }
  auto window = std::make_unique<VfdWindow>(id, viewport_row, viewport_column, viewport_height, viewport_width,
                                            window_height, window_width);
  current_window_ = id;
  rows_ = window_height;
  columns_ = window_width;
  cursor_row_ = 0;
  cursor_column_ = 0;
  cursor_update_ = 1;
  marquee_type_ = 0;
  marquee_format_ = 0;
  marquee_unit_wait_ = 0;
  marquee_repeat_wait_ = 0;
  inter_character_wait_ = 0;
  windows_.push_back(std::move(window));
}

VfdWindow* CLineDisplay::CurrentWindowObject() {
  std::lock_guard lk(window_lock_);
  for (const auto& w : windows_)
    if (w->id == current_window_) return w.get();
  return nullptr;
}

}  // namespace opos::tqvfdso
