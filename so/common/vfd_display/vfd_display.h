// VfdDisplay: the display model of a vacuum-fluorescent LineDisplay, shared by the serial VFD
// (TQVFDSO) and the remote keyboard's display (TQRKBDSO). It holds the OPOS windows and the
// screen, writes text into the current window (wrapping, scrolling, escape sequences,
// inter-character pauses, double-byte characters), scrolls and clears it, runs the marquees,
// composes the windows onto the screen and sends the rows that changed; and it runs the two
// workers of a claimed display:
//
//   refresh thread   (only with windows) steps the marquees, composes every window in stacking
//                    order, sends the changed rows, and watches the events that say the display
//                    cannot be reached (offline) and when it is back (a full redraw follows).
//                    It passes every MarqueeRefreshInterval while the display is offline or
//                    recovering; while a marquee runs, when the nearest marquee wait ends (at
//                    most once a MarqueeRefreshInterval); otherwise it sleeps until something
//                    changes. It also counts the marquees' unit and repeat waits down, by the
//                    clock, before each look at them: a display without windows runs no marquee
//                    and needs no count.
//   window cleanup   removes destroyed windows once the windows above them cover them.
//
// What the deliverable does around it, through VfdDisplayHost: the packets (a row's text or
// attributes reach the display through SendRow), the command queue (the methods that change
// windows wait for the commands queued before them), the power state it reports, and anything
// a worker thread needs of its own. The deliverable's executor calls WriteText, ClearText and
// ScrollText; its dispatch methods call the checks, the window methods and the setters, which
// answer OPOS result codes (0 or 106, DestroyWindow also 111).
//
// The display lock (lock()) guards the windows, the screen and everything here; the deliverable
// holds it around a packet and its reply so that the workers' packets stay apart from its own.
// Lock order: the deliverable's command queue, the display lock, the deliverable's port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/common/vfd_display/vfd_text.h"
#include "so/common/vfd_display/vfd_window.h"

namespace opos::common {

// What every display takes at most: a window's rows and columns (its buffers stay small), and
// the pause between two characters of a text, ms (a text of a few characters still ends soon).
inline constexpr int32_t kVfdMaxWindowSide = 1024;
inline constexpr int32_t kVfdMaxInterCharacterWait = 5000;

// How the deliverables' displays differ, as far as the display model is concerned; everything
// else is the same.
struct VfdDisplayOptions {
  int32_t DeviceRows = 2;
  int32_t DeviceColumns = 20;
  int32_t DeviceWindows = 0;              // MaxWindows; 0: window 0 only, no refresh thread
  int32_t ActiveMarqueeWindowsLimit = 0;  // 0: DeviceWindows
  uint32_t MarqueeRefreshInterval = 10;   // ms
  int32_t CapCharacterSet = 998;

  // Which DisplayText attributes (and the escape sequences that set them) the display takes.
  bool AcceptsBlink = true;
  bool AcceptsReverse = true;
  bool AcceptsBlinkReverse = true;  // attribute 3
  // Attribute rows go out (a display without attributes never gets them).
  bool SendsAttributeRows = true;
  // A running marquee steps no faster than this per display row its marquees cover (the remote
  // keyboard's MinMarqueeUnitWait); 0 sets no minimum.
  uint32_t MinMarqueeUnitWait = 0;
  // Back after an offline time once the offline events have been clear this long and for this
  // many refresh passes: the serial VFD 1500 ms, the remote keyboard two passes.
  uint32_t RecoveryQuietMs = 1500;
  int32_t RecoveryQuietPasses = 0;
  // The events that are set while the display cannot be reached (the power-fail event; for the
  // remote keyboard also its "not there" event). Not owned; they outlive the workers.
  std::vector<platform::sync::Waitable*> OfflineEvents;
  // CreateWindow refuses a window with more rows or columns than this.
  int32_t MaxWindowSide = kVfdMaxWindowSide;
};

// What the display model asks of its deliverable.
class VfdDisplayHost {
 public:
  enum class Row { kText, kAttributes };
  enum class Wait {
    kQueueEmpty,
    // Also when the only command left is text being written into the current window with
    // pauses: a window switch then waits for the text's end itself.
    kQueueEmptyOrPausing,
  };

  virtual ~VfdDisplayHost() = default;
  // The CharacterSet property now.
  virtual int32_t CharacterSet() const = 0;
  // One row to the display: `row` counted from 1, its text or its attribute bytes (low four bits
  // only). Called under the display lock. False when the row did not reach the display: it goes
  // out again at the next send.
  virtual bool SendRow(Row kind, int32_t row, std::string_view bytes) = 0;
  // Returns once the display commands queued before have been carried out.
  virtual void WaitForCommands(Wait how) = 0;
  // The executor began to pause between the characters of a text in the current window.
  virtual void TextPausing() {}

