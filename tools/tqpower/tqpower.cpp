#include "tools/tqpower/tqpower.h"

#include <cstdio>
#include <functional>
#include <optional>

namespace opos::testers {

namespace {

using std::to_string;

std::string Hex(int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(v));
  return text;
}

Decl Wide(Decl d, int width) {
  d.width = width;
  return d;
}

Layout TqPowerLayout() {
  Layout l;
  l.columns = {
      {"lblCommonMethod",
       "Common Method",
       {Button("cmdOpen", "Open"), Button("cmdClaim", "Claim"), Button("cmdRelease", "Release"),
        Button("cmdClose", "Close"), Button("cmdCHealth", "CheckHealth"), Button("cmdDirectIO", "DirectIO"),
        ComboBox("cmboDirectIO", "", {{"TBD", 0}}), CheckBox("chkFreezeEvent", "FreezeEv"),
        CheckBox("chkMSGBox", "MSG Box")}},
      {"",
       "",
       {Label("lblStatus", "Status"), TextBox("txtStatus", "", 200), Label("lblResult", "Result"),
        TextBox("txtResult", "", 200), Label("lblResultEX", "ResultEX"), TextBox("txtResultEX", "", 200),
        Label("lblEventData", "EventData"), TextBox("txtEventData", "", 200)},
       true},
      {"lblCommonProperty",
       "Common Property",
       {Button("cmdGetCHealthText", "CheckHealthText"), Button("cmdGetClaimed", "Get Claimed"),
        Button("cmdGetEnabled", "Get Enabled"), Button("cmdEnableDev", "Enable Device"),
        Button("cmdDisableDev", "Disable Device"), Button("cmdGetFreezeEvent", "Get Freeze Event"),
        Button("cmdEnableFEvent", "Enable FreezeEvent"), Button("cmdDisableFEvent", "Disable FrezEvent"),
        Button("cmdGetState", "Get State"), Button("cmdLoopTest", "Loop Test")}},
      {"lblSpecificProperty",
       "Specific Property",
       {Button("cmdGetEventMask", "Get EventMask"), Button("cmdSetEventMask", "Set EventMask"), TextBox("txtEventMask"),
        Button("cmdGetPSave", "Get PSaveMode"), Button("cmdSetPSave", "Set PSaveMode"), TextBox("txtPSave"),
        Button("cmdGetPStatus", "Get PowerStatus"), Button("cmdGetWarningPF", "Get WarningPF"),
        Button("cmdWarningPF", "Set WarningPF"), Button("cmdGetWarningBL", "Get WarningBL"),
        Button("cmdSetWarningBL", "Set WarningBL"), Button("cmdGetWarningFA", "Get WarningFA"),
        Button("cmdSetWarningFA", "Set WarningFA"), TextBox("txtWarning")}},
      {"lblSpecificMethod",
       "Specific Method",
       {Button("cmdSPowerOff", "SoftPowerOff"), Button("cmdSoftDump", "SoftDump")}},
      {"lblDescriptions",
       "Descriptions",
       {Wide(TextBox("txtCODescription", "CO Description"), 200), Wide(TextBox("txtCOVersion", "CO Version"), 200),
        Wide(TextBox("txtSODescription", "SO Description"), 200), Wide(TextBox("txtSOVersion", "SO Version"), 200),
        Wide(TextBox("txtDevDescription", "Device Description"), 200), Wide(TextBox("txtDevName", "DeviceName"), 200),
        Button("cmdExit", "EXIT")},
       true},
      {"lblEvent", "Event", {LogBox("txtStatusEvent", 160, 26)}},
  };
  return l;
}

}  // namespace

TqPowerTester::TqPowerTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "TqPowerSupplyUnit", kDefaultDevice}, TqPowerLayout(),
             {"txtStatus", "txtResult", "txtResultEX"}) {
  Bind();
  power_.events().direct_io = [this](int32_t number, int32_t, const co::BStr&) { OnDirectIOEvent(number); };
  power_.events().error = [this](int32_t rc, int32_t extended, int32_t locus, int32_t) {
    OnErrorEvent(rc, extended, locus);
  };
  power_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(status); };
}

