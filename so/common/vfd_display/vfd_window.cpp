#include "so/common/vfd_display/vfd_window.h"

#include "opos/line_display.h"

namespace opos::common {

namespace {

std::size_t Cells(int32_t rows, int32_t columns) {
  return rows > 0 && columns > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) : 0;
}

bool Lead(char attribute) { return (static_cast<uint8_t>(attribute) & kLeadByteMark) != 0; }

// A cell that shows a blank instead of half a character.
void Blank(std::string& text, std::string& attributes, std::size_t i) {
  text[i] = ' ';
  attributes[i] = static_cast<char>(static_cast<uint8_t>(attributes[i]) & ~kLeadByteMark);
}

}  // namespace

void VfdScreen::Allocate(int32_t r, int32_t c) {
  rows = r;
  columns = c;
  const std::size_t n = Cells(r, c);
  text.assign(n, ' ');
  attributes.assign(n, '\0');
  text_shadow.assign(n, kShadowText);
  attribute_shadow.assign(n, kShadowAttribute);
  forced.assign(static_cast<std::size_t>(r > 0 ? r : 0), true);
}

void VfdScreen::Free() {
  rows = columns = 0;
  text.clear();
  attributes.clear();
  text_shadow.clear();
  attribute_shadow.clear();
  forced.clear();
}

void VfdScreen::ForceRedraw() {
  // The shadows as the display's own redraw fills them; the forced rows make sure that a row
  // which happens to hold what the fill holds goes out too.
  text_shadow.assign(text.size(), kShadowText);
  attribute_shadow.assign(attributes.size(), kShadowAttribute);
  forced.assign(forced.size(), true);
}

VfdWindow::VfdWindow(int32_t id_, int32_t vr, int32_t vc, int32_t vh, int32_t vw, int32_t wh, int32_t ww)
    : id(id_),
      viewport_row(vr),
      viewport_column(vc),
      viewport_height(vh),
      viewport_width(vw),
      window_height(wh),
      window_width(ww),
      text(Cells(wh, ww), ' '),
      attributes(Cells(wh, ww), '\0'),
      viewport_text(Cells(vh, vw), ' '),
      viewport_attributes(Cells(vh, vw), '\0'),
      Rows(wh),
      Columns(ww) {}

void VfdWindow::ClearText() {
  text.assign(text.size(), ' ');
  attributes.assign(attributes.size(), '\0');
}

void VfdWindow::ClearViewport() {
  viewport_text.assign(viewport_text.size(), ' ');
  viewport_attributes.assign(viewport_attributes.size(), '\0');
}

void VfdWindow::ScrollUpOneRow() {
  const std::size_t row = static_cast<std::size_t>(window_width);
  if (text.size() < row) return;
  text.erase(0, row).append(row, ' ');
  attributes.erase(0, row).append(row, '\0');
}

void VfdWindow::CopyToViewport(bool double_byte) {
  for (int32_t r = 0; r < viewport_height; ++r) {
    const int32_t wr = marquee_row + r;
    for (int32_t c = 0; c < viewport_width; ++c) {
      const int32_t wc = marquee_column + c;
      const std::size_t v = ViewAt(r, c);
      const bool inside = wr >= 0 && wr < window_height && wc >= 0 && wc < window_width;
      viewport_text[v] = inside ? text[At(wr, wc)] : ' ';
      viewport_attributes[v] = inside ? attributes[At(wr, wc)] : '\0';
    }
    if (!double_byte || wr < 0 || wr >= window_height) continue;
    // The second half of a character whose first half lies left of the viewport.
    if (marquee_column > 0 && marquee_column <= window_width && IsLead(wr, marquee_column - 1))
      Blank(viewport_text, viewport_attributes, ViewAt(r, 0));
    // The first half of a character whose second half lies right of it.
    if (Lead(viewport_attributes[ViewAt(r, viewport_width - 1)]))
      Blank(viewport_text, viewport_attributes, ViewAt(r, viewport_width - 1));
  }
}

void VfdWindow::ComposeOnto(VfdScreen& screen, bool double_byte) const {
  for (int32_t r = 0; r < viewport_height; ++r) {
    const int32_t sr = viewport_row + r;
    if (sr < 0 || sr >= screen.rows) continue;
    if (double_byte) {
      // A character of the windows beneath that the viewport cuts in half loses its other half.
      if (viewport_column > 0 && Lead(screen.attributes[screen.At(sr, viewport_column - 1)]))
        Blank(screen.text, screen.attributes, screen.At(sr, viewport_column - 1));
      const int32_t last = viewport_column + viewport_width - 1;
      if (last + 1 < screen.columns && Lead(screen.attributes[screen.At(sr, last)]))
        Blank(screen.text, screen.attributes, screen.At(sr, last + 1));
    }
    for (int32_t c = 0; c < viewport_width && viewport_column + c < screen.columns; ++c) {
      screen.text[screen.At(sr, viewport_column + c)] = viewport_text[ViewAt(r, c)];
      screen.attributes[screen.At(sr, viewport_column + c)] = viewport_attributes[ViewAt(r, c)];
    }
  }
}

