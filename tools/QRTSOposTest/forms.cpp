#include "tools/QRTSOposTest/forms.h"

#include "co/cash_drawer.h"
#include "co/keylock.h"
#include "co/line_display.h"
#include "co/micr.h"
#include "co/msr.h"
#include "co/pos_keyboard.h"
#include "co/pos_power.h"
#include "co/pos_printer.h"
#include "co/scanner.h"
#include "co/tone_indicator.h"
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "tools/testers/common/texts.h"

namespace opos::qrts {

namespace {

using testers::CheckBox;
using testers::Label;
using testers::Text;
using testers::TextBox;
using testers::Wide;

FormSpec Spec(std::string caption, std::string class_key, std::string heading_name, std::string heading,
              std::string test_caption) {
  FormSpec s;
  s.caption = std::move(caption);
  s.class_key = std::move(class_key);
  s.heading_name = std::move(heading_name);
  s.heading = std::move(heading);
  s.test_caption = std::move(test_caption);
  return s;
}

FormSpec Input(FormSpec s) {
  s.data_events = true;
  return s;
}

FormSpec NoClaim(FormSpec s) {
  s.claim_timeout.reset();
  return s;
}

FormSpec With(FormSpec s, std::vector<testers::Decl> extras) {
  s.extras = std::move(extras);
  return s;
}

std::vector<testers::Decl> PowerStatusList() { return {testers::ComboBox("lstPwrStatus", "", {}, 220)}; }

}  // namespace

class ScannerForm final : public CoForm<co::Scanner> {
 public:
  explicit ScannerForm(ui::Host& host);
  void Action() override;
};

class PrinterForm final : public CoForm<co::POSPrinter> {
 public:
  explicit PrinterForm(ui::Host& host);
  void Load() override;
  void Action() override;
};

class LineDisplayForm final : public CoForm<co::LineDisplay> {
 public:
  explicit LineDisplayForm(ui::Host& host);
  void Action() override;
  bool close_pending() const { return close_pending_; }

 protected:
  void Pick(const std::string& entry) override;
  void ExitClicked() override;
  void NoDevices() override;
  void Timer1Tick() override;

 private:
  bool close_pending_ = false;
};

class ToneForm final : public CoForm<co::ToneIndicator> {
 public:
  explicit ToneForm(ui::Host& host);
  void Action() override;
};

class KeyLockForm final : public CoForm<co::Keylock> {
 public:
  explicit KeyLockForm(ui::Host& host);
  void Action() override;
};

class KeyboardForm final : public CoForm<co::POSKeyboard> {
 public:
  explicit KeyboardForm(ui::Host& host);
  void Action() override;
};

class MsrForm final : public CoForm<co::MSR> {
 public:
  explicit MsrForm(ui::Host& host);
  void Action() override;
};

class CashDrawerForm final : public CoForm<co::CashDrawer> {
 public:
  explicit CashDrawerForm(ui::Host& host);
  ~CashDrawerForm() override { StopOwnTimers(); }
  void Action() override;

 protected:
  void StopOwnTimers() override;

 private:
  std::optional<ui::TimerId> timer2_;
  bool delay_elapsed_ = false;
};

class MicrForm final : public CoForm<co::MICR> {
 public:
  explicit MicrForm(ui::Host& host);
  void Action() override;
};

class PowerSupplyForm final : public TestForm {
 public:
  PowerSupplyForm(ui::Host& host, std::unique_ptr<PowerControl> power);
  co::ControlObject* control_object() override { return nullptr; }
  PowerControl& power() { return *power_; }
  void Action() override;

 protected:
  int32_t OpenDevice(const std::string& name) override { return power_->Open(name); }
  void CloseDevice() override { (void)power_->Close(); }
  int32_t SoVersion() override { return power_->ServiceObjectVersion(); }
  int32_t CoVersion() override { return power_->ControlObjectVersion(); }
  void EnableDevice() override { power_->SetDeviceEnabled(true); }
  void Pick(const std::string& entry) override;

 private:
  std::unique_ptr<PowerControl> power_;
};

class PosPowerForm final : public CoForm<co::POSPower> {
 public:
  explicit PosPowerForm(ui::Host& host);
  void Action() override;

