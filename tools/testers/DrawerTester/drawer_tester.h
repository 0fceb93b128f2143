// DrawerTester, the CashDrawer tester: frmMain hosts two CashDrawer Control Objects and drives the
// one "CashDrawer2" selects, one member at a time, reading back the result pair, the state, the
// open flag and the drawer panel; both controls' events report the drawer that raised them.
#pragma once

#include <string>

#include "co/cash_drawer.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class DrawerTester : public Tester {
 public:
  static constexpr const char* kProgram = "DrawerTester";
  static constexpr const char* kCaption = " TQ OPOS CCO CashDrawer Tester        ";
  static constexpr const char* kDefaultDevice = "DefaultCashDrawer";
  static constexpr const char* kSecondDrawerNotice =
      "You have selected a 2nd Drawer. To use: you must Open, Claim, Enable...\n"
      " You can toggle between the drawers. Commands are active for the selected drawer.";

  explicit DrawerTester(ui::Host& host);

  co::CashDrawer& drawer1() { return drawer1_; }
  co::CashDrawer& drawer2() { return drawer2_; }

 private:
  // The drawer "CashDrawer2" selects now, and its name in the texts.
  co::CashDrawer& Selected();
  std::string SelectedName() const;
  void Bind();
  // The closing reads of the buttons.
  void ResultPair(const co::CashDrawer& d) { ShowResult(d); }
  void StateBox(const co::CashDrawer& d);
  void OpenFlag(const co::CashDrawer& d);
  void Panel(const co::CashDrawer& d);
  void RetrieveStats();
  void LoopTest();
  void OnDirectIOEvent(co::CashDrawer& d);
  void OnStatusUpdateEvent(int drawer, int32_t status);

  co::CashDrawer drawer1_, drawer2_;
  bool notice_due_ = true;
};

}  // namespace opos::testers
