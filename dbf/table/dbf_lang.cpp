/*
 * Translates between the language driver identifiers of table headers, code pages, locales and
 * level-7 driver names, and converts text between code pages with iconv. Identifier lookups scan
 * one driver table; the way back from a code page uses either a part of that table or a separate
 * FoxPro table. ChooseTranslation decides which page a table is used with, and CodePageConverter
 * does the conversion, keeping its iconv descriptors for reuse. Unknown identifiers, pages and
 * names give 0 or an empty string instead of an error.
 */
#include "dbf/table/dbf_lang.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "db/db_numtext.h"

namespace dbf {

namespace {

// Several identifiers may share a code page and locale, as 0x02 and 0x1A do with 850 and 0x0809. A
// search by those values therefore depends on the range searched and on the table order.
struct LangDriver {
  uint8_t id;
  int code_page;
  int locale;           // 0: none
  const char* country;  // three characters of level-7 names; "" when none
};

// Known language driver identifiers in ascending order.
constexpr LangDriver kDrivers[] = {
    {0x00, 0, 0, ""},
    {0x01, 437, 0x0409, "US0"},
    {0x02, 850, 0x0809, "UK0"},
    {0x03, 1252, 0x0809, "UK0"},
    {0x04, 10000, 0x0409, "US0"},
    {0x08, 865, 0x0406, "DA0"},
    {0x09, 437, 0x0413, "NL0"},
    {0x0A, 850, 0x0413, "NL0"},
    {0x0B, 437, 0x040B, "FI0"},
    {0x0C, 850, 0x040B, "FI0"},
    {0x0D, 437, 0x040C, "FR0"},
    {0x0E, 850, 0x040C, "FR0"},
    {0x0F, 437, 0x0407, "DE0"},
    {0x10, 850, 0x0407, "DE0"},
    {0x11, 437, 0x0410, "IT0"},
    {0x12, 850, 0x0410, "IT1"},
    {0x13, 932, 0x0411, "JP0"},
    {0x14, 850, 0x040A, "ES0"},
    {0x15, 437, 0x041D, "SV0"},
    {0x16, 850, 0x041D, "SV1"},
    {0x17, 865, 0x0414, "NO0"},
    {0x18, 437, 0x040A, "ES1"},
    {0x19, 437, 0x0809, "UK0"},
    {0x1A, 850, 0x0809, "UK0"},
    {0x1B, 437, 0x0409, "US0"},
    {0x1C, 863, 0x0C0C, "CF1"},
    {0x1D, 850, 0x0C0C, "CF0"},
    {0x1F, 852, 0x0405, "CZ0"},
    {0x20, 867, 0x0405, "CZ1"},
    {0x22, 852, 0x040E, "HDC"},
    {0x23, 852, 0x0415, "PL0"},
    {0x24, 860, 0x0816, "PT0"},
    {0x25, 850, 0x0816, "PT0"},
    {0x26, 866, 0x0419, "RU0"},
    {0x37, 850, 0x0409, "US0"},
    {0x4D, 936, 0x0804, "CN0"},
    {0x4E, 949, 0x0412, "KO0"},
    {0x4F, 950, 0x0404, "TW0"},
    {0x50, 874, 0x041E, "TH0"},
    {0x56, 932, 0x0411, "JP1"},
    {0x57, 1252, 0, "US0"},
    {0x58, 1252, 0x0809, "WE0"},
    {0x59, 1252, 0x040A, "ES0"},
    {0x5E, 437, 0x0406, "DA1"},
    {0x5F, 437, 0x0414, "NO1"},
    {0x60, 850, 0x0406, "DA2"},
    {0x61, 1252, 0x0406, "DA3"},
    {0x62, 1252, 0x0414, "NO2"},
    {0x64, 852, 0x0405, "CE0"},
    {0x65, 866, 0x0419, "RU1"},
    {0x66, 865, 0x0414, "NO3"},
    {0x67, 861, 0x040F, "IS0"},
    {0x68, 895, 0x0405, "CZ2"},
    {0x69, 620, 0x0415, "PL1"},
    {0x6A, 737, 0x0408, "GR0"},
    {0x6B, 857, 0x041F, "TR0"},
    {0x78, 950, 0x0404, "TW1"},
    {0x79, 949, 0x0412, "KO1"},
    {0x7A, 936, 0x0804, "CN1"},
    {0x7B, 932, 0x0411, "JP2"},
    {0x7C, 874, 0x041E, "TH1"},
    {0x7D, 1255, 0x040D, "HE0"},
    {0x7E, 1256, 0x0401, "AR0"},
    {0x85, 862, 0x040D, "HE1"},
    {0x86, 437, 0x0408, "GR1"},
    {0x87, 852, 0x0424, "SL0"},
    {0x88, 857, 0x041F, "TR1"},
    {0x8E, 868, 0x0408, ""},
    {0x96, 10007, 0x0419, "RU2"},
    {0x97, 10029, 0x0405, "CE1"},
    {0x98, 10006, 0x0408, "GR2"},
    {0x9B, 1250, 0x0415, "PL2"},
    {0x9C, 850, 0x0415, "PL3"},
    {0xC8, 1250, 0x0405, "CE2"},
    {0xC9, 1251, 0x0419, "RU3"},
    {0xCA, 1254, 0x041F, "TR2"},
    {0xCB, 1253, 0x0408, "GR3"},
};

// Identifier 0x8E is known by a fixed name instead of a composed one.
constexpr uint8_t kFixedNameId = 0x8E;
constexpr const char* kFixedName = "BGDB868";

struct FoxProDriver {
  int code_page;
  uint8_t id;
};

// Each code page appears once, so the first match is the only one. Each identifier has the same
// code page in kDrivers, which keeps the page intact on a round trip through CodePageFromLangId.
constexpr FoxProDriver kFoxProDrivers[] = {
    {437, 0x01},   {620, 0x69},   {737, 0x6A},  {850, 0x02},  {852, 0x64},   {857, 0x6B},
    {861, 0x67},   {865, 0x66},   {866, 0x65},  {874, 0x7C},  {895, 0x68},   {932, 0x7B},
    {936, 0x7A},   {949, 0x79},   {950, 0x78},  {1250, 0xC8}, {1251, 0xC9},  {1252, 0x03},
    {1253, 0xCB},  {1254, 0xCA},  {1255, 0x7D}, {1256, 0x7E}, {10000, 0x04}, {10006, 0x98},
    {10007, 0x96}, {10029, 0x97},
};

// Stands in for code pages without a FoxPro entry, such as 860; kDrivers gives it page 1252.
constexpr uint8_t kFoxProFallbackId = 0x03;

// The identifiers searched when deriving a dBASE identifier: 0 and 5..93.
bool InDbaseRange(uint8_t id) {
  return id == 0 || (id >= 0x05 && id <= 0x5D);
}

const LangDriver* FindDriver(uint8_t id) {
  for (const LangDriver& d : kDrivers) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// A result of 0 can only mean "not found", as no FoxPro entry uses that identifier.
uint8_t FoxProIdFromCodePage(int code_page) {
  for (const FoxProDriver& f : kFoxProDrivers) {
    if (f.code_page == code_page) return f.id;
  }
  return 0;
}

// Last identifier of the dBASE range with the code page (any when 0) and locale.
const LangDriver* FindByLocale(int code_page, int locale) {
  // The loop runs on after a match so that the last one wins. With code page 0 and locale 0x0409
  // it passes 0x1B and ends on 0x37.
  const LangDriver* found = nullptr;
  for (const LangDriver& d : kDrivers) {
    if (InDbaseRange(d.id) && (code_page == 0 || d.code_page == code_page) && d.locale == locale)
      found = &d;
  }
  return found;
}

// Three characters read as a code page: "WIN" is 1252, digits their number,
// anything else 0.
int ParseCodePage(const std::string& name, size_t pos) {
  if (name.size() < pos + 3) return 0;
  if (name.compare(pos, 3, "WIN") == 0) return kDefaultCodePage;
  int value = 0;
  for (size_t i = pos; i < pos + 3; ++i) {
    // A single non-digit rejects the whole group, so "85D" gives 0 and not 85.
    if (name[i] < '0' || name[i] > '9') return 0;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// The name iconv would know a code page by, if it knows it at all.
std::string IconvCandidate(int code_page) {
  if (code_page == 10000) return "MACINTOSH";
  if (code_page == 10029) return "MAC-CENTRALEUROPE";
  // The empty name tells callers that there is nothing to open.
  if (code_page <= 0) return "";
  return "CP" + db::IntText(code_page);
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

int CodePageFromLangId(uint8_t id) {
  const LangDriver* d = FindDriver(id);
  return d ? d->code_page : 0;
}

int LocaleFromLangId(uint8_t id) {
  const LangDriver* d = FindDriver(id);
  return d ? d->locale : 0;
}

std::string CountryFromLangId(uint8_t id) {
  const LangDriver* d = FindDriver(id);
  return d ? d->country : "";
}

// For dBASE the locale matters more than the code page. Page 437 with locale 0x0406 has no entry
// in the searched range, so the second search ignores the page and returns 0x08, whose page is
// 865.
uint8_t LangIdFromCodePage(int code_page, int locale, bool foxpro) {
  if (foxpro) {
    uint8_t id = FoxProIdFromCodePage(code_page);
    return id != 0 ? id : kFoxProFallbackId;
  }
  const LangDriver* d = FindByLocale(code_page, locale);
  if (!d) d = FindByLocale(0, locale);
  // For a locale not found at all, page 0 matches no FoxPro entry, so this call returns the
  // fallback 0x03.
  return d ? d->id : LangIdFromCodePage(0, locale, true);
}

// Builds names such as "DB850DE0", or "FOXDE850" for FoxPro, from page 850 and locale 0x0407. The
// dBASE search is used for both kinds because only the country characters are needed from it. A
// nonzero page from the caller goes into the name even if the driver found has another one.
std::string Level7LangName(int code_page, int locale, bool foxpro) {
  uint8_t id = LangIdFromCodePage(code_page, locale, false);
  if (id == kFixedNameId) return kFixedName;
  std::string country = CountryFromLangId(id);
  if (country.empty()) return "";
  if (code_page == 0) code_page = CodePageFromLangId(id);
  std::string cp = code_page == kDefaultCodePage ? "WIN" : db::IntText(code_page);
  if (foxpro) return "FOX" + country.substr(0, 2) + cp;
  return "DB" + cp + country;
}

int CodePageFromLevel7Name(const std::string& name) {
  if (StartsWith(name, "DB")) {
    if (name.compare(2, 3, "WIN") == 0) return kDefaultCodePage;
    if (name.compare(2, 6, "HEBREW") == 0) return 1255;
    int cp = ParseCodePage(name, 2);
    // ParseCodePage reads three digits, so a fourth is added here: "DB1251RU0" gives 125 and then
    // 1251. In "DB850DE0" the next character is a letter and 850 stands.
    if (cp != 0 && name.size() > 5 && name[5] >= '0' && name[5] <= '9')
      cp = cp * 10 + (name[5] - '0');
    return cp;
  }
  // The page follows "FOX" and two country characters, hence position 5.
  if (StartsWith(name, "FOX")) return ParseCodePage(name, 5);
  return 0;
}

// For names without the "FOX" prefix, both page and country must match an entry in the dBASE
// range, and the last match wins: "DB850UK0" gives 0x1A. No match leaves 0.
uint8_t LangIdFromLevel7Name(const std::string& name) {
  if (StartsWith(name, "FOX")) return FoxProIdFromCodePage(ParseCodePage(name, 5));
  int code_page = ParseCodePage(name, 2);
  std::string country = name.size() >= 8 ? name.substr(5, 3) : std::string();
  uint8_t id = 0;
  for (const LangDriver& d : kDrivers) {
    if (InDbaseRange(d.id) && d.code_page == code_page && country == d.country) id = d.id;
  }
  return id;
}

TranslationChoice ChooseTranslation(int file_code_page, const LanguageWarningHandler& on_warning) {
  auto decide = [](int cp) -> TranslationChoice {
    if (cp == kDefaultCodePage) return {cp, tmNoneNeeded};
    if (cp == kOemCodePage) return {cp, tmOEM};
    // No code page is installed for translation on this platform.
    return {cp, tmNoneAvailable};
  };
  // A file that names no code page is treated as using the default one.
  TranslationChoice choice = decide(file_code_page != 0 ? file_code_page : kDefaultCodePage);
  if (choice.mode != tmNoneAvailable) return choice;
  // Without a handler this value stands, and the result keeps the file's own page with
  // tmNoneAvailable. The handler is called only for pages that decide() cannot serve.
  DbfLanguageAction action = laReadOnly;
  if (on_warning) on_warning(action);
  switch (action) {
    case laReadOnly:
      return choice;
    case laForceOEM:
      return {kOemCodePage, tmOEM};
    case laForceANSI:
      return {kDefaultCodePage, tmNoneNeeded};
    case laDefault:
      return decide(kDefaultCodePage);
  }
  return choice;
}

// Opens and closes a descriptor just to learn whether iconv supports the page. Failure is reported
// as iconv_t(-1), not as null.
std::string IconvCodePageName(int code_page) {
  std::string name = IconvCandidate(code_page);
  if (name.empty()) return name;
  iconv_t probe = iconv_open("UTF-8", name.c_str());
  if (probe == iconv_t(-1)) return "";
  iconv_close(probe);
  return name;
}

// The converter lives for this one call, so a descriptor is opened and closed each time. Keep a
// CodePageConverter for repeated conversions.
bool ConvertCodePage(std::string_view src, int from_code_page, int to_code_page, std::string* out) {
  return CodePageConverter().Convert(src, from_code_page, to_code_page, out);
}

bool TranslateText(std::string_view src, int code_page_in_use, bool to_file, std::string* out) {
  return CodePageConverter().Translate(src, code_page_in_use, to_file, out);
}

CodePageConverter::~CodePageConverter() {
  for (const Pair& p : pairs_)
    if (p.descriptor) iconv_close(iconv_t(p.descriptor));
}

// Returns the cached descriptor for the pair, opening it on first use. The converter owns it and
// closes it in its destructor, so callers must not. Null means that the pair cannot be converted.
void* CodePageConverter::Descriptor(int from_code_page, int to_code_page) {
  for (const Pair& p : pairs_)
    if (p.from == from_code_page && p.to == to_code_page) return p.descriptor;
  const std::string from = IconvCandidate(from_code_page);
  const std::string to = IconvCandidate(to_code_page);
  void* descriptor = nullptr;
  if (!from.empty() && !to.empty()) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd != iconv_t(-1)) descriptor = cd;
  }
  // Failures are stored as null too, so an unsupported pair is not tried again.
  pairs_.push_back({from_code_page, to_code_page, descriptor});
  return descriptor;
}

bool CodePageConverter::Convert(std::string_view src, int from_code_page, int to_code_page,
                                std::string* out) {
  // Equal pages need no iconv support, and the bytes are copied unchecked.
  if (from_code_page == to_code_page) {
    out->assign(src);
    return true;
  }
  // From here on src must not point into *out, because its contents are dropped before src is
  // read.
  out->clear();
  void* descriptor = Descriptor(from_code_page, to_code_page);
  if (!descriptor) return false;
  iconv_t cd = iconv_t(descriptor);
  // A descriptor left mid-sequence by an earlier failure starts afresh.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Single-byte pages map one byte to at most a few; grow on E2BIG anyway.
  out->resize(src.size() * 2 + 16);
  char* in = const_cast<char*>(src.data());
  size_t in_left = src.size();
  // Kept as an offset because growing the string may move its buffer, which would leave a pointer
  // dangling.
  size_t used = 0;
  for (;;) {
    char* dst = out->data() + used;
    size_t out_left = out->size() - used;
    size_t rc = iconv(cd, in_left ? &in : nullptr, &in_left, &dst, &out_left);
    used = out->size() - out_left;
    if (rc != size_t(-1)) break;
    // iconv has already advanced the input past what it converted, so after growing the buffer the
    // loop goes on from there and appends at used.
    if (errno == E2BIG) {
      out->resize(out->size() * 2);
      continue;
    }
    out->clear();  // EILSEQ or EINVAL: no equivalent, or a truncated sequence
    return false;
  }
  out->resize(used);
  return true;
}

// The in-memory side is always the default code page; to_file only selects the direction. If the
// file uses that page as well, Convert just copies.
bool CodePageConverter::Translate(std::string_view src, int code_page_in_use, bool to_file,
                                  std::string* out) {
  if (to_file) return Convert(src, kDefaultCodePage, code_page_in_use, out);
  return Convert(src, code_page_in_use, kDefaultCodePage, out);
}

}  // namespace dbf
