// The display model: windows, the text writer, scrolling, the setters and the row sender. The
// workers are in vfd_display_workers.cpp.
#include "so/common/vfd_display/vfd_display.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"

namespace opos::common {

namespace {

bool IsRunning(int32_t type) { return type >= disp::kMarqueeUp && type <= disp::kMarqueeRight; }
bool TextAllowed(int32_t type) { return type == disp::kMarqueeNone || type == disp::kMarqueeInit; }

void BlankCell(std::string& text, std::string& attributes, std::size_t i) {
  text[i] = kBlank;
  attributes[i] = static_cast<char>(static_cast<uint8_t>(attributes[i]) & ~kLeadByteMark);
}

int32_t Clamp(int64_t v, int64_t low, int64_t high) { return static_cast<int32_t>(std::clamp(v, low, high)); }

}  // namespace

VfdDisplay::VfdDisplay(VfdDisplayHost& host)
    : host_(host),
      refresh_wake_(std::move(platform::sync::Event::create("", true, false).object)),
      cleanup_wake_(std::move(platform::sync::Event::create("", true, false).object)) {}

VfdDisplay::~VfdDisplay() { StopWorkers(); }

// ------------------------------------------------------------------------------------------
// Life

void VfdDisplay::Open(const VfdDisplayOptions& options) {
  std::lock_guard lk(lock_);
  options_ = options;
  if (options_.ActiveMarqueeWindowsLimit <= 0) options_.ActiveMarqueeWindowsLimit = options_.DeviceWindows;
  if (options_.MarqueeRefreshInterval == 0) options_.MarqueeRefreshInterval = 1;
  windows_.clear();
  current_ = nullptr;
  id_counter_ = 0;
  active_marquees_ = 0;
  repaint_ = false;
  screen_.Allocate(options_.DeviceRows, options_.DeviceColumns);
  CreateWindowObject(0, 0, options_.DeviceRows, options_.DeviceColumns, options_.DeviceRows, options_.DeviceColumns);
}

void VfdDisplay::Close() {
  std::lock_guard lk(lock_);
  windows_.clear();
  current_ = nullptr;
  active_marquees_ = 0;
  screen_.Free();
}

VfdCharacters VfdDisplay::Characters() const { return {host_.CharacterSet(), options_.CapCharacterSet}; }

bool VfdDisplay::AttributeAccepted(int32_t attribute) const {
  switch (attribute) {
    case disp::kTextNormal:
      return true;
    case disp::kTextBlink:
      return options_.AcceptsBlink;
    case disp::kTextReverse:
      return options_.AcceptsReverse;
    case disp::kTextBlinkReverse:
      return options_.AcceptsBlinkReverse;
    default:
      return false;
  }
}

// ------------------------------------------------------------------------------------------
// Windows

VfdWindow* VfdDisplay::Find(int32_t id, bool destroyed_too) const {
  for (const auto& w : windows_)
    if (w->id == id && (destroyed_too || !w->destroyed)) return w.get();
  return nullptr;
}

VfdWindow* VfdDisplay::CreateWindowObject(int32_t vr, int32_t vc, int32_t vh, int32_t vw, int32_t wh, int32_t ww) {
  int32_t id = 0;
  if (id_counter_ == 0) {
    id_counter_ = 1;
  } else {
    // The smallest id below the counter that no window bears, destroyed ones included.
    id = id_counter_;
    for (int32_t candidate = 0; candidate < id_counter_; ++candidate) {
      if (!Find(candidate, true)) {
        id = candidate;
        break;
      }
    }
    if (id == id_counter_) ++id_counter_;
  }
  windows_.push_back(std::make_unique<VfdWindow>(id, vr, vc, vh, vw, wh, ww));
  VfdWindow* w = windows_.back().get();
  current_ = w;
  current_window_ = id;
  rows_ = wh;
  columns_ = ww;
  cursor_row_ = 0;
  cursor_column_ = 0;
  cursor_update_ = 1;
  marquee_type_ = 0;
  marquee_format_ = 0;
  marquee_unit_wait_ = 0;
  marquee_repeat_wait_ = 0;
  inter_character_wait_ = 0;
  WakeCleanup();
  WakeRefresh();
  return w;
}

int32_t VfdDisplay::CreateWindow(int32_t vr, int32_t vc, int32_t vh, int32_t vw, int32_t wh, int32_t ww) {
  if (options_.DeviceWindows == 0) return kIllegal;
  const auto others = [&] {
    std::lock_guard lk(lock_);
    return std::count_if(windows_.begin(), windows_.end(), [](const auto& w) { return w->id != 0; });
  };
  if (others() >= options_.DeviceWindows) {
    // Destroyed windows that are covered by now may go first.
    host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmpty);
    (void)WaitForCleanup(1000);  // what it could free shows in the count
    if (others() >= options_.DeviceWindows) return kIllegal;
  }
  const int32_t rows = options_.DeviceRows, columns = options_.DeviceColumns;
  if (vr < 0 || vr >= rows || vc < 0 || vc >= columns) return kIllegal;
  if (vh < 1 || vh > rows || vw < 1 || vw > columns) return kIllegal;
  if (wh < vh || ww < vw) return kIllegal;
  if (wh > options_.MaxWindowSide || ww > options_.MaxWindowSide) return kIllegal;
  // A marquee moves in one direction: a window larger than its viewport both ways has none.
  if (wh > vh && ww > vw) return kIllegal;
  if (vr + vh > rows || vc + vw > columns) return kIllegal;
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmpty);
  std::lock_guard lk(lock_);
  CreateWindowObject(vr, vc, vh, vw, wh, ww);
  return kSuccess;
}

