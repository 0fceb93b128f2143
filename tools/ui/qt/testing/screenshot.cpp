#include "tools/ui/qt/testing/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <cstdlib>
#include <filesystem>

namespace opos::ui::qt::testing {

namespace {

std::string Name(const QWidget* w) {
  const QString n = w->objectName();
  return (n.isEmpty() ? QString(w->metaObject()->className()) : n).toStdString();
}

std::string Size(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

std::string Geometry(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + Size(r.size());
}

// The room `text` needs against the room the control gives it; a problem line when it is cut.
void CheckFits(std::vector<std::string>& problems, const QWidget* w, const QString& text, const QRect& room,
               const char* what) {
  if (text.isEmpty()) return;
  const QSize need = w->fontMetrics().size(Qt::TextShowMnemonic, text);
  if (need.width() > room.width() || need.height() > room.height())
    problems.push_back(Name(w) + ": " + what + " \"" + text.toStdString() + "\" needs " + Size(need) + " but has " +
                       Size(room.size()));
}

void CheckCaption(std::vector<std::string>& problems, const QWidget* w) {
  if (const auto* l = qobject_cast<const QLabel*>(w)) {
    if (!l->pixmap().isNull() || l->wordWrap()) return;
    QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    const int indent =
        l->indent() >= 0 ? l->indent() : (l->frameWidth() > 0 ? l->fontMetrics().horizontalAdvance('x') / 2 : 0);
    room.setWidth(room.width() - indent);
    CheckFits(problems, w, l->text(), room, "caption");
  } else if (const auto* b = qobject_cast<const QPushButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    if (b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    CheckFits(problems, w, b->text(), b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b), "caption");
  } else if (const auto* c = qobject_cast<const QCheckBox*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.text = c->text();
    CheckFits(problems, w, c->text(), c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c), "caption");
  } else if (const auto* box = qobject_cast<const QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.editable = box->isEditable();
    const QRect room = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    for (int i = 0; i < box->count(); ++i) CheckFits(problems, w, box->itemText(i), room, "entry");
  }
}

}  // namespace

QApplication& OffscreenApplication() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "opos-ui-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::string ScreenshotReport::Describe() const {
  std::string d = "screenshot " + png;
  for (const std::string& p : problems) d += "\n  " + p;
  return d;
}

ScreenshotReport CheckScreenshot(QWidget& window, const std::string& png_path) {
  ScreenshotReport report;
  report.png = png_path;
  window.show();
  QApplication::processEvents();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(png_path).parent_path(), ec);
  if (!window.grab().save(QString::fromStdString(png_path), "PNG"))
    report.problems.push_back("the picture could not be saved to " + png_path);

  std::vector<const QWidget*> controls;
  for (const QWidget* w : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->isVisible() && !w->isWindow()) controls.push_back(w);

  const QRect inside = window.rect();
  for (const QWidget* w : controls)
    if (!inside.contains(w->geometry()))
      report.problems.push_back(Name(w) + ": at " + Geometry(w->geometry()) + ", outside the window of " +
                                Size(inside.size()));
  for (std::size_t i = 0; i < controls.size(); ++i)
    for (std::size_t j = i + 1; j < controls.size(); ++j)
      if (controls[i]->geometry().intersects(controls[j]->geometry()))
        report.problems.push_back(Name(controls[i]) + " at " + Geometry(controls[i]->geometry()) + " overlaps " +
                                  Name(controls[j]) + " at " + Geometry(controls[j]->geometry()));
  for (const QWidget* w : controls) CheckCaption(report.problems, w);
  return report;
}

}  // namespace opos::ui::qt::testing
