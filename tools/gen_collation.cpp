// gen_collation: writes dbf/index/dbf_collate_tables.inc, the 256-byte sort weight
// tables of the character-key collations, from the code pages themselves.
//
//   gen_collation > dbf/index/dbf_collate_tables.inc
//
// Every table is made the same way. Each byte value of the table's code page is
// decoded alone with iconv (bytes that do not decode alone, such as the lead
// bytes of a double-byte page, stay undecoded), then the 256 byte values are
// put in one order and a byte's weight is its rank in that order:
//   1. byte 0, then the space;
//   2. the other control characters (C0, DEL, C1), by byte value;
//   3. punctuation and symbols, by Unicode code point (the micro sign and the
//      spacing modifier letters such as the circumflex count as symbols);
//   4. digits by their value: the digits, superscript digits and vulgar
//      fractions (0, 1/4, 1/2, 3/4, 1, superscript 1, 2, ...), a plain digit
//      before its variants;
//   5. letters: Latin letters by their base letters (the C.UTF-8
//      transliteration of the lower-case form: e for e acute, ss for sharp s,
//      ae for ae ligature), other letters by the code point of their lower-case
//      form; within one base the plain letter first, accented forms by code
//      point, each lower-case form just before its upper-case form;
//   6. bytes that do not decode, by byte value.
// Some tables follow a national alphabet in which letters with diacritics are
// letters of their own placed after a base letter (step 5): Spanish (n tilde
// after n), Swedish and Finnish (a ring, a diaeresis, o diaeresis after z; ae
// with a diaeresis, o slash with o diaeresis), Danish and Norwegian (ae, o
// slash, a ring after z; a diaeresis with ae, o diaeresis with o slash) and
// Czech (c, r, s, z caron after c, r, s, z).
// Code pages that iconv does not offer (Kamenicky, 895 and 867) decode only
// their ASCII half. The three Asian double-byte drivers share one table, made
// from code page 936.
#include <iconv.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/db_util.h"
#include "dbf/table/dbf_lang.h"

