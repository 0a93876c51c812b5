// The fridge ranking over a small collection of known texts.
#include "recipes/frigo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf.h"

namespace recipes {
namespace {

TEST(FridgeNumbers, SplitAsTheCrossReferenceWritesThem) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {";", {}},
      {"12;", {"12"}},
      {"12;7;", {"12", "7"}},
      {"12;7", {"12", "7"}},
      {"12;;7;", {"12", "", "7"}},
  };
  for (const auto& [list, numbers] : cases) EXPECT_EQ(SplitNumbers(list), numbers) << list;
}

class FridgeRanking : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/frigo_test_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    dir_ = ::mkdtemp(tmpl);
    table_.SetFilePath(dir_ + "/");
    table_.SetTableName("recettebase.dbf");
    table_.SetTableLevel(4);
    // The fields have to be defined before CreateTable, which builds the table from them.
    table_.FieldDefs().Add("NUM", db::ftLargeint, 0);
    table_.FieldDefs().Add("TITREMIN", db::ftString, 40);
    table_.FieldDefs().Add("RECETTE", db::ftMemo);
    table_.CreateTable();
    table_.Open();
    // "Œufs" and "farines" in recipe 2 put the ligature and the plural to the test against the
    // plain forms in recipes 1 and 4.
    const std::pair<int, const char*> recipes[] = {
        {1, "- 2 oeufs\r\n- 100 g de farine"},
        {2, "- 3 Œufs\r\n- du lait\r\n- 50 g de farines"},
        {3, "- du beurre"},
        {4, "- 1 oeuf\r\n- du lait"},
    };
    for (const auto& [num, text] : recipes) {
      table_.Append();
      table_.FieldByName("NUM").SetAsInteger(num);
      table_.FieldByName("TITREMIN").SetAsString("Recette " + std::to_string(num));
      table_.FieldByName("RECETTE").SetAsString(text);
      table_.Post();
    }
  }
  void TearDown() override {
    // The table is closed before the directory holding its files is removed.
    table_.Close();
    std::filesystem::remove_all(dir_);
  }
  // Puts number and count in one string, such as "2:1", so that a single comparison checks both
  // the order and the counts.
  static std::vector<std::string> Numbers(const std::vector<FridgeHit>& hits) {
    std::vector<std::string> out;
    for (const FridgeHit& h : hits) out.push_back(h.number + ":" + std::to_string(h.matches));
    return out;
  }

  std::string dir_;
  dbf::DbfTable table_;
};

// Recipe 2 has both milk and flour, 4 only milk and 1 only flour. The tie at one match keeps 4
// before 1 because the list names 4 first, although 1 comes first in the table.
TEST_F(FridgeRanking, RanksByTheOtherIngredientsKeepingTheListOrderOnTies) {
  std::vector<FridgeHit> hits;
  // 9 is not in the collection; 3 mentions neither other ingredient.
  RankFridge(table_, "4;9;3;1;2;", {"Lait", "Farine"}, hits);
  EXPECT_EQ(Numbers(hits), (std::vector<std::string>{"2:2", "4:1", "1:1", "3:0"}));
  EXPECT_EQ(hits.front().title, "Recette 2");
}

// "x" fails to parse before 4 is looked up, so just the two earlier hits remain.
TEST_F(FridgeRanking, ABadNumberStopsWithTheHitsFoundBefore) {
  std::vector<FridgeHit> hits;
  EXPECT_THROW(RankFridge(table_, "2;1;x;4;", {"Farine"}, hits), std::invalid_argument);
  EXPECT_EQ(Numbers(hits), (std::vector<std::string>{"2:1", "1:1"}));
}

}  // namespace
}  // namespace recipes
