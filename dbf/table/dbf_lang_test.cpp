#include "dbf/table/dbf_lang.h"

#include <gtest/gtest.h>

#include <string>

namespace dbf {
namespace {

TEST(LangDriverTest, CodePageFromIdentifier) {
  struct Case {
    uint8_t id;
    int code_page;
  } cases[] = {
      {0x58, 1252},  {0x57, 1252}, {0x03, 1252}, {0x02, 850}, {0x01, 437}, {0x1B, 437},
      {0x04, 10000}, {0x26, 866},  {0xCB, 1253}, {0x00, 0},   {0x05, 0},   {0xFF, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageFromLangId(c.id), c.code_page) << int(c.id);
}

TEST(LangDriverTest, IdentifierFromCodePageAndLocale) {
  struct Case {
    int code_page;
    int locale;
    bool foxpro;
    uint8_t id;
  } cases[] = {
      {1252, 0x0809, false, 0x58},  // the default for new dBASE tables
      {1252, 0x040A, false, 0x59}, {1252, 0, false, 0x57},
      {437, 0x0409, false, 0x1B},  // 0x01 lies outside the searched range
      {850, 0x0409, false, 0x37},  {999, 0x0809, false, 0x58},  // no such code page: locale alone
      {1252, 0x7777, false, 0x03},                              // no such locale: FoxPro rule
      {0, 0x0809, true, 0x03},                                  // new FoxPro tables
      {850, 0x0809, true, 0x02},   {10029, 0x0809, true, 0x97},
      {12345, 0x0809, true, 0x03},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LangIdFromCodePage(c.code_page, c.locale, c.foxpro), c.id)
        << c.code_page << " " << c.locale << " " << c.foxpro;
  }
  EXPECT_EQ(LangIdFromCodePage(kDefaultCodePage, kUserLocale, false), kDefaultLangId);
}

TEST(LangDriverTest, Level7Names) {
  struct Case {
    int code_page;
    int locale;
    bool foxpro;
    const char* name;
  } cases[] = {
      {1252, 0x0809, false, "DBWINWE0"}, {437, 0x0409, false, "DB437US0"},
      {850, 0x0409, false, "DB850US0"},  {1252, 0x0809, true, "FOXWEWIN"},
      {850, 0x0409, true, "FOXUS850"},   {0, 0x0809, false, "DBWINWE0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Level7LangName(c.code_page, c.locale, c.foxpro), c.name);

  // A new level-7 table gets the name made from its identifier's code page and locale.
  EXPECT_EQ(
      Level7LangName(CodePageFromLangId(kDefaultLangId), LocaleFromLangId(kDefaultLangId), false),
      "DBWINWE0");
}

TEST(LangDriverTest, CodePageFromLevel7Name) {
  struct Case {
    const char* name;
    int code_page;
  } cases[] = {
      {"DBWINWE0", 1252},
      {"DB437US0", 437},
      {"DB850UK0", 850},
      {"DBHEBREW", 1255},
      {"DB1250CE0", 1250},
      {"FOXWEWIN", 1252},
      {"FOXUS437", 437},
      {"BGDB868", 0},
      {"DBabcUS0", 0},
      {"DB43", 0},
      {"DB", 0},
      {"FOX", 0},
      {"", 0},
      {"XXWINWE0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageFromLevel7Name(c.name), c.code_page) << c.name;
}

TEST(LangDriverTest, IdentifierFromLevel7Name) {
  struct Case {
    const char* name;
    uint8_t id;
  } cases[] = {
      {"DBWINWE0", 0x58}, {"DBWINUS0", 0x57}, {"DB437US0", 0x1B}, {"DB850US0", 0x37},
      {"FOXUS850", 0x02}, {"FOXWEWIN", 0x03}, {"FOXUS999", 0x00}, {"DB437ZZ9", 0x00},
      {"DBHEBREW", 0x00}, {"DBWIN", 0x00},    {"", 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(LangIdFromLevel7Name(c.name), c.id) << c.name;
}

// Every identifier that can be derived for a level-7 table names itself back:
// its name reads as its code page and as an identifier of the same code page
// and locale.
TEST(LangDriverTest, Level7NamesReadBack) {
  for (int id = 0x05; id <= 0x5D; ++id) {
    int cp = CodePageFromLangId(uint8_t(id));
    if (cp == 0 || CountryFromLangId(uint8_t(id)).empty()) continue;
    int locale = LocaleFromLangId(uint8_t(id));
    std::string name = Level7LangName(cp, locale, false);
    EXPECT_EQ(CodePageFromLevel7Name(name), cp) << name;
    uint8_t back = LangIdFromLevel7Name(name);
    EXPECT_EQ(CodePageFromLangId(back), cp) << name;
    EXPECT_EQ(LocaleFromLangId(back), locale) << name;
  }
}

TEST(LangDriverTest, TranslationDecision) {
  struct Case {
    uint8_t id;
    int action;  // -1: no OnLanguageWarning handler
    int code_page;
    DbfTranslationMode mode;
    bool asked;
  } cases[] = {
      {0x58, laForceOEM, 1252, tmNoneNeeded, false},
      {0x00, laForceOEM, 1252, tmNoneNeeded, false},  // unknown: default open code page
      {0x07, -1, 1252, tmNoneNeeded, false},
      {0x02, -1, 850, tmNoneAvailable, false},
      {0x02, laReadOnly, 850, tmNoneAvailable, true},
      {0x02, laForceOEM, kOemCodePage, tmOEM, true},
      {0x02, laForceANSI, 1252, tmNoneNeeded, true},
      {0x02, laDefault, 1252, tmNoneNeeded, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    LanguageWarningHandler handler;
    if (c.action >= 0) {
      handler = [&](DbfLanguageAction& a) {
        EXPECT_EQ(a, laReadOnly);
        asked = true;
        a = DbfLanguageAction(c.action);
      };
    }
    TranslationChoice choice = ChooseTranslation(CodePageFromLangId(c.id), handler);
    EXPECT_EQ(choice.code_page, c.code_page) << int(c.id) << " " << c.action;
    EXPECT_EQ(choice.mode, c.mode) << int(c.id) << " " << c.action;
    EXPECT_EQ(asked, c.asked) << int(c.id) << " " << c.action;
  }
}

TEST(CodePageConversionTest, Converts) {
  struct Case {
    int from, to;
    std::string src;
    bool ok;
    std::string expected;
  } cases[] = {
      {850, 1252, "caf\x82 \x87", true, "caf\xE9 \xE7"},
      {1252, 850, "caf\xE9 \xE7", true, "caf\x82 \x87"},
      {10000, 1252, "\x8E", true, "\xE9"},
      {437, 866, "", true, ""},
      {1252, 1252, std::string("\x81\0\xFF", 3), true, std::string("\x81\0\xFF", 3)},
      {1252, 850, "\x80", false, ""},  // the euro sign has no place in 850
      {1252, 850, "\x81", false, ""},  // a byte 1252 leaves undefined
      {620, 1252, "abc", false, ""},   // no conversion known for this code page
      {kOemCodePage, 1252, "abc", false, ""},
      {1252, 932, "\xE9", false, ""},  // no accented letters in Shift-JIS
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(ConvertCodePage(c.src, c.from, c.to, &out), c.ok) << c.from << "->" << c.to;
    EXPECT_EQ(out, c.expected) << c.from << "->" << c.to;
  }
  // One converter gives the same answers again and again, its descriptors and
  // the pairs it cannot convert remembered, failures in between.
  CodePageConverter converter;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      std::string out = "stale";
      EXPECT_EQ(converter.Convert(c.src, c.from, c.to, &out), c.ok) << c.from << "->" << c.to;
      EXPECT_EQ(out, c.expected) << c.from << "->" << c.to;
    }
  }
}

TEST(CodePageConversionTest, LongTextAndTruncatedMultibyte) {
  std::string src(10000, '\x82');
  std::string out;
  ASSERT_TRUE(ConvertCodePage(src, 850, 1252, &out));
  EXPECT_EQ(out, std::string(10000, '\xE9'));
  // A lead byte of 932 without its trail byte is not a character; a converter
  // left there converts the next text from a fresh state.
  EXPECT_FALSE(ConvertCodePage("a\x81", 932, 1252, &out));
  EXPECT_TRUE(out.empty());
  CodePageConverter converter;
  EXPECT_FALSE(converter.Convert("a\x81", 932, 1252, &out));
  ASSERT_TRUE(converter.Convert("ab", 932, 1252, &out));
  EXPECT_EQ(out, "ab");
}

TEST(CodePageConversionTest, TranslateTowardsAndFromFile) {
  std::string to_file, back;
  ASSERT_TRUE(TranslateText("cr\xE8me", 850, true, &to_file));
  EXPECT_EQ(to_file, "cr\x8Ame");
  ASSERT_TRUE(TranslateText(to_file, 850, false, &back));
  EXPECT_EQ(back, "cr\xE8me");
  EXPECT_EQ(IconvCodePageName(850), "CP850");
  EXPECT_EQ(IconvCodePageName(10000), "MACINTOSH");
  EXPECT_EQ(IconvCodePageName(895), "");
}

}  // namespace
}  // namespace dbf
