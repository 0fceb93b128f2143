// DisplayText and DisplayTextAt: checked, converted and queued on the Control Object's thread;
// the command executor writes each command into the window that was current when it was queued,
// one character at a time under the window lock, and hands the result to the renderer.
#include <new>

#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "so/TqEVFDSO/evfd_statistics.h"
#include "so/TqEVFDSO/line_display.h"

namespace opos::tqevfdso {

namespace pclock = platform::clock;

namespace {

// Four bytes of the trace word: column, row, window and attribute.
int32_t TraceWord(int32_t column, int32_t row, int32_t window, int32_t attribute) {
  const uint32_t w = (static_cast<uint32_t>(column) << 24) | ((static_cast<uint32_t>(row) & 0xFF) << 16) |
                     ((static_cast<uint32_t>(window) & 0xFF) << 8) | (static_cast<uint32_t>(attribute) & 0xFF);
  return static_cast<int32_t>(w);
}

}  // namespace

int32_t CLineDisplay::DisplayText(const BStr& data, int32_t attribute) { return TextCommand(1, 0, 0, data, attribute); }

int32_t CLineDisplay::DisplayTextAt(int32_t row, int32_t column, const BStr& data, int32_t attribute) {
  return TextCommand(2, row, column, data, attribute);
}

int32_t CLineDisplay::TextCommand(int32_t kind, int32_t row, int32_t column, const BStr& data, int32_t attribute) {
  extended_ = 0;
  {
    std::lock_guard lock(window_lock_);
    const int32_t window = current_ ? current_->number : 0;
    const int32_t word = kind == 1 ? TraceWord(current_ ? current_->CursorColumn : 0,
                                               current_ ? current_->CursorRow : 0, window, attribute)
                                   : TraceWord(column, row, window, attribute);
    trace_.TraceStr(trace_handle_, kind == 1 ? gen1::TraceTag("MDTX") : gen1::TraceTag("MDTA"),
                    platform::codepage::bstr_to_bytes(data), 1, word);
  }
  NoteActivity();
  auto done = [&](int32_t rc) {
    Trace(kind == 1 ? gen1::TraceTag("mDTX") : gen1::TraceTag("mDTA"), 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (!CheckReady()) return done(result_);
  {
    std::lock_guard lock(window_lock_);
    if (!current_ || (current_->MarqueeType != 0 && current_->MarqueeType != 5)) return done(opos::kIllegal);
    if (!AllowedAttributes().Allowed(attribute)) return done(opos::kIllegal);
    if (kind == 2 && (row < 0 || row >= current_->Rows || column < 0 || column > current_->Columns))
      return done(opos::kIllegal);
  }
  std::string bytes = conv_.BstrToBytes(&data, -1);
  int32_t result = opos::kSuccess;
  if (!bytes.empty()) {
    StripEscapes(bytes);
    if (!bytes.empty()) {
      BlankDoubleByte(bytes, settings_.CapCharacterSet, character_set_);
      // A text dropped for lack of memory is no success (the statistic counts it all the same).
      result = QueueCommand(kind, std::move(bytes), attribute, row, column, true);
      stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatOnlineTransitions);
    }
  }
  executor_wake_->set();
  return done(result);
}

int32_t CLineDisplay::QueueCommand(int32_t kind, std::string text, int32_t attribute, int32_t row, int32_t column,
                                   bool at_tail) {
  try {
    auto command = std::make_unique<DisplayCommand>();
    if (DoubleByte()) RepairPairs(text, character_set_);
    command->kind = kind;
    command->text = std::move(text);
    command->attribute = attribute;
    command->row = row;
    command->column = column;
    std::lock_guard lock(command_lock_);
    if (at_tail)
      commands_.push_back(std::move(command));
    else
      commands_.push_front(std::move(command));
    SetState(opos::kStateBusy);
    return opos::kSuccess;
  } catch (const std::bad_alloc&) {
    return opos::kFailure;
  }
}

void CLineDisplay::RepaintLocked(DisplayWindow& w) {
  WindowToViewport(w, DoubleByte());
  ViewportToDevice(w, planes_, DoubleByte());
  if (!refresh_) {
    SendCharacterSet();
    FlushRowsLocked();
  }
  RefreshSoon();
}

void CLineDisplay::ExecuteCommand(DisplayCommand& command) {
  std::unique_lock lock(window_lock_);
  DisplayWindow* w = current_;
  if (!w) return;
  trace_.TraceLong(trace_handle_, "LWMg", 1, command.kind);
  if (w->MarqueeType == 0 && w->previous_type != 0) {
    w->origin_row = w->origin_column = 0;
    w->previous_type = 0;
  }
  int32_t saved_row = w->CursorRow, saved_column = w->CursorColumn;
  if (command.kind == 2) {
    w->CursorColumn = command.column;
    w->CursorRow = command.row;
  }
  const bool inter_character = w->InterCharacterWait != 0;
  TextWriter writer(DoubleByte(), character_set_, command.attribute, AllowedAttributes());
  // The init marquee shows the window's end while it is filled.
  auto follow_init = [&] {
    if (w->MarqueeType == 5 && w->window_rows - w->origin_row < w->viewport_height) {
      w->origin_row = std::max(w->window_rows - w->viewport_height, 0);
      w->origin_column = 0;
    }
  };
  lock.unlock();
  std::size_t next = 0;
  while (next < command.text.size()) {
    lock.lock();
    writer.Step(*w, command.text, next);
    lock.unlock();
    if (inter_character) {
      lock.lock();
      follow_init();
      RepaintLocked(*w);
      const auto wait = static_cast<uint32_t>(std::max(w->InterCharacterWait, 0));
      lock.unlock();
      pclock::sleep_ms(wait);
    }
  }
  lock.lock();
  if (w->CursorUpdate == 0) {
    w->CursorRow = saved_row;
    w->CursorColumn = saved_column;
  }
  if (inter_character) return;
  follow_init();
  RepaintLocked(*w);
}

}  // namespace opos::tqevfdso
