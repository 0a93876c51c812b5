// mkbase: writes the sample recipe collection, recettebase.dbf (dBASE IV) with
// its memo file recettebase.dbt and its production index recettebase.mdx, from
// the inputs in data/.
//
//   mkbase [--data DIR] [--out DIR] [--count N] [--seed N] [--date YYYY-MM-DD]
//
// The production index holds the tags that the application declares for the
// collection: TITREMAJ, NUM and CAT_MAJ, each keyed on the field of its name,
// descending. They are built over the complete table, after the records.
//
// The same inputs, count, seed and date give the same bytes. Without --date
// the table header and the index file header carry the day of the run, as
// any write of them does.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "db/db_numtext.h"
#include "db/db_util.h"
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
  int64_t y, m, d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !db::ParsePlainDigits(std::string_view(text).substr(0, 4), &y) ||
      !db::ParsePlainDigits(std::string_view(text).substr(5, 2), &m) ||
      !db::ParsePlainDigits(std::string_view(text).substr(8, 2), &d))
    return false;
  o->year = int(y);
  o->month = int(m);
  o->day = int(d);
  return o->year >= 1900 && o->year <= 2155 && o->month >= 1 && o->month <= 12 && o->day >= 1 &&
         o->day <= 31;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    int64_t number = 0;
    if (arg == "--data") {
      o->data_dir = value;
    } else if (arg == "--out") {
      o->out_dir = value;
    } else if (arg == "--count") {
      if (!db::ParseIntText(value, &number) || number < 1 || number > 1000000) return false;
      o->count = int(number);
    } else if (arg == "--seed") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o->seed);
      if (ec != std::errc() || end != value.data() + value.size()) return false;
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

// The tags of the production index, in the order the application declares them.
constexpr const char* kTags[] = {"TITREMAJ", "NUM", "CAT_MAJ"};

void WriteIndex(dbf::DbfTable& table) {
  for (const char* tag : kTags) table.AddIndex(tag, tag, {db::ixDescending, db::ixExpression});
}

// Writes the date (year - 1900, month, day) at each of `offsets` of a file.
void PinDate(const std::string& path, std::initializer_list<int> offsets, const Options& o) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const char date[3] = {char(o.year - 1900), char(o.month), char(o.day)};
  for (const int offset : offsets) {
    f.seekp(offset);
    f.write(date, 3);
  }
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
    // One commit for the whole collection: a build stopped half-way leaves
    // an empty table, never a part of it.
    table.StartTransaction();
    WriteRecords(table, recipes);
    table.Commit();
    WriteIndex(table);
    table.Close();

    if (o.year != 0) {
      // The table's date of last update; the index file's creation and last
      // update dates.
      PinDate(base.string(), {1}, o);
      PinDate(std::filesystem::path(base).replace_extension(".mdx").string(), {1, 44}, o);
    }
    db::Print(stdout, "%s: %zu recettes\n", base.c_str(), recipes.size());
    return 0;
  } catch (const std::exception& e) {
    db::Print(stderr, "mkbase: %s\n", e.what());
    return 1;
  }
}
