#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/codepage/codepage.h"
#include "platform/gdi/text_renderer.h"

namespace platform::gdi {

namespace {

namespace cp = platform::codepage;

// The language whose characters a code page's text needs, as fontconfig names it; empty for the
// pages that need nothing beyond Latin.
const char* language_of(uint32_t code_page) {
  switch (code_page) {
    case 874:
      return "th";
    case 932:
      return "ja";
    case 936:
      return "zh-cn";
    case 949:
      return "ko";
    case 950:
      return "zh-tw";
    default:
      return "";
  }
}

struct FcPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, FcPatternDeleter>;
struct FcFontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

const FcChar8* fc_text(const char* s) { return reinterpret_cast<const FcChar8*>(s); }

bool fontconfig_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = FcInit() == FcTrue; });
  return ready;
}

struct FaceFile {
  std::string path;
  int index = 0;
  std::string family;
};

bool covers(FcPattern* font, const char* language) {
  if (*language == '\0') return true;
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch) return false;
  return FcLangSetHasLang(langs, fc_text(language)) == FcLangEqual;
}

bool scalable(FcPattern* font) {
  FcBool outline = FcFalse;
  return FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && outline == FcTrue;
}

bool has_family(FcPattern* font, std::string_view family) {
  const std::string wanted(family);
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(value, fc_text(wanted.c_str())) == 0) return true;
  }
  return false;
}

std::optional<FaceFile> face_file(FcPattern* font) {
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) family = nullptr;
  return FaceFile{reinterpret_cast<const char*>(file), index,
                  family ? reinterpret_cast<const char*>(family) : std::string{}};
}

Pattern request(std::string_view family, const char* language, bool monospace) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  if (!family.empty()) {
    const std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(name.c_str()));
  }
  if (*language != '\0') FcPatternAddString(pattern.get(), FC_LANG, fc_text(language));
  if (monospace) FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
  FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// The installed face of exactly that family, when it is scalable and covers the language.
std::optional<FaceFile> find_named(std::string_view family, const char* language) {
  if (family.empty()) return std::nullopt;
  Pattern pattern = request(family, language, false);
  if (!pattern) return std::nullopt;
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  // fontconfig always answers with its best face; only the one asked for counts here.
  if (!match || !has_family(match.get(), family) || !scalable(match.get()) || !covers(match.get(), language)) {
    return std::nullopt;
  }
  return face_file(match.get());
}

// The best scalable face for the language (fixed pitch preferred), or for nothing in particular.
std::optional<FaceFile> find_any(const char* language) {
  Pattern pattern = request({}, language, true);
  if (!pattern) return std::nullopt;
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!fonts) return std::nullopt;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    if (scalable(font) && covers(font, language)) return face_file(font);
  }
  return std::nullopt;
}

// A code point from UTF-16 holding one character, else nothing.
std::optional<char32_t> single_character(const std::u16string& text) {
  if (text.size() == 1 && (text[0] < 0xD800 || text[0] > 0xDFFF)) return text[0];
  if (text.size() == 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(text[0]) - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
  }
  return std::nullopt;
}

bool drawable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0xFFFD; }

}  // namespace

struct TextRenderer::Impl {
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Scales the face so that the line height is the face's ascent plus descent and a half-width
  // character (the digit zero) is one cell wide, the way a font is asked for by height and
  // average width. Faces whose full-width characters are less than twice as wide as the
  // half-width ones (some fixed-pitch faces make them 1:1.67) have those widened to two cells.
  bool size_face() {
    const FT_Long units = face->units_per_EM;
    FT_Long ascent = face->ascender;
    FT_Long descent = -face->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
    }
    if (units <= 0 || ascent + descent <= 0) return false;
    const FT_F26Dot6 height = kTextLineHeight * 64 * units / (ascent + descent);
    FT_F26Dot6 width = height * kTextCellWidth / kTextLineHeight;
    const FT_Pos half = unscaled_advance(U'0');
    if (half > 0) {
      width = kTextCellWidth * 64 * units / half;
      // The ideograph "one" stands for the full-width characters.
      if (const FT_Pos full = unscaled_advance(U'\u4E00'); full > 0 && full < 2 * half) {
        full_width_scale = static_cast<FT_Fixed>(2 * half * 0x10000 / full);
      }
    }
    if (FT_Set_Char_Size(face, std::max<FT_F26Dot6>(width, 64), std::max<FT_F26Dot6>(height, 64), 72, 72) != 0) {
      return false;
    }
    baseline = static_cast<int>((ascent * kTextLineHeight + (ascent + descent) / 2) / (ascent + descent));
    return true;
  }

  FT_Pos unscaled_advance(char32_t c) const {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) != 0) return 0;
    return face->glyph->advance.x;
  }

  // Draws the glyph of `c` with its pen at (x, baseline of the line at y), ink only inside `cell`.
  void draw_glyph(Bitmap& target, char32_t c, int x, int y, Rect cell) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0) return;
    FT_Matrix widen{cell.width > kTextCellWidth ? full_width_scale : 0x10000, 0, 0, 0x10000};
    FT_Set_Transform(face, &widen, nullptr);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& glyph = slot->bitmap;
    if (glyph.pixel_mode != FT_PIXEL_MODE_MONO && glyph.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    const int left = x + slot->bitmap_left;
    const int top = y + baseline - slot->bitmap_top;
    const int rows = static_cast<int>(glyph.rows);
    const int columns = static_cast<int>(glyph.width);
    const int pitch = glyph.pitch;
    for (int r = 0; r < rows; ++r) {
      const int py = top + r;
      if (py < cell.y || py >= cell.y + cell.height) continue;
      const unsigned char* row = glyph.buffer + (pitch >= 0 ? r * pitch : (rows - 1 - r) * -pitch);
      for (int col = 0; col < columns; ++col) {
        const int px = left + col;
        if (px < cell.x || px >= cell.x + cell.width) continue;
        const bool ink =
            glyph.pixel_mode == FT_PIXEL_MODE_MONO ? (row[col / 8] & (0x80 >> (col % 8))) != 0 : row[col] >= 128;
        if (ink) target.set_pixel(px, py, Pixel::kBlack);
      }
    }
  }

  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int baseline = 0;
  FT_Fixed full_width_scale = 0x10000;  // 16.16
  std::string family;
  bool fallback = false;
  uint32_t code_page = 0;
};

