// indexmots: writes the word index of the recipe collection, with which the
// window's full-text search finds recipes without reading every text.
//
//   indexmots [--base FILE] [--out FILE]
//
// --base defaults to recettebase.dbf, --out to recettebase.mots beside it.
// The collection is opened read-only and left unchanged; the index names the
// collection it was made from, so that it is refused beside another one.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "dbf/dbf.h"
#include "recipes/wordindex.h"

int main(int argc, char** argv) {
  std::string base_path = "recettebase.dbf";
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--base") {
      base_path = argv[++i];
    } else if (i + 1 < argc && arg == "--out") {
      out = argv[++i];
    } else {
      std::fputs("usage: indexmots [--base FILE] [--out FILE]\n", stderr);
      return 2;
    }
  }
  if (out.empty())
    out = (std::filesystem::path(base_path).parent_path() / wordindex::kFileName).string();
  try {
    dbf::DbfTable base;
    base.SetTableName(base_path);
    base.SetReadOnly(true);
    base.Open();
    wordindex::Write(out, base);
    std::printf("%s : %d recettes\n", out.c_str(), base.RecordCount());
    base.Close();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "indexmots: %s\n", e.what());
    return 1;
  }
}
