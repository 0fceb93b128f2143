// QRTSOposSetup: the device setup tool's window. Exit ends the process at once.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tools/QRTSOposSetup/setup.h"
#include "tools/ui/qt/qt_host.h"

int main(int argc, char** argv) {
  return opos::ui::qt::Run(argc, argv, [](opos::ui::Host& host) -> std::unique_ptr<opos::ui::Form> {
    auto launcher = std::make_unique<opos::qrts::SetupLauncher>(host);
    launcher->SetExitAction([] {
      std::fflush(nullptr);
      std::_Exit(0);
    });
    return launcher;
  });
}
