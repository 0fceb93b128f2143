// Drawing a line of code-page text into a Bitmap, in a fixed grid: every byte of the line takes
// a cell 10 pixels wide and the line is 16 pixels high, so a double-byte character fills two
// cells. Each character's ink is clipped to its own cells (and to the bitmap), which keeps the
// columns of the line where the printer expects them whatever the font's own widths are.
//
// The face is looked up by name through fontconfig, for the code page's language (932 Japanese,
// 936 simplified Chinese, 949 Korean, 950 traditional Chinese, 874 Thai). When no installed face
// has that name, or it lacks the language, the fixed-pitch "WenQuanYi Micro Hei Mono" stands in
// (it covers 932, 936 and 949), then the best face fontconfig has for the language, then any
// scalable face. When even that finds nothing (no font installed, or none fontconfig can see), the
// renderer is not made and the result says so. Glyphs are drawn without grey levels: a pixel is
// ink or not.
//
// One renderer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/bitmap.h"

namespace platform::gdi {

inline constexpr int kTextCellWidth = 10;   // pixels per byte of text
inline constexpr int kTextLineHeight = 16;  // pixels

inline constexpr std::string_view kFallbackFace = "WenQuanYi Micro Hei Mono";

enum class TextResult {
  kOk,
  kUnsupportedCodePage,  // platform/codepage does not convert the page
  kNoFontConfiguration,  // fontconfig cannot be started
  kNoFace,               // no scalable face is installed that fontconfig finds and FreeType loads
  kNoMemory,             // FreeType cannot be started
};

class TextRenderer;

struct OpenedRenderer {
  TextResult result = TextResult::kOk;
  std::unique_ptr<TextRenderer> renderer;  // set exactly when result is kOk
  explicit operator bool() const { return result == TextResult::kOk; }
};

class TextRenderer {
 public:
  // A renderer for text in `code_page` (a page that platform/codepage converts; the ANSI and OEM
  // selectors mean the page in force now) in the face `face_name`, or a stand-in for it.
  static OpenedRenderer open(std::string_view face_name, uint32_t code_page);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The family of the face in use, and whether it stands in for the one asked for.
  const std::string& family() const;
  bool is_fallback() const;

  // Draws `bytes` in black with the top left corner of the first cell at (x, y); the cells'
  // background is left as it is. Bytes that do not convert in the code page, and control
  // characters, take their cells and draw nothing.
  void draw_line(Bitmap& target, int x, int y, std::string_view bytes);

 private:
  struct Impl;
  explicit TextRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gdi
