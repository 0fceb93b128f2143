// DKLOPOSLDSetup: the line display setup program's window.
#include "dkl/DKLOPOSLDSetup/line_display_setup.h"
#include "tools/ui/qt/qt_host.h"

int main(int argc, char** argv) {
  return opos::ui::qt::Run(argc, argv,
                           [](opos::ui::Host& host) { return std::make_unique<dkl::LineDisplaySetup>(host); });
}