int32_t VfdDisplay::DestroyWindow() {
  if (current_window_ == 0) return kIllegal;
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmptyOrPausing);
  std::lock_guard lk(lock_);
  VfdWindow* w = Find(current_window_);
  if (!w) return kFailure;
  w->destroyed = true;
  if (w->MarqueeRuns() && active_marquees_ > 0) --active_marquees_;
  w->MarqueeType = 0;
  marquee_type_ = 0;
  // Its last contents stay on the display until windows above it cover them.
  if (w->busy) {
    w->pending_switch = true;
    w->pending_window = 0;
    pause_end_.notify_all();
  } else if (SelectWindow(0, true) != kSuccess) {
    return kFailure;
  }
  WakeRefresh();
  return kSuccess;
}

int32_t VfdDisplay::RefreshWindow(int32_t window) {
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmptyOrPausing);
  std::lock_guard lk(lock_);
  VfdWindow* w = Find(window);
  if (!w || !TextAllowed(w->MarqueeType)) return kIllegal;
  if (current_ && current_->busy) {
    current_->pending_switch = true;
    current_->pending_window = window;
    pause_end_.notify_all();
  } else if (SelectWindow(window, false) != kSuccess) {
    return kIllegal;
  }
  // On top of the others.
  const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == w; });
  std::rotate(it, it + 1, windows_.end());
  WakeCleanup();
  WakeRefresh();
  return kSuccess;
}

int32_t VfdDisplay::SelectWindow(int32_t id, bool apply_marquee) {
  VfdWindow* w = Find(id);
  if (!w) return kIllegal;
  current_ = w;
  current_window_ = id;
  rows_ = w->Rows;
  columns_ = w->Columns;
  cursor_row_ = w->CursorRow;
  cursor_column_ = w->CursorColumn;
  cursor_update_ = w->CursorUpdate;
  if (apply_marquee && id != 0)
    (void)ApplyMarqueeType(w->MarqueeType);  // its own type, always one it takes
  else
    marquee_type_ = w->MarqueeType;
  marquee_format_ = w->MarqueeFormat;
  StoreWaits(*w, w->MarqueeUnitWait, w->MarqueeRepeatWait, w->InterCharacterWait);
  SyncWaits(*w);
  WakeRefresh();
  return kSuccess;
}

bool VfdDisplay::CurrentWindowDestroyed() const {
  std::lock_guard lk(lock_);
  return !current_ || current_->destroyed;
}

void VfdDisplay::ReapplyCursor() {
  std::lock_guard lk(lock_);
  if (!current_) return;
  if (cursor_row_ >= 0 && cursor_row_ < current_->window_height) current_->CursorRow = cursor_row_;
  if (cursor_column_ >= 0 && cursor_column_ <= current_->window_width) current_->CursorColumn = cursor_column_;
  SyncCursor(*current_);
}