namespace {

enum Alphabet { kPlain, kSpanish, kSwedish, kDanish, kCzech };

struct WeightTable {
  const char* letter;
  int code_page;
  Alphabet alphabet;
};

// One entry per table letter of the registry.
const WeightTable kTables[] = {
    {"W1", 1252, kPlain}, {"A", 437, kPlain},   {"B", 437, kSpanish},  {"C", 437, kSwedish},
    {"D", 437, kPlain},   {"E", 437, kPlain},   {"F", 437, kSwedish},  {"G", 437, kPlain},
    {"H", 850, kPlain},   {"I", 850, kPlain},   {"J", 850, kPlain},    {"K", 850, kPlain},
    {"L", 850, kSwedish}, {"M", 850, kPlain},   {"N", 852, kCzech},    {"O", 852, kPlain},
    {"P", 852, kPlain},   {"Q", 852, kPlain},   {"R", 857, kPlain},    {"S", 860, kPlain},
    {"T", 863, kPlain},   {"U", 865, kDanish},  {"V", 866, kPlain},    {"X", 867, kCzech},
    {"Y", 874, kPlain},   {"Z", 932, kPlain},   {"AA", 936, kPlain},   {"AB", 862, kPlain},
    {"AC", 895, kCzech},  {"AD", 1250, kCzech}, {"AE", 437, kDanish},  {"AF", 1252, kDanish},
    {"AG", 437, kDanish}, {"AH", 850, kDanish}, {"AI", 1252, kDanish},
};

// The registered drivers: identifier, name, table letter ("" for byte order).
struct Driver {
  int id;
  const char* name;
  const char* letter;
};
const Driver kDrivers[] = {
    {89, "DBWINES0", "W1"},  {87, "DBWINUS0", ""},    {88, "DBWINWE0", "W1"},
    {15, "DB437DE0", "A"},   {24, "DB437ES1", "B"},   {11, "DB437FI0", "C"},
    {13, "DB437FR0", "D"},   {134, "db437gr0", "E"},  {17, "DB437IT0", "D"},
    {9, "DB437NL0", "D"},    {21, "DB437SV0", "F"},   {25, "DB437UK0", "D"},
    {27, "DB437US0", "G"},   {29, "DB850CF0", "H"},   {16, "DB850DE0", "I"},
    {20, "DB850ES0", "J"},   {14, "DB850FR0", "J"},   {18, "DB850IT1", "J"},
    {10, "DB850NL0", "J"},   {37, "DB850PT0", "K"},   {22, "DB850SV1", "L"},
    {26, "DB850UK0", "J"},   {55, "DB850US0", "M"},   {31, "DB852CZ0", "N"},
    {34, "db852hdc", "O"},   {35, "db852po0", "P"},   {135, "db852sl0", "Q"},
    {136, "DB857TR0", "R"},  {36, "DB860PT0", "S"},   {28, "DB863CF1", "T"},
    {8, "DB865DA0", "U"},    {23, "DB865NO0", "U"},   {38, "db866ru0", "V"},
    {32, "DB867CZ0", "X"},   {80, "db874th0", "Y"},   {19, "DB932JP0", ""},
    {86, "DB932JP1", "Z"},   {77, "DB936CN0", "AA"},  {78, "DB949KO0", "AA"},
    {79, "DB950TW0", "AA"},  {133, "dbHebrew", "AB"}, {104, "FOXCZ895", "AC"},
    {155, "FOXCZWIN", "AD"}, {94, "FOXDE437", "AE"},  {97, "FOXDEWIN", "AF"},
    {95, "FOXNO437", "AG"},  {96, "FOXNO850", "AH"},  {98, "FOXNOWIN", "AI"},
};

constexpr uint32_t kNone = 0xFFFFFFFF;

// The character of one byte, or kNone.
uint32_t Decode(iconv_t cd, uint8_t byte) {
  if (cd == iconv_t(-1)) return byte < 0x80 ? byte : kNone;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[1] = {char(byte)};
  char* in_p = in;
  size_t in_left = 1;
  uint32_t out[4] = {};
  char* out_p = reinterpret_cast<char*>(out);
  size_t out_left = sizeof out;
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == size_t(-1) || in_left != 0 ||
      out_left != sizeof out - 4)
    return kNone;
  return out[0];
}

// Transliteration of one character to ASCII, lower case; "" when there is none.
std::string Translit(uint32_t c) {
  iconv_t cd = iconv_open("ASCII//TRANSLIT", "UTF-32LE");
  char* in_p = reinterpret_cast<char*>(&c);
  size_t in_left = 4;
  char out[16] = {};
  char* out_p = out;
  size_t out_left = sizeof out - 1;
  size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  std::string s(out, size_t(out_p - out));
  if (rc == size_t(-1) || s.empty()) return "";
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch < 'a' || ch > 'z') return "";
  }
  return s;
}

// Value of a digit-like character times 4, or -1.
int DigitValue4(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0') * 4;
  switch (c) {
    case 0xB9:
      return 4;  // superscript one
    case 0xB2:
      return 8;  // superscript two
    case 0xB3:
      return 12;  // superscript three
    case 0xBC:
      return 1;  // one quarter
    case 0xBD:
      return 2;  // one half
    case 0xBE:
      return 3;  // three quarters
  }
  return -1;
}

// Base of a letter under a national alphabet, or "" to keep the general rule.
std::string NationalBase(uint32_t lower, Alphabet alphabet) {
  switch (alphabet) {
    case kSpanish:
      if (lower == 0xF1) return "n{";
      break;
    case kSwedish:
      if (lower == 0xE5) return "z{1";
      if (lower == 0xE4 || lower == 0xE6) return "z{2";
      if (lower == 0xF6 || lower == 0xF8) return "z{3";
      break;
    case kDanish:
      if (lower == 0xE6 || lower == 0xE4) return "z{1";
      if (lower == 0xF8 || lower == 0xF6) return "z{2";
      if (lower == 0xE5) return "z{3";
      break;
    case kCzech:
      if (lower == 0x10D) return "c{";
      if (lower == 0x159) return "r{";
      if (lower == 0x161) return "s{";
      if (lower == 0x17E) return "z{";
      break;
    case kPlain:
      break;
  }
  return "";
}

