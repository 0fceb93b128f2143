#include "so/TqVFDSO/vfd_screen.h"

namespace opos::tqvfdso {

namespace {

std::size_t Cells(int32_t rows, int32_t columns) {
  return rows > 0 && columns > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) : 0;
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
}

void VfdScreen::Free() {
  rows = columns = 0;
  text.clear();
  attributes.clear();
  text_shadow.clear();
  attribute_shadow.clear();
}

void VfdScreen::ForceRedraw() {
  text_shadow.assign(text.size(), kShadowText);
  attribute_shadow.assign(attributes.size(), kShadowAttribute);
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

}  // namespace opos::tqvfdso
