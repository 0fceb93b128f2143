// The text renderer is checked by geometry only: where ink may and must be. A glyph's own pixels
// change with the font's version and are not the renderer's business.
#include "platform/gdi/text_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdi_text.h"

namespace gdi = platform::gdi;

namespace {

constexpr int kCell = gdi::kTextCellWidth;
constexpr int kLine = gdi::kTextLineHeight;

gdi::Bitmap white(int width, int height) {
  auto bitmap = gdi::Bitmap::create(width, height);
  bitmap->fill_white();
  return *std::move(bitmap);
}

// Ink of a bitmap inside a rectangle, and outside of it.
int ink_inside(const gdi::Bitmap& bitmap, gdi::Rect r) {
  int ink = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) ink += bitmap.pixel(x, y) == gdi::Pixel::kBlack;
  }
  return ink;
}
int ink_total(const gdi::Bitmap& bitmap) { return ink_inside(bitmap, {0, 0, bitmap.width(), bitmap.height()}); }

std::unique_ptr<gdi::TextRenderer> open(std::string_view face, uint32_t code_page) {
  auto opened = gdi::TextRenderer::open(face, code_page);
  EXPECT_EQ(opened.result, gdi::TextResult::kOk) << face << " for " << code_page;
  EXPECT_EQ(static_cast<bool>(opened.renderer), static_cast<bool>(opened));
  return std::move(opened.renderer);
}

// One character of a line: its bytes and whether its glyph has ink.
struct Character {
  std::string bytes;
  bool inked;
};

struct LineCase {
  const char* name;
  uint32_t code_page;
  std::vector<Character> characters;
};
void PrintTo(const LineCase& row, std::ostream* os) { *os << row.name; }

class GdiTextLine : public ::testing::TestWithParam<LineCase> {};

// Drawn at an offset inside a larger bitmap, so that ink outside the line shows.
constexpr int kLeft = 7;
constexpr int kTop = 5;

TEST_P(GdiTextLine, EachCharacterInksOnlyItsOwnCells) {
  const LineCase& c = GetParam();
  auto renderer = open("", c.code_page);
  ASSERT_TRUE(renderer);
  std::string line;
  for (const auto& ch : c.characters) line += ch.bytes;
  const int width = kLeft + static_cast<int>(line.size()) * kCell + 13;
  const int height = kTop + kLine + 6;

  gdi::Bitmap whole = white(width, height);
  renderer->draw_line(whole, kLeft, kTop, line);
  int expected_ink = 0;
  size_t at = 0;
  for (const auto& ch : c.characters) {
    SCOPED_TRACE("character at byte " + std::to_string(at));
    // The same character alone, at its place in a line of spaces.
    std::string alone(line.size(), ' ');
    alone.replace(at, ch.bytes.size(), ch.bytes);
    gdi::Bitmap single = white(width, height);
    renderer->draw_line(single, kLeft, kTop, alone);
    const gdi::Rect cells{kLeft + static_cast<int>(at) * kCell, kTop, static_cast<int>(ch.bytes.size()) * kCell, kLine};
    const int inside = ink_inside(single, cells);
    EXPECT_EQ(ink_total(single), inside) << "ink outside its cells";
    EXPECT_EQ(inside > 0, ch.inked);
    if (ch.inked && ch.bytes.size() == 2) {
      // A double-byte character is a full-width glyph across both of its cells.
      EXPECT_GT(ink_inside(single, {cells.x, cells.y, kCell, kLine}), 0) << "first cell";
      EXPECT_GT(ink_inside(single, {cells.x + kCell, cells.y, kCell, kLine}), 0) << "second cell";
    }
    // What the character draws alone is what it draws in the line.
    EXPECT_EQ(ink_inside(whole, cells), inside);
    expected_ink += inside;
    at += ch.bytes.size();
  }
  EXPECT_EQ(ink_total(whole), expected_ink);
}

