#include "tools/testers/KeyboardTester/keyboard_tester.h"

#include <cstdio>
#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout KeyboardLayout() {
  const std::vector<ui::Item> conversions{{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}};
  const std::vector<ui::Item> event_types{{"DOWN", 1}, {"DOWN_UP", 2}};
  Layout l;
  l.columns = {
      {"lblCommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), Button("ClearInput", "ClearInput"), Button("DirectIO", "DirectIO"),
        Button("Close", "Close"), Button("cmdLoopTest", "Loop Test"), CheckBox("AutoScan", "Auto Scan")}},
      {"lblCommonRWProperties",
       "Common R/W Properties",
       {Button("GetDataEvent", "GetDataEvent"), Button("DataEventEnabled", "Enable Data Event"),
        Button("DataEventDisabled", "Disable Data Event"), Button("GetDeviceEnable", "GetDeviceEnable"),
        Button("DeviceEnabled", "Enable Device"), Button("DisableDevice", "Disable Device"),
        Button("GetFreezeEvents", "GetFreezeEvents"), Button("UnFreezeEvents", "UnFreeze Events"),
        Button("FreezeEvents", "FreezeEvents"), Button("PwrNotify", "Power Notify On/Off"),
        Button("cmdKLOpen", "Keylock Open"), Button("cmdKLWait", "Keylock Wait")}},
      {"lblCommonRWProperties2",
       "Common R/W Properties",
       {Button("cmdAutoDisable", "GetAutoDisable"), Button("cmdAutoDisableT", "AutoDisable True"),
        Button("cmdAutoDisableF", "AutoDisable False"), Button("cmdBinConversion", "GetBinConversion"),
        Button("cmdSetBinConversion", "SetBinConversion"), ComboBox("cboBinConversion", "NONE", conversions),
        Button("cmdDataCount", "DataCount"), Button("cmdCapKeyup", "CapKeyUp"),
        Button("cmdKeyEventType", "KeyEventType"), Button("cmdGetEventTypes", "GetEventTypes"),
        Button("cmdSetEventTypes", "SetEventTypes"), ComboBox("cboEventTypes", "DOWN", event_types)}},
      {"lblSpecificRProperties",
       "Specific R Properties ",
       {Button("POSKeyData", "POSKeyData"), Label("lblCommonRProperties", "Common  R  Properties"),
        Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("ResultCode", "ResultCode"),
        Button("ResultCodeEx", "ResultCodeEx"), Button("State", "State"),
        Button("cmdDeviceDescription", "Device Description"), Button("DeviceName", "DeviceName"),
        Button("SOVersion", "SO Version"), Button("cmdCOVersion", "CO Version"),
        Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats")}},
  };
  l.rows = {
      {Label("lblStatus", "Status", 60), TextBox("txtStatus", "", 330), Label("lblKeyData", "POSKeyData", 80),
       TextBox("txtKeyData", "", 250), Button("Exit", "EXIT")},
  };
  return l;
}

}  // namespace

std::string KeyboardTester::KeyDataText(int32_t value) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%8X", static_cast<uint32_t>(value));
  const std::string h(hex);
  // The upper 16 bits as a signed number: the arithmetic shift keeps the sign.
  const int32_t upper = value >> 16;
  return "POSKey Data = 0x" + h.substr(0, 4) + ":" + to_string(upper) + ", 0x" + h.substr(4, 4);
}

KeyboardTester::DirectIOSet KeyboardTester::TestSet(int32_t n) {
  switch (n) {
    case 1:
      return {1, 1, "DirectIO 1"};
    case 2:
      return {2, 2, "30"};
    case 3:
      return {3, 3, "404142434445464748494:4;4<4=4?"};
    case 4:
      return {4, 4, "606162636465666768696:6;6<6=6?"};
    case 5:
      return {5, 5, "068105114101 99116073 79 32053"};
    case 6:
      return {6, 6, "126"};
    default:
      return {n, 255, ""};
  }
}

KeyboardTester::KeyboardTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "POSKeyboard", kDefaultDevice}, KeyboardLayout(), {"txtStatus", "", ""}) {
  Bind();
  kbd_.events().data = [this](int32_t status) { OnDataEvent(status); };
  kbd_.events().direct_io = [this](int32_t number, int32_t* data, co::BStr* text) {
    Message("Received OPOS POSKeyboard DirectIO Event");
    Status("POSKeyboard DirectIO = " + to_string(number) + to_string(*data) + Text(*text));
  };
  kbd_.events().error = [this](int32_t rc, int32_t rcx, int32_t locus, int32_t* response) {
    Message("Got OPOS POSKeyboard Error Event");
    Status("POSKeyboard Result Code = " + to_string(rc) + to_string(rcx) + to_string(locus) + to_string(*response));
  };
  kbd_.events().status_update = [this](int32_t status) { Status("Status Event = " + to_string(status)); };
  keylock_.events().status_update = [this](int32_t status) {
    Message("Received OPOS Keylock Status Update Event");
    Status("KeyLock Status Event = " + to_string(status));
  };
}

