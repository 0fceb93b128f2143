#include "tools/TQPowerMgnt/windows.h"

#include <chrono>

namespace opos::tqpowermgnt {

MainWindow::MainWindow() : Form(kProgramName, 7635 / ui::kTwipsPerPixel, 4740 / ui::kTwipsPerPixel) {
  // The design text "Text1" is cleared when the manager starts and traces.
  Add("Text1", ui::Kind::kTextBox, "Text1", ui::Twips(240, 240, 7092, 4212)).MultiLine().KeepEndInView();
}

void MainWindow::CloseRequested() {
  if (on_close_) on_close_();
  Close(kCancel);
}

StatusWindow::StatusWindow() : Form("Shutdown Sequence Active", 4215 / ui::kTwipsPerPixel, 945 / ui::kTwipsPerPixel) {
  Add("lblStatus", ui::Kind::kLabel, "", ui::Twips(240, 120, 3735, 615));
}

WindowHost::WindowHost(ui::Host& host, MainWindow& main, StatusWindow& status,
                       std::function<void(ui::Form&, bool)> show, std::function<void()> end)
    : host_(host), main_(main), status_(status), show_(std::move(show)), end_(std::move(end)) {}

WindowHost::~WindowHost() {
  if (timer1_ != 0) host_.StopTimer(timer1_);
}

void WindowHost::Attach(PowerManager& manager) {
  manager_ = &manager;
  manager.OnTraceChanged([this] { main_["Text1"].SetText(manager_->Trace().Text()); });
}

void WindowHost::ShowMainWindow(bool shown) {
  main_shown_ = shown;
  if (show_) show_(main_, shown);
}

void WindowHost::ShowStatusWindow(bool shown) {
  status_shown_ = shown;
  if (show_) show_(status_, shown);
}

void WindowHost::SetStatusLabel(const std::string& text) { status_["lblStatus"].SetText(text); }

void WindowHost::MessageBox(const std::string& text) { host_.MessageBox(text, kProgramName); }

void WindowHost::StartTimer1() {
  // Setting the interval again restarts the timer.
  StopTimer1();
  timer1_ = host_.StartTimer(std::chrono::milliseconds(1000), [this] {
    if (manager_) manager_->Tick();
  });
}

void WindowHost::StopTimer1() {
  if (timer1_ == 0) return;
  host_.StopTimer(timer1_);
  timer1_ = 0;
}

void WindowHost::WaitStartDelay(uint32_t ms) {
  // Timer2: fires once, its handler only stops it; the window's messages flow meanwhile.
  bool fired = false;
  ui::TimerId timer2 = 0;
  timer2 = host_.StartTimer(std::chrono::milliseconds(ms), [&] {
    host_.StopTimer(timer2);
    fired = true;
  });
  host_.DoEventsUntil([&] { return fired; });
  if (!fired) host_.StopTimer(timer2);
}

void WindowHost::EndProgram() {
  ended_ = true;
  if (end_) end_();
}

}  // namespace opos::tqpowermgnt
