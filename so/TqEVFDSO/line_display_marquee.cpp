// The marquee engine: the step the refresh thread runs for every window on every refresh, and the
// timer that counts the unit and repeat waits down. The timer sleeps until the earliest wait ends
// and not at all while none runs.
#include <algorithm>

#include "platform/clock/clock.h"
#include "so/TqEVFDSO/line_display.h"

namespace opos::tqevfdso {

namespace psync = platform::sync;
namespace pclock = platform::clock;

namespace {

struct Cells {
  std::vector<uint8_t>& text;
  std::vector<uint8_t>& attributes;
  int32_t rows, columns;
  bool Inside(int32_t r, int32_t c) const { return r >= 0 && r < rows && c >= 0 && c < columns; }
  std::size_t At(int32_t r, int32_t c) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c);
  }
  uint8_t Text(int32_t r, int32_t c) const { return Inside(r, c) ? text[At(r, c)] : kBlank; }
  uint8_t Attribute(int32_t r, int32_t c) const { return Inside(r, c) ? attributes[At(r, c)] : 0; }
  void Set(int32_t r, int32_t c, uint8_t t, uint8_t a) {
    if (!Inside(r, c)) return;
    text[At(r, c)] = t;
    attributes[At(r, c)] = a;
  }
  // The cell before (r, c) in row-major order; false at the first cell.
  bool Before(int32_t r, int32_t c, int32_t& br, int32_t& bc) const {
    if (c > 0) {
      br = r;
      bc = c - 1;
      return Inside(br, bc);
    }
    br = r - 1;
    bc = columns - 1;
    return Inside(br, bc);
  }
  bool After(int32_t r, int32_t c, int32_t& ar, int32_t& ac) const {
    if (c + 1 < columns) {
      ar = r;
      ac = c + 1;
      return Inside(ar, ac);
    }
    ar = r + 1;
    ac = 0;
    return Inside(ar, ac);
  }
  bool LeadAt(int32_t r, int32_t c) const { return (Attribute(r, c) & kLeadFlag) != 0; }
};

}  // namespace

