// A small recipe collection for the tests of the searches: the fields of
// recettebase.dbf, and optionally the production index tags of the shipped
// collection (TITREMAJ, NUM and CAT_MAJ, descending).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf.h"

struct TestRecipe {
  int64_t num;
  std::string title;     // TITREMIN; TITREMAJ is given apart or is the same
  std::string category;  // CAT_MIN; CAT_MAJ is given apart or is the same
  std::string text;
  std::string title_upper = {};
  std::string category_upper = {};
};

// Writes recettebase.dbf (level 4, with its memo file) into `dir` (ending in
// "/"), with the production index tags of the shipped collection when
// `indexed`.
inline void WriteTestBase(const std::string& dir, const std::vector<TestRecipe>& recipes,
                          bool indexed) {
  dbf::DbfTable t;
  t.SetFilePath(dir);
  t.SetTableName("recettebase.dbf");
  t.SetTableLevel(4);
  t.SetExclusive(true);
  db::FieldDefs& defs = t.FieldDefs();
  defs.Clear();
  defs.Add("NUM", db::ftLargeint, 10);
  defs.Add("TITREMIN", db::ftString, 60);
  defs.Add("TITREMAJ", db::ftString, 60);
  defs.Add("CAT_MIN", db::ftString, 21);
  defs.Add("CAT_MAJ", db::ftString, 21);
  defs.Add("RECETTE", db::ftMemo);
  t.CreateTable();
  t.Open();
  for (const TestRecipe& r : recipes) {
    t.Append();
    t.FieldByName("NUM").SetAsInteger(r.num);
    t.FieldByName("TITREMIN").SetAsString(r.title);
    t.FieldByName("TITREMAJ").SetAsString(r.title_upper.empty() ? r.title : r.title_upper);
    t.FieldByName("CAT_MIN").SetAsString(r.category);
    t.FieldByName("CAT_MAJ").SetAsString(r.category_upper.empty() ? r.category : r.category_upper);
    t.FieldByName("RECETTE").SetAsString(r.text);
    t.Post();
  }
  if (indexed) {
    for (const char* tag : {"TITREMAJ", "NUM", "CAT_MAJ"})
      t.AddIndex(tag, tag, {db::ixDescending, db::ixExpression});
  }
  t.Close();
}

class TestCollection {
 public:
  TestCollection() {
    char tmpl[] = "/tmp/recipes_collection_test.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    dir_ += "/";
  }
  ~TestCollection() {
    if (table.Active()) table.Close();
    std::filesystem::remove_all(dir_);
  }

  // Writes the table (and its tags when `indexed`) and opens it read-only.
  void Make(const std::vector<TestRecipe>& recipes, bool indexed) {
    WriteTestBase(dir_, recipes, indexed);
    table.SetFilePath(dir_);
    table.SetTableName("recettebase.dbf");
    table.SetReadOnly(true);
    table.Open();
  }

  const std::string& Dir() const { return dir_; }
  std::string Path(const char* name) const { return dir_ + name; }

  dbf::DbfTable table;

 private:
  std::string dir_;
};