void VfdDisplay::SyncCursor(const VfdWindow& w) {
  if (&w != current_) return;
  cursor_row_ = w.CursorRow;
  cursor_column_ = w.CursorColumn;
}

void VfdDisplay::SyncWaits(const VfdWindow& w) {
  if (&w != current_) return;
  marquee_unit_wait_ = w.MarqueeUnitWait;
  marquee_repeat_wait_ = w.MarqueeRepeatWait;
  inter_character_wait_ = w.InterCharacterWait;
}

// ------------------------------------------------------------------------------------------
// Setters

int32_t VfdDisplay::SetCurrentWindow(int32_t window) {
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmptyOrPausing);
  std::lock_guard lk(lock_);
  if (current_ && current_->busy) {
    // The switch comes when the text is done; a window that is not there is refused now.
    if (!Find(window)) return kIllegal;
    current_->pending_switch = true;
    current_->pending_window = window;
    pause_end_.notify_all();
    return kSuccess;
  }
  return SelectWindow(window, false);
}

int32_t VfdDisplay::SetCursorRow(int32_t row) {
  if (CurrentWindowDestroyed()) return kIllegal;
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmpty);
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed || row < 0 || row > current_->window_height - 1) return kIllegal;
  current_->CursorRow = row;
  SyncCursor(*current_);
  return kSuccess;
}

int32_t VfdDisplay::SetCursorColumn(int32_t column) {
  if (CurrentWindowDestroyed()) return kIllegal;
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmpty);
  std::lock_guard lk(lock_);
  // The width itself is taken: the next character then wraps.
  if (!current_ || current_->destroyed || column < 0 || column > current_->window_width) return kIllegal;
  current_->CursorColumn = column;
  SyncCursor(*current_);
  return kSuccess;
}

int32_t VfdDisplay::SetCursorUpdate(int32_t value) {
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed) return kIllegal;
  current_->CursorUpdate = value;
  cursor_update_ = value;
  return kSuccess;
}

int32_t VfdDisplay::SetMarqueeType(int32_t type) {
  {
    std::lock_guard lk(lock_);
    if (!current_ || current_->destroyed || current_->id == 0) return kIllegal;
    if (type == marquee_type_) return kSuccess;
    if (type > disp::kMarqueeInit) return kIllegal;
    if (IsRunning(type) && !current_->MarqueeRuns() && active_marquees_ >= options_.ActiveMarqueeWindowsLimit)
      return kIllegal;
  }
  host_.WaitForCommands(VfdDisplayHost::Wait::kQueueEmpty);
  std::lock_guard lk(lock_);
  if (!current_) return kIllegal;
  const bool ran = current_->MarqueeRuns();
  if (const int32_t rc = ApplyMarqueeType(type); rc != kSuccess) return rc;
  if (IsRunning(type) && !ran && active_marquees_ < options_.ActiveMarqueeWindowsLimit) ++active_marquees_;
  if (!IsRunning(type) && ran && active_marquees_ > 0) --active_marquees_;
  return kSuccess;
}

int32_t VfdDisplay::ApplyMarqueeType(int32_t type) {
  VfdWindow* w = current_;
  if (!w || w->id == 0 || type < disp::kMarqueeNone || type > disp::kMarqueeInit) return kIllegal;
  if (IsRunning(type)) {
    // A marquee starts afresh unless the window resumes the one it noted.
    if (w->restart || w->MarqueeType != w->remembered_type) {
      w->marquee_row = type == disp::kMarqueeDown ? w->window_height - 1 : 0;
      w->marquee_column = type == disp::kMarqueeRight ? w->window_width - 1 : 0;
      w->restart = false;
      w->remembered_type = w->previous_type = w->MarqueeType;
      w->MarqueeType = type;
    }
  } else {
    if (w->MarqueeRuns()) w->remembered_type = w->MarqueeType;
    w->previous_type = w->MarqueeType;
    w->MarqueeType = type;
  }
  if (w->MarqueeRuns() && options_.MinMarqueeUnitWait > 0) {
    ApplyMinimumMarqueeWaits();
    SyncWaits(*w);
  }
  marquee_type_ = type;
  WakeRefresh();
  return kSuccess;
}