 protected:
  void BeforeClaim() override { co_.SetPowerNotify(kPowerNotifyEnabled); }
  void Pick(const std::string& entry) override;
};

ScannerForm::ScannerForm(ui::Host& host)
    : CoForm(host, Input(Spec("Scanner", "Scanner", "lblSelDev", "Select Scanner", "Test Scanner"))) {
  co_.events().data = [this](int32_t) {
    Status("ScanData: " + Text(co_.ScanData()));
    co_.SetDataEventEnabled(true);
  };
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) { ErrorText(rc, ext); };
}

void ScannerForm::Action() { Status("Scan Label"); }

namespace {
FormSpec PrinterSpec() {
  FormSpec s = With(Spec("Printer", "PosPrinter", "lblSelScannerDev", "Select Printer", "Test Printer"),
                    {Label("PrintStation", "Print Station"), CheckBox("rbReceipt", "Receipt"),
                     CheckBox("rbSlip", "Slip"), CheckBox("rbJrnl", "Journal")});
  s.open_failure = "OPOS Open Error";
  s.claim_failure = "OPOS Claim Error";
  return s;
}
}  // namespace

PrinterForm::PrinterForm(ui::Host& host) : CoForm(host, PrinterSpec()) {
  // Option buttons: exactly one station is selected.
  for (const char* name : {"rbReceipt", "rbSlip", "rbJrnl"})
    OnClick(name, [this, name] {
      for (const char* other : {"rbReceipt", "rbSlip", "rbJrnl"}) control(other).SetChecked(other == name);
    });
}

void PrinterForm::Load() {
  TestForm::Load();
  control("rbReceipt").SetChecked(true);
  control("rbSlip").SetChecked(false);
  control("rbJrnl").SetChecked(false);
}

void PrinterForm::Action() {
  int32_t station = ptr::kReceipt;
  bool present = false;
  const bool slip = control("rbSlip").checked();
  if (slip) {
    station = ptr::kSlip;
    present = co_.CapSlpPresent();
  } else if (control("rbJrnl").checked()) {
    station = ptr::kJournal;
    present = co_.CapJrnPresent();
  } else {
    present = co_.CapRecPresent();
  }
  if (!present) {
    Message("Station Not Available");
    return;
  }
  int32_t rc = 0;
  if (slip) {
    Message("Insert Slip");
    if ((rc = co_.BeginInsertion(5000)) != 0) return Status("OPOS BeginInsertion Error" + std::to_string(rc));
    if ((rc = co_.EndInsertion()) != 0) return Status("OPOS EndInsertion Error" + std::to_string(rc));
  }
  for (int n = 1; n <= 10; ++n) {
    rc = co_.PrintNormal(station, Wide("This is a test Print line" + std::to_string(n) + "\n\r"));
    if (rc != 0) return Status("OPOS Print Error" + std::to_string(rc));
  }
  rc = 0;
  if (slip) {
    (void)co_.BeginRemoval(5000);
    rc = co_.EndRemoval();
  }
  Status(rc != 0 ? "OPOS Removal Error" + std::to_string(rc) : "Print Status OK");
}

LineDisplayForm::LineDisplayForm(ui::Host& host)
    : CoForm(host, Spec("Line Display", "LineDisplay", "lblSelScannerDev", "Select Display", "Test Display")) {}

void LineDisplayForm::Action() {
  const int32_t rc = co_.DisplayText(Wide("Test Display Message"), 0);
  Status(rc != 0 ? "OPOS Error" + std::to_string(rc) : "Line Display Status: OK");
}

// The text stays on the display a second before the device is given up.
void LineDisplayForm::Pick(const std::string& entry) {
  if (co_.Claimed()) {
    (void)co_.ClearText();
    StartTimer1(std::chrono::milliseconds(1000));
  }
  TakePick(entry);
}

void LineDisplayForm::ExitClicked() {
  (void)co_.ClearText();
  StartTimer1(std::chrono::milliseconds(1000));
  close_pending_ = true;
}

void LineDisplayForm::NoDevices() {
  Message("No Defined Devices of This Type");
  close_pending_ = true;
  StartTimer1(std::chrono::milliseconds(1));
}

void LineDisplayForm::Timer1Tick() {
  if (co_.Claimed()) {
    (void)co_.ReleaseDevice();
    (void)co_.Close();
  }
  if (close_pending_) Unload();
  StopTimer1();
}

namespace {
FormSpec ToneSpec() {
  FormSpec s = Spec("Tone", "ToneIndicator", "lblSelScannerDev", "Select Tone Indicator", "Test Tone");
  s.claim_before_versions = true;
  return s;
}
}  // namespace

