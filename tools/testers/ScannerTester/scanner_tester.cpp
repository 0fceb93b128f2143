#include "tools/testers/ScannerTester/scanner_tester.h"

#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout ScannerLayout() {
  const std::vector<ui::Item> levels{{"Internal", 1}, {"External", 2}, {"Interactive", 3}};
  const std::vector<ui::Item> conversions{{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}};
  Layout l;
  l.columns = {
      {"lblCommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), ComboBox("cboInput", "Internal", levels),
        Button("ClearInput", "ClearInput"), Button("DirectIO", "DirectIO"), Button("Close", "Close"),
        Button("RetrieveStats", "RetrieveStats"), Button("ResetStats", "ResetStats"),
        Button("UpdateStats", "UpdateStats"), Button("CmpFWVersion", "CmpFWVersion"), Button("UpdateFW", "UpdateFW")}},
      {"lblCommonRWProperties",
       "Common R/W Properties",
       {Button("GetEnableDevice", "GetEnableDevice"), Button("DeviceEnabled", "Enable Device"),
        Button("DisableDevice", "Disable Device"), Button("GetFreezeEvents", "GetFreezeEvents"),
        Button("FreezeEvents", "FreezeEvents"), Button("UnFreezeEvents", "UnFreeze Events"),
        Button("GetDataEventEnabled", "GetDataEventEnable"), Button("DataEventEnabled", "Enable Data Event"),
        Button("DataEventDisabled", "Disable Data Event"), CheckBox("chkFreezeEvent", "FreezeEv"),
        CheckBox("chkMsgBox", "MSG Box"), CheckBox("chkautoscan", "AutoScan")}},
      {"lblCommonRProperties",
       "Common  R Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("State", "State"),
        Button("DeviceDescription", "DeviceDescription"), Button("DeviceName", "DeviceName"),
        Button("cmdSOVersion", "SO Version"), Button("cmdAutoDisable", "AutoDisable"),
        Button("cmdBinConversion", "BinaryConversion"), ComboBox("cboBinConversion", "NONE", conversions),
        Button("CapStatsRpt", "CapStatsRpt"), Button("CapUpdateStats", "CapUpdateStats"),
        Button("CapCmpFWVersion", "CapCmpFWVer"), Button("CapUpdateFW", "CapUpdateFW"),
        Button("OpenResult", "OpenResult")}},
      {"lblSpecificProperty",
       "Specific Property",
       {Button("cmdScanData", "ScanData"), Button("cmdScanDataLabel", "ScanDataLabel"),
        Button("cmdScanDataType", "ScanDataType"), Button("cmdSendBeep", "Send Beep"),
        Button("DecodeData", "DecodeData"), Button("cmdClearInputProperties", "Clear Input Properties"),
        Button("Exit", "EXIT")}},
  };
  l.rows = {
      {Label("lblStatus", "Status", 100), TextBox("txtStatus", "", 300), Label("lblResultCode", "ResultCode", 100),
       TextBox("txtResultCode", "", 60), Label("lblResultEx", "ResultEX", 70), TextBox("txtResultEx", "", 60)},
      {Label("lblScanDataLabel", "ScanDataLabel", 100), TextBox("Text1", "", 300),
       Label("lblScanDataType", "ScanDataType", 100), TextBox("txtScanDataType", "", 60)},
      {Label("lblCOVersion", "COVersion", 100), TextBox("txtCOVersion", "", 120),
       Label("lblSOVersion", "SOVersion", 100), TextBox("txtSOVersion", "", 120)},
  };
  return l;
}

}  // namespace

ScannerTester::ScannerTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "Scanner", kDefaultDevice}, ScannerLayout(),
             {"txtStatus", "txtResultCode", "txtResultEx"}) {
  control("chkautoscan").SetChecked(true);
  Bind();
  scanner_.events().data = [this](int32_t) { OnDataEvent(); };
  scanner_.events().error = [this](int32_t rc, int32_t rcx, int32_t locus, int32_t* response) {
    OnErrorEvent(rc, rcx, locus, response);
  };
}

void ScannerTester::M(int32_t rc, std::string_view ok, std::string_view failed) {
  Status(rc == 0 ? std::string(ok) : std::string(failed) + to_string(rc));
}