void CLineDisplay::MarqueeStep(DisplayWindow& w) {
  const bool dbcs = character_set_ == 932 || character_set_ == 936 || character_set_ == 949 || character_set_ == 950;
  Cells win{w.text, w.attributes, w.window_rows, w.window_columns};
  Cells vp{w.viewport_text, w.viewport_attributes, w.viewport_height, w.viewport_width};
  const int32_t rows = w.window_rows, cols = w.window_columns, vh = w.viewport_height, vw = w.viewport_width;
  auto paint = [&] { ViewportToDevice(w, planes_, DoubleByte()); };
  auto wait = [&](int32_t& countdown, int32_t value) {
    countdown = std::max(value, 0);
    w.countdown_tick = Now();
    if (countdown != 0 && marquee_wake_) marquee_wake_->set();
  };
  auto blank_viewport = [&] {
    std::fill(w.viewport_text.begin(), w.viewport_text.end(), kBlank);
    std::fill(w.viewport_attributes.begin(), w.viewport_attributes.end(), 0);
  };
  auto copy_row = [&](int32_t from_row, int32_t from_column, int32_t to_row) {
    for (int32_t c = 0; c < vw; ++c)
      vp.Set(to_row, c, win.Text(from_row, from_column + c), win.Attribute(from_row, from_column + c));
  };
  if (w.repeat_countdown != 0 || w.unit_countdown != 0) {
    paint();
    return;
  }
  if (w.MarqueeFormat != 0 && w.MarqueeFormat != 1) return;
  const int32_t type = w.MarqueeType;
  if (type > 5 || type < 0) return;
  const bool place = w.MarqueeFormat == 1;
  const bool at_start = (type == 3 && w.origin_column == 0) || (type == 4 && w.origin_column == cols - 1) ||
                        (type == 1 && w.origin_row == 0) || (type == 2 && w.origin_row == rows - 1);
  if (at_start) blank_viewport();
  switch (type) {
    case 0:
      if (w.previous_type == 5) {
        for (int32_t i = 0; i < vh; ++i) copy_row(i, 0, i);
        w.origin_row = w.origin_column = 0;
        w.previous_type = 0;
      }
      paint();
      return;
    case 5:
      blank_viewport();
      paint();
      return;
    case 1:  // up: rows enter at the bottom
      if (place && w.origin_row < vh) {
        copy_row(w.origin_row, w.origin_column, w.origin_row);
        ++w.origin_row;
        paint();
        wait(w.unit_countdown, w.MarqueeUnitWait);
        return;
      }
      if (w.origin_row >= rows) {
        w.origin_row = 0;
        paint();
        wait(w.repeat_countdown, w.MarqueeRepeatWait);
        return;
      }
      for (int32_t i = 0; i + 1 < vh; ++i)
        for (int32_t c = 0; c < vw; ++c) vp.Set(i, c, vp.Text(i + 1, c), vp.Attribute(i + 1, c));
      copy_row(w.origin_row, 0, vh - 1);
      ++w.origin_row;
      paint();
      wait(w.unit_countdown, w.MarqueeUnitWait);
      return;
    case 2:  // down: rows enter at the top
      if (place && rows - w.origin_row - 1 < vh) {
        copy_row(w.origin_row, 0, vh - rows + w.origin_row);
        --w.origin_row;
        paint();
        wait(w.unit_countdown, w.MarqueeUnitWait);
        return;
      }
      if (w.origin_row < 0) {
        w.origin_row = rows - 1;
        paint();
        wait(w.repeat_countdown, w.MarqueeRepeatWait);
        return;
      }
      for (int32_t i = vh - 1; i > 0; --i)
        for (int32_t c = 0; c < vw; ++c) vp.Set(i, c, vp.Text(i - 1, c), vp.Attribute(i - 1, c));
      copy_row(w.origin_row, 0, 0);
      --w.origin_row;
      paint();
      wait(w.unit_countdown, w.MarqueeUnitWait);
      return;
    case 3: {  // left: columns enter at the right
      const int32_t oc = w.origin_column;
      if (place && oc < vw) {
        for (int32_t r = 0; r < vh; ++r) {
          const bool lead = win.LeadAt(r, oc);
          vp.Set(r, oc, lead && dbcs ? kBlank : win.Text(r, oc), win.Attribute(r, oc));
          int32_t br = 0, bc = 0;
          // The pair is whole now: its lead goes back before it.
          if (dbcs && win.Before(r, oc, br, bc) && win.LeadAt(br, bc) && oc > 0)
            vp.Set(r, oc - 1, win.Text(br, bc), win.Attribute(br, bc));
        }
        ++w.origin_column;
        paint();
        wait(w.unit_countdown, w.MarqueeUnitWait);
        return;
      }
      if (oc >= cols) {
        w.origin_column = 0;
        paint();
        wait(w.repeat_countdown, w.MarqueeRepeatWait);
        return;
      }
      for (int32_t r = 0; r < vh; ++r) {
        const bool left_was_lead = (vp.Attribute(r, 0) & kLeadFlag) != 0;
        for (int32_t c = 0; c + 1 < vw; ++c) vp.Set(r, c, vp.Text(r, c + 1), vp.Attribute(r, c + 1));
        const bool lead = win.LeadAt(r, oc);
        vp.Set(r, vw - 1, lead && dbcs ? kBlank : win.Text(r, oc), win.Attribute(r, oc));
        if (dbcs && left_was_lead && vw > 1) vp.Set(r, 0, kBlank, vp.Attribute(r, 0));
        int32_t br = 0, bc = 0;
        if (dbcs && vw > 1 && win.Before(r, oc, br, bc) && win.LeadAt(br, bc))
          vp.Set(r, vw - 2, win.Text(br, bc), win.Attribute(br, bc));
      }
      ++w.origin_column;
      paint();
      wait(w.unit_countdown, w.MarqueeUnitWait);
      return;
    }
    case 4: {  // right: columns enter at the left
      const int32_t oc = w.origin_column;
      auto bring_in = [&](int32_t r, int32_t x) {
        int32_t br = 0, bc = 0, ar = 0, ac = 0;
        const bool trail_of_hidden = dbcs && win.Before(r, oc, br, bc) && win.LeadAt(br, bc);
        vp.Set(r, x, trail_of_hidden ? kBlank : win.Text(r, oc), win.Attribute(r, oc));
        if (dbcs && win.LeadAt(r, oc) && win.After(r, oc, ar, ac) && x + 1 < vw)
          vp.Set(r, x + 1, win.Text(ar, ac), win.Attribute(ar, ac));
      };
      if (place && cols - oc - 1 < vw) {
        for (int32_t r = 0; r < vh; ++r) bring_in(r, vw - cols + oc);
        --w.origin_column;
        paint();
        wait(w.unit_countdown, w.MarqueeUnitWait);
        return;
      }
      if (oc < 0) {
        w.origin_column = cols - 1;
        paint();
        wait(w.repeat_countdown, w.MarqueeRepeatWait);
        return;
      }
      for (int32_t r = 0; r < vh; ++r) {
        for (int32_t c = vw - 1; c > 0; --c) vp.Set(r, c, vp.Text(r, c - 1), vp.Attribute(r, c - 1));
        bring_in(r, 0);
        if (dbcs && (vp.Attribute(r, vw - 1) & kLeadFlag) && vw > 1) vp.Set(r, vw - 1, kBlank, vp.Attribute(r, vw - 1));
      }
      --w.origin_column;
      paint();
      wait(w.unit_countdown, w.MarqueeUnitWait);
      return;
    }
    default:
      return;
  }
}

uint32_t CLineDisplay::MarqueeTimer() {
  while (!marquee_stop_) {
    uint32_t nearest = psync::kInfinite;
    {
      std::lock_guard lock(window_lock_);
      marquee_wake_->reset();
      if (marquee_stop_) break;
      const uint32_t now = Now();
      for (auto& w : windows_) {
        if (w->unit_countdown == 0 && w->repeat_countdown == 0) continue;
        const auto elapsed = static_cast<int64_t>(pclock::ticks_between(w->countdown_tick, now));
        w->countdown_tick = now;
        for (int32_t* c : {&w->repeat_countdown, &w->unit_countdown}) {
          if (*c == 0) continue;
          *c = *c < elapsed ? 0 : *c - static_cast<int32_t>(elapsed);
          if (*c != 0) nearest = std::min(nearest, static_cast<uint32_t>(*c));
        }
      }
    }
    (void)marquee_wake_->wait(nearest);
  }
  return 0;
}

}  // namespace opos::tqevfdso
