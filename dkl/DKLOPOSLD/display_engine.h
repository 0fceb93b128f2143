// The line display's engine: the device window 0 and the two windows CreateWindow makes, the text
// each window holds, how DisplayText fills it, how ScrollText and the marquees move it, and how a
// window's viewport reaches a display of 2 rows of 20 characters.
//
// Each window draws its text into a view three times its size in each direction, at the text
// origin; its viewport always shows the view's cells from row Rows and column Columns on. A saved
// copy keeps the text placed there, so that scrolled text can be taken back.
//
// A marquee is a thread per window that moves the text one unit (column or row) per step and
// shows the window after each step; held (MarqueeType 0), it sleeps until the type changes. All engine state is under
// one lock, which no thread holds while it waits; the device writes go through DisplayOutput, which keeps a position
// command and its line together. Marquee threads survive ReleaseDevice; Stop (CloseService), Reset (a new claim),
// DestroyWindow of their window and the engine's destruction end them and wait for them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"

namespace dkloposld {

inline constexpr int kDeviceColumns = 20;
inline constexpr int kDeviceRows = 2;
inline constexpr int kMaxColumns = 255;
inline constexpr int kMaxRows = 15;

// Where the engine's device writes go.
class DisplayOutput {
 public:
  virtual ~DisplayOutput() = default;
  // Writes the pieces in order, with no other writer's bytes between them.
  virtual void Write(std::initializer_list<std::string_view> pieces) = 0;
};

class DisplayEngine {
 public:
  explicit DisplayEngine(DisplayOutput& output);
  ~DisplayEngine();  // ends the marquees
  DisplayEngine(const DisplayEngine&) = delete;
  DisplayEngine& operator=(const DisplayEngine&) = delete;

  // A new claim: the marquees end, windows 0 and 1 start afresh, window 0 is current and shown
  // cleared, windows 1 and 2 do not exist.
  void Reset();
  // Ends the marquees and waits for their threads.
  void Stop();

  // 0, or 106 when refused.
  int32_t ClearText();
  int32_t DisplayText(std::string_view text, int32_t attribute);
  int32_t DisplayTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute);
  int32_t CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
                       int32_t window_height, int32_t window_width);
  void DestroyWindow();
  int32_t RefreshWindow(int32_t window);
  int32_t ScrollText(int32_t direction, int32_t units);

  // MarqueeType 0 to 5 on the current window: false when refused (the device window, a window
  // that does not exist, a direction the viewport does not allow).
  bool SetMarqueeType(int32_t type);

  // The current window's properties.
  int32_t CurrentWindow() const;
  bool CurrentWindowCreated() const;
  void SetCurrentWindow(int32_t window);  // 0 to 2
  int32_t Columns() const;
  int32_t Rows() const;
  int32_t CursorColumn() const;
  int32_t CursorRow() const;
  bool SetCursorColumn(int32_t column);  // 0 to Columns
  bool SetCursorRow(int32_t row);        // 0 to Rows - 1
  bool CursorUpdate() const;
  void SetCursorUpdate(bool on);
  int32_t MarqueeType() const;
  int32_t MarqueeFormat() const;
  void SetMarqueeFormat(int32_t format);
  int32_t MarqueeUnitWait() const;
  void SetMarqueeUnitWait(int32_t ms);
  int32_t MarqueeRepeatWait() const;
  void SetMarqueeRepeatWait(int32_t ms);

  // Marquee threads alive now.
  std::size_t MarqueeThreads();

 private:
  static constexpr int kViewRows = 48;
  static constexpr int kViewColumns = 768;
  static constexpr int kTextRows = 16;
  static constexpr int kTextColumns = 256;

  struct Grid {
    std::vector<char> cells;
    int rows, columns;
    Grid(int r, int c) : cells(static_cast<std::size_t>(r * c), '\0'), rows(r), columns(c) {}
    char& at(int r, int c) { return cells[static_cast<std::size_t>(r * columns + c)]; }
    char at(int r, int c) const { return cells[static_cast<std::size_t>(r * columns + c)]; }
    bool inside(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < columns; }
    void blank() { std::fill(cells.begin(), cells.end(), ' '); }
  };

  struct Window {
    Grid text{kTextRows, kTextColumns};
    Grid view{kViewRows, kViewColumns};
    Grid saved{kViewRows, kViewColumns};
    bool cursor_update = true;
    bool created = false;
    bool shift = false;
    int text_column = 0, text_row = 0;
    int saved_column = 0, saved_row = 0;
    int columns = 0, rows = 0;
    int viewport_width = 0, viewport_height = 0, viewport_column = 0, viewport_row = 0;
    int cursor_column = 0, cursor_row = 0;
    int marquee_type = 0, marquee_format = 0, unit_wait = 0, repeat_wait = 0;
  };

  // Which part of the viewport a placed marquee shows while it comes in (place format).
  struct Reveal {
    bool active = false;
    int first_column = 0, end_column = 0, first_row = 0, end_row = 0;  // viewport cells, end exclusive
  };

  struct Marquee {
    int window = 0;
    std::thread thread;
    std::shared_ptr<platform::sync::Event> stop;  // set to end it
    std::shared_ptr<platform::sync::Event> wake;  // set at each change of its window's MarqueeType
    std::shared_ptr<bool> done;                   // it ended by itself; under mu_
  };

  // One step of a marquee pass: where the text lies and what of the viewport shows it.
  struct Step {
    int text_column, text_row;
    Reveal reveal;
  };

  // All under mu_.
  void InitWindow(Window& w, int columns, int rows, int vp_row, int vp_column, int vp_height, int vp_width);
  void Place(Window& w, const Reveal* reveal = nullptr);
  void StoreSaved(Window& w);
  void Show(const Window& w);
  void ClearTextOf(Window& w);
  bool MarqueeRuns(int window) const;
  void ScrollStep(Window& w, int direction);
  void StartMarquee(int window, int direction);
  // The marquees of `window` (-1: all), told to end, and those that ended by themselves.
  std::vector<Marquee> TakeMarquees(int window);
  static void Join(std::vector<Marquee>& marquees);
  std::vector<Step> PassSteps(const Window& w, int direction) const;

  void RunMarquee(int window, int direction, std::shared_ptr<platform::sync::Event> stop,
                  std::shared_ptr<platform::sync::Event> wake, std::shared_ptr<bool> done);

  DisplayOutput& output_;
  mutable std::mutex mu_;
  std::array<Window, 3> windows_;
  int current_ = 0;
  std::array<int, 3> running_{-1, -1, -1};  // the running marquee direction; 5 init
  std::vector<Marquee> marquees_;
};

}  // namespace dkloposld