ToneForm::ToneForm(ui::Host& host) : CoForm(host, ToneSpec()) {
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) { ErrorText(rc, ext); };
}

void ToneForm::Action() {
  co_.SetTone1Duration(100);
  co_.SetTone1Pitch(600);
  const int32_t rc = co_.SoundImmediate();
  Status(rc != 0 ? "OPOS Error" + std::to_string(rc) : "Tone Status: OK");
}

KeyLockForm::KeyLockForm(ui::Host& host)
    : CoForm(host, NoClaim(Spec("Key Lock", "KeyLock", "lblSeiDev", "Select Key Lock", "Test Key Lock"))) {
  co_.events().status_update = [this](int32_t status) {
    Status("Status Update - Position: " + std::to_string(status));
  };
}

void KeyLockForm::Action() { Status("Position: " + std::to_string(co_.KeyPosition())); }

KeyboardForm::KeyboardForm(ui::Host& host)
    : CoForm(host, Input(Spec("Keyboard", "PosKeyboard", "lblSelDev", "Select Keyboard", "Test Keyboard"))) {
  co_.events().data = [this](int32_t) {
    Status("Keyboard Data: 0x" + Hex(co_.POSKeyData()));
    co_.SetDataEventEnabled(true);
  };
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) { ErrorText(rc, ext); };
}

void KeyboardForm::Action() { Status("Depress POS Key"); }

MsrForm::MsrForm(ui::Host& host)
    : CoForm(host, With(Input(Spec("MSR", "MSR", "lblSelDev", "Select MSR", "Test MSR")),
                        {TextBox("txtTrack1"), TextBox("txtTrack2"), TextBox("txtTrack3")})) {
  co_.events().data = [this](int32_t status) {
    control("txtTrack1").SetText(Text(co_.Track1Data()));
    control("txtTrack2").SetText(Text(co_.Track2Data()));
    control("txtTrack3").SetText(Text(co_.Track3Data()));
    co_.SetDataEventEnabled(true);
    Status("Data Event: " + std::to_string(status));
  };
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) {
    ErrorText(rc, ext);
    co_.SetDataEventEnabled(true);
  };
}

void MsrForm::Action() {
  co_.SetDataEventEnabled(true);
  for (const char* box : {"txtTrack1", "txtTrack2", "txtTrack3"}) control(box).SetText("");
  Status("Swipe Card");
}

CashDrawerForm::CashDrawerForm(ui::Host& host)
    : CoForm(host, NoClaim(Spec("Cash Drawer", "CashDrawer", "lblSeiDev", "Slect Drawer", "Test Drawer"))) {
  co_.events().status_update = [this](int32_t status) {
    Status(std::string("Status Update - Drawer: ") + (status != 0 ? "Open" : "Closed"));
  };
}

void CashDrawerForm::StopOwnTimers() {
  if (timer2_) host().StopTimer(*timer2_);
  timer2_.reset();
}

void CashDrawerForm::Action() {
  co_.SetDeviceEnabled(true);
  // A second with the messages running: events, ticks and clicks are handled meanwhile.
  delay_elapsed_ = false;
  StopOwnTimers();
  timer2_ = host().StartTimer(std::chrono::milliseconds(1000), [this] { delay_elapsed_ = true; });
  host().DoEventsUntil([this] { return delay_elapsed_ || closed(); });
  if (closed()) return;
  const int32_t rc = co_.OpenDrawer();
  if (rc != 0) return Status("OPOS OpenDrawer Error" + std::to_string(rc));
  Status(std::string("Drawer Status: ") + (co_.DrawerOpened() ? "Open" : "Closed"));
}

MicrForm::MicrForm(ui::Host& host)
    : CoForm(host, Input(Spec("MICR", "MICR", "lblSelDev", "Select MICR", "Test MICR"))) {
  co_.events().data = [this](int32_t) {
    Status(Text(co_.RawData()));
    (void)co_.BeginRemoval(5000);
    (void)co_.EndRemoval();
    co_.SetDataEventEnabled(true);
  };
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) { ErrorText(rc, ext); };
}

void MicrForm::Action() {
  Message("Insert Check");
  (void)co_.BeginInsertion(5000);
  (void)co_.EndInsertion();
  Status("Check Not Inserted");
}