void ScannerTester::SetAndShowBool(const std::function<void()>& set, const std::function<bool()>& read) {
  set();
  Status(YesNo(read()));
}

void ScannerTester::Bind() {
  auto& s = scanner_;
  const auto show = [this](auto read) { return [this, read] { Show(read()); }; };
  const auto yes_no = [this](auto read) { return [this, read] { Show(YesNo(read())); }; };

  // --- Common methods.
  OnClick("Open", [this, &s] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    M(s.Open(*name), "Open Scanner OK", "Open Scanner Failed: ");
    control("txtCOVersion").SetText(to_string(s.ControlObjectVersion()));
    control("txtSOVersion").SetText(to_string(s.ServiceObjectVersion()));
  });
  OnClick("ClaimDevice", [this, &s] {
    const auto timeout = PromptNumber({"Enter Timeout in Msec", "0", ""});
    if (timeout) M(s.ClaimDevice(*timeout), "ClaimDevice Scanner OK", "ClaimDevice Scanner Failed: ");
  });
  OnClick("ReleaseDevice",
          [this, &s] { M(s.ReleaseDevice(), "ReleaseDevice Scanner OK", "ReleaseDevice Scanner Failed: "); });
  OnClick("CheckHealth", [this, &s] {
    const auto level = static_cast<int32_t>(control("cboInput").SelectedData(1));
    M(s.CheckHealth(level), "HealthCheck Scanner OK", "HealthCheck Scanner Failed: ");
  });
  OnClick("ClearInput", [this, &s] { M(s.ClearInput(), "ClearInput Scanner OK", "ClearInput Scanner Failed: "); });
  OnClick("DirectIO", [this] { Status("TBD"); });
  OnClick("Close", [this, &s] { M(s.Close(), "Close Scanner OK", "Close Scanner Failed: "); });
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("ResetStats",
          [this, &s] { M(s.ResetStatistics(co::BStr()), "ResetStatistics Status OK", "ResetStatistics Failed: "); });
  OnClick("UpdateStats",
          [this, &s] { M(s.UpdateStatistics(co::BStr()), "UpdateStatistics Status OK", "UpdateStatistics Failed: "); });
  OnClick("CmpFWVersion", [this, &s] {
    int32_t result = 0;
    const int32_t rc = s.CompareFirmwareVersion(Wide(kFirmwareFile), &result);
    Status(rc == 0 ? "CompareFirmwareVersion Status OK: " + to_string(result)
                   : "CompareFirmwareVersion Failed: " + to_string(rc));
  });
  OnClick("UpdateFW", [this, &s] {
    M(s.UpdateFirmware(Wide(kFirmwareFile)), "UpdateFirmware Status OK", "UpdateFirmware Failed: ");
  });

  // --- Common read/write properties.
  OnClick("GetEnableDevice", yes_no([&s] { return s.DeviceEnabled(); }));
  OnClick("DeviceEnabled",
          [this, &s] { SetAndShowBool([&s] { s.SetDeviceEnabled(true); }, [&s] { return s.DeviceEnabled(); }); });
  OnClick("DisableDevice",
          [this, &s] { SetAndShowBool([&s] { s.SetDeviceEnabled(false); }, [&s] { return s.DeviceEnabled(); }); });
  OnClick("GetFreezeEvents", yes_no([&s] { return s.FreezeEvents(); }));
  OnClick("FreezeEvents",
          [this, &s] { SetAndShowBool([&s] { s.SetFreezeEvents(true); }, [&s] { return s.FreezeEvents(); }); });
  OnClick("UnFreezeEvents",
          [this, &s] { SetAndShowBool([&s] { s.SetFreezeEvents(false); }, [&s] { return s.FreezeEvents(); }); });
  OnClick("GetDataEventEnabled", yes_no([&s] { return s.DataEventEnabled(); }));
  OnClick("DataEventEnabled",
          [this, &s] { SetAndShowBool([&s] { s.SetDataEventEnabled(true); }, [&s] { return s.DataEventEnabled(); }); });
  OnClick("DataEventDisabled", [this, &s] {
    SetAndShowBool([&s] { s.SetDataEventEnabled(false); }, [&s] { return s.DataEventEnabled(); });
  });
  // Ticked by hand: both written at once, whatever they were; cleared: nothing.
  OnClick("chkautoscan", [this, &s] {
    if (!control("chkautoscan").checked()) return;
    s.SetDeviceEnabled(true);
    s.SetDataEventEnabled(true);
  });

  // --- Common read-only properties.
  OnClick("CheckHealthText", show([&s] { return Text(s.CheckHealthText()); }));
  OnClick("Claimed", show([&s] { return std::string(s.Claimed() ? "-1" : "0"); }));
  OnClick("State", show([&s] { return to_string(s.State()); }));
  OnClick("DeviceDescription", show([&s] { return Text(s.DeviceDescription()); }));
  OnClick("DeviceName", show([&s] { return Text(s.DeviceName()); }));
  OnClick("cmdSOVersion", show([&s] { return to_string(s.ServiceObjectVersion()); }));
  // The button calls nothing.
  OnClick("cmdAutoDisable", [] {});
  OnClick("cmdBinConversion", [this] { SetBinaryConversion(); });
  OnClick("CapStatsRpt", yes_no([&s] { return s.CapStatisticsReporting(); }));
  OnClick("CapUpdateStats", yes_no([&s] { return s.CapUpdateStatistics(); }));
  OnClick("CapCmpFWVersion", yes_no([&s] { return s.CapCompareFirmwareVersion(); }));
  OnClick("CapUpdateFW", yes_no([&s] { return s.CapUpdateFirmware(); }));
  OnClick("OpenResult", show([&s] { return to_string(s.OpenResult()); }));

  // --- The scanner's own.
  OnClick("cmdScanData", [this, &s] { Status("ScanData: " + Text(s.ScanData())); });
  OnClick("cmdScanDataLabel", [this, &s] { control("Text1").SetText(Text(s.ScanDataLabel())); });
  OnClick("cmdScanDataType", [this, &s] { control("txtScanDataType").SetText(to_string(s.ScanDataType())); });
  OnClick("cmdSendBeep", [this, &s] {
    int32_t data = 0;
    co::BStr text;
    Status(to_string(s.DirectIO(kBeepCommand, &data, &text)));
  });
  OnClick("DecodeData", [this, &s] {
    s.SetDecodeData(!s.DecodeData());
    Status(YesNo(s.DecodeData()));
  });
  OnClick("cmdClearInputProperties", [this, &s] {
    Report(s, s.ClearInputProperties(), "ClearInputProperties Status OK", "ClearInputProperties Failed: ");
  });
  OnClick("Exit", [this] { Exit(); });
}

void ScannerTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = scanner_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
    return;
  }
  ShowStatistics(Text(statistics));
  Status("RetrieveStatistics Status OK");
}

void ScannerTester::SetBinaryConversion() {
  const auto value = static_cast<int32_t>(control("cboBinConversion").SelectedData(0));
  scanner_.SetBinaryConversion(value);
  if (scanner_.ResultCode() != 0) {
    Status("Set BinaryConversion Failed: " + to_string(scanner_.ResultCode()));
    return;
  }
  Status("Set BinaryConversion OK - Level = " + to_string(value));
}

void ScannerTester::OnDataEvent() {
  if (control("chkFreezeEvent").checked()) scanner_.SetFreezeEvents(true);
  if (control("chkMsgBox").checked()) Message("Got OPOS Scanner Data Event");
  // Before the data is read, so that the next label can already come.
  if (control("chkautoscan").checked()) {
    scanner_.SetDeviceEnabled(true);
    scanner_.SetDataEventEnabled(true);
  }
  Status("ScanData: " + Text(scanner_.ScanData()));
  control("Text1").SetText(Text(scanner_.ScanDataLabel()));
  control("txtScanDataType").SetText(to_string(scanner_.ScanDataType()));
  if (control("chkFreezeEvent").checked()) scanner_.SetFreezeEvents(false);
}

void ScannerTester::OnErrorEvent(int32_t rc, int32_t rcx, int32_t locus, int32_t* response) {
  Message("Received OPOS Scanner Error Event");
  Status("ErrorLocus=" + to_string(locus) + " pResponse=" + to_string(*response));
  control("txtResultCode").SetText(to_string(rc));
  control("txtResultEx").SetText(to_string(rcx));
}

}  // namespace opos::testers
