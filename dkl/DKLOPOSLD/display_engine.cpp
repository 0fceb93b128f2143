#include "dkl/DKLOPOSLD/display_engine.h"

#include <algorithm>

#include "opos/line_display.h"
#include "opos/opos.h"

namespace dkloposld {

namespace psync = platform::sync;
using namespace opos;

namespace {

bool Between(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

}  // namespace

DisplayEngine::DisplayEngine(DisplayOutput& output) : output_(output) {}

DisplayEngine::~DisplayEngine() { Stop(); }

// ---- Drawing ---------------------------------------------------------------------------------

void DisplayEngine::InitWindow(Window& w, int columns, int rows, int vp_row, int vp_column, int vp_height,
                               int vp_width) {
  w.text.blank();
  w.view.blank();
  w.saved.blank();
  w.cursor_update = true;
  w.shift = false;
  w.columns = columns;
  w.rows = rows;
  w.viewport_row = vp_row;
  w.viewport_column = vp_column;
  w.viewport_height = vp_height;
  w.viewport_width = vp_width;
  w.text_column = w.saved_column = columns;
  w.text_row = w.saved_row = rows;
  w.cursor_column = w.cursor_row = 0;
  w.marquee_type = w.marquee_format = w.unit_wait = w.repeat_wait = 0;
}

void DisplayEngine::Place(Window& w, const Reveal* reveal) {
  w.view.blank();
  for (int r = 0; r < w.rows; ++r) {
    for (int c = 0; c < w.columns; ++c) {
      const int vr = w.text_row + r, vc = w.text_column + c;
      if (!w.view.inside(vr, vc)) continue;
      if (reveal && reveal->active) {
        const int lr = vr - w.rows, lc = vc - w.columns;  // in the viewport
        if (lr < reveal->first_row || lr >= reveal->end_row || lc < reveal->first_column || lc >= reveal->end_column)
          continue;
      }
      w.view.at(vr, vc) = w.text.at(r, c);
    }
  }
}

void DisplayEngine::StoreSaved(Window& w) {
  for (int r = 0; r < w.rows; ++r)
    for (int c = 0; c < w.columns; ++c) w.saved.at(w.rows + r, w.columns + c) = w.text.at(r, c);
}

void DisplayEngine::Show(const Window& w) {
  int count = std::min(w.viewport_width, kDeviceColumns);
  if (w.viewport_column + count > kDeviceColumns) count = kDeviceColumns - w.viewport_column;
  // A viewport beyond the display's last column shows nothing (and reads nothing outside the view).
  if (count <= 0) return;
  auto line = [&](int view_row) {
    std::string s(static_cast<std::size_t>(count), ' ');
    for (int i = 0; i < count; ++i) {
      const char c = w.view.inside(view_row, w.columns + i) ? w.view.at(view_row, w.columns + i) : ' ';
      s[static_cast<std::size_t>(i)] = c == '\0' ? ' ' : c;
    }
    return s;
  };
  const char column = static_cast<char>(w.viewport_column + 1);
  if (w.viewport_height <= 1) {
    const std::string position{'\x1B', 'l', column, static_cast<char>(w.viewport_row + 1)};
    output_.Write({position, line(w.rows)});
  } else {
    const std::string first{'\x1B', 'l', column, '\x01'}, second{'\x1B', 'l', column, '\x02'};
    output_.Write({first, line(w.rows), second, line(w.rows + 1)});
  }
}

void DisplayEngine::ClearTextOf(Window& w) {
  w.text.blank();
  w.saved.blank();
  StoreSaved(w);
  w.view.blank();
  w.text_column = w.saved_column = w.columns;
  w.text_row = w.saved_row = w.rows;
  w.cursor_column = w.cursor_row = 0;
  w.shift = false;
  if (w.marquee_type != disp::kMarqueeInit) Show(w);
}

bool DisplayEngine::MarqueeRuns(int window) const {
  return running_[static_cast<std::size_t>(window)] != -1 &&
         running_[static_cast<std::size_t>(window)] != disp::kMarqueeInit;
}

// ---- The members -------------------------------------------------------------------------------

void DisplayEngine::Reset() {
  std::vector<Marquee> ended;
  {
    std::lock_guard lk(mu_);
    ended = TakeMarquees(-1);
    InitWindow(windows_[0], kDeviceColumns, kDeviceRows, 0, 0, kDeviceRows, kDeviceColumns);
    windows_[0].text_column = windows_[0].text_row = 0;  // until the first ClearText
    InitWindow(windows_[1], 0, 0, 0, 0, 0, 0);
    windows_[1].created = windows_[2].created = false;
    current_ = 0;
    running_ = {-1, -1, -1};
    ClearTextOf(windows_[0]);
  }
  Join(ended);
}

void DisplayEngine::Stop() {
  std::vector<Marquee> ended;
  {
    std::lock_guard lk(mu_);
    ended = TakeMarquees(-1);
    running_ = {-1, -1, -1};
  }
  Join(ended);
}

int32_t DisplayEngine::ClearText() {
  std::lock_guard lk(mu_);
  if (MarqueeRuns(current_)) return kIllegal;
  ClearTextOf(windows_[static_cast<std::size_t>(current_)]);
  return kSuccess;
}

int32_t DisplayEngine::DisplayText(std::string_view text, int32_t attribute) {
  std::lock_guard lk(mu_);
  if (attribute != disp::kTextNormal || MarqueeRuns(current_)) return kIllegal;
  Window& w = windows_[static_cast<std::size_t>(current_)];
  for (int r = 0; r < w.rows; ++r)
    for (int c = 0; c < w.columns; ++c) w.text.at(r, c) = w.saved.at(w.rows + r, w.columns + c);
  w.saved_column = w.columns;
  w.saved_row = w.rows;
  int column = std::max(w.cursor_column, 0), row = std::max(w.cursor_row, 0);
  // A window without a cell holds no character.
  if (w.rows > 0 && w.columns > 0) {
    const int last_column = w.columns - 1, last_row = w.rows - 1;
    for (char ch : text) {
      if (column > last_column) {
        column = 0;
        ++row;
      }
      if (row > 0) {
        if (w.rows == 1) {
          w.shift = true;
          row = 0;
        } else {
          w.shift = false;
        }
      }
      if (row > last_row) {
        for (int r = 0; r < last_row; ++r)
          for (int c = 0; c < w.columns; ++c) w.text.at(r, c) = w.text.at(r + 1, c);
        for (int c = 0; c < w.columns; ++c) w.text.at(last_row, c) = w.text.at(w.rows, c);  // the blank row below
        column = 0;
        row = last_row;
      }
      if (w.shift) {
        for (int c = 0; c < last_column; ++c) w.text.at(row, c) = w.text.at(row, c + 1);
        w.text.at(row, last_column) = ch;
      } else {
        w.text.at(row, column) = ch;
        ++column;
      }
    }
  }
  if (w.cursor_update) {
    w.cursor_column = column;
    w.cursor_row = row;
  }
  StoreSaved(w);
  Place(w);
  if (w.marquee_type != disp::kMarqueeInit) Show(w);
  return kSuccess;
}

int32_t DisplayEngine::DisplayTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute) {
  {
    std::lock_guard lk(mu_);
    Window& w = windows_[static_cast<std::size_t>(current_)];
    if (!Between(row, 0, w.rows - 1) || !Between(column, 0, w.columns - 1)) return kIllegal;
    w.cursor_column = column;
    w.cursor_row = row;
  }
  return DisplayText(text, attribute);
}

int32_t DisplayEngine::CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height,
                                    int32_t viewport_width, int32_t window_height, int32_t window_width) {
  std::lock_guard lk(mu_);
  if ((windows_[1].created && windows_[2].created) || !Between(window_width, 0, kMaxColumns) ||
      !Between(window_height, 0, kMaxRows) || !Between(viewport_width, 0, window_width) ||
      !Between(viewport_height, 0, window_height) || !Between(viewport_column, 0, window_width) ||
      !Between(viewport_row, 0, window_height) || viewport_column + viewport_width > window_width)
    return kIllegal;
  const int index = windows_[1].created ? 2 : 1;
  Window& w = windows_[static_cast<std::size_t>(index)];
  InitWindow(w, window_width, window_height, viewport_row, viewport_column, viewport_height, viewport_width);
  w.created = true;
  current_ = index;
  return kSuccess;
}

