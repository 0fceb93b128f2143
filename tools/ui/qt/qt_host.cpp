#include "tools/ui/qt/qt_host.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include "tools/ui/qt/form_view.h"

namespace opos::ui::qt {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QtHost::QtHost() = default;

QtHost::~QtHost() = default;  // the timers go with their parent

QWidget* QtHost::Owner() { return QApplication::activeWindow(); }

std::string QtHost::InputBox(std::string_view prompt, std::string_view title, std::string_view default_text) {
  bool ok = false;
  const QString text = QInputDialog::getText(Owner(), Q(title), Q(prompt), QLineEdit::Normal, Q(default_text), &ok);
  return ok ? text.toStdString() : std::string();
}

Answer QtHost::MessageBox(std::string_view text, std::string_view caption, Buttons buttons) {
  if (buttons == Buttons::kOk) {
    QMessageBox::information(Owner(), Q(caption), Q(text), QMessageBox::Ok);
    return Answer::kOk;
  }
  const auto answer = QMessageBox::question(Owner(), Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No);
  return answer == QMessageBox::Yes ? Answer::kYes : Answer::kNo;
}

std::string QtHost::OpenFile(std::string_view title, std::string_view filter, std::string_view initial) {
  return QFileDialog::getOpenFileName(Owner(), Q(title), Q(initial), Q(filter)).toStdString();
}

int QtHost::ShowModal(Form& form) {
  form.Reopen();
  form.Load();
  FormView view(form, Owner());
  view.setWindowModality(Qt::ApplicationModal);
  if (!form.closed()) view.exec();
  return form.result();
}

TimerId QtHost::StartTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  const TimerId id = next_timer_++;
  auto* t = new QTimer(&timers_parent_);
  t->setInterval(static_cast<int>(interval.count()));
  QObject::connect(t, &QTimer::timeout, t, std::move(tick));
  timers_[id] = t;
  t->start();
  return id;
}

void QtHost::StopTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();  // a tick may stop its own timer
  timers_.erase(it);
}

void QtHost::DoEvents() { QCoreApplication::processEvents(); }

int Run(int argc, char** argv, const std::function<std::unique_ptr<Form>(Host&)>& make) {
  QApplication app(argc, argv);
  QtHost host;
  std::unique_ptr<Form> form = make(host);
  form->Load();
  if (form->closed()) return 0;
  FormView view(*form);
  QObject::connect(&view, &QDialog::finished, &app, &QCoreApplication::quit);
  view.show();
  app.exec();
  return 0;
}

}  // namespace opos::ui::qt
