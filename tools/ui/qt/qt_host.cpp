#include "tools/ui/qt/qt_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "tools/ui/qt/form_view.h"

namespace opos::ui::qt {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

namespace pw = platform::window;

QtHost::QtHost() {
  window_timer_ = new QTimer(&timers_parent_);
  window_timer_->setSingleShot(true);
  QObject::connect(window_timer_, &QTimer::timeout, window_timer_, [this] { PumpWindowMessages(); });
  const int handle = pw::queue_handle();
  if (handle >= 0) {
    auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, &timers_parent_);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { PumpWindowMessages(); });
  }
  PumpWindowMessages();
}

void QtHost::PumpWindowMessages() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) {
    if (m.message == pw::WM_QUIT) {
      QCoreApplication::exit(static_cast<int>(m.wparam));
      break;
    }
    pw::dispatch_message(m);
  }
  const uint32_t due = pw::next_timer_due();
  if (due == pw::kInfinite)
    window_timer_->stop();
  else
    window_timer_->start(static_cast<int>(std::min<uint32_t>(due, 0x7FFFFFFF)));
}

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

void QtHost::Wait(std::chrono::milliseconds duration) {
  if (duration.count() > 0)
    platform::clock::sleep_ms(static_cast<uint32_t>(std::min<int64_t>(duration.count(), 0x7FFFFFFF)));
}

void QtHost::DoEventsUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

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