INSTANTIATE_TEST_SUITE_P(
    Gdi, GdiTextLine,
    ::testing::Values(
        LineCase{"Latin", 1252, {{"A", true}, {" ", false}, {"g", true}, {"9", true}}},
        LineCase{"JapaneseBetweenLetters", 932, {{"A", true}, {"\x82\xA0", true}, {"\x8A\xBF", true}, {"B", true}}},
        LineCase{"JapaneseHalfWidthKatakana", 932, {{"\xB1", true}, {"\x8E\x9A", true}}},
        LineCase{"JapaneseLoneLeadByteAtTheEnd", 932, {{"x", true}, {"\x82", false}}},
        LineCase{"JapaneseLeadByteBeforeASpace", 932, {{"\x82", false}, {" ", false}, {"y", true}}},
        LineCase{"SimplifiedChinese", 936, {{"\xBA\xBA", true}, {"1", true}, {"\xD6\xD0", true}}},
        LineCase{"Korean", 949, {{"\xC7\xD1", true}, {"\xB1\xDB", true}, {"k", true}}},
        LineCase{"ControlCharactersDrawNothing", 932, {{"\t", false}, {"\x7F", false}, {"z", true}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Glyphs whose shape any face gives them: a stroke or a line, drawn into the cells of its place
// in the line and nowhere else.
enum class Shape { kHorizontalStroke, kVerticalStroke, kLowLine };

struct KnownGlyph {
  const char* name;
  uint32_t code_page;
  std::string bytes;
  Shape shape;
};
void PrintTo(const KnownGlyph& row, std::ostream* os) { *os << row.name; }

// The smallest rectangle that holds all ink of a bitmap; empty when there is none.
gdi::Rect ink_bounds(const gdi::Bitmap& bitmap) {
  int left = bitmap.width(), top = bitmap.height(), right = -1, bottom = -1;
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      if (bitmap.pixel(x, y) != gdi::Pixel::kBlack) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

class GdiTextKnownGlyph : public ::testing::TestWithParam<KnownGlyph> {};

TEST_P(GdiTextKnownGlyph, IsDrawnInItsCells) {
  const KnownGlyph& c = GetParam();
  auto renderer = open("", c.code_page);
  ASSERT_TRUE(renderer);
  // Two spaces before it: its cells start 20 pixels into the line.
  constexpr int kBefore = 2;
  const std::string line = std::string(kBefore, ' ') + c.bytes + " ";
  gdi::Bitmap target = white(kLeft + static_cast<int>(line.size()) * kCell + 13, kTop + kLine + 6);
  renderer->draw_line(target, kLeft, kTop, line);

  const gdi::Rect cells{kLeft + kBefore * kCell, kTop, static_cast<int>(c.bytes.size()) * kCell, kLine};
  const gdi::Rect ink = ink_bounds(target);
  ASSERT_GT(ink.width, 0) << "no ink";
  EXPECT_GE(ink.x, cells.x);
  EXPECT_LE(ink.x + ink.width, cells.x + cells.width);
  EXPECT_GE(ink.y, cells.y);
  EXPECT_LE(ink.y + ink.height, cells.y + cells.height);
  switch (c.shape) {
    case Shape::kHorizontalStroke:
      EXPECT_LE(ink.height, 2);
      EXPECT_GE(2 * ink.width, cells.width) << "spans at least half of its cells";
      // Drawn in the middle of the line, away from its top and bottom rows.
      EXPECT_GE(ink.y, cells.y + 3);
      EXPECT_LE(ink.y + ink.height, cells.y + kLine - 3);
      break;
    case Shape::kVerticalStroke:
      EXPECT_LE(ink.width, 2);
      EXPECT_GE(ink.height, 12);
      break;
    case Shape::kLowLine:
      EXPECT_LE(ink.height, 2);
      EXPECT_GE(2 * ink.width, cells.width);
      EXPECT_GE(ink.y, cells.y + 3 * kLine / 4) << "in the bottom quarter of the line";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Gdi, GdiTextKnownGlyph,
                         ::testing::Values(KnownGlyph{"JapaneseIdeographOne", 932, "\x88\xEA",
                                                      Shape::kHorizontalStroke},
                                           KnownGlyph{"ChineseIdeographOne", 936, "\xD2\xBB", Shape::kHorizontalStroke},
                                           KnownGlyph{"Hyphen", 1252, "-", Shape::kHorizontalStroke},
                                           KnownGlyph{"VerticalLineInJapaneseText", 932, "|", Shape::kVerticalStroke},
                                           KnownGlyph{"VerticalLine", 1252, "|", Shape::kVerticalStroke},
                                           KnownGlyph{"LowLineInKoreanText", 949, "_", Shape::kLowLine}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(GdiText, AMissingFaceFallsBackToTheFixedPitchFace) {
  for (uint32_t page : {932u, 936u, 949u, 1252u}) {
    auto renderer = open("No Such Face 7Q", page);
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(renderer->is_fallback()) << page;
    EXPECT_EQ(renderer->family(), gdi::kFallbackFace) << page;
  }
  auto unnamed = open("", 932);
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->is_fallback());
}

TEST(GdiText, AnInstalledFaceIsFoundByName) {
  auto renderer = open("wenquanyi micro hei", 936);
  ASSERT_TRUE(renderer);
  EXPECT_FALSE(renderer->is_fallback());
  EXPECT_EQ(renderer->family(), "WenQuanYi Micro Hei");
}

TEST(GdiText, AnUnsupportedCodePageGivesNoRenderer) {
  for (uint32_t page : {12345u, 7u}) {
    const auto opened = gdi::TextRenderer::open("", page);
    EXPECT_EQ(opened.result, gdi::TextResult::kUnsupportedCodePage) << page;
    EXPECT_FALSE(opened.renderer) << page;
  }
}

TEST(GdiText, TheLineIsClippedToTheBitmap) {
  auto renderer = open("", 932);
  ASSERT_TRUE(renderer);
  const std::string line = "WWW\x8A\xBF\x8A\xBFWWW";
  // Wider than the bitmap, and partly above, below, left of it.
  const struct {
    const char* name;
    int width, height, x, y;
  } near[] = {
      {"narrower than the line", 25, kLine, 0, 0},   {"lower than the line", 200, 9, 0, 0},
      {"line above the top", 200, kLine, 0, -8},     {"line below the bottom", 200, kLine, 0, 8},
      {"line left of the edge", 200, kLine, -15, 0},
  };
  for (const auto& c : near) {
    gdi::Bitmap target = white(c.width, c.height);
    renderer->draw_line(target, c.x, c.y, line);
    // The part that is inside draws as it does in a bitmap large enough for the whole line.
    gdi::Bitmap large = white(300, 3 * kLine);
    renderer->draw_line(large, c.x + 100, c.y + kLine, line);
    int expected = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) expected += large.pixel(x + 100, y + kLine) == gdi::Pixel::kBlack;
    }
    EXPECT_GT(expected, 0) << c.name;
    EXPECT_EQ(ink_total(target), expected) << c.name;
  }
  const struct {
    const char* name;
    int x, y;
  } far[] = {
      {"right of it", 100000, 0},
      {"left of it", -100000, 0},
      {"below it", 0, 100000},
      {"above it", 0, -100000},
      {"at the lowest row", 0, INT32_MIN},
      {"at the highest row", 0, INT32_MAX},
      {"at the highest column", INT32_MAX, 0},
  };
  for (const auto& c : far) {
    gdi::Bitmap target = white(200, kLine);
    renderer->draw_line(target, c.x, c.y, line);
    EXPECT_EQ(ink_total(target), 0) << c.name;
  }
}

TEST(GdiText, TheLineStaysInItsSixteenRows) {
  auto renderer = open("", 936);
  ASSERT_TRUE(renderer);
  // Letters with descenders and tall full-width glyphs.
  const std::string line = "gjpqy\xBA\xBA|_";
  gdi::Bitmap target = white(static_cast<int>(line.size()) * kCell, 3 * kLine);
  renderer->draw_line(target, 0, kLine, line);
  EXPECT_GT(ink_total(target), 0);
  EXPECT_EQ(ink_inside(target, {0, kLine, target.width(), kLine}), ink_total(target));
}

}  // namespace
