#include "tools/testers/ToneTester/tone_tester.h"

#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout ToneLayout() {
  Layout l;
  l.columns = {
      {"",
       "",
       {Button("CmdOpen", "Open"), Button("CmdClaimDevice", "ClaimDevice"), Button("CmdReleaseDevice", "ReleaseDevice"),
        Button("CmdClose", "Close"), Button("CmdCheckHealth", "CheckHealth"), Button("CmdClearOutput", "ClearOutput"),
        Button("CmdSound", "Sound"), Button("CmdSoundImmediate", "SoundImmediate")}},
      {"",
       "",
       {Label("lblReturnValue", "ReturnValue", 130), Beside(TextBox("TxtReturnValue", "", 80)),
        Button("CmdResultCode", "ResultCode", 130), Beside(TextBox("TxtResultCode", "", 80)),
        Button("CmdResultCodeExtended", "ResultCodeExtended", 130), Beside(TextBox("TxtResultCodeExtended", "", 80)),
        CheckBox("ChkClaimed", "Claimed"), CheckBox("ChkDeviceEnabled", "DeviceEnabled"),
        CheckBox("ChkFreezeEvents", "FreezeEvents"), CheckBox("ChkAsyncMode", "AsyncMode"),
        Label("lblInterToneWait", "InterToneWait", 130), Beside(TextBox("TxtInterToneWait", "0", 60)),
        Beside(Button("CmdInterToneWait", "Set", 40))}},
      {"",
       "",
       {Label("lblCapability", "Capability", 80),
        Beside(Label("LblPitch", "Pitch", 110)),
        Beside(Label("LblDuration", "Duration", 110)),
        Beside(Label("LblVolume", "Volume", 110)),
        Label("lblTone1", "Tone1", 80),
        Beside(TextBox("TxtTone1Pitch", "0", 66)),
        Beside(Button("CmdTone1Pitch", "Set", 40)),
        Beside(TextBox("TxtTone1Duration", "0", 66)),
        Beside(Button("CmdTone1Duration", "Set", 40)),
        Beside(TextBox("TxtTone1Volume", "0", 66)),
        Beside(Button("CmdTone1Volume", "Set", 40)),
        Label("lblTone2", "Tone2", 80),
        Beside(TextBox("TxtTone2Pitch", "0", 66)),
        Beside(Button("CmdTone2Pitch", "Set", 40)),
        Beside(TextBox("TxtTone2Duration", "0", 66)),
        Beside(Button("CmdTone2Duration", "Set", 40)),
        Beside(TextBox("TxtTone2Volume", "0", 66)),
        Beside(Button("CmdTone2Volume", "Set", 40)),
        Label("lblNumberOfCycles", "NumberOfCycles", 110),
        Beside(TextBox("TxtNumberOfCycles", "1", 66)),
        Beside(Label("lblInterSoundWait", "InterSoundWait", 110)),
        Beside(TextBox("TxtInterSoundWait", "100", 66))}},
      {"", "", {Button("CmdClearEvent", "ClearEventText", 220), LogBox("TxtEvent", 220, 12)}},
  };
  l.rows = {
      {Label("lblCOVersion", "CO Version", 80), TextBox("txtCOVersion", "", 100),
       Label("lblSOVersion", "SO Version", 80), TextBox("txtSOVersion", "", 100),
       Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats"),
       Button("btnExit", "Exit")},
  };
  return l;
}

}  // namespace

int32_t ToneTester::Numbers::operator()(std::string_view text) {
  const Number n = WholeNumber(text);
  if (n.ok()) last_ = n.value;
  return last_;
}