void KeyboardTester::M(int32_t rc, std::string_view what) {
  Status(std::string(what) + (rc == 0 ? " OK" : " Failed: " + to_string(rc)));
}

void KeyboardTester::ResultNote() { control("txtKeyData").SetText("Result = " + to_string(kbd_.ResultCode())); }

void KeyboardTester::SetAndShowBool(const std::function<void()>& set, const std::function<bool()>& read) {
  set();
  Status(YesNo(read()));
}

void KeyboardTester::Bind() {
  auto& k = kbd_;
  const auto show = [this](auto read) { return [this, read] { Show(read()); }; };
  const auto number = [](int32_t v) { return to_string(v); };

  // --- Common methods.
  OnClick("Open", [this, &k] {
    const std::optional<std::string> name = PickDevice();
    if (name) M(k.Open(*name), "Open POSKeyboard");
  });
  OnClick("ClaimDevice", [this, &k] {
    const auto timeout = PromptNumber({"Input Timeout Value", "0", "ClaimDevice Timeout"});
    if (timeout) M(k.ClaimDevice(*timeout), "ClaimDevice POSKeyboard");
  });
  OnClick("ReleaseDevice", [this, &k] { M(k.ReleaseDevice(), "ReleaseDevice POSKeyboard"); });
  OnClick("CheckHealth", [this, &k] { M(k.CheckHealth(1), "HealthCheck POSKeyboard"); });
  OnClick("ClearInput", [this, &k] { M(k.ClearInput(), "ClearInput POSKeyboard"); });
  OnClick("DirectIO", [this] { DirectIO(); });
  OnClick("Close", [this, &k] { M(k.Close(), "Close POSKeyboard"); });
  OnClick("cmdLoopTest", [this] { LoopTest(); });

  // --- Common read/write properties.
  OnClick("GetDataEvent", show([&k] { return YesNo(k.DataEventEnabled()); }));
  OnClick("DataEventEnabled",
          [this, &k] { SetAndShowBool([&k] { k.SetDataEventEnabled(true); }, [&k] { return k.DataEventEnabled(); }); });
  OnClick("DataEventDisabled", [this, &k] {
    SetAndShowBool([&k] { k.SetDataEventEnabled(false); }, [&k] { return k.DataEventEnabled(); });
  });
  OnClick("GetDeviceEnable", show([&k] { return YesNo(k.DeviceEnabled()); }));
  OnClick("DeviceEnabled",
          [this, &k] { SetAndShowBool([&k] { k.SetDeviceEnabled(true); }, [&k] { return k.DeviceEnabled(); }); });
  OnClick("DisableDevice",
          [this, &k] { SetAndShowBool([&k] { k.SetDeviceEnabled(false); }, [&k] { return k.DeviceEnabled(); }); });
  OnClick("GetFreezeEvents", show([&k] { return YesNo(k.FreezeEvents()); }));
  OnClick("UnFreezeEvents",
          [this, &k] { SetAndShowBool([&k] { k.SetFreezeEvents(false); }, [&k] { return k.FreezeEvents(); }); });
  OnClick("FreezeEvents",
          [this, &k] { SetAndShowBool([&k] { k.SetFreezeEvents(true); }, [&k] { return k.FreezeEvents(); }); });
  OnClick("PwrNotify", [this, &k] {
    k.SetPowerNotify(k.PowerNotify() == 0 ? 1 : 0);
    const int32_t now = k.PowerNotify();
    Status("Power Notify = " + to_string(now) + "  Result = " + to_string(k.ResultCode()));
  });
  OnClick("cmdKLOpen", [this] {
    M(keylock_.Open(kDefaultKeylock), "Open Keylock");
    // Enabled whatever the open returned; the enable's own outcome is not shown.
    keylock_.SetDeviceEnabled(true);
  });
  OnClick("cmdKLWait", [this] { KeylockWait(); });
  OnClick("cmdAutoDisable", show([&k] { return YesNo(k.AutoDisable()); }));
  OnClick("cmdAutoDisableT", [this, &k] {
    SetAndShowBool([&k] { k.SetAutoDisable(true); }, [&k] { return k.AutoDisable(); });
    ResultNote();
  });
  OnClick("cmdAutoDisableF", [this, &k] {
    SetAndShowBool([&k] { k.SetAutoDisable(false); }, [&k] { return k.AutoDisable(); });
    ResultNote();
  });
  OnClick("cmdBinConversion", show([&k, number] { return number(k.BinaryConversion()); }));
  OnClick("cmdSetBinConversion", [this, &k] {
    k.SetBinaryConversion(static_cast<int32_t>(control("cboBinConversion").SelectedData(0)));
    Status(to_string(k.BinaryConversion()));
    ResultNote();
  });
  OnClick("cmdDataCount", show([&k, number] { return number(k.DataCount()); }));
  OnClick("cmdCapKeyup", show([&k] { return YesNo(k.CapKeyUp()); }));
  OnClick("cmdKeyEventType", show([&k, number] { return number(k.POSKeyEventType()); }));
  OnClick("cmdGetEventTypes", show([&k, number] { return number(k.EventTypes()); }));
  OnClick("cmdSetEventTypes", [this, &k] {
    k.SetEventTypes(static_cast<int32_t>(control("cboEventTypes").SelectedData(1)));
    Status(to_string(k.EventTypes()));
    ResultNote();
  });

  // --- Read-only properties.
  OnClick("POSKeyData", [this, &k] { control("txtKeyData").SetText(KeyDataText(k.POSKeyData())); });
  OnClick("CheckHealthText", show([&k] { return Text(k.CheckHealthText()); }));
  OnClick("Claimed", show([&k] { return std::string(k.Claimed() ? "-1" : "0"); }));
  OnClick("ResultCode", show([&k, number] { return number(k.ResultCode()); }));
  OnClick("ResultCodeEx", show([&k, number] { return number(k.ResultCodeExtended()); }));
  OnClick("State", show([&k, number] { return number(k.State()); }));
  OnClick("cmdDeviceDescription", show([&k] { return Text(k.DeviceDescription()); }));
  OnClick("DeviceName", show([&k] { return Text(k.DeviceName()); }));
  OnClick("SOVersion", show([&k, number] { return number(k.ServiceObjectVersion()); }));
  OnClick("cmdCOVersion", show([&k, number] { return number(k.ControlObjectVersion()); }));
  OnClick("CapRetrieveStats", show([&k] { return YesNo(k.CapStatisticsReporting()); }));
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("Exit", [this] { Exit(); });
}

