#include "tools/testers/DrawerTester/drawer_tester.h"

#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout DrawerLayout() {
  const std::vector<ui::Item> levels{{"Internal", 1}, {"External", 2}, {"Interactive", 3}};
  Layout l;
  l.columns = {
      {"Methods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), ComboBox("cboInput", "Internal", levels), Button("DirectIO", "DirectIO"),
        Button("Close", "Close")}},
      {"SpecificMethods",
       "Specific Methods",
       {Button("OpenDrawer", "Open Drawer"), Button("WaitForDrawerClose", "WaitForDrawerClose")},
       true},
      {"Properties",
       "Common R/W Properties",
       {Button("GetEnableDevice", "GetEnableDevice"), Button("SetDeviceEnabled", "Enable Device"),
        Button("DisableDevice", "Disable Device"), Button("GetFreezeEvents", "GetFreezeEvents"),
        Button("FreezeEvents", "FreezeEvents"), Button("UnFreezeEvents", "UnFreeze Events"),
        Button("cmdLoopTest", "Loop Test")}},
      {"RProperties",
       "Common  R Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed")}},
      {"Label2",
       "Specific R Property",
       {Button("DrawerOpened", "DrawerOpened"), Button("CapStatus", "CapStatus"),
        Label("lblDescriptioin", "Descriptions"), TextBox("txtCODescription", "", 260),
        TextBox("txtCOVersion", "", 260), TextBox("txtSODescription", "", 260), TextBox("txtSOVersion", "", 260),
        TextBox("txtDevDescription", "", 260), TextBox("txtDevName", "", 260),
        Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats"),
        Button("CapMultiDrwDetect", "CapMultiDrwDetect")}},
  };
  l.rows = {
      {CheckBox("chkMessageBox", "Message Box"), CheckBox("chkDrawer2", "CashDrawer2"),
       CheckBox("chkFreezeEvent", "FreezeEv")},
      {Label("Label1", "Status", 70), TextBox("txtStatus", "", 420), Label("lblResult", "Result", 60),
       TextBox("txtResult", "", 70), Label("lblResultEx", "ResultEx", 70), TextBox("txtResultEx", "", 90)},
      {Label("lblState", "State", 70), TextBox("txtState", "", 70), Label("lblOpenState", "DrawerOpen", 90),
       TextBox("OpenText", "", 70), Button("Exit", "EXIT")},
  };
  return l;
}

}  // namespace

DrawerTester::DrawerTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "CashDrawer", kDefaultDevice}, DrawerLayout(),
             {"txtStatus", "txtResult", "txtResultEx"}) {
  Bind();
  drawer1_.events().direct_io = [this](int32_t, int32_t*, co::BStr*) { OnDirectIOEvent(drawer1_); };
  drawer2_.events().direct_io = [this](int32_t, int32_t*, co::BStr*) { OnDirectIOEvent(drawer2_); };
  drawer1_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(1, status); };
  drawer2_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(2, status); };
}

co::CashDrawer& DrawerTester::Selected() { return control("chkDrawer2").checked() ? drawer2_ : drawer1_; }
std::string DrawerTester::SelectedName() const {
  return control("chkDrawer2").checked() ? "OPOSCashDrawer2" : "OPOSCashDrawer1";
}

void DrawerTester::StateBox(const co::CashDrawer& d) { control("txtState").SetText(to_string(d.State())); }
void DrawerTester::OpenFlag(const co::CashDrawer& d) { control("OpenText").SetText(YesNo(d.DrawerOpened())); }
void DrawerTester::Panel(const co::CashDrawer& d) {
  ShowDescriptions(
      *this, d,
      {"txtCODescription", "txtCOVersion", "txtSODescription", "txtSOVersion", "txtDevDescription", "txtDevName"});
}

