// PowerTester: the POSPower tester's window.
#include <memory>

#include "tools/testers/PowerTester/power_tester.h"
#include "tools/testers/common/qt/run_tester.h"

int main(int argc, char** argv) {
  return opos::testers::RunTester(
      argc, argv, [](opos::ui::Host& host) { return std::make_unique<opos::testers::PowerTester>(host); });
}
