// mkbase: writes the sample recipe collection, recettebase.dbf (dBASE IV) with
// its memo file recettebase.dbt, from the inputs in data/.
//
//   mkbase [--data DIR] [--out DIR] [--count N] [--seed N] [--date YYYY-MM-DD]
//
// The same inputs, count, seed and date give the same bytes. Without --date
// the header carries the day of the run, as any write of the table does.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dbf/dbf.h"
#include "tools/recipegen.h"

namespace {

struct Options {
  std::string data_dir = "data";
  std::string out_dir = ".";
  int count = 10600;
  uint64_t seed = 20240601;
  int year = 0;  // 0: keep the date the engine stamps
  int month = 0;
  int day = 0;
};

constexpr const char* kTableName = "recettebase.dbf";
constexpr const char* kUsage =
    "usage: mkbase [--data DIR] [--out DIR] [--count N] [--seed N] [--date YYYY-MM-DD]\n";

bool ParseDate(const std::string& text, Options* o) {
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &o->year, &o->month, &o->day) != 3) return false;
  return text.size() == 10 && o->year >= 1900 && o->year <= 2155 && o->month >= 1 &&
         o->month <= 12 && o->day >= 1 && o->day <= 31;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--data") {
      o->data_dir = value;
    } else if (arg == "--out") {
      o->out_dir = value;
    } else if (arg == "--count") {
      o->count = int(std::strtol(value.c_str(), &end, 10));
      if (*end != '\0' || o->count < 1 || o->count > 1000000) return false;
    } else if (arg == "--seed") {
      o->seed = std::strtoull(value.c_str(), &end, 10);
      if (*end != '\0') return false;
    } else if (arg == "--date") {
      if (!ParseDate(value, o)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void CreateTable(dbf::DbfTable& table) {
  db::FieldDefs& defs = table.FieldDefs();
  defs.Clear();
  defs.Add("NUM", db::ftLargeint, 10);
  defs.Add("TITREMIN", db::ftString, recipegen::kTitleSize);
  defs.Add("TITREMAJ", db::ftString, recipegen::kTitleSize);
  defs.Add("CAT_MIN", db::ftString, recipegen::kCategorySize);
  defs.Add("CAT_MAJ", db::ftString, recipegen::kCategorySize);
  defs.Add("RECETTE", db::ftMemo);
  table.CreateTable();
}

void WriteRecords(dbf::DbfTable& table, const std::vector<recipegen::Recipe>& recipes) {
  db::Field& num = table.FieldByName("NUM");
  db::Field& titremin = table.FieldByName("TITREMIN");
  db::Field& titremaj = table.FieldByName("TITREMAJ");
  db::Field& cat_min = table.FieldByName("CAT_MIN");
  db::Field& cat_maj = table.FieldByName("CAT_MAJ");
  db::Field& recette = table.FieldByName("RECETTE");
  for (const recipegen::Recipe& r : recipes) {
    table.Append();
    num.SetAsInteger(r.num);
    titremin.SetAsString(r.title);
    titremaj.SetAsString(r.title_upper);
    cat_min.SetAsString(r.category);
    cat_maj.SetAsString(r.category_upper);
    recette.SetAsString(r.text);
    table.Post();
  }
}

// The table header's date of last update: bytes 1-3, year - 1900, month, day.
void PinHeaderDate(const std::string& path, const Options& o) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const char date[3] = {char(o.year - 1900), char(o.month), char(o.day)};
  f.seekp(1);
  f.write(date, 3);
  if (!f) throw std::runtime_error(path + ": cannot set the header date");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const recipegen::Inputs inputs = recipegen::LoadInputs(o.data_dir);
    const std::vector<recipegen::Recipe> recipes = recipegen::Generate(inputs, o.count, o.seed);

    std::filesystem::create_directories(o.out_dir);
    const std::filesystem::path base = std::filesystem::path(o.out_dir) / kTableName;
    for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
      std::filesystem::remove(std::filesystem::path(base).replace_extension(ext));
    }

    dbf::DbfTable table;
    table.SetFilePath(o.out_dir);
    table.SetTableName(kTableName);
    table.SetTableLevel(4);
    table.SetExclusive(true);
    CreateTable(table);
    table.Open();
    WriteRecords(table, recipes);
    // The production index (tags TITREMAJ, NUM and CAT_MAJ) belongs here, over
    // the complete table, once the engine writes index files.
    table.Close();

    if (o.year != 0) PinHeaderDate(base.string(), o);
    std::printf("%s: %zu recettes\n", base.c_str(), recipes.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkbase: %s\n", e.what());
    return 1;
  }
}
