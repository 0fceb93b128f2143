// The Qt view of a form's model, offscreen: the widgets it builds, the user's acts reaching the
// model, the model's changes repainted, and the screenshot checks finding what they look for.
#include "tools/ui/qt/form_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "tools/ui/form.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

using opos::ui::Form;
using opos::ui::Kind;
using opos::ui::qt::FormView;
using opos::ui::qt::testing::CheckScreenshot;

std::string Shot(const std::string& name) { return std::string(OPOS_UI_SHOTS) + "/" + name + ".png"; }

// A small form: a sorted name list, a check box, a button that adds the typed name, a label.
class Sample : public Form {
 public:
  Sample() : Form("Sample", 320, 130) {
    Add("lblName", Kind::kLabel, "Name:", {10, 14, 60, 20});
    Add("names", Kind::kComboBox, "", {80, 10, 200, 26}).Sorted().Editable();
    Add("check", Kind::kCheckBox, "CapKeyUp", {80, 46, 120, 22});
    Add("add", Kind::kButton, "Add Device", {10, 84, 110, 30});
    Add("1", Kind::kButton, "OK", {210, 84, 90, 30}).Default();
    OnClick("add", [this] {
      control("names").AddItem(control("names").text());
      added.push_back(control("names").text());
    });
    OnClick("1", [this] { Close(kOk); });
    OnSelect("names", [this] { control("lblName").SetText("Picked"); });
  }
  std::vector<std::string> added;
};

class FormViewTest : public ::testing::Test {
 protected:
  void SetUp() override { opos::ui::qt::testing::OffscreenApplication(); }
  template <typename W>
  W* Get(FormView& view, const char* name) {
    auto* w = qobject_cast<W*>(view.widget(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
};

TEST_F(FormViewTest, BuildsOneWidgetPerControlWhereTheModelPutsIt) {
  Sample form;
  form["names"].AddItem("Drawer1");
  form["names"].Select(0);
  form["check"].SetChecked(true);
  FormView view(form);
  EXPECT_EQ(view.windowTitle(), "Sample");
  EXPECT_EQ(view.size(), QSize(320, 130));
  EXPECT_EQ(view.widgets().size(), 5u);
  EXPECT_EQ(Get<QLabel>(view, "lblName")->text(), "Name:");
  EXPECT_EQ(Get<QPushButton>(view, "add")->geometry(), QRect(10, 84, 110, 30));
  EXPECT_TRUE(Get<QPushButton>(view, "1")->isDefault());
  EXPECT_TRUE(Get<QCheckBox>(view, "check")->isChecked());
  auto* names = Get<QComboBox>(view, "names");
  ASSERT_NE(names, nullptr);
  EXPECT_TRUE(names->isEditable());
  EXPECT_EQ(names->count(), 1);
  EXPECT_EQ(names->currentText(), "Drawer1");
}

TEST_F(FormViewTest, ClicksAndTypingReachTheModelAndItsChangesAreRepainted) {
  Sample form;
  FormView view(form);
  view.show();
  auto* names = Get<QComboBox>(view, "names");
  ASSERT_NE(names, nullptr);
  QTest::keyClicks(names->lineEdit(), "Drawer9");
  EXPECT_EQ(form["names"].text(), "Drawer9");
  QTest::mouseClick(Get<QPushButton>(view, "add"), Qt::LeftButton);
  EXPECT_EQ(form.added, std::vector<std::string>{"Drawer9"});
  ASSERT_EQ(names->count(), 1);  // the model's new entry, repainted
  EXPECT_EQ(names->itemText(0), "Drawer9");
  QTest::mouseClick(Get<QCheckBox>(view, "check"), Qt::LeftButton);
  EXPECT_TRUE(form["check"].checked());
  form["check"].SetChecked(false);
  EXPECT_FALSE(Get<QCheckBox>(view, "check")->isChecked());
  // A pick in the list.
  form["names"].AddItem("Alpha");
  emit names->activated(0);
  EXPECT_EQ(form["names"].text(), "Alpha");
  EXPECT_EQ(Get<QLabel>(view, "lblName")->text(), "Picked");
  form["add"].SetVisible(false);
  EXPECT_FALSE(Get<QPushButton>(view, "add")->isVisible());
}

TEST_F(FormViewTest, TheModelClosingTheFormEndsTheWindow) {
  Sample form;
  FormView view(form);
  QSignalSpy finished(&view, &QDialog::finished);
  view.show();
  QTest::keyClick(&view, Qt::Key_Return);  // the default button
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(form.result(), Form::kOk);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), Form::kOk);
  EXPECT_FALSE(view.isVisible());
}

TEST_F(FormViewTest, EscapeAsksTheModelToClose) {
  Sample form;
  FormView view(form);
  view.show();
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(form.result(), Form::kCancel);
}

TEST_F(FormViewTest, TheSystemMenuRunsTheModelsCommand) {
  Sample form;
  int about = 0;
  form.AddSystemMenu("About Sample(&A)...", 16, [&] { ++about; });
  FormView view(form);
  view.show();
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    shown = menu->actions().value(0)->text();
    menu->actions().value(0)->trigger();
    menu->close();
  });
  view.ShowSystemMenu(QPoint(5, 5));
  EXPECT_EQ(shown, "About Sample(&A)...");
  EXPECT_EQ(about, 1);
}