int32_t VfdDisplay::SetMarqueeFormat(int32_t format) {
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed || current_->id == 0) return kIllegal;
  if (format != disp::kMarqueeWalk && format != disp::kMarqueePlace) return kIllegal;
  current_->MarqueeFormat = format;
  marquee_format_ = format;
  return kSuccess;
}

int32_t VfdDisplay::SetMarqueeUnitWait(int32_t ms) {
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed || ms < 0) return kIllegal;
  StoreWaits(*current_, ms, current_->MarqueeRepeatWait, current_->InterCharacterWait);
  SyncWaits(*current_);
  return kSuccess;
}

int32_t VfdDisplay::SetMarqueeRepeatWait(int32_t ms) {
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed || ms < 0) return kIllegal;
  StoreWaits(*current_, current_->MarqueeUnitWait, ms, current_->InterCharacterWait);
  SyncWaits(*current_);
  return kSuccess;
}

int32_t VfdDisplay::SetInterCharacterWait(int32_t ms) {
  std::lock_guard lk(lock_);
  if (!current_ || current_->destroyed || ms < 0 || ms > kVfdMaxInterCharacterWait) return kIllegal;
  StoreWaits(*current_, current_->MarqueeUnitWait, current_->MarqueeRepeatWait, ms);
  SyncWaits(*current_);
  return kSuccess;
}

void VfdDisplay::StoreWaits(VfdWindow& w, int32_t unit, int32_t repeat, int32_t inter_character) {
  w.MarqueeUnitWait = unit;
  w.MarqueeRepeatWait = repeat;
  const int64_t minimum = static_cast<int64_t>(w.viewport_height) * options_.MinMarqueeUnitWait;
  if (inter_character != 0 && inter_character < minimum) inter_character = static_cast<int32_t>(minimum);
  w.InterCharacterWait = inter_character;
  if (w.MarqueeRuns() && options_.MinMarqueeUnitWait > 0) ApplyMinimumMarqueeWaits();
}

// The marquees that run share the line: each waits at least the minimum for every display row
// that running marquees cover.
void VfdDisplay::ApplyMinimumMarqueeWaits() {
  std::vector<bool> rows(static_cast<std::size_t>(std::max(options_.DeviceRows, 0)), false);
  for (const auto& w : windows_) {
    if (!w->MarqueeRuns()) continue;
    for (int32_t r = w->viewport_row; r < w->viewport_row + w->viewport_height; ++r)
      if (r >= 0 && r < options_.DeviceRows) rows[static_cast<std::size_t>(r)] = true;
  }
  const int64_t minimum =
      std::count(rows.begin(), rows.end(), true) * static_cast<int64_t>(options_.MinMarqueeUnitWait);
  const auto at_least = [&](int32_t& v) { v = static_cast<int32_t>(std::max<int64_t>(v, minimum)); };
  for (const auto& w : windows_) {
    if (!w->MarqueeRuns()) continue;
    at_least(w->MarqueeUnitWait);
    at_least(w->MarqueeRepeatWait);
    if (w->InterCharacterWait != 0) at_least(w->InterCharacterWait);
  }
}

// ------------------------------------------------------------------------------------------
// Checks and DisplayText's bytes

int32_t VfdDisplay::CheckDisplayText(int32_t attribute) const {
  std::lock_guard lk(lock_);
  if (!current_ || !TextAllowed(current_->MarqueeType) || !AttributeAccepted(attribute)) return kIllegal;
  return kSuccess;
}

int32_t VfdDisplay::CheckDisplayTextAt(int32_t row, int32_t column, int32_t attribute) const {
  std::lock_guard lk(lock_);
  if (!current_ || !TextAllowed(current_->MarqueeType) || !AttributeAccepted(attribute)) return kIllegal;
  if (row < 0 || row >= current_->window_height || column < 0 || column > current_->window_width) return kIllegal;
  return kSuccess;
}

int32_t VfdDisplay::CheckClearText() const {
  std::lock_guard lk(lock_);
  return current_ && TextAllowed(current_->MarqueeType) ? kSuccess : kIllegal;
}

