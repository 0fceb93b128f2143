// The form model as a program and its tests use it: controls by name, the combo box's entries,
// selection and searches, and which changes run handlers.
#include "tools/ui/form.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using opos::ui::Form;
using opos::ui::Kind;
using opos::ui::Rect;

std::vector<std::string> Texts(const opos::ui::Control& c) {
  std::vector<std::string> out;
  for (const auto& item : c.items()) out.push_back(item.text);
  return out;
}

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    form_.Add("names", Kind::kComboBox, "", {10, 10, 100, 24}).Sorted().Editable();
    form_.Add("list", Kind::kComboBox, "", {10, 40, 100, 24});
    form_.Add("check", Kind::kCheckBox, "CapKeyUp", {10, 70, 100, 20});
    form_.Add("add", Kind::kButton, "Add Device", {10, 100, 100, 28});
    form_.Add("text", Kind::kTextBox, "", {10, 130, 100, 24});
    form_.SetObserver([this](const opos::ui::Control* c) { changed_.push_back(c ? c->name() : "<form>"); });
  }
  Form form_{"Test", 200, 200};
  std::vector<std::string> changed_;
};

TEST_F(FormTest, ASortedComboBoxPlacesEntriesWithoutRegardToCaseAndKeepsTheSelectedOne) {
  auto& names = form_["names"];
  EXPECT_EQ(names.AddItem("drawer2"), 0);
  EXPECT_EQ(names.AddItem("Drawer1"), 0);
  names.Select(1);
  EXPECT_EQ(names.text(), "drawer2");
  EXPECT_EQ(names.AddItem("alpha"), 0);
  EXPECT_EQ(names.AddItem("Zulu"), 3);
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"alpha", "Drawer1", "drawer2", "Zulu"}));
  EXPECT_EQ(names.selection(), 2);  // still drawer2
  auto& list = form_["list"];
  list.AddItem("b");
  list.AddItem("a");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"b", "a"}));  // unsorted: in order of adding
}

