// listecroisee: rebuilds the ingredient cross-reference file from the base
// recipe table, as the application's builder does.
//
//   listecroisee [--base FILE] [--ingredients FILE] [--out FILE] [--reference]
//
// The ingredient names come from --ingredients (one name a line, the first
// TAB-separated column; '#' starts a comment line) or, by default, from the
// current --out file, in its order. --reference uses the one-pass-per-
// ingredient method. The base table is opened read-only and left unchanged.
// Progress is shown on a terminal; the last line is the builder's message.
#include "recipes/listecroisee.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db_util.h"
#include "dbf/dbf.h"

namespace {

struct Options {
  std::string base = "recettebase.dbf";
  std::string ingredients;
  std::string out = xref::kFileName;
  xref::Method method = xref::Method::kOnePass;
};

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reference") {
      o->method = xref::Method::kPerIngredient;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--base") {
      o->base = value;
    } else if (arg == "--ingredients") {
      o->ingredients = value;
    } else if (arg == "--out") {
      o->out = value;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<std::string> ReadNames(const Options& o) {
  const std::string& path = o.ingredients.empty() ? o.out : o.ingredients;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::vector<std::string> names;
  if (o.ingredients.empty()) {
    for (const xref::Entry& e : xref::ReadEntries(in)) names.push_back(e.name);
    return names;
  }
  std::string line;
  while (xref::ReadLine(in, &line)) {
    if (line.empty() || line[0] == '#') continue;
    names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fputs(
        "usage: listecroisee [--base FILE] [--ingredients FILE] [--out FILE] [--reference]\n",
        stderr);
    return 2;
  }
  try {
    const std::vector<std::string> names = ReadNames(o);
    xref::CheckNames(names);

    dbf::DbfTable base;
    base.SetTableName(o.base);
    base.SetReadOnly(true);
    base.Open();

    const bool terminal = isatty(fileno(stdout)) != 0;
    const char* unit = o.method == xref::Method::kOnePass ? "recettes" : "ingrédients";
    int shown = -1;
    auto progress = [&](int done, int total) {
      const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 100;
      if (!terminal || percent == shown) return;
      shown = percent;
      db::Print(stdout, "\r%d / %d %s (%d %%)", done, total, unit, percent);
      std::fflush(stdout);
    };
    xref::WriteCrossReference(o.out, names, base, o.method, progress);
    base.Close();
    if (terminal) db::Print(stdout, "\n");
    db::Print(stdout, "%s : %zu ingrédients\n", o.out.c_str(), names.size());
    db::Print(stdout, "%s\n", xref::kDoneMessage);
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    db::Print(stderr, "\nlistecroisee: %s\n", e.what());
    return 1;
  }
}
