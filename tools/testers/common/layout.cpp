#include "tools/testers/common/layout.h"

#include <algorithm>

namespace opos::testers {

namespace {

constexpr int kMargin = 8;
constexpr int kColumnGap = 10;
constexpr int kHeadingHeight = 20;
constexpr int kLinePitch = 26;
constexpr int kControlHeight = 24;
constexpr int kBesideGap = 4;
constexpr int kRowGap = 6;
constexpr int kRowPitch = 30;
constexpr int kTextLineHeight = 16;

// The room a text needs in the window's font, generously: the view's screenshot checks hold
// every caption to it.
int TextWidth(const std::string& text) {
  int units = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++units;  // one per character of the UTF-8 text
  return units * 7 + 2;
}

int NaturalWidth(const Decl& d) {
  if (d.width > 0) return d.width;
  switch (d.kind) {
    case ui::Kind::kButton:
      return TextWidth(d.text) + 22;
    case ui::Kind::kCheckBox:
      return TextWidth(d.text) + 28;
    case ui::Kind::kLabel:
      return TextWidth(d.text) + 6;
    case ui::Kind::kComboBox: {
      int widest = TextWidth(d.text);
      for (const ui::Item& item : d.items) widest = std::max(widest, TextWidth(item.text));
      return widest + 40;
    }
    case ui::Kind::kTextBox:
      return 120;
    case ui::Kind::kPicture:
      return 32;
  }
  return 100;
}

int Height(const Decl& d) {
  if (d.kind == ui::Kind::kTextBox && d.multi_line) return std::max(1, d.lines) * kTextLineHeight + 8;
  return kControlHeight;
}

// The column's controls by line: a control and those beside it.
std::vector<std::vector<const Decl*>> Lines(const Column& c) {
  std::vector<std::vector<const Decl*>> lines;
  for (const Decl& d : c.controls) {
    if (!d.beside || lines.empty()) lines.emplace_back();
    lines.back().push_back(&d);
  }
  return lines;
}

int ColumnWidth(const Column& c) {
  int w = c.heading.empty() ? 0 : TextWidth(c.heading) + 6;
  for (const auto& line : Lines(c)) {
    int lw = 0;
    for (const Decl* d : line) lw += NaturalWidth(*d);
    lw += kBesideGap * static_cast<int>(line.size() - 1);
    w = std::max(w, lw);
  }
  return w;
}

// Places a column at x, y with width `w`; gives its bottom.
int PlaceColumn(const Column& c, int x, int y, int w, Placement& out) {
  if (!c.heading.empty()) {
    out.controls.push_back({Label(c.heading_name, c.heading), {x, y, w, kHeadingHeight}});
    y += kHeadingHeight + 2;
  }
  for (const auto& line : Lines(c)) {
    int fixed = 0, shared = 0;
    for (const Decl* d : line) {
      if (d->width > 0)
        fixed += d->width;
      else
        ++shared;
    }
    const int gaps = kBesideGap * static_cast<int>(line.size() - 1);
    const int share = shared ? std::max(0, (w - fixed - gaps) / shared) : 0;
    int lx = x, height = 0;
    for (const Decl* d : line) {
      const int dw = d->width > 0 ? d->width : share;
      out.controls.push_back({*d, {lx, y, dw, Height(*d)}});
      lx += dw + kBesideGap;
      height = std::max(height, Height(*d));
    }
    y += height + (kLinePitch - kControlHeight);
  }
  return y;
}

}  // namespace

namespace {

Decl Make(std::string name, ui::Kind kind, std::string text, int width) {
  Decl d;
  d.name = std::move(name);
  d.kind = kind;
  d.text = std::move(text);
  d.width = width;
  return d;
}

}  // namespace

Decl Button(std::string name, std::string caption, int width) {
  return Make(std::move(name), ui::Kind::kButton, std::move(caption), width);
}
Decl CheckBox(std::string name, std::string caption) {
  return Make(std::move(name), ui::Kind::kCheckBox, std::move(caption), 0);
}
Decl Label(std::string name, std::string caption, int width) {
  return Make(std::move(name), ui::Kind::kLabel, std::move(caption), width);
}
Decl TextBox(std::string name, std::string text, int width) {
  return Make(std::move(name), ui::Kind::kTextBox, std::move(text), width);
}
Decl LogBox(std::string name, int width, int lines) {
  Decl d = Make(std::move(name), ui::Kind::kTextBox, "", width);
  d.multi_line = true;
  d.lines = lines;
  d.keep_end_in_view = true;
  return d;
}
Decl ComboBox(std::string name, std::string text, std::vector<ui::Item> items, int width) {
  Decl d = Make(std::move(name), ui::Kind::kComboBox, std::move(text), width);
  d.items = std::move(items);
  return d;
}
Decl Beside(Decl decl) {
  decl.beside = true;
  return decl;
}

Placement Place(const Layout& layout) {
  Placement out;
  int x = kMargin, bottom = kMargin, right = kMargin;
  for (std::size_t i = 0; i < layout.columns.size();) {
    // A column and those stacked under it share their x and the widest one's width.
    std::size_t end = i + 1;
    while (end < layout.columns.size() && layout.columns[end].below_previous) ++end;
    int w = 0;
    for (std::size_t j = i; j < end; ++j) w = std::max(w, ColumnWidth(layout.columns[j]));
    // A column without a heading of its own starts where the headed columns' controls start.
    int y = kMargin + (layout.columns[i].heading.empty() ? kHeadingHeight + 2 : 0);
    for (std::size_t j = i; j < end; ++j) {
      if (j > i) y += kRowGap;
      y = PlaceColumn(layout.columns[j], x, y, w, out);
    }
    bottom = std::max(bottom, y);
    right = std::max(right, x + w);
    x += w + kColumnGap;
    i = end;
  }
  int y = bottom + kRowGap;
  for (const auto& row : layout.rows) {
    int rx = kMargin, height = kControlHeight;
    for (const Decl& d : row) {
      const int w = NaturalWidth(d);
      out.controls.push_back({d, {rx, y, w, Height(d)}});
      rx += w + kRowGap;
      height = std::max(height, Height(d));
    }
    right = std::max(right, rx - kRowGap);
    y += height + (kRowPitch - kControlHeight);
  }
  out.width = right + kMargin;
  out.height = y + kMargin;
  return out;
}

DeclaredForm::DeclaredForm(std::string caption, const Layout& layout)
    : DeclaredForm(std::move(caption), Place(layout)) {}

DeclaredForm::DeclaredForm(std::string caption, Placement placement)
    : Form(std::move(caption), placement.width, placement.height) {
  for (Placement::Placed& p : placement.controls) {
    ui::Control& c = Add(p.decl.name, p.decl.kind, p.decl.text, p.rect);
    if (p.decl.kind == ui::Kind::kComboBox) {
      c.Editable();
      for (ui::Item& item : p.decl.items) c.AddItem(item.text, item.data);
      c.SetText(p.decl.text);
    }
    if (p.decl.multi_line) c.MultiLine();
    if (p.decl.keep_end_in_view) c.KeepEndInView();
  }
}

}  // namespace opos::testers
