#include "so/common/vfd_display/vfd_commands.h"

#include <new>
#include <utility>

#include "opos/line_display.h"
#include "opos/opos.h"

namespace opos::common {

// ------------------------------------------------------------------------------------------
// The queue

int32_t VfdCommandQueue::Queue(VfdCommand command) {
  try {
    std::lock_guard lk(lock_);
    commands_.push_back(std::move(command));
    queued_ = commands_.size();
    state_ = kStateBusy;
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  Changed();
  return kSuccess;
}

void VfdCommandQueue::Changed() {
  // Taken between the change and the notification, so that no waiter misses it.
  { std::lock_guard lk(wait_lock_); }
  changed_.notify_all();
}

void VfdCommandQueue::Flush() {
  {
    std::lock_guard lk(lock_);
    commands_.clear();
    queued_ = 0;
    state_ = kStateIdle;
  }
  Changed();
}

void VfdCommandQueue::Wait(VfdDisplayHost::Wait how, const VfdDisplay& display) {
  std::unique_lock lk(wait_lock_);
  changed_.wait(lk, [&] {
    const std::size_t n = queued_;
    return n == 0 || (how == VfdDisplayHost::Wait::kQueueEmptyOrPausing && n == 1 && display.TextPausing());
  });
}

void VfdCommandQueue::RunBatch(const std::function<void(VfdCommand&)>& execute) {
  {
    std::lock_guard lk(lock_);
    while (!commands_.empty()) {
      state_ = kStateBusy;
      execute(commands_.front());
      commands_.pop_front();
      queued_ = commands_.size();
      Changed();
    }
    state_ = kStateIdle;
  }
  Changed();
}

void VfdCommandQueue::RunAlone(const std::function<void()>& run) {
  {
    std::lock_guard lk(lock_);
    commands_.clear();
    queued_ = 0;
    state_ = kStateBusy;
    run();
    state_ = kStateIdle;
  }
  Changed();
}

// ------------------------------------------------------------------------------------------
// Commands

int32_t PrepareTextCommand(const VfdDisplay& display, int32_t type, std::string_view bytes, int32_t attribute,
                           int32_t row, int32_t column, uint32_t map_from_code_page, VfdCommand& out) {
  const int32_t rc = type == VfdCommand::kDisplayTextAt ? display.CheckDisplayTextAt(row, column, attribute)
                                                        : display.CheckDisplayText(attribute);
  if (rc != kSuccess) return rc;
  out.type = type;
  const int32_t start = type == VfdCommand::kDisplayTextAt ? column : display.CursorColumn();
  out.data = display.PrepareText(bytes, start, map_from_code_page);
  out.attribute = attribute;
  out.row = row;
  out.column = column;
  out.pauses = display.PauseEpoch();
  return kSuccess;
}

int32_t PrepareScrollCommand(const VfdDisplay& display, int32_t direction, int32_t units, VfdCommand& out) {
  if (const int32_t rc = display.CheckScrollText(direction, units); rc != kSuccess) return rc;
  out.type = VfdCommand::kScrollText;
  out.direction = direction;
  out.units = units;
  return kSuccess;
}

bool ExecuteWindowCommand(VfdDisplay& display, const VfdCommand& command) {
  // The display model takes its lock itself: it lets it go between the characters of a text
  // written with pauses.
  switch (command.type) {
    case VfdCommand::kDisplayText:
      display.WriteText(command.data, command.attribute, command.pauses);
      return true;
    case VfdCommand::kDisplayTextAt:
      display.WriteTextAt(command.row, command.column, command.data, command.attribute, command.pauses);
      return true;
    case VfdCommand::kClearText:
      display.ClearText();
      return true;
    case VfdCommand::kScrollText:
      display.ScrollText(command.direction, command.units);
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------------------------------------
// Window properties

std::optional<int32_t> WindowPropertyNumber(const VfdDisplay& display, int32_t index) {
  switch (index) {
    case pidx::disp::Columns:
      return display.Columns();
    case pidx::disp::CurrentWindow:
      return display.CurrentWindow();
    case pidx::disp::CursorColumn:
      return display.CursorColumn();
    case pidx::disp::CursorRow:
      return display.CursorRow();
    case pidx::disp::CursorUpdate:
      return display.CursorUpdate();
    case pidx::disp::InterCharacterWait:
      return display.InterCharacterWait();
    case pidx::disp::MarqueeRepeatWait:
      return display.MarqueeRepeatWait();
    case pidx::disp::MarqueeType:
      return display.MarqueeType();
    case pidx::disp::MarqueeUnitWait:
      return display.MarqueeUnitWait();
    case pidx::disp::Rows:
      return display.Rows();
    case pidx::disp::MarqueeFormat:
      return display.MarqueeFormat();
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> SetWindowPropertyNumber(VfdDisplay& display, int32_t index, int32_t value) {
  switch (index) {
    case pidx::disp::CurrentWindow:
      return display.SetCurrentWindow(value);
    case pidx::disp::CursorRow:
      return display.SetCursorRow(value);
    case pidx::disp::CursorColumn:
      return display.SetCursorColumn(value);
    case pidx::disp::CursorUpdate:
      return display.SetCursorUpdate(value);
    case pidx::disp::MarqueeType:
      return display.SetMarqueeType(value);
    case pidx::disp::MarqueeFormat:
      return display.SetMarqueeFormat(value);
    case pidx::disp::MarqueeUnitWait:
      return display.SetMarqueeUnitWait(value);
    case pidx::disp::MarqueeRepeatWait:
      return display.SetMarqueeRepeatWait(value);
    case pidx::disp::InterCharacterWait:
      return display.SetInterCharacterWait(value);
    default:
      return std::nullopt;
  }
}

}  // namespace opos::common