int32_t VfdDisplay::CheckScrollText(int32_t direction, int32_t units) const {
  std::lock_guard lk(lock_);
  if (!current_ || !TextAllowed(current_->MarqueeType) || current_->InterCharacterWait != 0) return kIllegal;
  if (direction < disp::kScrollUp || direction > disp::kScrollRight || units < 0) return kIllegal;
  return kSuccess;
}

std::string VfdDisplay::PrepareText(std::string_view bytes, int32_t start_column, uint32_t map_from_code_page) const {
  const VfdCharacters characters = Characters();
  std::string text = BlankDoubleByte(bytes, characters);
  if (map_from_code_page != 0) text = MapToCodePage1252(text, map_from_code_page);
  return FitDoubleByte(text, characters, start_column, columns_);
}

// ------------------------------------------------------------------------------------------
// The executor's commands

void VfdDisplay::ResetAfterMarquee(VfdWindow& w) {
  // Text after a marquee shows the window from its top left again.
  if (w.MarqueeType == disp::kMarqueeNone && w.previous_type != disp::kMarqueeNone) {
    w.marquee_row = w.marquee_column = 0;
    w.previous_type = disp::kMarqueeNone;
  }
}

void VfdDisplay::Changed(VfdWindow& w) {
  const bool dbcs = DoubleByte();
  w.CopyToViewport(dbcs);
  w.ComposeOnto(screen_, dbcs);
  if (options_.DeviceWindows == 0)
    SendScreenChanges();
  else
    WakeRefresh();
}

void VfdDisplay::WriteText(std::string_view text, int32_t attribute) { WriteText(text, attribute, pause_epoch_); }

void VfdDisplay::WriteText(std::string_view text, int32_t attribute, uint64_t pauses) {
  std::unique_lock lk(lock_);
  if (current_) WriteInto(*current_, text, attribute, false, 0, 0, pauses, lk);
}

void VfdDisplay::WriteTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute) {
  WriteTextAt(row, column, text, attribute, pause_epoch_);
}

void VfdDisplay::WriteTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute, uint64_t pauses) {
  std::unique_lock lk(lock_);
  if (current_) WriteInto(*current_, text, attribute, true, row, column, pauses, lk);
}

void VfdDisplay::EndPauses() {
  {
    // Under the lock: a text that is about to pause sees the change or is woken by it.
    std::lock_guard lk(lock_);
    ++pause_epoch_;
  }
  pause_end_.notify_all();
}

