// A form of a program with a window, as a model in plain C++: its controls by their names (the
// identifiers the program's dialogs give them), what each shows (caption or text, entries with
// their item data, selection, check state, visibility) and the handlers that run when the user
// acts on them. A view (tools/ui/qt) only builds widgets from the model, forwards the user's
// clicks and edits here and repaints what the model reports changed; a test drives the same model
// by the controls' names and reads their texts back, without a display.
//
// Two kinds of change:
// - what the user does (Click, Type, Choose) changes the control and runs its handler;
// - what the program does (the Control setters) changes the control and runs no handler, the
//   way setting a selection from the program raises no selection notification.
// Either way the observer hears of it, so that a view repaints.
//
// Texts are UTF-8. Geometry is in pixels; Twips() converts a form laid out in twips (15 a pixel).
// Everything runs on the program's one window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace opos::ui {

inline constexpr int kTwipsPerPixel = 15;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle given in twips, in pixels.
constexpr Rect Twips(int left, int top, int width, int height) {
  return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
}

enum class Kind {
  kLabel,     // a static text
  kButton,    // a push button
  kCheckBox,  // a check box with its caption
  kTextBox,   // an edit field, one line or several
  kComboBox,  // a drop-down list, with an edit field or without
  kPicture,   // the program's icon (its text names the icon)
};

// One entry of a combo box, with the number the program keeps beside it.
struct Item {
  std::string text;
  int64_t data = 0;
};

class Form;

class Control {
 public:
  Control(Form& form, std::string name, Kind kind, std::string text, Rect rect);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  // The caption of a label, button or check box; the text of a text box; the edit field of a
  // combo box (for one without an edit field: the selected entry's text, "" with none).
  const std::string& text() const { return text_; }
  const std::vector<Item>& items() const { return items_; }
  // The selected entry's position, -1 with none.
  int selection() const { return selection_; }
  bool checked() const { return checked_; }
  bool visible() const { return visible_; }
  bool enabled() const { return enabled_; }
  const Rect& rect() const { return rect_; }
  // A combo box that keeps its entries sorted (without regard to ASCII case).
  bool sorted() const { return sorted_; }
  // A combo box with an edit field.
  bool editable() const { return editable_; }
  // The button that Enter presses.
  bool is_default() const { return default_; }
  bool multi_line() const { return multi_line_; }
  // A text box that shows the end of its text (the newest line of a log) whenever it changes.
  bool keeps_end_in_view() const { return keep_end_in_view_; }

  // Shape, set while the form is built.
  Control& Sorted(bool on = true);
  Control& Editable(bool on = true);
  Control& Default(bool on = true);
  Control& MultiLine(bool on = true);
  Control& KeepEndInView(bool on = true);

  // The program's changes; none of them runs a handler.
  void SetText(std::string text);
  void SetChecked(bool checked);
  void SetVisible(bool visible);
  void SetEnabled(bool enabled);
  void SetRect(Rect rect);
  // Adds an entry: at the end, or in a sorted combo box in its place among the others (after
  // entries that compare equal). The selected entry stays selected. Gives its position.
  int AddItem(std::string text, int64_t data = 0);
  // Removes the entry at `index`; removing the selected entry leaves none selected.
  void RemoveItem(int index);
  void ClearItems();
  // Selects the entry at `index` and shows its text in the edit field; -1, or a position past
  // the entries, leaves none selected and clears the edit field.
  void Select(int index);
  // The first entry that begins with `text` (ASCII case aside), -1 with none.
  int FindPrefix(std::string_view text) const;
  // The first entry equal to `text` (ASCII case aside), -1 with none.
  int FindExact(std::string_view text) const;
  // The selected entry's item data, or `none` with no entry selected.
  int64_t SelectedData(int64_t none = 0) const;

 private:
  friend class Form;
  void Changed();
  Form& form_;
  const std::string name_;
  const Kind kind_;
  std::string text_;
  std::vector<Item> items_;
  int selection_ = -1;
  bool checked_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  Rect rect_;
  bool sorted_ = false;
  bool editable_ = false;
  bool default_ = false;
  bool multi_line_ = false;
  bool keep_end_in_view_ = false;
};

// Keys as the window reports them: the key's virtual-key code (letters and digits their upper-case
// ASCII code, F1 112 to F12 123) and the modifier keys held.
inline constexpr int kShift = 1;
inline constexpr int kCtrl = 2;
inline constexpr int kAlt = 4;
inline constexpr int kKeyF1 = 112;

// An entry the program adds to its window's system menu.
struct MenuEntry {
  std::string text;  // '&' marks the access key
  int command = 0;
};

class Form {
 public:
  using Handler = std::function<void()>;
  // Sees a key pressed in the form; true when it took the key, which then goes no further.
  using KeyHandler = std::function<bool(int key, int modifiers)>;
  // `nullptr`: the form itself changed (caption, size, closed).
  using Observer = std::function<void(const Control*)>;

  // Results a form closes with.
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;

  Form(std::string caption, int width, int height);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Runs once before the form is first shown: its start-up (listing what it shows).
  virtual void Load() {}
  // The window's close box or Escape: closes with kCancel unless the form says otherwise.
  virtual void CloseRequested() { Close(kCancel); }

  const std::string& caption() const { return caption_; }
  void SetCaption(std::string caption);
  int width() const { return width_; }
  int height() const { return height_; }
  // The name of the program icon the window shows, "" for none.
  const std::string& icon() const { return icon_; }
  void SetIcon(std::string icon) { icon_ = std::move(icon); }

  // Controls in the order they were added (the tab order).
  Control& Add(std::string name, Kind kind, std::string text, Rect rect);
  Control& control(std::string_view name);  // throws std::invalid_argument for an unknown name
  const Control& control(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }
  Control& operator[](std::string_view name) { return control(name); }

  void OnClick(std::string_view name, Handler handler);
  void OnChange(std::string_view name, Handler handler);
  void OnSelect(std::string_view name, Handler handler);

  // The user's acts. Click: a button, or a check box (which turns its check over first). Type:
  // the user edits a text box or a combo box's edit field (a combo box then has no entry
  // selected). Choose: the user picks the entry at `index` of a combo box.
  void Click(std::string_view name);
  void Type(std::string_view name, std::string text);
  void Choose(std::string_view name, int index);

  // Key preview: the form sees every key pressed in it before the focused control does.
  void SetKeyPreview(KeyHandler handler) { key_preview_ = std::move(handler); }
  bool key_preview() const { return static_cast<bool>(key_preview_); }
  // The user presses a key: true when the form's key preview took it.
  bool KeyDown(int key, int modifiers);

  const std::vector<MenuEntry>& system_menu() const { return system_menu_; }
  void AddSystemMenu(std::string text, int command, Handler handler);
  void SystemCommand(int command);

  void Close(int result);
  bool closed() const { return closed_; }
  int result() const { return result_; }
  // Opens the form again after it closed (a form shown a second time).
  void Reopen();

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  friend class Control;
  void Notify(const Control* control) const;
  static void Run(const std::map<std::string, Handler, std::less<>>& handlers, std::string_view name);
  std::string caption_;
  int width_, height_;
  std::string icon_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::map<std::string, Control*, std::less<>> by_name_;
  std::map<std::string, Handler, std::less<>> on_click_, on_change_, on_select_;
  std::vector<MenuEntry> system_menu_;
  std::map<int, Handler> on_command_;
  bool closed_ = false;
  int result_ = 0;
  Observer observer_;
  KeyHandler key_preview_;
};

// Text with white space removed at both ends.
std::string Trim(std::string_view text);
// ASCII case aside.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace opos::ui