void DrawerTester::Bind() {
  // A read into the status box, then the open flag.
  const auto show = [this](std::function<std::string(co::CashDrawer&)> read, bool result = false) {
    return [this, read, result] {
      co::CashDrawer& d = Selected();
      Status(read(d));
      if (result) ResultPair(d);
      OpenFlag(d);
    };
  };
  // A yes/no written and read back.
  const auto write = [this](bool freeze, bool value) {
    return [this, freeze, value] {
      co::CashDrawer& d = Selected();
      if (freeze) {
        d.SetFreezeEvents(value);
        Status(YesNo(d.FreezeEvents()));
      } else {
        d.SetDeviceEnabled(value);
        Status(YesNo(d.DeviceEnabled()));
      }
      ResultPair(d);
      OpenFlag(d);
    };
  };
  // A method's text, then the result pair, the state and the open flag.
  const auto done = [this](co::CashDrawer& d, int32_t rc, const std::string& ok, const std::string& failed) {
    Status(rc == 0 ? ok : failed + to_string(rc));
    ResultPair(d);
    StateBox(d);
    OpenFlag(d);
  };

  OnClick("Open", [this] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    co::CashDrawer& d = Selected();
    const std::string n = SelectedName();
    const int32_t rc = d.Open(*name);
    Status(rc == 0 ? "Open " + n + " OK" : "Open " + n + " Failed: " + to_string(rc));
    Panel(d);
    ResultPair(d);
    StateBox(d);
    OpenFlag(d);
  });
  OnClick("ClaimDevice", [this, done] {
    co::CashDrawer& d = Selected();
    const auto timeout = PromptNumber({"Input Timeout Value", "0", "ClaimDevice Timeout"});
    if (timeout) done(d, d.ClaimDevice(*timeout), "ClaimDevice CashDrawer OK", "ClaimDevice CashDrawer Failed: ");
  });
  OnClick("ReleaseDevice", [this, done] {
    co::CashDrawer& d = Selected();
    done(d, d.ReleaseDevice(), "ReleaseDevice CashDrawer OK", "ReleaseDevice CashDrawer Failed: ");
  });
  OnClick("CheckHealth", [this, done] {
    co::CashDrawer& d = Selected();
    const auto level = static_cast<int32_t>(control("cboInput").SelectedData(1));
    done(d, d.CheckHealth(level), "HealthCheck CashDrawer OK", "HealthCheck CashDrawer Failed: ");
  });
  OnClick("DirectIO", [this, done] {
    co::CashDrawer& d = Selected();
    int32_t data = 1;
    co::BStr text;
    done(d, d.DirectIO(1, &data, &text), "DirectIO CashDrawer OK", "DirectIO CashDrawer Failed: ");
  });
  OnClick("Close", [this] {
    co::CashDrawer& d = Selected();
    const std::string n = SelectedName();
    const int32_t rc = d.Close();
    Status(rc == 0 ? "Close " + n + " OK" : "Close " + n + " Failed: " + to_string(rc));
    Panel(d);
    ResultPair(d);
    StateBox(d);
  });
  OnClick("OpenDrawer", [this, done] {
    co::CashDrawer& d = Selected();
    const std::string n = SelectedName();
    done(d, d.OpenDrawer(), n + " is Open", n + " Open Failed ");
  });
  OnClick("WaitForDrawerClose", [this, done] {
    co::CashDrawer& d = Selected();
    const std::string answer = host().InputBox("Enter BeepTimeout (In ms) ", program().name, " 5000");
    if (answer.empty()) {
      Status("");
      return;
    }
    const Number timeout = WholeNumber(answer, Bits::k16);
    if (!timeout.ok()) {
      RefuseNumber(answer);
      return;
    }
    // Returns only when the drawer is closed: the form waits with it.
    done(d, d.WaitForDrawerClose(timeout.value, 60, 500, 1000), "CashDrawer Closed",
         "CashDrawer Close Failed, ReturnCode = ");
  });

  OnClick("GetEnableDevice", [this] { Status(YesNo(Selected().DeviceEnabled())); });
  OnClick("SetDeviceEnabled", write(false, true));
  OnClick("DisableDevice", write(false, false));
  OnClick("GetFreezeEvents", show([](co::CashDrawer& d) { return YesNo(d.FreezeEvents()); }));
  OnClick("FreezeEvents", write(true, true));
  OnClick("UnFreezeEvents", write(true, false));
  OnClick("cmdLoopTest", [this] { LoopTest(); });
  OnClick("CheckHealthText", show([](co::CashDrawer& d) { return Text(d.CheckHealthText()); }));
  OnClick("Claimed", show([](co::CashDrawer& d) { return YesNo(d.Claimed()); }));
  OnClick("DrawerOpened", show([](co::CashDrawer& d) { return YesNo(d.DrawerOpened()); }));
  OnClick("CapStatus", show([](co::CashDrawer& d) { return YesNo(d.CapStatus()); }));
  OnClick("CapMultiDrwDetect", show([](co::CashDrawer& d) { return YesNo(d.CapStatusMultiDrawerDetect()); }));
  OnClick("CapRetrieveStats", show([](co::CashDrawer& d) { return YesNo(d.CapStatisticsReporting()); }, true));
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("chkDrawer2", [this] {
    if (!notice_due_) return;
    notice_due_ = false;
    Message(kSecondDrawerNotice);
  });
  OnClick("Exit", [this] { Exit(); });
}

void DrawerTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = Selected().RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
  } else {
    ShowStatistics(Text(statistics));
    Status("RetrieveStatistics Status OK");
  }
  // The box may have been clicked while the viewer was open.
  co::CashDrawer& d = Selected();
  ResultPair(d);
  OpenFlag(d);
}

void DrawerTester::LoopTest() {
  std::optional<int32_t> count = LoopCount();
  if (!count) return;
  if (*count == 0) count = 2;
  for (int32_t r = 1; r <= *count; ++r) {
    co::CashDrawer& d = Selected();
    const std::string at = ", Count=" + to_string(r);
    const int32_t rc = d.Open(kDefaultDevice);
    if (rc != 0) {
      Status("OPEN Failed: " + to_string(rc) + at);
      break;
    }
    Status("OPEN OK" + at);
    if (d.Close() != 0) break;
  }
  // Nothing is read after the loop: the result boxes keep what they held.
}

void DrawerTester::OnDirectIOEvent(co::CashDrawer& d) {
  Message("Received OPOS CashDrawer DirectIO Event");
  OpenFlag(d);
}

void DrawerTester::OnStatusUpdateEvent(int drawer, int32_t status) {
  co::CashDrawer& d = drawer == 1 ? drawer1_ : drawer2_;
  // Only the first drawer's handler brackets itself with FreezeEvents.
  const bool freeze = drawer == 1 && control("chkFreezeEvent").checked();
  if (freeze) d.SetFreezeEvents(true);
  if (control("chkMessageBox").checked())
    Message(drawer == 1 ? "Received OPOS CashDrawer Status Update Event"
                        : "Received OPOS OPOSCashDrawer2 Status Update Event");
  const std::string cd = "CD" + to_string(drawer);
  Status(status == 1 ? "Status Update Event Data: " + cd + " is Open, Return = 1"
                     : "Status Update Event Data: " + cd + " is Closed, Return = " + to_string(status));
  if (drawer == 1 && control("chkFreezeEvent").checked()) d.SetFreezeEvents(false);
  OpenFlag(d);
}

}  // namespace opos::testers