void VfdDisplay::WriteInto(VfdWindow& w, std::string_view text, int32_t attribute, bool move, int32_t row,
                           int32_t column, uint64_t pauses_of, std::unique_lock<std::recursive_mutex>& lk) {
  ResetAfterMarquee(w);
  const int32_t saved_row = w.CursorRow, saved_column = w.CursorColumn;
  if (move) {
    // Checked when it was queued; a window that changed since takes no text it cannot hold.
    if (row < 0 || row >= w.window_height || column < 0 || column > w.window_width) return;
    w.CursorColumn = column;
    w.CursorRow = row;
  }
  const VfdCharacters characters = Characters();
  const bool dbcs = characters.DoubleByte();
  const bool pauses = w.InterCharacterWait > 0;
  const auto new_line = [&] {
    if (w.CursorRow >= w.window_height - 1) {
      w.ScrollUpOneRow();
      w.CursorRow = w.window_height - 1;
    } else {
      ++w.CursorRow;
    }
    w.CursorColumn = 0;
  };
  const auto put = [&](char byte, bool lead, bool second) {
    if (w.CursorColumn >= w.window_width || w.CursorRow >= w.window_height) return;
    const int32_t c = w.CursorColumn, r = w.CursorRow;
    if (dbcs) {
      // A first half whose second half this byte is not.
      if (c > 0 && !second && w.IsLead(r, c - 1)) BlankCell(w.text, w.attributes, w.At(r, c - 1));
      // Overwriting a first half leaves its second half alone.
      if (w.IsLead(r, c) && c + 1 < w.window_width) BlankCell(w.text, w.attributes, w.At(r, c + 1));
    }
    w.text[w.At(r, c)] = byte;
    w.attributes[w.At(r, c)] =
        static_cast<char>((static_cast<uint8_t>(attribute) & kAttributeMask) | (lead ? kLeadByteMark : 0));
    ++w.CursorColumn;
  };

  bool second = false;  // this byte is the second half of the character the byte before began
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (w.destroyed) break;
    const char b = text[i];
    const bool lead = dbcs && !second && characters.IsLead(static_cast<uint8_t>(b));
    // A character that would start in the last column starts the next row.
    if (lead && w.CursorColumn + 1 == w.window_width) put(kBlank, false, false);
    if (b == kCR)
      w.CursorColumn = 0;
    else if (b == kLF || w.CursorColumn >= w.window_width)
      new_line();
    if (b == kESC) {
      const VfdEscape e = ParseEscape(text.substr(i));
      if (e.kind != VfdEscape::kNone) {
        if (e.kind == VfdEscape::kNormal) attribute = disp::kTextNormal;
        if (e.kind == VfdEscape::kBlink && options_.AcceptsBlink) attribute |= disp::kTextBlink;
        if (e.kind == VfdEscape::kReverse && options_.AcceptsReverse) attribute |= disp::kTextReverse;
        i += e.length - 1;
        second = false;
        continue;
      }
    }
    if (b != kCR && b != kLF) put(b, lead, second);
    second = lead;
    if (!pauses) continue;
    // Shown character by character.
    w.busy = true;
    if (&w == current_ && !pausing_.exchange(true)) host_.TextPausing();
    if (w.MarqueeType == disp::kMarqueeInit) {
      w.marquee_row = std::max(0, std::min(w.marquee_row, w.window_height - w.viewport_height));
      w.marquee_column = 0;
    }
    SyncCursor(w);
    Changed(w);
    // A window switch asked for meanwhile, or EndPauses, ends the pause and every one after it.
    const auto ended = [&] { return w.pending_switch || pause_epoch_ != pauses_of; };
    if (!ended()) {
      // Bounded also where a marquee's minimum raised the wait.
      const auto pause = platform::clock::clock().real_duration(
          static_cast<uint32_t>(std::min(w.InterCharacterWait, kVfdMaxInterCharacterWait)));
      pause_end_.wait_for(lk, pause, ended);
    }
  }

  w.busy = false;
  if (&w == current_) pausing_ = false;
  if (w.destroyed || w.pending_switch) {
    const int32_t target = w.pending_switch ? w.pending_window : 0;
    w.pending_switch = false;
    // A destroyed window does not stay current, whatever became of the window asked for.
    if (SelectWindow(target, true) != kSuccess && w.destroyed) (void)SelectWindow(0, true);  // window 0 is always there
    return;
  }
  if (w.CursorUpdate == 0) {
    w.CursorRow = saved_row;
    w.CursorColumn = saved_column;
  }
  SyncCursor(w);
  if (!pauses) {
    if (w.MarqueeType == disp::kMarqueeInit) {
      w.marquee_row = std::max(0, std::min(w.marquee_row, w.window_height - w.viewport_height));
      w.marquee_column = 0;
    }
    Changed(w);
  }
}

void VfdDisplay::ClearText() {
  std::lock_guard lk(lock_);
  if (!current_) return;
  VfdWindow& w = *current_;
  w.ClearText();
  w.marquee_row = w.marquee_column = 0;
  w.CursorRow = w.CursorColumn = 0;
  SyncCursor(w);
  Changed(w);
}