void DisplayEngine::DestroyWindow() {
  std::vector<Marquee> ended;
  {
    std::lock_guard lk(mu_);
    if (current_ == 0) return;
    Window& w = windows_[static_cast<std::size_t>(current_)];
    // Its marquee ends with it: a thread left on a reset window would poll for good.
    ended = TakeMarquees(current_);
    running_[static_cast<std::size_t>(current_)] = -1;
    InitWindow(w, w.columns, w.rows, w.viewport_row, w.viewport_column, w.viewport_height, w.viewport_width);
    w.created = false;
    current_ = 0;
  }
  Join(ended);
}

int32_t DisplayEngine::RefreshWindow(int32_t window) {
  std::lock_guard lk(mu_);
  if (!Between(window, 0, 2)) return kIllegal;
  Show(windows_[static_cast<std::size_t>(window)]);
  return kSuccess;
}

void DisplayEngine::ScrollStep(Window& w, int direction) {
  const bool vertical = direction == disp::kScrollUp || direction == disp::kScrollDown;
  const bool back = direction == disp::kScrollUp || direction == disp::kScrollLeft;  // towards row / column 0
  const int size = vertical ? w.rows : w.columns;
  const int viewport = vertical ? w.viewport_height : w.viewport_width;
  if (size == viewport) {
    // The saved copy moves around its origin, and the text is taken back from it.
    int& origin = vertical ? w.saved_row : w.saved_column;
    const int next = origin + (back ? -1 : 1);
    if (next < 0 || next > 2 * size) return;
    origin = next;
    const int rows = w.saved.rows, columns = w.saved.columns;
    if (vertical) {
      if (back) {
        std::copy(w.saved.cells.begin() + columns, w.saved.cells.end(), w.saved.cells.begin());
        std::fill(w.saved.cells.end() - columns, w.saved.cells.end(), ' ');
      } else {
        std::copy_backward(w.saved.cells.begin(), w.saved.cells.end() - columns, w.saved.cells.end());
        std::fill(w.saved.cells.begin(), w.saved.cells.begin() + columns, ' ');
      }
    } else {
      for (int r = 0; r < rows; ++r) {
        auto row = w.saved.cells.begin() + r * columns;
        if (back) {
          std::copy(row + 1, row + columns, row);
          *(row + columns - 1) = ' ';
        } else {
          std::copy_backward(row, row + columns - 1, row + columns);
          *row = ' ';
        }
      }
    }
    for (int r = 0; r < w.rows; ++r)
      for (int c = 0; c < w.columns; ++c) w.text.at(r, c) = w.saved.at(w.rows + r, w.columns + c);
    w.text_column = w.columns;
    w.text_row = w.rows;
  } else {
    // The text moves within the view; past its limit it comes in again from the far side.
    int& origin = vertical ? w.text_row : w.text_column;
    if (back)
      origin = origin - 1 >= 1 ? origin - 1 : size + viewport;
    else
      origin = origin + 1 < 2 * size ? origin + 1 : size;
  }
  Place(w);
  Show(w);
}

