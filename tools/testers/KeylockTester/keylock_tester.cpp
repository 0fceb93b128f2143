#include "tools/testers/KeylockTester/keylock_tester.h"

#include <chrono>
#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout KeylockLayout() {
  const std::vector<ui::Item> conversions{{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}};
  Layout l;
  l.columns = {
      {"lblCommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), Button("DirectIO", "DirectIO (Buzzer)"), Button("Close", "Close")}},
      {"lblSpecificMethods",
       "Specific Methods",
       {Button("WaitForKeylockChange", "WaitForKeyLockChange"), Button("KeyPosition", "KeyPosition"),
        Button("cmdGetBinConv", "GetBinConversion"), Button("cmdSetBinConversion", "SetBinConversion"),
        ComboBox("cboBinConversion", "NONE", conversions), Button("LoopTest", "LoopTest")}},
      {"lblRWProperties",
       "R/W Properties",
       {Button("GetEnableDevice", "GetEnableDevice"), Button("DeviceEnabled", "Enable Device"),
        Button("DisableDevice", "Disable Device"), Button("GetFreezeEvents", "GetFreezeEvents"),
        Button("UnFreezeEvents", "UnFreeze Events"), Button("FreezeEvents", "FreezeEvents")}},
      {"lblRProperties",
       "R Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("ResultCode", "ResultCode"),
        Button("ResultCodeEx", "ResultCodeEx"), Button("State", "State"), Button("DeviceName", "DeviceName"),
        Button("SODescription", "SO Description"), Button("SOVersion", "SO Version"), Button("COVersion", "CO Version"),
        Button("CapRetriveStats", "CapRetriveStats"), Button("RetrieveStats", "Retrieve Stats")}},
  };
  l.rows = {
      {Label("lblBuzzerCommands", "Buzzer Commands", 120), ComboBox("lstCommands", "", {}, 320),
       Button("AutoBuzzer", "Auto Buzzer"), Button("Exit", "EXIT", 80), CheckBox("chkFreezeEvent", "FreezeEv")},
      {Label("lblStatus", "Status", 60), TextBox("txtStatus", "", 400), Label("lblResultCode", "ResultCode", 80),
       TextBox("txtResult", "", 70), Label("lblResultEx", "ResultEx", 70), TextBox("txtResultEx", "", 70)},
  };
  return l;
}

// The buzzer commands, each sent as its item data.
const char* const kCommands[] = {
    "Request Keyboard FW Version",
    "Buzzer Off",
    "Key Entry Buzzer Enable (600Hz)",
    "Key Entry Buzzer Enable (1200Hz)",
    "Key Entry Buzzer Enable (2400Hz)",
    "Key Entry Buzzer Disable",
    "Single 100Ms Beep (600Hz)",
    "Buzzer On/Off at 100Ms Interval (600Hz)",
    "Buzzer On Continuously (600Hz)",
    "Single 100Ms Beep (1200Hz)",
    "Buzzer On/Off at 100Ms Interval (1200Hz)",
    "Buzzer On Continuously (1200Hz)",
    "Single 100Ms Beep (2400Hz)",
    "Buzzer On/Off at 100Ms Interval (2400Hz)",
    "Buzzer On Continuously (2400Hz)",
};

constexpr int32_t kDefaultPauseMs = 1000;

}  // namespace

KeylockTester::KeylockTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "KeyLock", kDefaultDevice}, KeylockLayout(),
             {"txtStatus", "txtResult", "txtResultEx"}) {
  FillCommands();
  Bind();
  klk_.events().direct_io = [this](int32_t number, int32_t* data, co::BStr* text) {
    Message("Received OPOS Keylock DirectIO Event");
    Status("KeyLock Event Number = " + to_string(number) + to_string(*data) + Text(*text));
  };
  klk_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(status); };
}

void KeylockTester::FillCommands() {
  ui::Control& list = control("lstCommands");
  list.Editable(false);
  list.ClearItems();
  int32_t command = 1;
  for (const char* text : kCommands) list.AddItem(text, command++);
}

void KeylockTester::ClearBoxes() {
  Status("");
  control(boxes().result_code).SetText("");
  control(boxes().result_code_extended).SetText("");
}

