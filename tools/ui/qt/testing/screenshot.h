// Screenshot checks of a window: the window is shown on Qt's offscreen platform and rendered into
// a PNG kept in the build tree, for a person to look at; the checks themselves look only at the
// widgets' geometry and the room their texts need in the current style and font, never at pixels,
// since fonts differ between machines. They find a control that lies (partly) outside the window,
// two controls that overlap, and a caption that does not fit its control (a label's, button's or
// check box's text, a combo box's entries).
#pragma once

#include <string>
#include <vector>

class QApplication;
class QWidget;

namespace opos::ui::qt::testing {

// The application of a test binary, made once on the offscreen platform (never a real display).
QApplication& OffscreenApplication();

struct ScreenshotReport {
  std::string png;                    // the picture's path
  std::vector<std::string> problems;  // one line per check that failed
  bool ok() const { return problems.empty(); }
  std::string Describe() const;
};

// Shows `window`, lets it paint, saves it to `png_path` (making the folder) and checks its visible
// child widgets, named by their object names.
ScreenshotReport CheckScreenshot(QWidget& window, const std::string& png_path);

}  // namespace opos::ui::qt::testing