// ------------------------------------------------------------------------------------------
// Marquee steps

namespace {

// The steps of one direction over one window; each brings one window column or row into the
// viewport. A character cut in half at the viewport's edge shows as a blank until its other half
// is in.
class MarqueeSteps {
 public:
  MarqueeSteps(VfdWindow& w, bool double_byte) : w_(w), dbcs_(double_byte) {}

  // A walk to the left brings the window's columns in at the viewport's right end, first to
  // last; to the right at its left end, last to first. Placing fills the viewport from the end
  // the walk starts at before the walk begins.
  bool Columns(bool left) {
    const int32_t width = w_.window_width, view = w_.viewport_width;
    int32_t& c = w_.marquee_column;
    if (left ? c >= width : c < 0) return Repeat(left ? 0 : width - 1, c);
    const int32_t brought = left ? c : width - 1 - c;  // columns in before this one
    if (Placing(brought < view)) {
      EnterColumn(left, left ? c : view - 1 - brought, c);
    } else {
      ShiftColumns(left ? -1 : +1);
      EnterColumn(left, left ? view - 1 : 0, c);
      if (dbcs_) BlankWalkedOutHalves(left, c);
    }
    c += left ? 1 : -1;
    return Unit();
  }

  // Up brings the window's rows in at the viewport's bottom, first to last; down at its top,
  // last to first.
  bool Rows(bool up) {
    const int32_t height = w_.window_height, view = w_.viewport_height;
    int32_t& r = w_.marquee_row;
    if (up ? r >= height : r < 0) return Repeat(up ? 0 : height - 1, r);
    const int32_t brought = up ? r : height - 1 - r;
    if (Placing(brought < view)) {
      EnterRow(up ? r : view - 1 - brought, r);
    } else {
      ShiftRows(up ? -1 : +1);
      EnterRow(up ? view - 1 : 0, r);
    }
    r += up ? 1 : -1;
    return Unit();
  }

 private:
  bool Placing(bool room) const { return w_.MarqueeFormat == disp::kMarqueePlace && room; }
  int32_t WindowRow(int32_t viewport_row) const {
    const int32_t wr = w_.marquee_row + viewport_row;
    return wr < w_.window_height ? wr : -1;
  }
  bool Unit() {
    w_.unit_timer = w_.MarqueeUnitWait;
    return w_.unit_timer > 0;
  }
  bool Repeat(int32_t start, int32_t& position) {
    position = start;
    w_.repeat_timer = w_.MarqueeRepeatWait;
    return w_.repeat_timer > 0;
  }
  void BlankView(int32_t r, int32_t c) { Blank(w_.viewport_text, w_.viewport_attributes, w_.ViewAt(r, c)); }
  void SetView(int32_t r, int32_t c, int32_t wr, int32_t wc) {
    w_.viewport_text[w_.ViewAt(r, c)] = w_.text[w_.At(wr, wc)];
    w_.viewport_attributes[w_.ViewAt(r, c)] = w_.attributes[w_.At(wr, wc)];
  }
  void ClearView(int32_t r, int32_t c) {
    w_.viewport_text[w_.ViewAt(r, c)] = ' ';
    w_.viewport_attributes[w_.ViewAt(r, c)] = '\0';
  }

  // Every viewport row one cell to the left (-1) or right (+1); the cell left open is cleared.
  void ShiftColumns(int32_t by) {
    const int32_t width = w_.viewport_width;
    for (int32_t r = 0; r < w_.viewport_height; ++r) {
      if (by < 0) {
        for (int32_t c = 0; c + 1 < width; ++c) {
          w_.viewport_text[w_.ViewAt(r, c)] = w_.viewport_text[w_.ViewAt(r, c + 1)];
          w_.viewport_attributes[w_.ViewAt(r, c)] = w_.viewport_attributes[w_.ViewAt(r, c + 1)];
        }
        ClearView(r, width - 1);
      } else {
        for (int32_t c = width - 1; c > 0; --c) {
          w_.viewport_text[w_.ViewAt(r, c)] = w_.viewport_text[w_.ViewAt(r, c - 1)];
          w_.viewport_attributes[w_.ViewAt(r, c)] = w_.viewport_attributes[w_.ViewAt(r, c - 1)];
        }
        ClearView(r, 0);
      }
    }
  }