int32_t DisplayEngine::ScrollText(int32_t direction, int32_t units) {
  std::lock_guard lk(mu_);
  Window& w = windows_[static_cast<std::size_t>(current_)];
  if (!Between(direction, disp::kScrollUp, disp::kScrollRight) ||
      (w.marquee_type != disp::kMarqueeNone && w.marquee_type != disp::kMarqueeInit))
    return kIllegal;
  for (int32_t i = 0; i < units; ++i) ScrollStep(w, direction);
  return kSuccess;
}

// ---- Marquees ----------------------------------------------------------------------------------

bool DisplayEngine::SetMarqueeType(int32_t type) {
  std::vector<Marquee> ended;
  bool accepted = false;
  {
    std::lock_guard lk(mu_);
    ended = TakeMarquees(-2);  // only those that ended by themselves
    Window& w = windows_[static_cast<std::size_t>(current_)];
    if (current_ != 0 && w.created && Between(type, disp::kMarqueeNone, disp::kMarqueeInit)) {
      accepted = true;
      if (type == disp::kMarqueeInit) {
        running_[static_cast<std::size_t>(current_)] = disp::kMarqueeInit;
      } else if (type != disp::kMarqueeNone) {
        const bool vertical = type == disp::kMarqueeUp || type == disp::kMarqueeDown;
        accepted = vertical ? w.viewport_height < w.rows : w.viewport_width < w.columns;
      }
      if (accepted) {
        // The window's type first: a thread that starts now finds its own direction, and one
        // that runs in another direction ends. A held one wakes to look at the new type.
        w.marquee_type = type;
        for (const Marquee& m : marquees_)
          if (m.window == current_ && !*m.done) m.wake->set();
        if (type != disp::kMarqueeNone && type != disp::kMarqueeInit &&
            running_[static_cast<std::size_t>(current_)] != type) {
          running_[static_cast<std::size_t>(current_)] = type;
          StartMarquee(current_, type);
        }
      }
    }
  }
  Join(ended);
  return accepted;
}