TEST_F(FormViewTest, TheScreenshotOfAGoodFormPassesEveryCheck) {
  Sample form;
  FormView view(form);
  const auto report = CheckScreenshot(view, Shot("sample"));
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_FALSE(QImage(QString::fromStdString(report.png)).isNull());
}

TEST_F(FormViewTest, TheScreenshotChecksFindWhatIsWrong) {
  struct Case {
    const char* name;
    void (*spoil)(Form&);
    const char* problem;
  };
  const Case cases[] = {
      {"outside",
       [](Form& f) {
         f["1"].SetRect({260, 84, 90, 30});
       },
       "1: at 260,84 90x30, outside the window"},
      {"overlap",
       [](Form& f) {
         f["add"].SetRect({10, 40, 110, 30});
       },
       "check at 80,46 120x22 overlaps add"},
      {"cut caption",
       [](Form& f) {
         f["add"].SetRect({10, 84, 30, 30});
       },
       "add: caption \"Add Device\" needs"},
      {"cut label", [](Form& f) { f["lblName"].SetText("A much longer label"); }, "lblName: caption"},
      {"cut entry",
       [](Form& f) {
         f["names"].SetRect({80, 10, 60, 26});
         f["names"].AddItem("A rather long device name");
       },
       "names: entry \"A rather long device name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample form;
    c.spoil(form);
    FormView view(form);
    const auto report = CheckScreenshot(view, Shot(std::string("spoiled ") + c.name));
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.Describe().find(c.problem), std::string::npos) << report.Describe();
  }
}

TEST_F(FormViewTest, AHiddenControlIsNotChecked) {
  Sample form;
  form["add"].SetRect({10, 40, 110, 30});  // over the check box, but hidden
  form["add"].SetVisible(false);
  FormView view(form);
  const auto report = CheckScreenshot(view, Shot("hidden control"));
  EXPECT_TRUE(report.ok()) << report.Describe();
}

TEST_F(FormViewTest, KeyPreviewSeesTheKeysOfEveryControlFirst) {
  Sample form;
  std::vector<std::string> seen;
  form.SetKeyPreview([&](int key, int modifiers) {
    seen.push_back(std::to_string(key) + "/" + std::to_string(modifiers));
    return key == opos::ui::kKeyF1 + 1;  // F2 is taken
  });
  FormView view(form);
  view.show();
  auto* names = Get<QComboBox>(view, "names");
  ASSERT_NE(names, nullptr);
  QTest::keyClick(names->lineEdit(), Qt::Key_F2, Qt::ShiftModifier | Qt::ControlModifier);
  QTest::keyClicks(names->lineEdit(), "a");
  QTest::keyClick(Get<QPushButton>(view, "add"), Qt::Key_F2, Qt::AltModifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"113/3", "65/0", "113/4"}));
  EXPECT_EQ(form["names"].text(), "a") << "a key the preview leaves goes on to the control";
}

TEST_F(FormViewTest, ALogBoxShowsItsNewestLine) {
  Form form("Log", 200, 100);
  form.Add("log", Kind::kTextBox, "", {5, 5, 190, 60}).MultiLine().KeepEndInView();
  FormView view(form);
  view.show();
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  form["log"].SetText(text);
  auto* box = Get<QPlainTextEdit>(view, "log");
  ASSERT_NE(box, nullptr);
  QApplication::processEvents();
  EXPECT_GT(box->verticalScrollBar()->value(), 0) << "scrolled down";
  EXPECT_TRUE(box->textCursor().atEnd());
  EXPECT_TRUE(box->viewport()->rect().contains(box->cursorRect())) << "the end is in view";
}

// The Qt loop runs the thread's own message queue: a message posted from another thread and a
// timer of a window reach their handlers while the loop waits, without a poll.
TEST_F(FormViewTest, TheHostsLoopRunsTheThreadsWindowMessagesAndTimers) {
  opos::ui::qt::QtHost host;
  QEventLoop loop;
  std::vector<std::string> seen;
  platform::window::Hwnd self;
  platform::window::Window w(platform::window::create_window([&](uint32_t m, platform::window::WParam wp,
                                                                 platform::window::LParam) -> uint32_t {
                               if (m == platform::window::WM_USER) {
                                 seen.push_back("posted " + std::to_string(wp));
                                 platform::window::set_timer(self, 1, 20);
                               } else if (m == platform::window::WM_TIMER) {
                                 seen.push_back("timer");
                                 platform::window::kill_timer(self, 1);
                                 loop.quit();
                               }
                               return 0;
                             }).hwnd);
  self = w.hwnd();
  std::thread poster([&] { platform::window::post(self, platform::window::WM_USER, 7, 0); });
  QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
  EXPECT_EQ(loop.exec(), 0);
  poster.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"posted 7", "timer"}));
}

}  // namespace
