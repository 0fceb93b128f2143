#include "tools/QRTSOposTest/test_form.h"

#include <cstdio>

#include "tools/testers/common/installed_devices.h"

namespace opos::qrts {

namespace {

using testers::Beside;
using testers::Button;
using testers::Label;
using testers::TextBox;

testers::Layout FormLayout(const FormSpec& spec) {
  testers::Layout l;
  std::vector<testers::Decl> list{testers::ComboBox("lstDevs", "", {}, 220)};
  list.insert(list.end(), spec.extras.begin(), spec.extras.end());
  l.columns = {
      {spec.heading_name, spec.heading, list},
      {"",
       "",
       {Button("btnTest", spec.test_caption, 120), Button("btnExit", "Exit", 120), Label("Label1", "SO Ver", 50),
        Beside(TextBox("txtSO", "", 90)), Label("Label2", "CO Ver", 50), Beside(TextBox("txtCO", "", 90))}},
  };
  l.rows = {{TextBox("txtStatus", "", 380)}};
  return l;
}

}  // namespace

std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return text;
}

std::string Thousandths(int32_t value) {
  const int64_t v = value;
  const int64_t magnitude = v < 0 ? -v : v;
  std::string text = (v < 0 ? "-" : "") + std::to_string(magnitude / 1000);
  int64_t fraction = magnitude % 1000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, 3 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

TestForm::TestForm(ui::Host& host, FormSpec spec)
    : DeclaredForm(spec.caption, FormLayout(spec)), host_(host), spec_(std::move(spec)) {
  control("lstDevs").Editable(false);
  OnSelect("lstDevs", [this] {
    const ui::Control& list = control("lstDevs");
    const int i = list.selection();
    Pick(i >= 0 ? list.items()[static_cast<std::size_t>(i)].text : std::string());
  });
  OnClick("btnTest", [this] { Test(); });
  OnClick("btnExit", [this] { ExitClicked(); });
}

TestForm::~TestForm() { StopTimer1(); }

void TestForm::Load() {
  selected_.clear();
  device_open_ = false;
  ui::Control& list = control("lstDevs");
  list.ClearItems();
  for (std::string& entry : testers::DeviceEntries(spec_.class_key)) list.AddItem(std::move(entry));
  if (list.items().empty()) NoDevices();
}

void TestForm::NoDevices() {
  Message("No Defined Devices of This Type");
  StartTimer1(std::chrono::milliseconds(1));
}

void TestForm::Timer1Tick() { Unload(); }

void TestForm::StartTimer1(std::chrono::milliseconds interval) {
  StopTimer1();
  timer1_ = host_.StartTimer(interval, [this] { Timer1Tick(); });
}

void TestForm::StopTimer1() {
  if (timer1_) host_.StopTimer(*timer1_);
  timer1_.reset();
}

void TestForm::Unload() {
  StopTimer1();
  StopOwnTimers();
  Close(kOk);
}

int32_t TestForm::OpenDevice(const std::string& name) { return control_object()->Open(name); }
void TestForm::CloseDevice() { (void)control_object()->Close(); }
int32_t TestForm::SoVersion() { return control_object()->ServiceObjectVersion(); }
int32_t TestForm::CoVersion() { return control_object()->ControlObjectVersion(); }
void TestForm::EnableDevice() { control_object()->SetDeviceEnabled(true); }

void TestForm::TakePick(const std::string& entry) {
  device_open_ = false;
  selected_ = entry.empty() ? std::string() : testers::EntryName(entry);
}

void TestForm::Pick(const std::string& entry) {
  CloseDevice();
  TakePick(entry);
}

void TestForm::ExitClicked() {
  CloseDevice();
  Unload();
}

void TestForm::ErrorText(int32_t result_code, int32_t extended) {
  Status("Error Event: " + std::to_string(result_code) + std::to_string(extended));
}

void TestForm::Test() {
  if (selected_.empty()) {
    Message("You Must Select A Device");
    return;
  }
  // The observer repaints the box now, before the calls start.
  Status("");
  if (!device_open_ && !OpeningSequence()) return;
  Action();
}

bool TestForm::OpeningSequence() {
  int32_t rc = OpenDevice(selected_);
  if (rc != 0) {
    Status(spec_.open_failure + std::to_string(rc));
    return false;
  }
  const auto versions = [this] {
    control("txtSO").SetText(std::to_string(SoVersion()));
    control("txtCO").SetText(std::to_string(CoVersion()));
  };
  if (!spec_.claim_before_versions) versions();
  if (spec_.claim_timeout) {
    BeforeClaim();
    rc = control_object()->ClaimDevice(*spec_.claim_timeout);
    if (rc != 0) {
      Status(spec_.claim_failure + std::to_string(rc));
      return false;
    }
  }
  if (spec_.claim_before_versions) versions();
  EnableDevice();
  if (spec_.data_events) control_object()->SetDataEventEnabled(true);
  device_open_ = true;
  return true;
}

}  // namespace opos::qrts