TextRenderer::TextRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextRenderer::~TextRenderer() = default;

const std::string& TextRenderer::family() const { return impl_->family; }
bool TextRenderer::is_fallback() const { return impl_->fallback; }

OpenedRenderer TextRenderer::open(std::string_view face_name, uint32_t code_page) {
  // The system's page selectors stand for the page in force now; the renderer keeps that one.
  if (code_page == cp::kCpAcp) code_page = cp::ansi_code_page();
  if (code_page == cp::kCpOemCp) code_page = cp::oem_code_page();
  if (!cp::is_valid_code_page(code_page)) return {TextResult::kUnsupportedCodePage, nullptr};
  if (!fontconfig_ready()) return {TextResult::kNoFontConfiguration, nullptr};
  const char* language = language_of(code_page);
  auto impl = std::make_unique<Impl>();
  impl->code_page = code_page;
  if (FT_Init_FreeType(&impl->library) != 0) {
    impl->library = nullptr;
    return {TextResult::kNoMemory, nullptr};
  }

  auto load = [&](const std::optional<FaceFile>& file) {
    if (!file) return false;
    FT_Face face = nullptr;
    if (FT_New_Face(impl->library, file->path.c_str(), file->index, &face) != 0) return false;
    if (impl->face) FT_Done_Face(impl->face);
    impl->face = face;
    impl->family = file->family;
    return FT_IS_SCALABLE(face) && impl->size_face();
  };
  auto opened = [&] {
    return OpenedRenderer{TextResult::kOk, std::unique_ptr<TextRenderer>(new TextRenderer(std::move(impl)))};
  };
  if (load(find_named(face_name, language))) return opened();
  impl->fallback = true;
  if (load(find_named(kFallbackFace, language)) || load(find_any(language)) || load(find_any(""))) return opened();
  return {TextResult::kNoFace, nullptr};
}

void TextRenderer::draw_line(Bitmap& target, int x, int y, std::string_view bytes) {
  if (int64_t{y} >= target.height() || int64_t{y} + kTextLineHeight <= 0) return;
  const uint32_t page = impl_->code_page;
  const bool double_byte = cp::is_double_byte(page);
  for (size_t i = 0; i < bytes.size();) {
    size_t length = 1;
    std::optional<char32_t> c;
    // A lead byte takes its trail when the two make one character; a lead byte the page cannot
    // pair with the next byte is a character of its own that does not convert.
    if (double_byte && cp::is_lead_byte(page, static_cast<uint8_t>(bytes[i])) && i + 1 < bytes.size()) {
      const auto pair = cp::to_utf16(bytes.substr(i, 2), page);
      if (pair && (c = single_character(pair.text))) length = 2;
    }
    if (length == 1) {
      const auto one = cp::to_utf16(bytes.substr(i, 1), page);
      c = one ? single_character(one.text) : std::nullopt;
    }
    const int64_t cell_x = int64_t{x} + static_cast<int64_t>(i) * kTextCellWidth;
    const int cell_width = static_cast<int>(length) * kTextCellWidth;
    if (cell_x >= target.width()) break;
    if (c && drawable(*c) && cell_x + cell_width > 0) {
      const int pen = static_cast<int>(cell_x);
      impl_->draw_glyph(target, *c, pen, y, Rect{pen, y, cell_width, kTextLineHeight});
    }
    i += length;
  }
}

}  // namespace platform::gdi