TEST_F(FormTest, SearchesCompareWithoutRegardToCase) {
  auto& names = form_["names"];
  for (const char* n : {"Drawer1", "Drawer10", "Other"}) names.AddItem(n);
  struct Case {
    const char* text;
    int prefix, exact;
  };
  for (const Case& c : {Case{"drawer", 0, -1}, Case{"DRAWER1", 0, 0}, Case{"Drawer10", 1, 1}, Case{"o", 2, -1},
                        Case{"x", -1, -1}, Case{"", 0, -1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(names.FindPrefix(c.text), c.prefix);
    EXPECT_EQ(names.FindExact(c.text), c.exact);
  }
}

TEST_F(FormTest, SelectionRemovalAndClearing) {
  auto& names = form_["names"];
  for (const char* n : {"a", "b", "c"}) names.AddItem(n, n[0]);
  names.Select(2);
  EXPECT_EQ(names.text(), "c");
  EXPECT_EQ(names.SelectedData(), 'c');
  names.RemoveItem(0);
  EXPECT_EQ(names.selection(), 1);
  names.RemoveItem(1);
  EXPECT_EQ(names.selection(), -1);
  EXPECT_EQ(names.SelectedData(-7), -7);
  EXPECT_EQ(names.text(), "c");  // an edit field keeps its text
  names.Select(5);               // past the entries: none, and the edit field cleared
  EXPECT_EQ(names.selection(), -1);
  EXPECT_EQ(names.text(), "");
  auto& list = form_["list"];
  list.AddItem("x");
  list.Select(0);
  list.RemoveItem(0);
  EXPECT_EQ(list.text(), "");  // a list without edit field shows no entry
}

TEST_F(FormTest, TheUsersActsRunHandlersAndTheProgramsChangesDoNot) {
  std::vector<std::string> ran;
  form_.OnClick("add", [&] { ran.push_back("click add"); });
  form_.OnClick("check", [&] { ran.push_back("click check " + std::to_string(form_["check"].checked())); });
  form_.OnChange("names", [&] { ran.push_back("change " + form_["names"].text()); });
  form_.OnSelect("names", [&] { ran.push_back("select " + form_["names"].text()); });
  auto& names = form_["names"];
  names.AddItem("a");
  names.AddItem("b");
  names.Select(1);
  names.SetText("typed by the program");
  form_["check"].SetChecked(true);
  EXPECT_TRUE(ran.empty());

  form_.Choose("names", 0);
  form_.Type("names", "new");
  EXPECT_EQ(names.selection(), -1);  // typing leaves no entry selected
  form_.Click("check");
  form_.Click("add");
  form_.Choose("names", 9);  // no such entry: nothing
  form_["add"].SetEnabled(false);
  form_.Click("add");  // a disabled button does nothing
  form_["add"].SetEnabled(true);
  form_["add"].SetVisible(false);
  form_.Click("add");
  EXPECT_EQ(ran, (std::vector<std::string>{"select a", "change new", "click check 0", "click add"}));
  form_.Type("list", "x");  // a list without edit field takes no typing, nor does a button
  EXPECT_EQ(form_["list"].text(), "");
  form_.Type("add", "x");
  EXPECT_EQ(form_["add"].text(), "Add Device");
}

TEST_F(FormTest, TheObserverHearsOfEveryChange) {
  form_["names"].AddItem("a");
  form_.Type("text", "t");
  form_.SetCaption("New");
  form_.Close(Form::kOk);
  form_.Close(Form::kCancel);  // once only
  EXPECT_EQ(changed_, (std::vector<std::string>{"names", "text", "<form>", "<form>"}));
  EXPECT_TRUE(form_.closed());
  EXPECT_EQ(form_.result(), Form::kOk);
  form_.Reopen();
  EXPECT_FALSE(form_.closed());
}

TEST_F(FormTest, NamesAreUniqueAndAnUnknownNameIsAnError) {
  EXPECT_THROW(form_.Add("add", Kind::kButton, "Again", {}), std::invalid_argument);
  EXPECT_THROW(form_.control("missing"), std::invalid_argument);
  EXPECT_THROW(form_.Click("missing"), std::invalid_argument);
  EXPECT_TRUE(form_.has("add"));
  EXPECT_FALSE(form_.has("missing"));
  ASSERT_EQ(form_.controls().size(), 5u);
  EXPECT_EQ(form_.controls()[3]->name(), "add");  // the order of adding
}

TEST_F(FormTest, SystemMenuEntriesRunTheirCommands) {
  int about = 0;
  form_.AddSystemMenu("&About...", 16, [&] { ++about; });
  form_.SystemCommand(16);
  form_.SystemCommand(17);
  EXPECT_EQ(about, 1);
  ASSERT_EQ(form_.system_menu().size(), 1u);
  EXPECT_EQ(form_.system_menu()[0].text, "&About...");
}

TEST_F(FormTest, KeyPreviewSeesKeysFirstAndTakesOnlyWhatItWants) {
  EXPECT_FALSE(form_.KeyDown(opos::ui::kKeyF1 + 1, 0)) << "without key preview nothing takes a key";
  std::vector<std::string> seen;
  form_.SetKeyPreview([&](int key, int modifiers) {
    seen.push_back(std::to_string(key) + "/" + std::to_string(modifiers));
    return key == opos::ui::kKeyF1 + 1;
  });
  EXPECT_TRUE(form_.key_preview());
  EXPECT_TRUE(form_.KeyDown(opos::ui::kKeyF1 + 1, opos::ui::kShift | opos::ui::kCtrl));
  EXPECT_FALSE(form_.KeyDown('A', 0));
  EXPECT_EQ(seen, (std::vector<std::string>{"113/3", "65/0"}));
}

TEST(Twips, FifteenMakeAPixel) { EXPECT_EQ(opos::ui::Twips(1200, 150, 1815, 375), (Rect{80, 10, 121, 25})); }

TEST(TextHelpers, TrimAndCase) {
  EXPECT_EQ(opos::ui::Trim("  Drawer 1 \t"), "Drawer 1");
  EXPECT_EQ(opos::ui::Trim("   "), "");
  EXPECT_TRUE(opos::ui::EqualNoCase("COM3", "com3"));
  EXPECT_FALSE(opos::ui::EqualNoCase("COM3", "com"));
  EXPECT_TRUE(opos::ui::StartsWithNoCase("Drawer1", "dRAW"));
  EXPECT_FALSE(opos::ui::StartsWithNoCase("Dr", "Drawer"));
}

}  // namespace