  // The viewport one row up (-1) or down (+1); the row left open is cleared.
  void ShiftRows(int32_t by) {
    const std::size_t row = static_cast<std::size_t>(w_.viewport_width);
    std::string& t = w_.viewport_text;
    std::string& a = w_.viewport_attributes;
    if (t.size() < row) return;
    if (by < 0) {
      t.erase(0, row).append(row, ' ');
      a.erase(0, row).append(row, '\0');
    } else {
      t.erase(t.size() - row).insert(0, row, ' ');
      a.erase(a.size() - row).insert(0, row, '\0');
    }
  }

  // Window column `wc` into viewport column `vc`. A half character waits as a blank for its
  // other half: walking left, a first half until its second half comes, which brings the first
  // half back beside it; walking right, a second half until its first half comes, which brings
  // the second half in beside it.
  void EnterColumn(bool left, int32_t vc, int32_t wc) {
    for (int32_t r = 0; r < w_.viewport_height; ++r) {
      const int32_t wr = WindowRow(r);
      if (wr < 0) {
        ClearView(r, vc);
        continue;
      }
      SetView(r, vc, wr, wc);
      if (!dbcs_) continue;
      const bool after_lead = wc > 0 && w_.IsLead(wr, wc - 1);
      if (left) {
        if (w_.IsLead(wr, wc)) BlankView(r, vc);
        if (after_lead && vc > 0) SetView(r, vc - 1, wr, wc - 1);
      } else if (after_lead) {
        BlankView(r, vc);
      } else if (w_.IsLead(wr, wc)) {
        if (vc + 1 < w_.viewport_width && wc + 1 < w_.window_width)
          SetView(r, vc + 1, wr, wc + 1);
        else
          BlankView(r, vc);
      }
    }
  }

  // After a walking step, the half of a character whose other half has walked out of the
  // viewport: walking left, a second half in the first cell; walking right, a first half in the
  // last cell.
  void BlankWalkedOutHalves(bool left, int32_t wc) {
    const int32_t last = w_.viewport_width - 1;
    const int32_t left_of_viewport = wc - w_.viewport_width;
    for (int32_t r = 0; r < w_.viewport_height; ++r) {
      if (left) {
        if (left_of_viewport >= 0 && WindowRow(r) >= 0 && w_.IsLead(WindowRow(r), left_of_viewport)) BlankView(r, 0);
      } else if (Lead(w_.viewport_attributes[w_.ViewAt(r, last)])) {
        BlankView(r, last);
      }
    }
  }

  // Window row `wr` into viewport row `vr`, from the marquee column, with the edges of
  // CopyToViewport.
  void EnterRow(int32_t vr, int32_t wr) {
    const int32_t mc = w_.marquee_column;
    for (int32_t c = 0; c < w_.viewport_width; ++c) {
      const int32_t wc = mc + c;
      if (wc >= 0 && wc < w_.window_width)
        SetView(vr, c, wr, wc);
      else
        ClearView(vr, c);
    }
    if (!dbcs_) return;
    if (mc > 0 && mc <= w_.window_width && w_.IsLead(wr, mc - 1)) BlankView(vr, 0);
    if (Lead(w_.viewport_attributes[w_.ViewAt(vr, w_.viewport_width - 1)])) BlankView(vr, w_.viewport_width - 1);
  }

  VfdWindow& w_;
  const bool dbcs_;
};

}  // namespace

bool VfdWindow::MarqueeStep(bool double_byte) {
  switch (MarqueeType) {
    case disp::kMarqueeNone:
      // Leaving init shows the window from its top left corner.
      if (previous_type == disp::kMarqueeInit) {
        marquee_row = marquee_column = 0;
        CopyToViewport(double_byte);
        previous_type = 0;
      }
      return false;
    case disp::kMarqueeInit:
      // Text written meanwhile stays hidden.
      ClearViewport();
      return false;
    default:
      break;
  }
  if (!MarqueeRuns() || (MarqueeFormat != disp::kMarqueeWalk && MarqueeFormat != disp::kMarqueePlace)) return false;
  // A pass starts from a blank viewport.
  const bool start = (MarqueeType == disp::kMarqueeLeft && marquee_column == 0) ||
                     (MarqueeType == disp::kMarqueeRight && marquee_column == window_width - 1) ||
                     (MarqueeType == disp::kMarqueeUp && marquee_row == 0) ||
                     (MarqueeType == disp::kMarqueeDown && marquee_row == window_height - 1);
  if (start) ClearViewport();
  MarqueeSteps steps(*this, double_byte);
  if (MarqueeType == disp::kMarqueeLeft || MarqueeType == disp::kMarqueeRight)
    return steps.Columns(MarqueeType == disp::kMarqueeLeft);
  return steps.Rows(MarqueeType == disp::kMarqueeUp);
}

}  // namespace opos::common