void KeylockTester::Bind() {
  auto& k = klk_;
  const auto number = [](int32_t v) { return to_string(v); };

  // --- Common methods.
  OnClick("Open", [this, &k] {
    const std::optional<std::string> name = PickDevice();
    if (name) M(k.Open(*name), "Open Keylock OK", "Open Keylock Failed: ");
  });
  OnClick("ClaimDevice", [this] { ClaimDevice(); });
  OnClick("ReleaseDevice",
          [this, &k] { M(k.ReleaseDevice(), "ReleaseDevice Keylock OK", "ReleaseDevice Keylock Failed: "); });
  OnClick("CheckHealth", [this] { CheckHealth(); });
  OnClick("DirectIO", [this] { DirectIO(); });
  OnClick("Close", [this, &k] { M(k.Close(), "Close Keylock OK", "Close Keylock Failed: "); });

  // --- Specific methods.
  OnClick("WaitForKeylockChange", [this] { WaitForKeylockChange(); });
  OnClick("KeyPosition", [this, &k] {
    Status("KeyPosition: " + to_string(k.KeyPosition()));
    ShowResult(k);
  });
  OnClick("cmdGetBinConv", [this, &k, number] { Show(number(k.BinaryConversion())); });
  OnClick("cmdSetBinConversion", [this, &k, number] {
    const auto value = static_cast<int32_t>(control("cboBinConversion").SelectedData(0));
    S([&] { k.SetBinaryConversion(value); }, [&] { return number(k.BinaryConversion()); });
  });
  OnClick("LoopTest", [this] { LoopTest(); });

  // --- Properties.
  OnClick("GetEnableDevice", [this, &k] { Show(YesNo(k.DeviceEnabled())); });
  OnClick("DeviceEnabled",
          [this, &k] { S([&] { k.SetDeviceEnabled(true); }, [&] { return YesNo(k.DeviceEnabled()); }); });
  OnClick("DisableDevice",
          [this, &k] { S([&] { k.SetDeviceEnabled(false); }, [&] { return YesNo(k.DeviceEnabled()); }); });
  OnClick("GetFreezeEvents", [this, &k] { Show(YesNo(k.FreezeEvents())); });
  OnClick("UnFreezeEvents",
          [this, &k] { S([&] { k.SetFreezeEvents(false); }, [&] { return YesNo(k.FreezeEvents()); }); });
  OnClick("FreezeEvents", [this, &k] { S([&] { k.SetFreezeEvents(true); }, [&] { return YesNo(k.FreezeEvents()); }); });
  OnClick("CheckHealthText", [this, &k] { Show(Text(k.CheckHealthText())); });
  OnClick("Claimed", [this, &k] { Show(YesNo(k.Claimed())); });
  OnClick("ResultCode", [this, &k, number] { Show(number(k.ResultCode())); });
  OnClick("ResultCodeEx", [this, &k, number] { Show(number(k.ResultCodeExtended())); });
  OnClick("State", [this, &k, number] { Show(number(k.State())); });
  OnClick("DeviceName", [this, &k] { Show(Text(k.DeviceName())); });
  OnClick("SODescription", [this, &k] { Show(Text(k.ServiceObjectDescription())); });
  OnClick("SOVersion", [this, &k, number] {
    Show(number(k.ServiceObjectVersion()));
    ShowResult(k);
  });
  OnClick("COVersion", [this, &k, number] {
    Show(number(k.ControlObjectVersion()));
    ShowResult(k);
  });
  OnClick("CapRetriveStats", [this, &k] {
    Show(YesNo(k.CapStatisticsReporting()));
    ShowResult(k);
  });
  OnClick("RetrieveStats", [this] { RetrieveStats(); });

  // --- The buzzer commands.
  OnSelect("lstCommands", [this] {
    const ui::Control& list = control("lstCommands");
    if (list.selection() >= 0) selected_ = static_cast<int16_t>(list.SelectedData(kNoCommand));
  });
  OnClick("AutoBuzzer", [this] { AutoBuzzer(); });
  OnClick("Exit", [this] { Exit(); });
}

void KeylockTester::ClaimDevice() {
  const ui::Answer answer = host().MessageBox("KeyLock is a shared device and cannot be claimed. Continue anyway?",
                                              "KeyLock Claim", ui::Buttons::kYesNo);
  if (answer != ui::Answer::kYes) {
    ClearBoxes();
    return;
  }
  M(klk_.ClaimDevice(0), "ClaimDevice Keylock OK", "ClaimDevice Keylock Failed: ");
}

