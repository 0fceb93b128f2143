// The renderer where fontconfig finds no font at all. fontconfig reads its configuration once per
// process, at the first lookup, so these tests have a program of their own: it points fontconfig
// at a configuration that names no font folder before anything else asks for a face.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gdi_text.h"
#include "platform/gdi/text_renderer.h"

namespace gdi = platform::gdi;

namespace {

class GdiTextNoFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = ::testing::TempDir() + "gdi_no_fonts_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    const std::string config = (dir_ / "fonts.conf").string();
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    ASSERT_EQ(setenv("FONTCONFIG_FILE", config.c_str(), 1), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::filesystem::path dir_;
};
std::filesystem::path GdiTextNoFonts::dir_;

TEST_F(GdiTextNoFonts, NoFaceIsReportedAndNoRendererMade) {
  for (uint32_t page : {932u, 936u, 949u, 1252u}) {
    for (const char* face : {"", "WenQuanYi Micro Hei Mono", "No Such Face 7Q"}) {
      const auto opened = gdi::TextRenderer::open(face, page);
      EXPECT_EQ(opened.result, gdi::TextResult::kNoFace) << "'" << face << "' for " << page;
      EXPECT_FALSE(opened.renderer) << "'" << face << "' for " << page;
    }
  }
}

TEST_F(GdiTextNoFonts, AnUnsupportedCodePageIsReportedFirst) {
  EXPECT_EQ(gdi::TextRenderer::open("", 12345).result, gdi::TextResult::kUnsupportedCodePage);
}

}  // namespace
