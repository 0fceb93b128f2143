// The pattern every test form of QRTSOposTest follows: the devices of its class in lstDevs
// (logical names with their targets, then device keys), a pick that closes the device and takes
// the name, and a Test button that opens, claims (where the form claims) and enables the picked
// device once and then runs the form's one device action. Outcomes and event texts go into
// txtStatus; the versions into txtSO and txtCO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "co/control_object.h"
#include "tools/testers/common/layout.h"
#include "tools/ui/host.h"

namespace opos::qrts {

inline constexpr const char* kProgram = "QRTSOposTest";

// What tells one form from another.
struct FormSpec {
  std::string caption;       // "Scanner"
  std::string class_key;     // the class key read: "Scanner"
  std::string heading_name;  // "lblSelDev"
  std::string heading;       // "Select Scanner"
  std::string test_caption;  // "Test Scanner"
  std::string open_failure = "OPOS Error";
  std::string claim_failure = "OPOS Error";
  std::optional<int32_t> claim_timeout = 2000;  // none: the form never claims
  bool claim_before_versions = false;
  bool data_events = false;           // an input device: DataEventEnabled after enabling
  std::vector<testers::Decl> extras;  // the controls the form adds
};

class TestForm : public testers::DeclaredForm {
 public:
  TestForm(ui::Host& host, FormSpec spec);
  ~TestForm() override;

  void Load() override;
  // The window's close box unloads the form as Exit's end does: its timers stop.
  void CloseRequested() override { Unload(); }

  const FormSpec& spec() const { return spec_; }
  const std::string& selected_device() const { return selected_; }
  bool device_open() const { return device_open_; }
  ui::Host& host() { return host_; }

  // The form's Control Object; the power-supply form hosts another control and overrides the
  // members below that reach it.
  virtual co::ControlObject* control_object() = 0;

 protected:
  virtual int32_t OpenDevice(const std::string& name);
  virtual void CloseDevice();
  virtual int32_t SoVersion();
  virtual int32_t CoVersion();
  virtual void EnableDevice();
  // Before the claim (POSPower's PowerNotify).
  virtual void BeforeClaim() {}
  // The device action, after a successful opening sequence or at once when open.
  virtual void Action() = 0;
  // A device pick, and Exit: close the device, then (pick) take the new name.
  virtual void Pick(const std::string& entry);
  virtual void ExitClicked();
  // The list was empty at load: the message, then the 1 ms timer that closes the form.
  virtual void NoDevices();
  virtual void Timer1Tick();

  void Status(std::string text) { control("txtStatus").SetText(std::move(text)); }
  void Message(std::string_view text) { host_.MessageBox(text, kProgram); }
  // "Error Event: " with the two codes side by side.
  void ErrorText(int32_t result_code, int32_t extended);
  void TakePick(const std::string& entry);
  void StartTimer1(std::chrono::milliseconds interval);
  void StopTimer1();
  // Unloads the form: its timers stop.
  void Unload();
  void set_device_open(bool open) { device_open_ = open; }

  virtual void StopOwnTimers() {}

 private:
  void Test();
  bool OpeningSequence();
  ui::Host& host_;
  const FormSpec spec_;
  std::string selected_;
  bool device_open_ = false;
  std::optional<ui::TimerId> timer1_;
};

// A form hosting the Control Object `Co`.
template <typename Co>
class CoForm : public TestForm {
 public:
  using TestForm::TestForm;
  co::ControlObject* control_object() override { return &co_; }
  Co& device() { return co_; }

 protected:
  Co co_;
};

// A number in upper-case hexadecimal without leading zeros (a negative one as its 32 bits).
std::string Hex(int32_t value);
// `value` / 1000 in its shortest decimal form: 1250 gives "1.25", 2000 "2", 500 "0.5".
std::string Thousandths(int32_t value);

}  // namespace opos::qrts