void KeylockTester::CheckHealth() {
  const std::optional<int32_t> level =
      PromptNumber({"Input Level (Internal:1, External:2, Interactive:3)", "1", "CheckHealth Level"});
  if (!level) return;
  const int32_t rc = klk_.CheckHealth(*level);
  const std::string prefix = "CheckH Level-" + to_string(*level);
  Status(rc == 0 ? prefix + ":OK" : prefix + ":Failed: " + to_string(rc));
  ShowResult(klk_);
}

void KeylockTester::WaitForKeylockChange() {
  const std::optional<int32_t> position = PromptNumber({"0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "0", ""});
  if (!position) return;
  const std::optional<int32_t> timeout = PromptNumber({"Timeout in msec", "-1", ""});
  if (!timeout) return;
  // The form holds until the control returns.
  M(klk_.WaitForKeylockChange(*position, *timeout), "WaitForKeylockChange Done", "WaitForKeylockChange Failed: ");
}

void KeylockTester::LoopTest() {
  const std::optional<int32_t> count = LoopCount();
  if (!count) return;
  for (int32_t i = 1; i <= *count; ++i) {
    if (const int32_t rc = klk_.Open(kDefaultDevice); rc != 0) {
      Status("OPEN  Failed: " + to_string(rc) + ", Count=" + to_string(i));
      return;
    }
    Status("OPEN OK, Count=" + to_string(i));
    if (klk_.Close() != 0) return;
  }
}

void KeylockTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = klk_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
  } else {
    ShowStatistics(Text(statistics));
    Status("RetrieveStatistics Status OK");
  }
  ShowResult(klk_);
}

void KeylockTester::DirectIO() {
  if (selected_ == kNoCommand) {
    Message("Must select Buzzer Command First");
    return;
  }
  int32_t data = 0;
  co::BStr text;
  const int32_t rc = klk_.DirectIO(selected_, &data, &text);
  if (rc != 0)
    Status("DirectIO Keylock Failed: " + to_string(rc));
  else if (selected_ == kFirmwareVersion)
    Status("Firmware Version: " + to_string(data));
  else
    Status("DirectIO Keylock OK");
  ShowResult(klk_);
}

void KeylockTester::AutoBuzzer() {
  if (selected_ == kNoCommand) {
    Message("Must select Buzzer Command First");
    return;
  }
  const std::string answer = AskText({"Input Loop Count Value", "10", "Direct I/O"});
  if (answer.empty()) {
    ClearBoxes();
    return;
  }
  const Number n = WholeNumber(answer);
  if (!n.ok()) {
    RefuseNumber(answer);
    return;
  }
  int32_t count = n.value <= 0 ? 1 : n.value;
  // The result box doubles as the pause's input.
  int32_t pause = kDefaultPauseMs;
  if (const std::string& typed = control(boxes().result_code).text(); !typed.empty()) {
    const Number p = LeadingNumber(typed);
    if (!p.ok()) {
      RefuseNumber(typed);
      return;
    }
    pause = p.value;
  }
  if (pause < 0) {
    Message("The pause must be 0 ms or more.");
    return;
  }
  // One data and one text for the whole run: what the control writes back goes to the next call.
  int32_t data = 0;
  co::BStr text;
  int32_t last = 0;
  const std::chrono::milliseconds wait(pause);
  while (count != 0 && last == 0) {
    host().Wait(wait);
    if (const int32_t rc = klk_.DirectIO(selected_, &data, &text); rc != 0) {
      last = rc;  // no Buzzer Off after a failure
      break;
    }
    host().Wait(wait);
    last = klk_.DirectIO(kBuzzerOff, &data, &text);
    --count;
  }
  Status(last == 0 ? "DirectIO Keylock OK" : "DirectIO Keylock Failed: " + to_string(last));
  ShowResult(klk_);
}

void KeylockTester::OnStatusUpdateEvent(int32_t status) {
  // "FreezeEv" holds the control's next events while this one's box is open.
  if (control("chkFreezeEvent").checked()) klk_.SetFreezeEvents(true);
  Message("Received OPOS Keylock Status Update Event");
  Status("KeyLock Status Event = " + to_string(status));
  if (control("chkFreezeEvent").checked()) klk_.SetFreezeEvents(false);
}

}  // namespace opos::testers
