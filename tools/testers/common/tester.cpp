#include "tools/testers/common/tester.h"

namespace opos::testers {

Tester::Tester(ui::Host& host, TesterProgram program, const Layout& layout, TesterBoxes boxes)
    : DeclaredForm(program.caption, layout), host_(host), program_(std::move(program)), boxes_(std::move(boxes)) {}

void Tester::Status(std::string text) { control(boxes_.status).SetText(std::move(text)); }
const std::string& Tester::StatusText() const { return control(boxes_.status).text(); }

void Tester::ShowResult(const co::ControlObject& co) {
  // Two statements: the order of a call's arguments is the compiler's, and the pair is read
  // ResultCode first.
  const int32_t result_code = co.ResultCode();
  const int32_t result_code_extended = co.ResultCodeExtended();
  ShowResult(result_code, result_code_extended);
}

void Tester::ShowResult(int32_t result_code, int32_t result_code_extended) {
  control(boxes_.result_code).SetText(std::to_string(result_code));
  control(boxes_.result_code_extended).SetText(std::to_string(result_code_extended));
}

void Tester::Report(const co::ControlObject& co, int32_t rc, std::string_view ok, std::string_view failed) {
  Status(rc == 0 ? std::string(ok) : std::string(failed) + std::to_string(rc));
  ShowResult(co);
}

void Tester::SetAndShow(const co::ControlObject& co, const std::function<void()>& set,
                        const std::function<std::string()>& read_back) {
  set();
  Status(read_back());
  ShowResult(co);
}

void Tester::Flip(const co::ControlObject& co, const std::function<bool()>& get, const std::function<void(bool)>& set) {
  set(!get());
  Status(YesNo(get()));
  ShowResult(co);
}

std::optional<int32_t> Tester::AskNumber(const Ask& ask, const std::function<bool(int32_t)>& accepted) {
  for (;;) {
    const std::string answer = host_.InputBox(ask.prompt, ask.title, ask.default_text);
    const Number n = WholeNumber(answer);
    if (n.kind == Number::Kind::kNone) return std::nullopt;
    if (n.kind == Number::Kind::kTooLarge) {
      RefuseNumber(answer);
      return std::nullopt;
    }
    if (accepted(n.value)) return n.value;
  }
}

std::optional<int32_t> Tester::PromptNumber(const Ask& ask, Number (*rule)(std::string_view, Bits)) {
  const std::string answer = host_.InputBox(ask.prompt, ask.title, ask.default_text);
  if (answer.empty()) {
    Status("");
    return std::nullopt;
  }
  const Number n = rule(answer, Bits::k32);
  if (!n.ok()) {
    RefuseNumber(answer);
    return std::nullopt;
  }
  return n.value;
}

std::string Tester::AskText(const Ask& ask) { return host_.InputBox(ask.prompt, ask.title, ask.default_text); }

std::optional<std::string> Tester::PickDevice() {
  const std::string name = picker_.GetDeviceName(host_, program_.device_class);
  if (name == "cancel") return std::nullopt;
  return name.empty() ? program_.default_device : name;
}

std::optional<int32_t> Tester::LoopCount() {
  const std::string& text = StatusText();
  if (text.empty()) return 2;
  const Number n = LeadingNumber(text, Bits::k16);
  if (!n.ok()) {
    RefuseNumber(text);
    return std::nullopt;
  }
  return n.value;
}

void Tester::RefuseNumber(std::string_view text) { Message(std::string(text) + " is not a valid number"); }

void Tester::Message(std::string_view text) { host_.MessageBox(text, program_.name); }

void Tester::Exit() {
  exit_asked_ = true;
  if (exit_action_)
    exit_action_();
  else
    Close(kOk);
}

void Tester::AppendLine(std::string_view box, std::string_view line) {
  ui::Control& c = control(box);
  std::string text = c.text();
  text += line;
  text += "\r\n";
  c.SetText(std::move(text));
}

void ShowDescriptions(ui::Form& form, const co::ControlObject& co, const DescriptionBoxes& boxes) {
  form[boxes.co_description].SetText(Text(co.ControlObjectDescription()));
  form[boxes.co_version].SetText(std::to_string(co.ControlObjectVersion()));
  form[boxes.so_description].SetText(Text(co.ServiceObjectDescription()));
  form[boxes.so_version].SetText(std::to_string(co.ServiceObjectVersion()));
  form[boxes.device_description].SetText(Text(co.DeviceDescription()));
  form[boxes.device_name].SetText(Text(co.DeviceName()));
}

}  // namespace opos::testers
