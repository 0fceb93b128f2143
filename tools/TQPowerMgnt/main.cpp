// TQPowerMgnt: the power manager. Its settings are TQPowerMgnt.INI in the program's folder; it
// runs without a visible window unless DisplayTrace is 1 or a countdown shows its status window.
#include <QApplication>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "co/power_control.h"
#include "framework/session/drw_shut_down.h"
#include "platform/module/module.h"
#include "tools/TQPowerMgnt/manager.h"
#include "tools/TQPowerMgnt/qt/status_view.h"
#include "tools/TQPowerMgnt/windows.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"

namespace {

std::string ProgramFolder() {
  static const int here = 0;
  return std::filesystem::path(platform::module::module_path(&here)).parent_path().string();
}

// The session's end (a log-off) is told to top-level windows, which the resident manager does not
// show: a hidden one of its own hears it, and the manager unloads as when its main window closes.
class SessionEnd final : public opos::session::CDrwShutDown::Owner {
 public:
  explicit SessionEnd(std::function<void()> end) : end_(std::move(end)) { watcher_.SetOwner(this); }
  void EndSession(bool ending) override {
    if (ending) end_();
  }

 private:
  std::function<void()> end_;
  opos::session::CDrwShutDown watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace tq = opos::tqpowermgnt;
  QApplication app(argc, argv);
  // Its windows come and go (the status window, a hidden main window): only closing the main
  // window ends the program.
  app.setQuitOnLastWindowClosed(false);
  opos::ui::qt::QtHost host;
  tq::MainWindow main_window;
  tq::StatusWindow status_window;
  opos::ui::qt::FormView main_view(main_window);
  opos::ui::qt::FormView status_view(status_window);
  tq::StyleStatusView(status_view);

  const std::string folder = ProgramFolder();
  opos::co::PowerControl power;
  tq::WindowHost windows(
      host, main_window, status_window,
      [&](opos::ui::Form& form, bool shown) { (&form == &main_window ? main_view : status_view).setVisible(shown); },
      nullptr);
  tq::PowerManager manager(windows, power, folder + "/TQPowerMgnt.INI", folder);
  windows.Attach(manager);
  power.events().status_update = [&](int32_t status) { manager.OnStatusUpdate(status); };
  // The main window's unload, once: closed by the user, or by the session's end, after which
  // the platform ends the process as SIGTERM ends it.
  bool unloaded = false;
  const auto unload = [&] {
    if (!std::exchange(unloaded, true)) manager.Terminate();
  };
  main_window.SetOnClose([&] {
    unload();
    app.quit();
  });
  const SessionEnd session_end(unload);
  if (!manager.Start()) return 0;
  return app.exec();
}