void DisplayEngine::StartMarquee(int window, int direction) {
  Marquee m;
  m.window = window;
  m.stop = std::shared_ptr<psync::Event>(std::move(psync::Event::create("", true, false).object));
  m.wake = std::shared_ptr<psync::Event>(std::move(psync::Event::create("", false, false).object));
  m.done = std::make_shared<bool>(false);
  m.thread = std::thread([this, window, direction, stop = m.stop, wake = m.wake, done = m.done] {
    RunMarquee(window, direction, stop, wake, done);
  });
  marquees_.push_back(std::move(m));
}

std::vector<DisplayEngine::Marquee> DisplayEngine::TakeMarquees(int window) {
  std::vector<Marquee> out, kept;
  for (Marquee& m : marquees_) {
    if (*m.done || window == -1 || m.window == window) {
      if (!*m.done) m.stop->set();
      out.push_back(std::move(m));
    } else {
      kept.push_back(std::move(m));
    }
  }
  marquees_ = std::move(kept);
  return out;
}

void DisplayEngine::Join(std::vector<Marquee>& marquees) {
  for (Marquee& m : marquees)
    if (m.thread.joinable()) m.thread.join();
  marquees.clear();
}

std::size_t DisplayEngine::MarqueeThreads() {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(marquees_.begin(), marquees_.end(), [](const Marquee& m) { return !*m.done; }));
}

std::vector<DisplayEngine::Step> DisplayEngine::PassSteps(const Window& w, int direction) const {
  std::vector<Step> steps;
  const int C = w.columns, R = w.rows, vw = w.viewport_width, vh = w.viewport_height;
  const bool place = w.marquee_format == disp::kMarqueePlace;
  auto all = Reveal{};
  switch (direction) {
    case disp::kMarqueeLeft:
      if (!place) {
        for (int k = 1; k <= C; ++k) steps.push_back({C + vw - k, R, all});
      } else {
        for (int k = 1; k <= vw; ++k) steps.push_back({C, R, {true, vw - k, vw, 0, vh}});
        for (int m = 1; m <= C - vw; ++m) steps.push_back({C - m, R, all});
      }
      break;
    case disp::kMarqueeRight:
      if (!place) {
        for (int k = 1; k <= C; ++k) steps.push_back({k, R, all});
      } else {
        for (int k = 1; k <= vw; ++k) steps.push_back({vw, R, {true, 0, k, 0, vh}});
        for (int m = 1; m <= C - vw; ++m) steps.push_back({vw + m, R, all});
      }
      break;
    case disp::kMarqueeUp:
      if (!place) {
        for (int k = 1; k <= R; ++k) steps.push_back({C, R + vh - k, all});
      } else {
        for (int k = 1; k <= vh; ++k) steps.push_back({C, R, {true, 0, vw, vh - k, vh}});
        for (int m = 1; m <= R - vh; ++m) steps.push_back({C, R - m, all});
      }
      break;
    default:  // down
      if (!place) {
        for (int k = 1; k <= R; ++k) steps.push_back({C, k, all});
      } else {
        for (int k = 1; k <= vh; ++k) steps.push_back({C, vh, {true, 0, vw, 0, k}});
        for (int m = 1; m <= R - vh; ++m) steps.push_back({C, vh + m, all});
      }
      break;
  }
  return steps;
}

