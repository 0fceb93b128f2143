#include "tools/testers/PowerTester/power_tester.h"

#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Decl Wide(Decl d, int width) {
  d.width = width;
  return d;
}

Layout PowerLayout() {
  Layout l;
  l.columns = {
      {"lblCommonMethod",
       "Common Method",
       {Button("cmdOpen", "Open"), Button("cmdClaim", "Claim"), Button("cmdRelease", "Release"),
        Button("cmdClose", "Close"), Button("cmdCHealth", "CheckHealth"), Button("cmdDirectIO", "DirectIO"),
        CheckBox("chkFreezeEvent", "FreezeEv"), CheckBox("chkMSGBox", "MSG Box")}},
      {"",
       "",
       {Label("lblStatus", "Status"), TextBox("txtStatus", "", 200), Label("lblResult", "Result"),
        TextBox("txtResult", "", 200), Label("lblResultEX", "ResultEX"), TextBox("txtResultEX", "", 200),
        Label("lblEventStatus", "EventStatus"), TextBox("txtEventData", "", 200),
        Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats")},
       true},
      {"lblCommonProperty",
       "Common Property",
       {Button("cmdGetCHealthText", "CheckHealthText"), Button("cmdGetClaimed", "Get Claimed"),
        Button("cmdGetEnabled", "Get Enabled"), Button("cmdEnableDev", "Enable Device"),
        Button("cmdDisableDev", "Disable Device"), Button("cmdGetFreezeEvent", "Get Freeze Event"),
        Button("cmdEnableFEvent", "Enable FreezeEvent"), Button("cmdDisableFEvent", "Disable FrezEvent"),
        Button("cmdGetState", "Get State"), Button("btnGetPowerState", "Get Power State"),
        Button("btnCapPowerReporting", "Cap Power Reporting")}},
      {"lblSpecificProperty",
       "Specific Property",
       {Button("cmdGetBattCritLowThres", "Get Batt Crit Low Threshold"),
        Button("cmdSetBattCritLowThres", "Set Batt Crit Low Threshold"), TextBox("txtBattCritLowThres"),
        Button("cmdGetBattLowThres", "Get Batt Low Threshold"), Button("cmdSetBattLowThres", "Set Batt Low Threshold"),
        TextBox("txtBattLowThres"), Button("cmdGetEnfrcShutDwnDelay", "Get Enforced Shutdown Delay"),
        Button("cmdSetEnfrcShutDwnDelay", "Set Enforced Shutdown Delay"), TextBox("txtEnfrcShutDwnDelay"),
        Button("btnBattCapRemain", "Batt Capacity Remaining"), Button("btnPowerFailDelay", "Power Fail Delay Time"),
        Button("btnPowerSource", "Power Source"), Button("btnQuickChargeMode", "Quick Charge Mode"),
        Button("btnQuickChargeTime", "Quick Charge Time"), Button("btnUPSChargeState", "UPS Charge State"),
        Button("cmdLoopTest", "Loop Test")}},
      {"lblCapabilities",
       "Capabilities",
       {Button("btnCapBattCapRem", "Cap Batt Capacity Remaining"), Button("btnCapFanAlarm", "Cap Fan Alarm"),
        Button("btnCapHeatAlarm", "Cap Heat Alarm"), Button("btnCapQuickCharge", "Cap Quick Charge"),
        Button("btnCapRestartPOS", "Cap Restart POS"), Button("btnCapShutdownPOS", "Cap Shutdown POS"),
        Button("btnCapStandbyPOS", "Cap Standby POS"), Button("btnCapSuspendPOS", "Cap Suspend POS"),
        Button("btnCapUPSChargState", "Cap UPS Charge State"),
        Button("btnCapVarBattCritLowThres", "Cap Batt Var Crit Low Thres"),
        Button("btnCapVarBattLowThres", "Cap Var Batt Low Threshold")}},
      {"lblSpecificMethod",
       "Specific Method",
       {Button("btnRestartPOS", "Restart POS"), Button("btnShutdownPOS", "Shutdown POS"),
        Button("btnStandbyPOS", "Standby POS"), Button("btnSuspendPOS", "Suspend POS")},
       true},
      {"lblEvent", "Event", {LogBox("txtStatusEvent", 160, 26)}},
  };
  l.rows = {
      {Label("lblDescriptions", "Descriptions", 90), Wide(TextBox("txtCODescription", "CO Description"), 260),
       Wide(TextBox("txtCOVersion", "CO Version"), 120), Wide(TextBox("txtDevDescription", "Device Description"), 260)},
      {Label("lblDescriptions2", "", 90), Wide(TextBox("txtSODescription", "SO Description"), 260),
       Wide(TextBox("txtSOVersion", "SO Version"), 120), Wide(TextBox("txtDevName", "DeviceName"), 260),
       Button("cmdExit", "EXIT")},
  };
  return l;
}

}  // namespace

