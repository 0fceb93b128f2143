// The status window's looks in its Qt view: light yellow behind the label and the window, the
// label's text bold 12-point, broken between words over its two lines.
#pragma once

#include "tools/ui/qt/form_view.h"

namespace opos::tqpowermgnt {

void StyleStatusView(ui::qt::FormView& view);

}  // namespace opos::tqpowermgnt
