#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace cp = platform::codepage;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Sets (or, with nullopt, clears) the variables that choose the code pages, and restores them.
class ScopedEnv {
 public:
  explicit ScopedEnv(const Env& values) {
    for (const char* name : {"OPOS_CODEPAGE", "LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::u16string all_low_units() {
  std::u16string units;
  for (char16_t u = 0; u < 256; ++u) units += u;
  return units;
}

}  // namespace

struct PageCase {
  const char* name;
  Env env;
  uint32_t ansi;
  uint32_t oem;
};

TEST(CodePage, SettingOrLocaleChoosesThePages) {
  const PageCase cases[] = {
      {"nothing set", {}, 1252, 437},
      {"setting Japanese", {{"OPOS_CODEPAGE", "932"}}, 932, 932},
      {"setting beats the locale", {{"OPOS_CODEPAGE", "1252"}, {"LANG", "ja_JP.UTF-8"}}, 1252, 437},
      {"setting Korean", {{"OPOS_CODEPAGE", "949"}}, 949, 949},
      {"setting Thai", {{"OPOS_CODEPAGE", "874"}}, 874, 874},
      {"setting not a number", {{"OPOS_CODEPAGE", "abc"}, {"LANG", "ja_JP.UTF-8"}}, 932, 932},
      {"setting with trailing text", {{"OPOS_CODEPAGE", "932x"}}, 1252, 437},
      {"setting an OEM page", {{"OPOS_CODEPAGE", "437"}}, 1252, 437},
      {"setting unknown page", {{"OPOS_CODEPAGE", "12345"}}, 1252, 437},
      {"locale Japanese", {{"LANG", "ja_JP.UTF-8"}}, 932, 932},
      {"locale Japanese without codeset", {{"LANG", "ja_JP"}}, 932, 932},
      {"LC_CTYPE beats LANG", {{"LC_CTYPE", "ja_JP.eucJP"}, {"LANG", "en_US.UTF-8"}}, 932, 932},
      {"LC_ALL beats LC_CTYPE", {{"LC_ALL", "en_US.UTF-8"}, {"LC_CTYPE", "ja_JP.UTF-8"}}, 1252, 437},
      {"empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, 932, 932},
      {"locale Taiwan", {{"LANG", "zh_TW.UTF-8"}}, 950, 950},
      {"locale China", {{"LANG", "zh_CN.GB18030"}}, 936, 936},
      {"C locale", {{"LANG", "C"}}, 1252, 437},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(cp::ansi_code_page(), c.ansi) << c.name;
    EXPECT_EQ(cp::oem_code_page(), c.oem) << c.name;
  }
}

struct TextCase {
  const char* name;
  uint32_t page;
  std::u16string text;
  std::string bytes;
};

TEST(CodePage, DoubleByteAndThaiTextConvertBothWays) {
  const TextCase cases[] = {
      {"932 kanji", 932, u"日本", "\x93\xFA\x96\x7B"},
      {"932 half-width katakana", 932, u"ﾃｽﾄ", "\xC3\xBD\xC4"},
      {"932 mixed with ASCII", 932, u"A日\\~", "A\x93\xFA\\~"},
      {"936", 936, u"中文", "\xD6\xD0\xCE\xC4"},
      {"949", 949, u"한국", "\xC7\xD1\xB1\xB9"},
      {"950", 950, u"中文", "\xA4\xA4\xA4\xE5"},
      {"874", 874, u"ไทย", "\xE4\xB7\xC2"},
      {"1252 euro and accents", 1252, u"€é", "\x80\xE9"},
  };
  for (const auto& c : cases) {
    const auto narrow = cp::from_utf16(c.text, c.page);
    ASSERT_TRUE(narrow) << c.name;
    EXPECT_EQ(narrow.bytes, c.bytes) << c.name;
    EXPECT_FALSE(narrow.used_default) << c.name;
    const auto wide = cp::to_utf16(c.bytes, c.page);
    ASSERT_TRUE(wide) << c.name;
    EXPECT_EQ(wide.text, c.text) << c.name;
  }
}

TEST(CodePage, Japanese932RoundTripsAndItsLeadBytesMarkEachCharacter) {
  const std::u16string text = u"全角と半角ｶﾅ、ASCII 123。表示";
  const auto bytes = cp::from_utf16(text, 932);
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(bytes.used_default);
  EXPECT_EQ(cp::to_utf16(bytes.bytes, 932).text, text);

  // Walking the bytes with the lead-byte test finds exactly one character per UTF-16 unit.
  size_t characters = 0;
  for (size_t i = 0; i < bytes.bytes.size(); ++i, ++characters) {
    if (cp::is_lead_byte(932, static_cast<uint8_t>(bytes.bytes[i]))) ++i;
  }
  EXPECT_EQ(characters, text.size());
}

TEST(CodePage, Every1252ByteSurvivesTheTripToUtf16AndBack) {
  const auto wide = cp::to_utf16(all_bytes(), 1252);
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide.text.size(), 256u);
  EXPECT_EQ(wide.text[0x80], u'\u20AC');
  EXPECT_EQ(wide.text[0x81], u'\u0081');  // undefined in 1252: keeps its value
  EXPECT_EQ(wide.text[0x9D], u'\u009D');
  EXPECT_EQ(wide.text[0xE9], u'\u00E9');
  const auto back = cp::from_utf16(wide.text, 1252);
  EXPECT_EQ(back.bytes, all_bytes());
  EXPECT_FALSE(back.used_default);
}

struct LeadCase {
  const char* name;
  uint32_t page;
  uint8_t byte;
  bool lead;
};

TEST(CodePage, LeadBytesOfTheDoubleBytePages) {
  const LeadCase cases[] = {
      {"932 below the first range", 932, 0x80, false},
      {"932 first range start", 932, 0x81, true},
      {"932 first range end", 932, 0x9F, true},
      {"932 half-width katakana", 932, 0xA0, false},
      {"932 katakana end", 932, 0xDF, false},
      {"932 second range start", 932, 0xE0, true},
      {"932 second range end", 932, 0xFC, true},
      {"932 above the second range", 932, 0xFD, false},
      {"932 ASCII", 932, 0x41, false},
      {"936 start", 936, 0x81, true},
      {"936 end", 936, 0xFE, true},
      {"936 0xFF", 936, 0xFF, false},
      {"949 below", 949, 0x80, false},
      {"949 start", 949, 0x81, true},
      {"950 end", 950, 0xFE, true},
      {"1252 never", 1252, 0x81, false},
      {"874 never", 874, 0xE4, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::is_lead_byte(c.page, c.byte), c.lead) << c.name;

  ScopedEnv japanese(Env{{"OPOS_CODEPAGE", "932"}});
  EXPECT_TRUE(cp::is_lead_byte(0x81));
  EXPECT_TRUE(cp::is_double_byte(cp::kCpAcp));
  ScopedEnv western(Env{});
  EXPECT_FALSE(cp::is_lead_byte(0x81));
  EXPECT_FALSE(cp::is_double_byte(cp::kCpAcp));
}

struct NarrowCase {
  const char* name;
  uint32_t page;
  std::u16string text;
  char default_char;
  std::string bytes;
  bool used_default;
};

TEST(CodePage, CharactersWithoutMappingBecomeTheDefaultCharacter) {
  const NarrowCase cases[] = {
      {"euro in 932", 932, u"a€b", '?', "a?b", true},
      {"kanji in 1252 with a blank default", 1252, u"日本", ' ', "  ", true},
      {"surrogate pair is one character", 932, u"x\U0001F600y", '?', "x?y", true},
      {"lone high surrogate", 1252, std::u16string(u"A") + char16_t(0xD800) + u"B", '?', "A?B", true},
      {"lone low surrogate at the end", 932, std::u16string(u"A") + char16_t(0xDC00), '?', "A?", true},
      {"lone surrogate in UTF-8", cp::kCpUtf8, std::u16string(u"A") + char16_t(0xD800), '?', "A\xEF\xBF\xBD", true},
      {"all mapped", 932, u"abc", '?', "abc", false},
  };
  for (const auto& c : cases) {
    const auto narrow = cp::from_utf16(c.text, c.page, c.default_char);
    ASSERT_TRUE(narrow) << c.name;
    EXPECT_EQ(narrow.bytes, c.bytes) << c.name;
    EXPECT_EQ(narrow.used_default, c.used_default) << c.name;
  }
}

struct WideCase {
  const char* name;
  uint32_t page;
  std::string bytes;
  std::u16string text;
};

TEST(CodePage, BytesThatDoNotConvertInADoubleBytePage) {
  const WideCase cases[] = {
      {"lead byte at the end", 932, "A\x81", u"A\uFFFD"},
      {"lead byte before a control character", 932, "\x81\n", u"\uFFFD\n"},
      {"unassigned pair", 932, "\x85\x40Z", u"\uFFFDZ"},
      {"byte outside the page", 932, "\xFD", u"\uFFFD"},
      {"invalid UTF-8", cp::kCpUtf8,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
  };
  for (const auto& c : cases) {
    const auto wide = cp::to_utf16(c.bytes, c.page);
    ASSERT_TRUE(wide) << c.name;
    EXPECT_EQ(wide.text, c.text) << c.name;
  }
}

TEST(CodePage, UnsupportedCodePageIsAnInvalidParameter) {
  EXPECT_FALSE(cp::is_valid_code_page(12345));
  EXPECT_TRUE(cp::is_valid_code_page(cp::kCpAcp));
  EXPECT_TRUE(cp::is_valid_code_page(437));
  EXPECT_EQ(cp::to_utf16("abc", 12345).error, cp::kErrorInvalidParameter);
  EXPECT_EQ(cp::from_utf16(u"abc", 12345).error, cp::kErrorInvalidParameter);
}

TEST(CodePage, ConversionsFollowTheAnsiPageByDefault) {
  ScopedEnv japanese(Env{{"OPOS_CODEPAGE", "932"}});
  EXPECT_EQ(cp::from_utf16(u"日").bytes, "\x93\xFA");
  EXPECT_EQ(cp::to_utf16("\x93\xFA").text, u"日");
  ScopedEnv western(Env{{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(cp::from_utf16(u"€").bytes, "\x80");
  EXPECT_EQ(cp::to_utf16("\x93").text, u"\u201C");
}

TEST(CodePage, BstrCarryingEveryByteGivesTheSameBytes) {
  for (const char* page : {"932", "1252", "949"}) {
    ScopedEnv env(Env{{"OPOS_CODEPAGE", page}});
    const std::string bytes = cp::bstr_to_bytes(all_low_units());
    EXPECT_EQ(bytes, all_bytes()) << "code page " << page;
  }
}

TEST(CodePage, BstrWideCharactersGoThroughTheAnsiPage) {
  {
    ScopedEnv env(Env{{"OPOS_CODEPAGE", "932"}});
    EXPECT_EQ(cp::bstr_to_bytes(u"A日\u00E9B"),
              "A\x93\xFA\xE9"
              "B");
    EXPECT_EQ(cp::bstr_to_bytes(u"€\U0001F600"), "??");  // one byte for each character
  }
  {
    ScopedEnv env(Env{{"OPOS_CODEPAGE", "1252"}});
    EXPECT_EQ(cp::bstr_to_bytes(u"€1"),
              "\x80"
              "1");
    EXPECT_EQ(cp::bstr_to_bytes(u"A日B"), "A?B");
  }
}

TEST(CodePage, Utf8HelpersRoundTrip) {
  const std::u16string text = u"Event ログ \U0001F600";
  const std::string utf8 = cp::utf16_to_utf8(text);
  EXPECT_EQ(utf8, "Event \xE3\x83\xAD\xE3\x82\xB0 \xF0\x9F\x98\x80");
  EXPECT_EQ(cp::utf8_to_utf16(utf8), text);
}