void VfdDisplay::ScrollText(int32_t direction, int32_t units) {
  std::lock_guard lk(lock_);
  if (!current_ || units < 0) return;
  VfdWindow& w = *current_;
  ResetAfterMarquee(w);
  const std::size_t width = static_cast<std::size_t>(w.window_width);
  switch (direction) {
    case disp::kScrollUp:
      if (w.window_height == w.viewport_height) {
        for (int32_t n = std::min(units, w.window_height); n > 0; --n) w.ScrollUpOneRow();
      } else {
        w.marquee_row = Clamp(int64_t{w.marquee_row} + units, 0, w.window_height - w.viewport_height);
      }
      break;
    case disp::kScrollDown:
      if (w.window_height == w.viewport_height) {
        const std::size_t n = static_cast<std::size_t>(std::min(units, w.window_height)) * width;
        w.text.erase(w.text.size() - n).insert(0, n, kBlank);
        w.attributes.erase(w.attributes.size() - n).insert(0, n, '\0');
      } else {
        w.marquee_row = Clamp(int64_t{w.marquee_row} - units, 0, w.window_height - w.viewport_height);
      }
      break;
    case disp::kScrollLeft:
      if (w.window_width == w.viewport_width) {
        const int32_t n = std::min(units, w.window_width);
        const bool dbcs = DoubleByte();
        for (int32_t r = 0; r < w.window_height; ++r) {
          // The row would start with the second half of a character.
          const bool split = dbcs && n > 0 && n < w.window_width && w.IsLead(r, n - 1);
          const std::size_t at = w.At(r, 0), cut = static_cast<std::size_t>(n);
          w.text.replace(at, width, w.text.substr(at + cut, width - cut).append(cut, kBlank));
          w.attributes.replace(at, width, w.attributes.substr(at + cut, width - cut).append(cut, '\0'));
          if (split) BlankCell(w.text, w.attributes, at);
        }
      } else {
        w.marquee_column = Clamp(int64_t{w.marquee_column} + units, 0, w.window_width - w.viewport_width);
      }
      break;
    case disp::kScrollRight:
      if (w.window_width == w.viewport_width) {
        const std::size_t cut = static_cast<std::size_t>(std::min(units, w.window_width));
        for (int32_t r = 0; r < w.window_height; ++r) {
          const std::size_t at = w.At(r, 0);
          w.text.replace(at, width, std::string(cut, kBlank).append(w.text.substr(at, width - cut)));
          w.attributes.replace(at, width, std::string(cut, '\0').append(w.attributes.substr(at, width - cut)));
        }
      } else {
        w.marquee_column = Clamp(int64_t{w.marquee_column} - units, 0, w.window_width - w.viewport_width);
      }
      break;
    default:
      return;
  }
  Changed(w);
}

// ------------------------------------------------------------------------------------------
// Rows

void VfdDisplay::ForceRedraw() {
  std::lock_guard lk(lock_);
  screen_.ForceRedraw();
}

// Each row whose attributes or text differ from what the display was sent goes out, attributes
// first. The shadows hold what was sent: attributes without the lead-byte marks, text with the
// bytes the display cannot show as blanks, so an unchanged row never goes out again.
void VfdDisplay::SendScreenChanges() {
  std::lock_guard lk(lock_);
  if (!screen_.Allocated()) return;
  const VfdCharacters characters = Characters();
  const auto columns = static_cast<std::size_t>(screen_.columns);
  for (int32_t row = 0; row < screen_.rows; ++row) {
    const std::size_t at = screen_.At(row, 0);
    const bool forced = screen_.forced[static_cast<std::size_t>(row)];
    screen_.forced[static_cast<std::size_t>(row)] = false;
    if (options_.SendsAttributeRows) {
      std::string shown = screen_.attributes.substr(at, columns);
      for (char& c : shown) c = static_cast<char>(static_cast<uint8_t>(c) & kAttributeMask);
      if (forced || screen_.attribute_shadow.compare(at, columns, shown) != 0) {
        screen_.attribute_shadow.replace(at, columns, shown);
        if (!host_.SendRow(VfdDisplayHost::Row::kAttributes, row + 1, shown))
          screen_.forced[static_cast<std::size_t>(row)] = true;
      }
    }
    const std::string shown = DisplayableRow(std::string_view(screen_.text).substr(at, columns), characters);
    if (forced || screen_.text_shadow.compare(at, columns, shown) != 0) {
      screen_.text_shadow.replace(at, columns, shown);
      if (!host_.SendRow(VfdDisplayHost::Row::kText, row + 1, shown))
        screen_.forced[static_cast<std::size_t>(row)] = true;
    }
  }
}

// ------------------------------------------------------------------------------------------
// Views

VfdScreen VfdDisplay::Screen() const {
  std::lock_guard lk(lock_);
  return screen_;
}

std::vector<int32_t> VfdDisplay::WindowIds() const {
  std::lock_guard lk(lock_);
  std::vector<int32_t> ids;
  for (const auto& w : windows_) ids.push_back(w->id);
  return ids;
}

int32_t VfdDisplay::ActiveMarquees() const {
  std::lock_guard lk(lock_);
  return active_marquees_;
}

}  // namespace opos::common