ToneTester::ToneTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "ToneIndicator", kDefaultDevice}, ToneLayout(),
             {"TxtReturnValue", "TxtResultCode", "TxtResultCodeExtended"}) {
  Bind();
  tone_.events().direct_io = [this](int32_t number, int32_t* data, co::BStr* text) {
    Log("DirectIOEvent :Number=" + to_string(number), "  pData=" + to_string(*data) + "  pString=" + Text(*text));
  };
  tone_.events().error = [this](int32_t rc, int32_t rcx, int32_t, int32_t*) {
    Log("ErrorEvent :RC=" + to_string(rc), "  RCX=" + to_string(rcx));
  };
  tone_.events().output_complete = [this](int32_t id) { Log("OutputCompleteEvent", ":OutputID=" + to_string(id)); };
  tone_.events().status_update = [this](int32_t status) { Log("StatusUpdateEvent", ":Status=" + to_string(status)); };
}

void ToneTester::Log(std::string first, std::string second) {
  AppendLine("TxtEvent", first);
  AppendLine("TxtEvent", second);
}

void ToneTester::Method(int32_t rc) {
  Status(to_string(rc));
  ShowResult(tone_);
}

void ToneTester::BindSet(const char* button, const char* box, void (co::ToneIndicator::*set)(int32_t),
                         int32_t (co::ToneIndicator::*get)() const) {
  OnClick(button, [this, box, set, get] {
    Numbers number;
    const std::string& text = control(box).text();
    (tone_.*set)(number(text.empty() ? "0" : text));
    ShowResult(tone_);
    control(box).SetText(to_string((tone_.*get)()));
    Status("");
  });
}

void ToneTester::BindCheck(const char* box, void (co::ToneIndicator::*set)(bool),
                           bool (co::ToneIndicator::*get)() const) {
  OnClick(box, [this, box, set, get] {
    (tone_.*set)(control(box).checked());
    ShowResult(tone_);
    control(box).SetChecked((tone_.*get)());
    Status("");
  });
}

void ToneTester::Bind() {
  auto& t = tone_;
  OnClick("CmdOpen", [this] { Open(); });
  OnClick("CmdClaimDevice", [this, &t] {
    const std::string answer = AskText({"Enter Timeout in mSec", "0", "ClaimDevice Timeout"});
    if (answer.empty()) return;
    Numbers number;
    Method(t.ClaimDevice(number(answer)));
    control("ChkClaimed").SetChecked(t.Claimed());
  });
  OnClick("CmdReleaseDevice", [this, &t] {
    Method(t.ReleaseDevice());
    control("ChkClaimed").SetChecked(t.Claimed());
  });
  OnClick("CmdClose", [this, &t] { Method(t.Close()); });
  OnClick("CmdCheckHealth", [this, &t] {
    const std::string answer = AskText({"Enter CheckLevel 1:Internal, 2:External, 3:Interactive", "1", "CheckHealth"});
    if (answer.empty()) return;
    Numbers number;
    Method(t.CheckHealth(number(answer)));
  });
  OnClick("CmdClearOutput", [this, &t] { Method(t.ClearOutput()); });
  OnClick("CmdSound", [this, &t] {
    Numbers number;
    const int32_t cycles = number(control("TxtNumberOfCycles").text());
    const int32_t wait = number(control("TxtInterSoundWait").text());
    Method(t.Sound(cycles, wait));
  });
  OnClick("CmdSoundImmediate", [this, &t] { Method(t.SoundImmediate()); });

  BindSet("CmdInterToneWait", "TxtInterToneWait", &co::ToneIndicator::SetInterToneWait,
          &co::ToneIndicator::InterToneWait);
  BindSet("CmdTone1Pitch", "TxtTone1Pitch", &co::ToneIndicator::SetTone1Pitch, &co::ToneIndicator::Tone1Pitch);
  BindSet("CmdTone1Duration", "TxtTone1Duration", &co::ToneIndicator::SetTone1Duration,
          &co::ToneIndicator::Tone1Duration);
  BindSet("CmdTone1Volume", "TxtTone1Volume", &co::ToneIndicator::SetTone1Volume, &co::ToneIndicator::Tone1Volume);
  BindSet("CmdTone2Pitch", "TxtTone2Pitch", &co::ToneIndicator::SetTone2Pitch, &co::ToneIndicator::Tone2Pitch);
  BindSet("CmdTone2Duration", "TxtTone2Duration", &co::ToneIndicator::SetTone2Duration,
          &co::ToneIndicator::Tone2Duration);
  BindSet("CmdTone2Volume", "TxtTone2Volume", &co::ToneIndicator::SetTone2Volume, &co::ToneIndicator::Tone2Volume);

  BindCheck("ChkDeviceEnabled", &co::ToneIndicator::SetDeviceEnabled, &co::ToneIndicator::DeviceEnabled);
  BindCheck("ChkFreezeEvents", &co::ToneIndicator::SetFreezeEvents, &co::ToneIndicator::FreezeEvents);
  BindCheck("ChkAsyncMode", &co::ToneIndicator::SetAsyncMode, &co::ToneIndicator::AsyncMode);
  // Writes nothing: the box shows what Claimed says.
  OnClick("ChkClaimed", [this, &t] { control("ChkClaimed").SetChecked(t.Claimed()); });

  OnClick("CmdResultCode", [this, &t] { control("TxtResultCode").SetText(to_string(t.ResultCode())); });
  OnClick("CmdResultCodeExtended",
          [this, &t] { control("TxtResultCodeExtended").SetText(to_string(t.ResultCodeExtended())); });
  OnClick("CapRetrieveStats", [this, &t] {
    Status(YesNo(t.CapStatisticsReporting()));
    ShowResult(t);
  });
  OnClick("RetrieveStats", [this, &t] {
    co::BStr statistics;
    const int32_t rc = t.RetrieveStatistics(&statistics);
    if (rc == 0) ShowStatistics(Text(statistics));
    Method(rc);
  });
  OnClick("CmdClearEvent", [this] { control("TxtEvent").SetText(""); });
  OnClick("btnExit", [this] { Exit(); });
}

