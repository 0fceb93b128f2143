#include "tools/ui/qt/form_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <functional>

namespace opos::ui::qt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QRect ToQ(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

}  // namespace

int VirtualKey(int qt_key) {
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return kKeyF1 + (qt_key - Qt::Key_F1);
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) ||
      qt_key == Qt::Key_Space)
    return qt_key;  // the same codes
  switch (qt_key) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Delete:
      return 46;
    default:
      return 0;
  }
}

int Modifiers(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier ? kShift : 0) | (modifiers & Qt::ControlModifier ? kCtrl : 0) |
         (modifiers & Qt::AltModifier ? kAlt : 0);
}

QPixmap ProgramIcon(const std::string& name, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const auto hue = static_cast<int>(std::hash<std::string>{}(name) % 360);
  p.setBrush(QColor::fromHsv(hue, 160, 150));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(size * 2 / 5);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, Q(name.substr(0, 2)));
  return pm;
}

FormView::FormView(Form& form, QWidget* parent) : QDialog(parent), form_(form) {
  setWindowTitle(Q(form_.caption()));
  if (!form_.icon().empty()) setWindowIcon(QIcon(ProgramIcon(form_.icon())));
  setFixedSize(form_.width(), form_.height());
  Build();
  SyncAll();
  form_.SetObserver([this](const Control* c) {
    if (c)
      Sync(*c);
    else
      FormChanged();
  });
}

FormView::~FormView() { form_.SetObserver(nullptr); }

QWidget* FormView::widget(std::string_view name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

void FormView::Build() {
  for (const auto& owned : form_.controls()) {
    const Control& c = *owned;
    const std::string name = c.name();
    QWidget* w = nullptr;
    switch (c.kind()) {
      case Kind::kLabel:
        w = new QLabel(this);
        break;
      case Kind::kPicture: {
        auto* l = new QLabel(this);
        l->setPixmap(ProgramIcon(c.text()));
        w = l;
        break;
      }
      case Kind::kButton: {
        auto* b = new QPushButton(this);
        b->setAutoDefault(c.is_default());
        b->setDefault(c.is_default());
        connect(b, &QPushButton::clicked, this, [this, name] {
          if (!syncing_) form_.Click(name);
        });
        w = b;
        break;
      }
      case Kind::kCheckBox: {
        auto* b = new QCheckBox(this);
        connect(b, &QCheckBox::clicked, this, [this, name] {
          if (!syncing_) form_.Click(name);
        });
        w = b;
        break;
      }
      case Kind::kTextBox:
        if (c.multi_line()) {
          auto* e = new QPlainTextEdit(this);
          connect(e, &QPlainTextEdit::textChanged, this, [this, e, name] {
            if (!syncing_) form_.Type(name, e->toPlainText().toStdString());
          });
          w = e;
        } else {
          auto* e = new QLineEdit(this);
          connect(e, &QLineEdit::textEdited, this, [this, name](const QString& t) {
            if (!syncing_) form_.Type(name, t.toStdString());
          });
          w = e;
        }
        break;
      case Kind::kComboBox: {
        auto* b = new QComboBox(this);
        b->setEditable(c.editable());
        b->setInsertPolicy(QComboBox::NoInsert);
        connect(b, &QComboBox::activated, this, [this, name](int index) {
          if (!syncing_) form_.Choose(name, index);
        });
        if (b->lineEdit())
          connect(b->lineEdit(), &QLineEdit::textEdited, this, [this, name](const QString& t) {
            if (!syncing_) form_.Type(name, t.toStdString());
          });
        w = b;
        break;
      }
    }
    w->setObjectName(Q(name));
    w->installEventFilter(this);
    if (auto* box = qobject_cast<QComboBox*>(w); box && box->lineEdit()) box->lineEdit()->installEventFilter(this);
    widgets_[name] = w;
  }
}

void FormView::SyncAll() {
  for (const auto& c : form_.controls()) Sync(*c);
}

void FormView::Sync(const Control& c) {
  QWidget* w = widget(c.name());
  if (!w) return;
  syncing_ = true;
  const QSignalBlocker block(w);
  if (w->geometry() != ToQ(c.rect())) w->setGeometry(ToQ(c.rect()));
  w->setEnabled(c.enabled());
  w->setVisible(c.visible());
  const QString text = Q(c.text());
  switch (c.kind()) {
    case Kind::kLabel:
      static_cast<QLabel*>(w)->setText(text);
      break;
    case Kind::kPicture:
      break;
    case Kind::kButton:
      static_cast<QPushButton*>(w)->setText(text);
      break;
    case Kind::kCheckBox: {
      auto* b = static_cast<QCheckBox*>(w);
      b->setText(text);
      b->setChecked(c.checked());
      break;
    }
    case Kind::kTextBox:
      if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        if (e->toPlainText() != text) {
          e->setPlainText(text);
          if (c.keeps_end_in_view()) {
            e->moveCursor(QTextCursor::End);
            e->ensureCursorVisible();
          }
        }
      } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
        if (l->text() != text) l->setText(text);
      }
      break;
    case Kind::kComboBox: {
      auto* b = static_cast<QComboBox*>(w);
      bool same = b->count() == static_cast<int>(c.items().size());
      for (int i = 0; same && i < b->count(); ++i)
        same = b->itemText(i) == Q(c.items()[static_cast<std::size_t>(i)].text);
      if (!same) {
        b->clear();
        for (const Item& item : c.items()) b->addItem(Q(item.text));
      }
      if (b->currentIndex() != c.selection()) b->setCurrentIndex(c.selection());
      if (b->lineEdit() && b->lineEdit()->text() != text) b->lineEdit()->setText(text);
      break;
    }
  }
  syncing_ = false;
}

void FormView::FormChanged() {
  setWindowTitle(Q(form_.caption()));
  if (form_.closed()) QDialog::done(form_.result());
}

void FormView::reject() {
  if (!form_.closed()) form_.CloseRequested();
}

void FormView::closeEvent(QCloseEvent* event) {
  if (!form_.closed()) form_.CloseRequested();
  if (form_.closed())
    event->accept();
  else
    event->ignore();
}

void FormView::ShowSystemMenu(QPoint at) {
  if (form_.system_menu().empty()) return;
  QMenu menu(this);
  for (const MenuEntry& e : form_.system_menu()) {
    const int command = e.command;
    connect(menu.addAction(Q(e.text)), &QAction::triggered, this, [this, command] { form_.SystemCommand(command); });
  }
  menu.exec(mapToGlobal(at));
}

void FormView::contextMenuEvent(QContextMenuEvent* event) { ShowSystemMenu(event->pos()); }

bool FormView::Preview(QKeyEvent* event) {
  if (!form_.key_preview()) return false;
  const int key = VirtualKey(event->key());
  return key != 0 && form_.KeyDown(key, Modifiers(event->modifiers()));
}

bool FormView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && Preview(static_cast<QKeyEvent*>(event))) return true;
  return QDialog::eventFilter(watched, event);
}

void FormView::keyPressEvent(QKeyEvent* event) {
  if (Preview(event)) return;
  if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::AltModifier)) {
    ShowSystemMenu(QPoint(0, 0));
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace opos::ui::qt
