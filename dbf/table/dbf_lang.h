// Language drivers and text code pages.
//
// A table names the character set of its text by a one-byte language driver
// identifier (header byte 29) and, at level 7, by a language driver name of up
// to 31 characters (header offset 32), such as "DBWINWE0" or "DB437US0". This
// module holds the identifier tables (code page, locale, country code, and the
// FoxPro code page -> identifier table) and derives identifiers, names and code
// pages from one another. It also decides whether a table's text needs to be
// converted, and converts text between code pages with iconv.
//
// Environment of this platform: the application's code page is 1252, there is
// no OEM code page (kOemCodePage matches no table entry), the user's locale is
// 0x0809 and no code page counts as installed for translation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

constexpr int kDefaultCodePage = 1252;    // application code page, default open code page
constexpr int kOemCodePage = -1;          // no OEM code page on this platform
constexpr int kUserLocale = 0x0809;       // locale used to derive identifiers
constexpr uint8_t kDefaultLangId = 0x58;  // default identifier of new dBASE tables

// Identifier -> code page; 0 when the identifier is unknown (or 0).
int CodePageFromLangId(uint8_t id);
// Identifier -> locale number; 0 when the identifier carries none.
int LocaleFromLangId(uint8_t id);
// Identifier -> three-character country code of level-7 names; "" when none.
std::string CountryFromLangId(uint8_t id);

// Identifier for a code page and locale. dBASE rule: the last of the
// identifiers 0 and 5..93 with that code page (any, when code_page is 0) and
// that locale; else the last with that locale; else the FoxPro rule with code
// page 0. FoxPro rule: the FoxPro table entry of the code page, else 0x03.
uint8_t LangIdFromCodePage(int code_page, int locale, bool foxpro);

// Level-7 language driver name for a code page and locale: "DB" or "FOX", then
// "WIN" (code page 1252) or the code page number, with the country code of the
// identifier derived by the dBASE rule around it ("DB" + cp + country, or
// "FOX" + first two country characters + cp). "" when that identifier has no
// country code. Code page 0 stands for the identifier's own code page.
std::string Level7LangName(int code_page, int locale, bool foxpro);

// Code page named by a level-7 language driver name: "DBWIN..." 1252,
// "DBHEBREW" 1255, "DBnnn[n]..." nnn[n], "FOXccWIN" 1252, "FOXccnnn" nnn;
// 0 for any other name (or digits that are not a number).
int CodePageFromLevel7Name(const std::string& name);

// Identifier named by a level-7 language driver name: FoxPro names through the
// FoxPro table; other names by code page (characters 3-5) and country code
// (characters 6-8) among the identifiers 0 and 5..93, the last match winning.
// 0 when nothing matches.
uint8_t LangIdFromLevel7Name(const std::string& name);

// How a dataset's text relates to the application's code page.
enum DbfTranslationMode {
  tmNoneAvailable,  // no conversion possible: the dataset cannot be modified
  tmNoneNeeded,     // the table's code page is the application's
  tmOEM,            // the table uses the OEM code page
  tmOther,          // the table uses another installed code page
};

// Answers of the dataset's OnLanguageWarning event when no conversion is available.
enum DbfLanguageAction {
  laReadOnly,   // keep the table (read-only)
  laForceOEM,   // treat the text as OEM
  laForceANSI,  // treat the text as code page 1252
  laDefault,    // use the default open code page and decide again
};

// The event receives the action preset to laReadOnly and may change it.
using LanguageWarningHandler = std::function<void(DbfLanguageAction& action)>;

struct TranslationChoice {
  int code_page;  // code page in use
  DbfTranslationMode mode;
};

// Code page in use and translation mode of a table whose file code page is
// file_code_page (0 meaning the default open code page). When no conversion is
// available, on_warning (which may be empty) is asked once for an action.
TranslationChoice ChooseTranslation(int file_code_page, const LanguageWarningHandler& on_warning);

// iconv name of a code page ("CP850", "MACINTOSH", ...); "" when there is none.
std::string IconvCodePageName(int code_page);

// Converts src from one code page to another into *out. Equal code pages copy
// the bytes unchanged. Returns false, leaving *out empty, when the conversion
// is not available or a character has no equivalent in the destination.
bool ConvertCodePage(std::string_view src, int from_code_page, int to_code_page, std::string* out);

// The dataset's default conversion: towards the file from 1252 to the code
// page in use, from the file from the code page in use to 1252.
bool TranslateText(std::string_view src, int code_page_in_use, bool to_file, std::string* out);

// ConvertCodePage and TranslateText for an owner that converts often (a
// table, a filter field, an index key): the iconv descriptor of each pair of
// code pages met stays open until the converter is destroyed, and a pair iconv
// does not know is not asked again; *out keeps its capacity. A converter
// belongs to one owner and is used from that owner's thread; a copy starts
// with no descriptor.
class CodePageConverter {
 public:
  CodePageConverter() = default;
  CodePageConverter(const CodePageConverter&) {}
  CodePageConverter& operator=(const CodePageConverter&) { return *this; }
  ~CodePageConverter();

  bool Convert(std::string_view src, int from_code_page, int to_code_page, std::string* out);
  bool Translate(std::string_view src, int code_page_in_use, bool to_file, std::string* out);

 private:
  struct Pair {
    int from;
    int to;
    void* descriptor;  // the iconv descriptor; null when iconv cannot convert
  };
  void* Descriptor(int from_code_page, int to_code_page);

  std::vector<Pair> pairs_;
};

}  // namespace dbf