void ToneTester::Open() {
  const std::optional<std::string> name = PickDevice();
  if (!name) return;
  const int32_t rc = tone_.Open(*name);
  Status(to_string(rc));
  control("TxtResultCode").SetText(to_string(rc));
  control("TxtResultCodeExtended").SetText(to_string(tone_.ResultCodeExtended()));
  if (rc != 0) {
    // Without a device there is nothing to test: the program ends after the box.
    Message("Open ToneIndicator Device Failed");
    Exit();
    return;
  }
  FillForm();
}

void ToneTester::FillForm() {
  auto& t = tone_;
  control("ChkClaimed").SetChecked(t.Claimed());
  control("ChkDeviceEnabled").SetChecked(t.DeviceEnabled());
  control("ChkFreezeEvents").SetChecked(t.FreezeEvents());
  control("LblPitch").SetText("Pitch(" + YesNo(t.CapPitch()) + ")");
  control("LblVolume").SetText("Volume(" + YesNo(t.CapVolume()) + ")");
  control("ChkAsyncMode").SetChecked(t.AsyncMode());
  const std::pair<const char*, int32_t> numbers[] = {
      {"TxtInterToneWait", t.InterToneWait()}, {"TxtTone1Pitch", t.Tone1Pitch()},
      {"TxtTone1Duration", t.Tone1Duration()}, {"TxtTone1Volume", t.Tone1Volume()},
      {"TxtTone2Pitch", t.Tone2Pitch()},       {"TxtTone2Duration", t.Tone2Duration()},
      {"TxtTone2Volume", t.Tone2Volume()},
  };
  for (const auto& [box, value] : numbers) control(box).SetText(to_string(value));
  control("txtCOVersion").SetText(to_string(t.ControlObjectVersion()));
  control("txtSOVersion").SetText(to_string(t.ServiceObjectVersion()));
}

}  // namespace opos::testers
