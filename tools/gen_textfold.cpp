// gen_textfold: writes the folding table of recipes/textfold.cpp, made with ICU at
// build time so that the program does not load ICU's transliteration data.
//
//   gen_textfold OUTPUT
//
// One entry for each character below kTransliteratedEnd and from kCompatStart
// to the end of the Basic Multilingual Plane, in that order: its kind and, for
// a letter or digit, where its folded bytes are in the pool. Folding a letter:
// compatibility decomposition, combining marks removed, Latin letters reduced
// to their ASCII spelling, then case folding; only the letters and digits of
// the result are kept, and a letter that keeps none folds by case alone.
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/db_util.h"
#include "recipes/textfold_chars.h"

using namespace textfold::detail;

int main(int argc, char** argv) {
  if (argc != 2) {
    db::Print(stderr, "usage: gen_textfold OUTPUT\n");
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> fold(icu::Transliterator::createInstance(
      "NFKD; [:Nonspacing Mark:] Remove; Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !fold) {
    db::Print(stderr, "gen_textfold: cannot create the text folding: %s\n", u_errorName(status));
    return 1;
  }
  std::vector<Entry> entries;
  std::string pool;
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (c == kTransliteratedEnd) c = kCompatStart;
    Entry e;
    e.kind = KindOf(c);
    if (e.kind == Kind::kWord) {
      const size_t start = pool.size();
      if (c < 0x80) {
        pool.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      } else {
        icu::UnicodeString s(c);
        fold->transliterate(s);
        s.foldCase();
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
          const UChar32 f = s.char32At(i);
          if (u_isalnum(f)) AppendUtf8(&pool, f);
        }
        if (pool.size() == start) AppendUtf8(&pool, u_foldCase(c, U_FOLD_CASE_DEFAULT));
      }
      e.offset = uint32_t(start);
      e.length = uint8_t(pool.size() - start);
    }
    entries.push_back(e);
  }

  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) {
    std::perror(temporary.c_str());
    return 1;
  }
  db::Print(out, "// Made by gen_textfold with ICU %s; do not edit.\n", U_ICU_VERSION);
  db::Print(out, "constexpr Entry kFoldEntries[] = {\n");
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    db::Print(out, "{%u,%u,Kind(%u)},%s", unsigned(e.offset), unsigned(e.length), unsigned(e.kind),
              i % 8 == 7 ? "\n" : "");
  }
  db::Print(out, "};\nconstexpr char kFoldPool[] =\n\"");
  for (size_t i = 0; i < pool.size(); ++i) {
    db::Print(out, "\\x%02x", unsigned(static_cast<unsigned char>(pool[i])));
    if (i % 32 == 31) db::Print(out, "\"\n\"");
  }
  db::Print(out, "\";\n");
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