void TqPowerTester::Bind() {
  auto& p = power_;
  const auto show = [this](std::function<std::string()> read) { return [this, read] { Status(read()); }; };
  // A setting read into its own box, without the result pair.
  const auto get_into = [this](const char* box, std::function<std::string()> read) {
    return [this, box, read] { control(box).SetText(read()); };
  };
  // A setting written from its own box by the leading-number rule, read back into it in decimal.
  const auto set_from = [this](const char* box, std::function<void(int32_t)> write, std::function<int32_t()> read) {
    return [this, box, write, read] {
      const std::string text = control(box).text();
      const Number n = LeadingNumber(text);
      if (!n.ok()) {
        RefuseNumber(text);
        return;
      }
      write(n.value);
      control(box).SetText(to_string(read()));
      Pair();
    };
  };
  const auto prompt = [this](Ask ask, Number (*rule)(std::string_view, Bits), std::function<void(int32_t)> call) {
    return [this, ask, rule, call] {
      if (const auto n = PromptNumber(ask, rule)) call(*n);
    };
  };

  // --- Common methods.
  OnClick("cmdOpen", [this] { Open(); });
  OnClick("cmdClaim", prompt({"Input Timeout Value", "1000", "Claim Timeout"}, WholeNumber,
                             [this, &p](int32_t t) { M(p.ClaimDevice(t), "Claim Power OK", "Claim Power Failed: "); }));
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

  // --- Common properties.
  OnClick("cmdGetCHealthText", show([&p] { return Text(p.CheckHealthText()); }));
  OnClick("cmdGetClaimed", show([&p] { return YesNo(p.Claimed()); }));
  OnClick("cmdGetEnabled", show([&p] { return YesNo(p.DeviceEnabled()); }));
  OnClick("cmdGetFreezeEvent", show([&p] { return YesNo(p.FreezeEvents()); }));
  OnClick("cmdGetState", show([&p] { return to_string(p.State()); }));
  // A yes/no property written, read back into the status box, then the result pair.
  const auto write = [this, &p](bool freeze, bool value) {
    return [this, &p, freeze, value] {
      if (freeze)
        p.SetFreezeEvents(value);
      else
        p.SetDeviceEnabled(value);
      Status(YesNo(freeze ? p.FreezeEvents() : p.DeviceEnabled()));
      Pair();
    };
  };
  OnClick("cmdEnableDev", write(false, true));
  OnClick("cmdDisableDev", write(false, false));
  OnClick("cmdEnableFEvent", write(true, true));
  OnClick("cmdDisableFEvent", write(true, false));
  OnClick("cmdLoopTest", [this] { LoopTest(); });

  // --- Specific properties.
  OnClick("cmdGetEventMask", get_into("txtEventMask", [&p] { return Hex(p.EventMask()); }));
  OnClick("cmdSetEventMask",
          set_from(
              "txtEventMask", [&p](int32_t v) { p.SetEventMask(v); }, [&p] { return p.EventMask(); }));
  OnClick("cmdGetPSave", get_into("txtPSave", [&p] { return to_string(p.PSaveMode()); }));
  OnClick("cmdSetPSave", set_from(
                             "txtPSave", [&p](int32_t v) { p.SetPSaveMode(v); }, [&p] { return p.PSaveMode(); }));
  OnClick("cmdGetPStatus", show([&p] { return to_string(p.PowerStatus()); }));
  OnClick("cmdGetWarningPF", get_into("txtWarning", [&p] { return to_string(p.WarningPF()); }));
  OnClick("cmdWarningPF", set_from(
                              "txtWarning", [&p](int32_t v) { p.SetWarningPF(v); }, [&p] { return p.WarningPF(); }));
  OnClick("cmdGetWarningBL", get_into("txtWarning", [&p] { return to_string(p.WarningBL()); }));
  OnClick("cmdSetWarningBL", set_from(
                                 "txtWarning", [&p](int32_t v) { p.SetWarningBL(v); }, [&p] { return p.WarningBL(); }));
  OnClick("cmdGetWarningFA", get_into("txtWarning", [&p] { return to_string(p.WarningFA()); }));
  OnClick("cmdSetWarningFA", set_from(
                                 "txtWarning", [&p](int32_t v) { p.SetWarningFA(v); }, [&p] { return p.WarningFA(); }));

  // --- Specific methods: the Service Object decides whether the terminal is touched.
  OnClick("cmdSPowerOff",
          prompt({"Input Delay in second", "1000", "SoftPowerOff Delay"}, LeadingNumber,
                 [this, &p](int32_t delay) { M(p.SoftPowerOff(delay), "SoftPowrOff OK", "SoftPowrOff Failed: "); }));
  OnClick("cmdSoftDump", [this, &p] {
    // The result as the 16-bit value the tester keeps.
    M(static_cast<int16_t>(p.SoftDump()), "SoftDump OK", "SoftDump Failed: ");
  });
  OnClick("cmdExit", [this] { Exit(); });
}

void TqPowerTester::Open() {
  const std::string name = AskText({"Input DeviceName", kDefaultDevice, "Device Name"});
  if (name.empty()) {
    Status("");
    return;
  }
  const int32_t rc = power_.Open(name);
  Status(rc == 0 ? "Open PSU OK" : "Open PSU Failed: " + to_string(rc));
  control("txtCODescription").SetText(Text(power_.ControlObjectDescription()));
  control("txtCOVersion").SetText(to_string(power_.ControlObjectVersion()));
  control("txtSODescription").SetText(Text(power_.ServiceObjectDescription()));
  control("txtSOVersion").SetText(to_string(power_.ServiceObjectVersion()));
  control("txtDevDescription").SetText(Text(power_.DeviceDescription()));
  control("txtDevName").SetText(Text(power_.DeviceName()));
  Pair();
}

void TqPowerTester::Pair() {
  // Two statements: the order of a call's arguments is the compiler's.
  const int32_t result_code = power_.ResultCode();
  const int32_t result_code_extended = power_.ResultCodeExtended();
  ShowResult(result_code, result_code_extended);
}

void TqPowerTester::M(int32_t rc, std::string_view ok, std::string_view failed) {
  Status(rc == 0 ? std::string(ok) : std::string(failed) + to_string(rc));
  Pair();
}

void TqPowerTester::LoopTest() {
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

void TqPowerTester::OnDirectIOEvent(int32_t number) {
  Message("Received TQ Power DirectIO Event");
  control("txtEventData").SetText("EventNumber :" + to_string(number));
}

void TqPowerTester::OnErrorEvent(int32_t result_code, int32_t extended, int32_t locus) {
  Message("Received TQ Power Error Event");
  control("txtResult").SetText(to_string(result_code));
  control("txtResultEX").SetText(to_string(extended));
  control("txtEventData").SetText("Error Locus :" + to_string(locus));
}

void TqPowerTester::OnStatusUpdateEvent(int32_t status) {
  if (control("chkFreezeEvent").checked()) power_.SetFreezeEvents(true);
  if (control("chkMSGBox").checked()) Message("Received TQ Power StatusUpdate Event");
  AppendLine("txtStatusEvent", "&" + Hex(status));
  control("txtEventData").SetText("Data = " + Hex(status));
  if (control("chkFreezeEvent").checked()) power_.SetFreezeEvents(false);
}

}  // namespace opos::testers
