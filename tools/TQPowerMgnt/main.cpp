// TQPowerMgnt: the power manager. Its settings are TQPowerMgnt.INI in the program's folder; it
// runs without a visible window unless DisplayTrace is 1 or a countdown shows its status window.
#include <QApplication>
#include <filesystem>
#include <string>

#include "co/power_control.h"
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
  main_window.SetOnClose([&] {
    manager.Terminate();
    app.quit();
  });
  if (!manager.Start()) return 0;
  return app.exec();
}
