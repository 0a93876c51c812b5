// Tests over the sample collection that the build makes (app/recettebase.dbf
// and app/listecroisee.txt in the build tree).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "recipes/listecroisee.h"
#include "recipes/recipetext.h"

namespace sample {

inline std::string Directory() {
  return std::string(MIJOTIN_BINARY_DIR) + "/app/";
}

// The ingredient names of the sample cross-reference file.
inline std::vector<std::string> IngredientNames() {
  std::ifstream in(Directory() + xref::kFileName, std::ios::binary);
  EXPECT_TRUE(in) << Directory() << xref::kFileName;
  std::vector<std::string> names;
  for (const xref::Entry& e : xref::ReadEntries(in)) names.push_back(e.name);
  return names;
}

// Calls `each(num, text)` for every recipe of the collection in record order;
// returns how many there were.
inline int ForEachRecipe(const std::function<void(const std::string&, const std::string&)>& each) {
  dbf::DbfTable base;
  base.SetTableName(Directory() + "recettebase.dbf");
  base.SetReadOnly(true);
  base.Open();
  int records = 0;
  for (base.First(); !base.Eof(); base.Next(), ++records)
    each(base.FieldByName("NUM").AsString(), base.FieldByName("RECETTE").AsString());
  base.Close();
  return records;
}

}  // namespace sample
