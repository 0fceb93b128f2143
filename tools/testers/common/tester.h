// The shape every device tester shares: a form declared as a Layout, a status box that shows the
// outcome of every button and event, the result pair of the Control Object in two boxes of its
// own, and the handler patterns of the testers' buttons:
//
// - Report (a method): the OK text when the member returned 0, else the failure text followed by
//   the code; then the result pair;
// - Show (a get): the value read, into the status box;
// - SetAndShow (set and read back): the value read back after the write, then the result pair;
// - Flip (a yes/no property): read, write the opposite, read back and show it, the result pair;
// - AskNumber (asking again while out of range), PromptNumber (an empty answer clears the
//   status box and stops), AskText;
// - PickDevice (Open through the device picker: "cancel" stops, "" is the default name);
// - ShowStatistics (the statistics viewer), LoopCount (the loop test's rounds from the status
//   box), Exit (ends at once, without closing the device), AppendLine (an event-log box).
//
// A typed text that is no number where a number must be, and a loop count beyond 16 bits, are
// refused the same way in every tester: a message box "<text> is not a valid number" titled with
// the program's name, and nothing is called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "co/control_object.h"
#include "tools/testers/common/device_picker.h"
#include "tools/testers/common/layout.h"
#include "tools/testers/common/numbers.h"
#include "tools/testers/common/texts.h"
#include "tools/ui/host.h"

namespace opos::testers {

struct TesterProgram {
  std::string name;            // "VfdTester": its message boxes' title
  std::string caption;         // the main form's caption
  std::string device_class;    // as the registry spells it: "LineDisplay"
  std::string default_device;  // "DefaultLineDisplay"
};

// The boxes the patterns write.
struct TesterBoxes {
  std::string status = "txtStatus";
  std::string result_code;           // ResultCode
  std::string result_code_extended;  // ResultCodeExtended
};

// An input box.
struct Ask {
  std::string prompt;
  std::string default_text;
  std::string title;
};

class Tester : public DeclaredForm {
 public:
  Tester(ui::Host& host, TesterProgram program, const Layout& layout, TesterBoxes boxes);

  const TesterProgram& program() const { return program_; }
  ui::Host& host() { return host_; }
  DevicePicker& picker() { return picker_; }

  void Status(std::string text);
  const std::string& StatusText() const;

  // The result pair, read now, in decimal.
  void ShowResult(const co::ControlObject& co);
  // The result pair as read from a control that is no Control Object (the power control).
  void ShowResult(int32_t result_code, int32_t result_code_extended);
  void Report(const co::ControlObject& co, int32_t rc, std::string_view ok, std::string_view failed);
  void Show(std::string text) { Status(std::move(text)); }
  void SetAndShow(const co::ControlObject& co, const std::function<void()>& set,
                  const std::function<std::string()>& read_back);
  void Flip(const co::ControlObject& co, const std::function<bool()>& get, const std::function<void(bool)>& set);

  // Asks until the whole-number answer is accepted; nothing when it is not a number (Cancel
  // included), silently, or beyond 32 bits, refused.
  std::optional<int32_t> AskNumber(const Ask& ask, const std::function<bool(int32_t)>& accepted);
  // Asks once: an empty answer empties the status box and gives nothing; otherwise the number by
  // `rule` (WholeNumber or LeadingNumber), a text it finds no number in being refused.
  std::optional<int32_t> PromptNumber(const Ask& ask, Number (*rule)(std::string_view, Bits) = WholeNumber);
  // The answer as typed; Cancel gives "".
  std::string AskText(const Ask& ask);

  // Asks the picker for a device of the program's class: nothing for "cancel", the default
  // device for an empty pick.
  std::optional<std::string> PickDevice();
  void ShowStatistics(std::string statistics) { opos::testers::ShowStatistics(host_, std::move(statistics)); }
  // The rounds of a loop test: 2 when the status box is empty, else the number its text begins
  // with (0 for none) in 16 bits; nothing (refused) beyond them.
  std::optional<int32_t> LoopCount();
  void RefuseNumber(std::string_view text);
  // A message box with an OK button, titled with the program's name.
  void Message(std::string_view text);

  // Ends the program at once: the device is not closed. Without an exit action (in tests and the
  // headless main job) the form just closes.
  void Exit();
  void SetExitAction(std::function<void()> action) { exit_action_ = std::move(action); }
  bool exit_asked() const { return exit_asked_; }

  // Appends a line, ended by CR LF, to a log box, whose view keeps it in sight.
  void AppendLine(std::string_view box, std::string_view line);

 protected:
  const TesterBoxes& boxes() const { return boxes_; }

 private:
  ui::Host& host_;
  const TesterProgram program_;
  const TesterBoxes boxes_;
  DevicePicker picker_;
  std::function<void()> exit_action_;
  bool exit_asked_ = false;
};

// The information boxes of a Control Object, filled after Open and Close.
struct DescriptionBoxes {
  std::string co_description, co_version, so_description, so_version, device_description, device_name;
};
void ShowDescriptions(ui::Form& form, const co::ControlObject& co, const DescriptionBoxes& boxes);

}  // namespace opos::testers