// Sort key of one byte: (class, text, number, number, number).
using Key = std::tuple<int, std::string, uint32_t, uint32_t, uint32_t>;

Key KeyOf(uint8_t byte, uint32_t c, Alphabet alphabet) {
  if (byte == 0) return {0, "", 0, 0, 0};
  if (c == ' ') return {1, "", 0, 0, 0};
  if (c == kNone) return {6, "", byte, 0, 0};
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return {2, "", byte, 0, 0};
  if (int d = DigitValue4(c); d >= 0) return {4, "", uint32_t(d), c, 0};
  const bool modifier = c >= 0x2B0 && c < 0x300;
  if (c != 0xB5 && !modifier && std::iswalpha(wint_t(c))) {
    const uint32_t lower = uint32_t(std::towlower(wint_t(c)));
    const uint32_t is_upper = lower != c ? 1 : 0;
    std::string base = NationalBase(lower, alphabet);
    const bool national = !base.empty();
    if (!national) base = Translit(lower);
    // The plain letter (its own base) comes first within its base.
    const uint32_t variant =
        national || (base.size() == 1 && uint32_t(base[0]) == lower) ? 0 : lower;
    if (base.empty()) return {5, "\x7f", lower, 0, is_upper};  // letters without a Latin base
    return {5, base, variant, 0, is_upper};
  }
  return {3, "", c, 0, 0};
}

std::vector<uint8_t> MakeTable(const WeightTable& table) {
  const std::string name = dbf::IconvCodePageName(table.code_page);
  iconv_t cd = name.empty() ? iconv_t(-1) : iconv_open("UTF-32LE", name.c_str());
  std::vector<std::pair<Key, int>> order;
  for (int b = 0; b < 256; ++b)
    order.push_back({KeyOf(uint8_t(b), Decode(cd, uint8_t(b)), table.alphabet), b});
  if (cd != iconv_t(-1)) iconv_close(cd);
  std::stable_sort(order.begin(), order.end());
  std::vector<uint8_t> weights(256);
  for (int rank = 0; rank < 256; ++rank)
    weights[size_t(order[size_t(rank)].second)] = uint8_t(rank);
  return weights;
}

}  // namespace

int main() {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    db::Print(stderr, "gen_collation: the C.UTF-8 locale is missing\n");
    return 1;
  }
  db::Print(stdout, "// Generated by tools/gen_collation.cpp (see there how); do not edit.\n");
  db::Print(stdout, "// Sort weight of each byte value, one table per collation letter.\n\n");
  std::map<std::string, int> index;
  db::Print(stdout, "inline constexpr uint8_t kCollationWeights[][256] = {\n");
  int n = 0;
  for (const WeightTable& table : kTables) {
    std::vector<uint8_t> w = MakeTable(table);
    db::Print(stdout, "    // %s: code page %d\n    {", table.letter, table.code_page);
    for (int i = 0; i < 256; ++i)
      db::Print(stdout, "%s0x%02X%s", i % 16 == 0 ? (i ? "\n     " : "") : " ", w[size_t(i)],
                i < 255 ? "," : "");
    db::Print(stdout, "},\n");
    index[table.letter] = n++;
  }
  db::Print(stdout, "};\n\n");
  db::Print(stdout, "// Registered drivers: identifier, name, table (-1: byte order).\n");
  db::Print(stdout, "inline constexpr CollationDriver kCollationDrivers[] = {\n");
  for (const Driver& d : kDrivers)
    db::Print(stdout, "    {%d, \"%s\", %d},\n", d.id, d.name, *d.letter ? index[d.letter] : -1);
  db::Print(stdout, "};\n");
  return 0;
}