void KeyboardTester::LoopTest() {
  const std::optional<int32_t> count = LoopCount();
  if (!count) return;
  for (int32_t i = 1; i <= *count; ++i) {
    const int32_t rc = kbd_.Open(kDefaultDevice);
    if (rc != 0) {
      Status("OPEN Failed: " + to_string(rc) + ", Count=" + to_string(i));
      return;
    }
    Status("OPEN OK, Count=" + to_string(i));
    if (kbd_.Close() != 0) return;
  }
}

void KeyboardTester::KeylockWait() {
  const auto position = PromptNumber({"0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "0", ""});
  if (!position) return;
  const auto timeout = PromptNumber({"Timeout in msec", "-1", ""});
  if (!timeout) return;
  const int32_t rc = keylock_.WaitForKeylockChange(*position, *timeout);
  Status(rc == 0 ? "WaitForKeylockChange Done" : "WaitForKeylockChange Failed: " + to_string(rc));
}

void KeyboardTester::DirectIO() {
  int32_t n = 1;
  if (const std::string& text = StatusText(); !text.empty()) {
    const Number set = LeadingNumber(text, Bits::k16);
    if (!set.ok()) {
      RefuseNumber(text);
      return;
    }
    n = set.value;
  }
  const DirectIOSet s = TestSet(n);
  int32_t data = s.data;
  co::BStr text = Wide(s.text);
  M(kbd_.DirectIO(s.command, &data, &text), "DirectIO");
}

void KeyboardTester::RetrieveStats() {
  Status("Retrieving Statistics, Please Wait");
  co::BStr statistics;
  const int32_t rc = kbd_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
    return;
  }
  ShowStatistics(Text(statistics));
  Status("RetrieveStatistics Status OK");
}

void KeyboardTester::OnDataEvent(int32_t status) {
  Message("Received OPOS POSKeyboard Data Event");
  Status("POSKeyboard Data Event Status = " + to_string(status));
  control("txtKeyData").SetText(KeyDataText(kbd_.POSKeyData()));
  // Last, after the box was closed: keys pressed meanwhile wait in the device.
  if (control("AutoScan").checked()) kbd_.SetDataEventEnabled(true);
}

}  // namespace opos::testers