PowerTester::PowerTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "POSPower", kDefaultDevice}, PowerLayout(),
             {"txtStatus", "txtResult", "txtResultEX"}) {
  Bind();
  power_.events().direct_io = [this](int32_t number, int32_t*, co::BStr*) { OnDirectIOEvent(number); };
  power_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(status); };
}

void PowerTester::Bind() {
  auto& p = power_;
  const auto number = [](int32_t v) { return to_string(v); };
  // Read and show, with the result pair or without.
  const auto show = [this, &p](std::function<std::string()> read, bool result = true) {
    return [this, &p, read, result] {
      Status(read());
      if (result) ShowResult(p);
    };
  };
  // A setting read into its own box, then the result pair.
  const auto get_into = [this, &p](const char* box, std::function<int32_t()> read) {
    return [this, &p, box, read] {
      control(box).SetText(to_string(read()));
      ShowResult(p);
    };
  };
  // A setting written from its own box by the leading-number rule and read back into it.
  const auto set_from = [this, &p](const char* box, std::function<void(int32_t)> write, std::function<int32_t()> read) {
    return [this, &p, box, write, read] {
      const std::string text = control(box).text();
      const Number n = LeadingNumber(text);
      if (!n.ok()) {
        RefuseNumber(text);
        return;
      }
      write(n.value);
      control(box).SetText(to_string(read()));
      ShowResult(p);
    };
  };
  const auto prompt = [this](Ask ask, Number (*rule)(std::string_view, Bits), std::function<void(int32_t)> call) {
    return [this, ask, rule, call] {
      if (const auto n = PromptNumber(ask, rule)) call(*n);
    };
  };

  OnClick("cmdOpen", [this, &p] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    const int32_t rc = p.Open(*name);
    Status(rc == 0 ? "Open PSU OK" : "Open PSU Failed: " + to_string(rc));
    ShowDescriptions(
        *this, p,
        {"txtCODescription", "txtCOVersion", "txtSODescription", "txtSOVersion", "txtDevDescription", "txtDevName"});
    ShowResult(p);
    // Power reporting on, whatever Open answered, so that status updates tell of power changes.
    p.SetPowerNotify(kPowerNotifyEnabled);
  });
  OnClick("cmdClaim", prompt({"Input Timeout Value", "0", "Claim Timeout"}, WholeNumber, [this, &p](int32_t timeout) {
            M(p.ClaimDevice(timeout), "Claim Power OK", "Claim Power Failed: ");
          }));
  OnClick("cmdRelease", [this, &p] { M(p.ReleaseDevice(), "Release PSU OK", "Release PSU Failed: "); });
  OnClick("cmdClose", [this, &p] { M(p.Close(), "Close PSU OK", "Close PSU Failed: "); });
  OnClick("cmdCHealth", prompt({"Input Level (Internal:1, External:2, Interactive:3)", "1", "CheckHealth Level"},
                               WholeNumber, [this, &p](int32_t level) {
                                 const std::string l = "CheckH Level-" + to_string(level);
                                 M(p.CheckHealth(level), l + ":OK", l + ":Failed: ");
                               }));
  OnClick("cmdDirectIO", [this, &p] {
    int32_t data = 0;
    co::BStr text;
    M(p.DirectIO(0, &data, &text), "DirectIO PSU OK", "DirectIO PSU Failed: ");
  });
  OnClick("CapRetrieveStats", show([&p] { return YesNo(p.CapStatisticsReporting()); }));
  OnClick("RetrieveStats", [this] { RetrieveStats(); });

  // --- Common properties.
  OnClick("cmdGetCHealthText", show([&p] { return Text(p.CheckHealthText()); }, false));
  OnClick("cmdGetClaimed", show([&p] { return YesNo(p.Claimed()); }, false));
  OnClick("cmdGetEnabled", show([&p] { return YesNo(p.DeviceEnabled()); }, false));
  OnClick("cmdGetFreezeEvent", show([&p] { return YesNo(p.FreezeEvents()); }, false));
  OnClick("cmdGetState", show([&p, number] { return number(p.State()); }, false));
  OnClick("btnGetPowerState", show([&p, number] { return number(p.PowerState()); }, false));
  const auto write = [this, &p](bool freeze, bool value) {
    return [this, &p, freeze, value] {
      if (freeze)
        SetAndShow(
            p, [&] { p.SetFreezeEvents(value); }, [&] { return YesNo(p.FreezeEvents()); });
      else
        SetAndShow(
            p, [&] { p.SetDeviceEnabled(value); }, [&] { return YesNo(p.DeviceEnabled()); });
    };
  };
  OnClick("cmdEnableDev", write(false, true));
  OnClick("cmdDisableDev", write(false, false));
  OnClick("cmdEnableFEvent", write(true, true));
  OnClick("cmdDisableFEvent", write(true, false));
  OnClick("btnCapPowerReporting", show([&p, number] { return number(p.CapPowerReporting()); }));

  // --- Specific properties.
  OnClick("cmdGetBattCritLowThres",
          get_into("txtBattCritLowThres", [&p] { return p.BatteryCriticallyLowThreshold(); }));
  OnClick("cmdSetBattCritLowThres",
          set_from(
              "txtBattCritLowThres", [&p](int32_t v) { p.SetBatteryCriticallyLowThreshold(v); },
              [&p] { return p.BatteryCriticallyLowThreshold(); }));
  OnClick("cmdGetBattLowThres", get_into("txtBattLowThres", [&p] { return p.BatteryLowThreshold(); }));
  OnClick("cmdSetBattLowThres", set_from(
                                    "txtBattLowThres", [&p](int32_t v) { p.SetBatteryLowThreshold(v); },
                                    [&p] { return p.BatteryLowThreshold(); }));
  OnClick("cmdGetEnfrcShutDwnDelay", get_into("txtEnfrcShutDwnDelay", [&p] { return p.EnforcedShutdownDelayTime(); }));
  OnClick("cmdSetEnfrcShutDwnDelay", set_from(
                                         "txtEnfrcShutDwnDelay", [&p](int32_t v) { p.SetEnforcedShutdownDelayTime(v); },
                                         [&p] { return p.EnforcedShutdownDelayTime(); }));
  OnClick("btnBattCapRemain", show([&p, number] { return number(p.BatteryCapacityRemaining()); }));
  OnClick("btnPowerFailDelay", show([&p, number] { return number(p.PowerFailDelayTime()); }));
  OnClick("btnPowerSource", show([&p, number] { return number(p.PowerSource()); }));
  OnClick("btnQuickChargeMode", show([&p] { return YesNo(p.QuickChargeMode()); }));
  OnClick("btnQuickChargeTime", show([&p, number] { return number(p.QuickChargeTime()); }));
  OnClick("btnUPSChargeState", show([&p, number] { return number(p.UPSChargeState()); }));
  OnClick("cmdLoopTest", [this] { LoopTest(); });

  // --- Capabilities.
  OnClick("btnCapBattCapRem", show([&p] { return YesNo(p.CapBatteryCapacityRemaining()); }));
  OnClick("btnCapFanAlarm", show([&p] { return YesNo(p.CapFanAlarm()); }));
  OnClick("btnCapHeatAlarm", show([&p] { return YesNo(p.CapHeatAlarm()); }));
  OnClick("btnCapQuickCharge", show([&p] { return YesNo(p.CapQuickCharge()); }));
  OnClick("btnCapRestartPOS", show([&p] { return YesNo(p.CapRestartPOS()); }));
  OnClick("btnCapShutdownPOS", show([&p] { return YesNo(p.CapShutdownPOS()); }));
  OnClick("btnCapStandbyPOS", show([&p] { return YesNo(p.CapStandbyPOS()); }));
  OnClick("btnCapSuspendPOS", show([&p] { return YesNo(p.CapSuspendPOS()); }));
  OnClick("btnCapUPSChargState", show([&p, number] { return number(p.CapUPSChargeState()); }));
  OnClick("btnCapVarBattCritLowThres", show([&p] { return YesNo(p.CapVariableBatteryCriticallyLowThreshold()); }));
  OnClick("btnCapVarBattLowThres", show([&p] { return YesNo(p.CapVariableBatteryLowThreshold()); }));

  // --- Specific methods: the Service Object decides whether the terminal is touched.
  OnClick("btnRestartPOS", [this, &p] { M(p.RestartPOS(), "RestartPOS OK", "RestartPOS Failed: "); });
  OnClick("btnShutdownPOS", [this, &p] { M(p.ShutdownPOS(), "ShutdownPOS OK", "ShutdownPOS Failed: "); });
  OnClick("btnStandbyPOS",
          prompt({"Input 1-Request, 2-Allow, 3-Deny", "3", "Standby POS Reason"}, LeadingNumber,
                 [this, &p](int32_t reason) { M(p.StandbyPOS(reason), "StandbyPOS OK", "StandbyPOS Failed: "); }));
  OnClick("btnSuspendPOS",
          prompt({"Input 1-Request, 2-Allow, 3-Deny", "3", "Suspend POS Reason"}, LeadingNumber,
                 [this, &p](int32_t reason) { M(p.SuspendPOS(reason), "SuspendPOS OK", "SuspendPOS Failed: "); }));
  OnClick("cmdExit", [this] { Exit(); });
}

void PowerTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = power_.RetrieveStatistics(&statistics);
  if (rc == 0) ShowStatistics(Text(statistics));
  // The bare code, which a loop test may take as its count.
  Status(to_string(rc));
  ShowResult(power_);
}

void PowerTester::LoopTest() {
  const std::optional<int32_t> passes = LoopCount();
  if (!passes) return;
  for (int32_t pass = 1; pass <= *passes; ++pass) {
    const std::string at = ", Count=" + to_string(pass);
    const int32_t rc = power_.Open(kDefaultDevice);
    if (rc != 0) {
      Status("OPEN Failed: " + to_string(rc) + at);
      return;
    }
    Status("OPEN OK" + at);
    if (power_.Close() != 0) return;
  }
}

void PowerTester::OnDirectIOEvent(int32_t number) {
  Message("Received TQ Power DirectIO Event");
  control("txtEventData").SetText("EventNumber :" + to_string(number));
}

void PowerTester::OnStatusUpdateEvent(int32_t status) {
  const std::string value = to_string(status);
  if (control("chkFreezeEvent").checked()) power_.SetFreezeEvents(true);
  if (control("chkMSGBox").checked()) Message("Received Power Status Update Event " + value);
  // The list only grows: one value a line, oldest first.
  AppendLine("txtStatusEvent", value);
  control("txtEventData").SetText("Data = " + value);
  if (control("chkFreezeEvent").checked()) power_.SetFreezeEvents(false);
}

}  // namespace opos::testers