PowerSupplyForm::PowerSupplyForm(ui::Host& host, std::unique_ptr<PowerControl> power)
    : TestForm(host, With(NoClaim(Spec("TQ Power", "TqPowerSupplyUnit", "lblSeiDev", "Select Power Dev", "Test Power")),
                          PowerStatusList())),
      power_(std::move(power)) {
  power_->OnStatusUpdate([this](int32_t status) {
    const std::string text = "Status Update - : 0x" + Hex(status);
    Status(text);
    control("lstPwrStatus").AddItem(text);
  });
}

void PowerSupplyForm::Action() {
  control("lstPwrStatus").ClearItems();
  Status("Event Mask: 0x" + Hex(power_->EventMask()));
}

void PowerSupplyForm::Pick(const std::string& entry) {
  TestForm::Pick(entry);
  control("lstPwrStatus").ClearItems();
}

namespace {
FormSpec PosPowerSpec() {
  FormSpec s = With(Spec("POSPower", "POSPower", "lblSeiDev", "Select Power Device", "Test Power"), PowerStatusList());
  s.claim_timeout = 1000;
  return s;
}
}  // namespace

PosPowerForm::PosPowerForm(ui::Host& host) : CoForm(host, PosPowerSpec()) {
  co_.events().status_update = [this](int32_t status) {
    const std::string text = "Status Update - : " + std::to_string(status);
    Status(text);
    control("lstPwrStatus").AddItem(text);
  };
}

void PosPowerForm::Action() { control("lstPwrStatus").ClearItems(); }

void PosPowerForm::Pick(const std::string& entry) {
  TestForm::Pick(entry);
  control("lstPwrStatus").ClearItems();
}

std::unique_ptr<TestForm> MakeScannerForm(ui::Host& host) { return std::make_unique<ScannerForm>(host); }
std::unique_ptr<TestForm> MakePrinterForm(ui::Host& host) { return std::make_unique<PrinterForm>(host); }
std::unique_ptr<TestForm> MakeLineDisplayForm(ui::Host& host) { return std::make_unique<LineDisplayForm>(host); }
std::unique_ptr<TestForm> MakeToneForm(ui::Host& host) { return std::make_unique<ToneForm>(host); }
std::unique_ptr<TestForm> MakeKeyLockForm(ui::Host& host) { return std::make_unique<KeyLockForm>(host); }
std::unique_ptr<TestForm> MakeKeyboardForm(ui::Host& host) { return std::make_unique<KeyboardForm>(host); }
std::unique_ptr<TestForm> MakeMsrForm(ui::Host& host) { return std::make_unique<MsrForm>(host); }
std::unique_ptr<TestForm> MakeCashDrawerForm(ui::Host& host) { return std::make_unique<CashDrawerForm>(host); }
std::unique_ptr<TestForm> MakeMicrForm(ui::Host& host) { return std::make_unique<MicrForm>(host); }
std::unique_ptr<TestForm> MakePowerSupplyForm(ui::Host& host, std::unique_ptr<PowerControl> power) {
  return std::make_unique<PowerSupplyForm>(host, std::move(power));
}
std::unique_ptr<TestForm> MakePosPowerForm(ui::Host& host) { return std::make_unique<PosPowerForm>(host); }

Launcher::Launcher(ui::Host& host, PowerControlFactory power)
    : ClassLauncher(kProgram, [this](const std::string& caption) { Open(caption); }), host_(host) {
  forms_ = {{"SCANNER", MakeScannerForm},
            {"POSPRINTER", MakePrinterForm},
            {"LINEDISPLAY", MakeLineDisplayForm},
            {"TONEINDICATOR", MakeToneForm},
            {"KEYLOCK", MakeKeyLockForm},
            {"POSKEYBOARD", MakeKeyboardForm},
            {"MSR", MakeMsrForm},
            {"CASHDRAWER", MakeCashDrawerForm},
            {"SCALE", MakeScaleForm},
            {"MICR", MakeMicrForm},
            {"POSPOWER", MakePosPowerForm}};
  if (power) forms_["TQPOWERSUPPLYUNIT"] = [power](ui::Host& h) { return MakePowerSupplyForm(h, power()); };
}

void Launcher::Open(const std::string& caption) {
  std::string upper = caption;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto it = forms_.find(upper);
  if (it == forms_.end()) {
    host_.MessageBox("This Program does not include a test for the selected Device", kProgram);
    return;
  }
  // Unloading the form releases its Control Object.
  std::unique_ptr<TestForm> form = it->second(host_);
  host_.ShowModal(*form);
}

}  // namespace opos::qrts