void DisplayEngine::RunMarquee(int window, int direction, std::shared_ptr<psync::Event> stop,
                               std::shared_ptr<psync::Event> wake, std::shared_ptr<bool> done) {
  auto pause = [&](uint32_t ms) { return !stop->wait(ms).acquired(); };
  auto finish_locked = [&] { *done = true; };
  auto finish = [&] {
    std::lock_guard lk(mu_);
    finish_locked();
  };
  Window& w = windows_[static_cast<std::size_t>(window)];
  for (;;) {
    std::vector<Step> steps;
    {
      std::lock_guard lk(mu_);
      // Told to end (under this lock): nothing more goes to the display.
      if (stop->wait(0).acquired()) return finish_locked();
      w.view.blank();
      Show(w);
      steps = PassSteps(w, direction);
    }
    for (const Step& step : steps) {
      // Its own direction goes on; none (or a value outside the directions) holds it; another
      // direction, init included, ends it. Held, it sleeps until the type changes (SetMarqueeType
      // sets `wake` after each change, under the lock this look takes) or it is told to end.
      for (;;) {
        int type;
        {
          std::lock_guard lk(mu_);
          type = w.marquee_type;
        }
        if (type == direction) break;
        if (Between(type, disp::kMarqueeUp, disp::kMarqueeInit)) return finish();
        psync::Waitable* const ends_the_hold[] = {stop.get(), wake.get()};
        const psync::WaitResult r = psync::wait_any(ends_the_hold, psync::kInfinite);
        if (!r.acquired() || r.index == 0) return finish();
      }
      uint32_t unit;
      {
        std::lock_guard lk(mu_);
        if (stop->wait(0).acquired()) return finish_locked();
        w.text_column = step.text_column;
        w.text_row = step.text_row;
        Place(w, &step.reveal);
        Show(w);
        unit = static_cast<uint32_t>(w.unit_wait);
      }
      if (!pause(unit)) return finish();
    }
    uint32_t repeat;
    {
      std::lock_guard lk(mu_);
      repeat = static_cast<uint32_t>(w.repeat_wait);
    }
    if (!pause(repeat)) return finish();
  }
}

// ---- Properties --------------------------------------------------------------------------------

#define DKL_WINDOW_GET(type, name, expression)                      \
  type DisplayEngine::name() const {                                \
    std::lock_guard lk(mu_);                                        \
    const Window& w = windows_[static_cast<std::size_t>(current_)]; \
    return expression;                                              \
  }

DKL_WINDOW_GET(int32_t, Columns, w.columns)
DKL_WINDOW_GET(int32_t, Rows, w.rows)
DKL_WINDOW_GET(int32_t, CursorColumn, w.cursor_column)
DKL_WINDOW_GET(int32_t, CursorRow, w.cursor_row)
DKL_WINDOW_GET(bool, CursorUpdate, w.cursor_update)
DKL_WINDOW_GET(int32_t, MarqueeType, w.marquee_type)
DKL_WINDOW_GET(int32_t, MarqueeFormat, w.marquee_format)
DKL_WINDOW_GET(int32_t, MarqueeUnitWait, w.unit_wait)
DKL_WINDOW_GET(int32_t, MarqueeRepeatWait, w.repeat_wait)
DKL_WINDOW_GET(bool, CurrentWindowCreated, current_ != 0 && w.created)

#undef DKL_WINDOW_GET

int32_t DisplayEngine::CurrentWindow() const {
  std::lock_guard lk(mu_);
  return current_;
}

void DisplayEngine::SetCurrentWindow(int32_t window) {
  std::lock_guard lk(mu_);
  if (Between(window, 0, 2)) current_ = window;
}

bool DisplayEngine::SetCursorColumn(int32_t column) {
  std::lock_guard lk(mu_);
  Window& w = windows_[static_cast<std::size_t>(current_)];
  if (!Between(column, 0, w.columns)) return false;
  w.cursor_column = column;
  return true;
}

bool DisplayEngine::SetCursorRow(int32_t row) {
  std::lock_guard lk(mu_);
  Window& w = windows_[static_cast<std::size_t>(current_)];
  if (!Between(row, 0, w.rows - 1)) return false;
  w.cursor_row = row;
  return true;
}

void DisplayEngine::SetCursorUpdate(bool on) {
  std::lock_guard lk(mu_);
  windows_[static_cast<std::size_t>(current_)].cursor_update = on;
}

void DisplayEngine::SetMarqueeFormat(int32_t format) {
  std::lock_guard lk(mu_);
  windows_[static_cast<std::size_t>(current_)].marquee_format = format;
}

void DisplayEngine::SetMarqueeUnitWait(int32_t ms) {
  std::lock_guard lk(mu_);
  windows_[static_cast<std::size_t>(current_)].unit_wait = ms;
}

void DisplayEngine::SetMarqueeRepeatWait(int32_t ms) {
  std::lock_guard lk(mu_);
  windows_[static_cast<std::size_t>(current_)].repeat_wait = ms;
}

}  // namespace dkloposld