  // The refresh thread's power watch: Offline on each pass that finds an offline event set,
  // Online once when the display counts as back. Not under the display lock.
  virtual void Offline() {}
  virtual void Online() {}
  // A full redraw: Repainting under the display lock before the rows go out, Repainted after
  // (the descriptors should follow).
  virtual void Repainting() {}
  virtual void Repainted() {}
  // Whether the marquees may step in this pass (a link that is still busy with earlier rows may say no).
  virtual bool MayStepMarquees() { return true; }
  // The refresh thread's first and last call, on that thread (for a thread that needs things
  // of its own to send with).
  virtual void RefreshThreadStarting() {}
  virtual void RefreshThreadEnding() {}
};

class VfdDisplay {
 public:
  explicit VfdDisplay(VfdDisplayHost& host);
  ~VfdDisplay();
  VfdDisplay(const VfdDisplay&) = delete;
  VfdDisplay& operator=(const VfdDisplay&) = delete;

  std::recursive_mutex& lock() const { return lock_; }

  // --- Life. Open (OpenService): the blank screen, every row to be sent, and window 0 over the
  // whole display as the current window. Close (CloseService): every window and the screen.
  void Open(const VfdDisplayOptions& options);
  void Close();
  const VfdDisplayOptions& options() const { return options_; }

  // --- Workers (ClaimDevice, ReleaseDevice). Start: the refresh thread when there are windows,
  // then the window cleanup; the refresh thread has made its first call when it returns. False
  // when the workers' events could not be made (nothing started). Stop: the cleanup, the refresh
  // thread.
  bool StartWorkers();
  void StopWorkers();

  // --- The properties that follow the current window (readable without the lock).
  int32_t CurrentWindow() const { return current_window_; }
  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  int32_t CursorRow() const { return cursor_row_; }
  int32_t CursorColumn() const { return cursor_column_; }
  int32_t CursorUpdate() const { return cursor_update_; }
  int32_t MarqueeType() const { return marquee_type_; }
  int32_t MarqueeFormat() const { return marquee_format_; }
  int32_t MarqueeUnitWait() const { return marquee_unit_wait_; }
  int32_t MarqueeRepeatWait() const { return marquee_repeat_wait_; }
  int32_t InterCharacterWait() const { return inter_character_wait_; }
  bool CurrentWindowDestroyed() const;

  // --- Checks of the text methods before they queue: 0 or 106.
  int32_t CheckDisplayText(int32_t attribute) const;
  int32_t CheckDisplayTextAt(int32_t row, int32_t column, int32_t attribute) const;
  int32_t CheckClearText() const;
  int32_t CheckScrollText(int32_t direction, int32_t units) const;
  // DisplayText's bytes as its command carries them (BlankDoubleByte, MapToCodePage1252 when
  // `map_from_code_page` is not 0, FitDoubleByte from `start_column` over the Columns property).
  std::string PrepareText(std::string_view bytes, int32_t start_column, uint32_t map_from_code_page) const;

  // --- Window methods and setters of the dispatch thread.
  int32_t CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
                       int32_t window_height, int32_t window_width);
  int32_t DestroyWindow();
  int32_t RefreshWindow(int32_t window);
  int32_t SetCurrentWindow(int32_t window);
  int32_t SetCursorRow(int32_t row);
  int32_t SetCursorColumn(int32_t column);
  int32_t SetCursorUpdate(int32_t value);
  int32_t SetMarqueeType(int32_t type);
  int32_t SetMarqueeFormat(int32_t format);
  int32_t SetMarqueeUnitWait(int32_t ms);
  int32_t SetMarqueeRepeatWait(int32_t ms);
  int32_t SetInterCharacterWait(int32_t ms);
  // The current window's cursor taken again (a claim after a release).
  void ReapplyCursor();

