#include "tools/ui/form.h"

#include <algorithm>
#include <stdexcept>

namespace opos::ui {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Sorted combo boxes order their entries without regard to ASCII case.
bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// ---- Control ----------------------------------------------------------------------------------

Control::Control(Form& form, std::string name, Kind kind, std::string text, Rect rect)
    : form_(form), name_(std::move(name)), kind_(kind), text_(std::move(text)), rect_(rect) {}

Control& Control::Sorted(bool on) {
  sorted_ = on;
  return *this;
}
Control& Control::Editable(bool on) {
  editable_ = on;
  return *this;
}
Control& Control::Default(bool on) {
  default_ = on;
  return *this;
}
Control& Control::MultiLine(bool on) {
  multi_line_ = on;
  return *this;
}

Control& Control::KeepEndInView(bool on) {
  keep_end_in_view_ = on;
  return *this;
}

void Control::Changed() { form_.Notify(this); }

void Control::SetText(std::string text) {
  text_ = std::move(text);
  Changed();
}

void Control::SetChecked(bool checked) {
  checked_ = checked;
  Changed();
}

void Control::SetVisible(bool visible) {
  visible_ = visible;
  Changed();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Changed();
}

void Control::SetRect(Rect rect) {
  rect_ = rect;
  Changed();
}

int Control::AddItem(std::string text, int64_t data) {
  auto at = items_.end();
  if (sorted_)
    at = std::upper_bound(items_.begin(), items_.end(), text,
                          [](const std::string& t, const Item& item) { return LessNoCase(t, item.text); });
  const int index = static_cast<int>(at - items_.begin());
  items_.insert(at, Item{std::move(text), data});
  if (selection_ >= index) ++selection_;
  Changed();
  return index;
}

void Control::RemoveItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_.erase(items_.begin() + index);
  if (selection_ == index)
    selection_ = -1;
  else if (selection_ > index)
    --selection_;
  if (!editable_ && selection_ < 0) text_.clear();
  Changed();
}

void Control::ClearItems() {
  items_.clear();
  selection_ = -1;
  if (!editable_) text_.clear();
  Changed();
}

void Control::Select(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) {
    selection_ = -1;
    text_.clear();
  } else {
    selection_ = index;
    text_ = items_[static_cast<std::size_t>(index)].text;
  }
  Changed();
}

int Control::FindPrefix(std::string_view text) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (StartsWithNoCase(items_[i].text, text)) return static_cast<int>(i);
  return -1;
}

int Control::FindExact(std::string_view text) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (EqualNoCase(items_[i].text, text)) return static_cast<int>(i);
  return -1;
}

int64_t Control::SelectedData(int64_t none) const {
  return selection_ < 0 ? none : items_[static_cast<std::size_t>(selection_)].data;
}

// ---- Form -------------------------------------------------------------------------------------

Form::Form(std::string caption, int width, int height) : caption_(std::move(caption)), width_(width), height_(height) {}

Form::~Form() = default;

void Form::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Notify(nullptr);
}

Control& Form::Add(std::string name, Kind kind, std::string text, Rect rect) {
  if (by_name_.count(name)) throw std::invalid_argument("a second control named " + name);
  controls_.push_back(std::make_unique<Control>(*this, name, kind, std::move(text), rect));
  Control& c = *controls_.back();
  by_name_.emplace(std::move(name), &c);
  return c;
}

Control& Form::control(std::string_view name) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) throw std::invalid_argument("no control named " + std::string(name) + " on " + caption_);
  return *it->second;
}

const Control& Form::control(std::string_view name) const { return const_cast<Form*>(this)->control(name); }

bool Form::has(std::string_view name) const { return by_name_.find(name) != by_name_.end(); }

void Form::OnClick(std::string_view name, Handler handler) {
  on_click_[std::string(control(name).name())] = std::move(handler);
}
void Form::OnChange(std::string_view name, Handler handler) {
  on_change_[std::string(control(name).name())] = std::move(handler);
}
void Form::OnSelect(std::string_view name, Handler handler) {
  on_select_[std::string(control(name).name())] = std::move(handler);
}

void Form::Run(const std::map<std::string, Handler, std::less<>>& handlers, std::string_view name) {
  auto it = handlers.find(name);
  if (it == handlers.end() || !it->second) return;
  // A copy: the handler may replace itself.
  Handler h = it->second;
  h();
}

void Form::Click(std::string_view name) {
  Control& c = control(name);
  if (!c.enabled() || !c.visible()) return;
  if (c.kind() == Kind::kCheckBox) c.SetChecked(!c.checked());
  Run(on_click_, name);
}

void Form::Type(std::string_view name, std::string text) {
  Control& c = control(name);
  if (!c.enabled() || !c.visible()) return;
  if (c.kind() == Kind::kComboBox) {
    if (!c.editable()) return;
    c.selection_ = -1;
  } else if (c.kind() != Kind::kTextBox) {
    return;  // nothing else takes typing
  }
  c.SetText(std::move(text));
  Run(on_change_, name);
}

void Form::Choose(std::string_view name, int index) {
  Control& c = control(name);
  if (!c.enabled() || !c.visible() || index < 0 || index >= static_cast<int>(c.items().size())) return;
  c.Select(index);
  Run(on_select_, name);
}

bool Form::KeyDown(int key, int modifiers) {
  if (!key_preview_) return false;
  KeyHandler h = key_preview_;
  return h(key, modifiers);
}

void Form::AddSystemMenu(std::string text, int command, Handler handler) {
  system_menu_.push_back({std::move(text), command});
  on_command_[command] = std::move(handler);
}

void Form::SystemCommand(int command) {
  auto it = on_command_.find(command);
  if (it == on_command_.end() || !it->second) return;
  Handler h = it->second;
  h();
}

void Form::Close(int result) {
  if (closed_) return;
  closed_ = true;
  result_ = result;
  Notify(nullptr);
}

void Form::Reopen() {
  closed_ = false;
  result_ = 0;
}

void Form::Notify(const Control* control) const {
  if (observer_) observer_(control);
}

}  // namespace opos::ui
