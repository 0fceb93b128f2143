// The generic Qt view of a form's model: one widget per control, placed where the model says,
// showing what the model holds. The user's clicks, edits and picks go to the model (Click, Type,
// Choose); whatever the model then changes is repainted from it, so the model stays the one
// source of what the form shows. The window's system-menu entries of the model are the entries
// of the window's context menu (right button, or Alt+Space), since a desktop window manager
// gives programs no system menu of their own.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <map>
#include <string>

#include "tools/ui/form.h"

class QWidget;

namespace opos::ui::qt {

class FormView : public QDialog {
 public:
  explicit FormView(Form& form, QWidget* parent = nullptr);
  ~FormView() override;

  Form& form() { return form_; }
  // The widget of a control, nullptr for an unknown name.
  QWidget* widget(std::string_view name) const;
  const std::map<std::string, QWidget*, std::less<>>& widgets() const { return widgets_; }

  // Repaints every control from the model.
  void SyncAll();
  // Shows the window's system menu at `at` (window coordinates); it runs until an entry is
  // chosen or it is dismissed.
  void ShowSystemMenu(QPoint at);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Key preview: a key pressed in any of the form's widgets goes to the model first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Sync(const Control& c);
  void FormChanged();
  bool Preview(QKeyEvent* event);
  Form& form_;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  bool syncing_ = false;
};

// A Qt key as the window reports it to a form (tools/ui/form.h); 0 for a key without a code.
int VirtualKey(int qt_key);
int Modifiers(Qt::KeyboardModifiers modifiers);

// The program icon a form names, drawn: a rounded square with the icon's text.
QPixmap ProgramIcon(const std::string& name, int size = 32);

}  // namespace opos::ui::qt
