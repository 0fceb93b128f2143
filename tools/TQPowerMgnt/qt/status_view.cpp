#include "tools/TQPowerMgnt/qt/status_view.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace opos::tqpowermgnt {

void StyleStatusView(ui::qt::FormView& view) {
  QPalette palette = view.palette();
  palette.setColor(QPalette::Window, QColor(255, 255, 128));
  view.setPalette(palette);
  view.setAutoFillBackground(true);
  if (QWidget* label = view.widget("lblStatus")) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(12);
    label->setFont(font);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    // The countdown's text takes two lines of the label, broken between words.
    if (auto* l = qobject_cast<QLabel*>(label)) l->setWordWrap(true);
  }
}

}  // namespace opos::tqpowermgnt