  // --- The executor's commands, on the current window. A text pauses between its characters
  // (InterCharacterWait) only while EndPauses has not been called since `pauses` was taken
  // (PauseEpoch, when its command was made; without one, now).
  void WriteText(std::string_view text, int32_t attribute);
  void WriteText(std::string_view text, int32_t attribute, uint64_t pauses);
  void WriteTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute);
  void WriteTextAt(int32_t row, int32_t column, std::string_view text, int32_t attribute, uint64_t pauses);
  uint64_t PauseEpoch() const { return pause_epoch_; }
  // The text being written goes on without its pauses, and so does every text whose command was
  // made before (ClearText, ReleaseDevice and CloseService do not wait for them).
  void EndPauses();
  void ClearText();
  void ScrollText(int32_t direction, int32_t units);
  // True while text is written into the current window with pauses.
  bool TextPausing() const { return pausing_; }

  // --- Rows (under the display lock).
  void ForceRedraw();
  void SendScreenChanges();
  // The refresh thread redraws the whole display at its next pass while the display is reachable.
  void RequestRepaint() { repaint_ = true; }

  // --- The workers' steps, for a caller that drives them itself (the unit tests).
  // One refresh pass: every marquee steps, every window is composed, and with `online` the
  // changed rows go out (all of them after a repaint was asked for). The marquee waits come down
  // only through LowerTimers here, not by the clock.
  void RefreshPass(bool online);
  // The marquee timers lowered by `elapsed` ms. True while one still runs.
  bool LowerTimers(uint32_t elapsed);
  void CleanupPass();

  // --- What it holds, for tests and tools.
  VfdScreen Screen() const;
  std::vector<int32_t> WindowIds() const;  // stacking order
  int32_t ActiveMarquees() const;

 private:
  VfdCharacters Characters() const;
  bool DoubleByte() const { return Characters().DoubleByte(); }
  bool AttributeAccepted(int32_t attribute) const;
  // Under the lock.
  VfdWindow* Find(int32_t id, bool destroyed_too = false) const;
  VfdWindow* CreateWindowObject(int32_t vr, int32_t vc, int32_t vh, int32_t vw, int32_t wh, int32_t ww);
  int32_t SelectWindow(int32_t id, bool apply_marquee);
  int32_t ApplyMarqueeType(int32_t type);
  void StoreWaits(VfdWindow& w, int32_t unit, int32_t repeat, int32_t inter_character);
  void ApplyMinimumMarqueeWaits();
  void SyncCursor(const VfdWindow& w);
  void SyncWaits(const VfdWindow& w);
  // The window changed: its viewport and the screen follow, and the rows go out now (no refresh
  // thread) or at the refresh thread's next pass.
  void Changed(VfdWindow& w);
  void ResetAfterMarquee(VfdWindow& w);
  void WriteInto(VfdWindow& w, std::string_view text, int32_t attribute, bool move, int32_t row, int32_t column,
                 uint64_t pauses, std::unique_lock<std::recursive_mutex>& lk);
  bool AnyMarqueeRuns() const;
  // A running marquee whose waits are both over: it steps at the next pass.
  bool AnyMarqueeDue() const;
  void WakeRefresh();
  void WakeCleanup();
  bool WaitForCleanup(uint32_t ms);

  uint32_t RefreshMain();
  // The refresh thread's pass: RefreshPass, the marquee waits first brought down by the clock
  // with `count_waits`, under the same hold of the lock as the steps that set them again.
  void Refresh(bool online, bool count_waits);
  // Under the lock: the marquee waits brought down by the ticks since timers_at_, which becomes
  // now; and the nearest end of a running wait (0 for none).
  void CatchUpTimers();
  uint32_t NearestTimerEnd() const;
  uint32_t CleanupMain();

  VfdDisplayHost& host_;
  VfdDisplayOptions options_;
  mutable std::recursive_mutex lock_;

  // Under the lock.
  std::vector<std::unique_ptr<VfdWindow>> windows_;  // stacking order, later windows on top
  VfdWindow* current_ = nullptr;
  int32_t id_counter_ = 0;
  int32_t active_marquees_ = 0;
  VfdScreen screen_;

  // The properties of the current window.
  std::atomic<int32_t> current_window_{0}, rows_{0}, columns_{0}, cursor_row_{0}, cursor_column_{0};
  std::atomic<int32_t> cursor_update_{1}, marquee_type_{0}, marquee_format_{0};
  std::atomic<int32_t> marquee_unit_wait_{0}, marquee_repeat_wait_{0}, inter_character_wait_{0};

  std::atomic<bool> pausing_{false};
  std::atomic<uint64_t> pause_epoch_{0};  // raised under the lock by EndPauses
  std::atomic<bool> repaint_{false};
  // A pause between characters ends early when a window switch is asked for.
  std::condition_variable_any pause_end_;

  // Workers.
  std::unique_ptr<platform::sync::Event> refresh_wake_, cleanup_wake_;
  std::unique_ptr<platform::thread::Thread> refresh_, cleanup_;
  std::mutex refresh_stop_lock_;
  bool refresh_stop_ = false;
  std::atomic<bool> cleanup_stop_{false};
  // The tick the refresh thread last brought the marquee waits down at (under the lock).
  uint32_t timers_at_ = 0;
  std::mutex started_lock_;
  std::condition_variable started_;
  bool refresh_started_ = false;
  std::mutex cleanup_lock_;
  std::condition_variable cleanup_done_;
  uint64_t cleanup_requested_ = 0;  // requests of WaitForCleanup so far
  uint64_t cleanup_served_ = 0;     // the last request a finished pass had started after
};

}  // namespace opos::common
