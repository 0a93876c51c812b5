/*
 * Checks the collection's searches and category listings on small tables written to a temporary
 * directory. The parameterised tests build a generated table with or without its index tags, read
 * it with Scan and hold the functions' results against that, so the range over the tag and the
 * fallback scan must agree. Scan walks the table in its current order, so the tests call it with
 * no index selected. A separate test covers the plain title search.
 */
#include "recipes/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "recipes/collection_testutil.h"
#include "recipes/textfold.h"

namespace {

// Recipes in several categories, written out of category order, titles out
// of title order, with accents that fold.
std::vector<TestRecipe> Recipes() {
  const char* categories[][2] = {{"Desserts", "DESSERTS"},
                                 {"Légumes", "LÉGUMES"},
                                 {"Œufs et fromages", "ŒUFS ET FROMAGES"},
                                 {"Potages et soupes", "POTAGES ET SOUPES"}};
  const char* titles[] = {"Tarte aux poires", "Gratin dauphinois", "Éclair au café",
                          "Soupe à l'oignon", "tarte fine",        "Crème brûlée",
                          "Omelette",         "Zucchini farcis",   "Anchoïade"};
  std::vector<TestRecipe> out;
  // The fixed seed and the raw output taken with %, rather than a library distribution, give the
  // same recipes on each run and with each standard library.
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    const auto* c = categories[random() % 4];
    const std::string title = std::string(titles[random() % 9]) + " " + std::to_string(i % 7);
    // Numbers fall as records rise (record 1 has 1000, record 60 has 941), so a result in number
    // order cannot pass for one in record order.
    out.push_back({1000 - i, title, c[0], "texte", textfold::Fold(title), c[1]});
  }
  // Both category fields are blank in this 61st record, which must stay out of the counts per
  // category.
  out.push_back({5, "Sans catégorie", "", "texte"});
  return out;
}

// What a scan of the records in physical order gives.
struct Scanned {
  std::map<std::string, collection::Category> categories;
  std::map<std::string, std::vector<collection::Listed>> records;  // by key, physical order
};

Scanned Scan(dbf::DbfTable& t) {
  Scanned s;
  for (t.First(); !t.Eof(); t.Next()) {
    const std::string key = t.FieldByName("CAT_MAJ").AsString();
    if (key.empty()) continue;
    collection::Category& c = s.categories[key];
    c.key = key;
    // The last record's spelling stays here, while Categories keeps the first; they agree because
    // Recipes pairs each key with one name.
    c.name = t.FieldByName("CAT_MIN").AsString();
    ++c.count;
    s.records[key].push_back(
        {t.FieldByName("TITREMIN").AsString(), t.FieldByName("NUM").AsString()});
  }
  return s;
}

class CollectionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { base_.Make(Recipes(), GetParam()); }
  TestCollection base_;
};

TEST_P(CollectionTest, CountsPerCategoryEqualAScanInNameOrder) {
  dbf::DbfTable& t = base_.table;
  t.SetIndexName("CAT_MAJ");
  // Proves that the parameter picks the path: without this, a tag that failed to open would let
  // both runs pass through the fallback scan.
  ASSERT_EQ(t.ActiveIndexCursor() != nullptr, GetParam());
  t.SetIndexName("");
  const std::vector<collection::Category> categories = collection::Categories(t);
  const Scanned scanned = Scan(t);
  ASSERT_EQ(categories.size(), scanned.categories.size());
  for (const collection::Category& c : categories)
    EXPECT_EQ(c, scanned.categories.at(c.key)) << c.key;
  std::vector<std::string> names;
  for (const collection::Category& c : categories) names.push_back(c.name);
  // Needs the sort on folded names: compared as raw bytes, the non-ASCII first letter of "Œufs"
  // would come after the "P" of "Potages".
  EXPECT_EQ(names, (std::vector<std::string>{"Desserts", "Légumes", "Œufs et fromages",
                                             "Potages et soupes"}));
}

TEST_P(CollectionTest, ListingIsTheScansRecordsInTitleOrder) {
  dbf::DbfTable& t = base_.table;
  const Scanned scanned = Scan(t);
  for (const auto& [key, records] : scanned.records) {
    std::vector<collection::Listed> expected = records;
    // Stable, so recipes with identical titles keep their physical order, as CategoryListing
    // promises.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      const std::string fa = textfold::Fold(a.title), fb = textfold::Fold(b.title);
      return fa != fb ? fa < fb : a.title < b.title;
    });
    EXPECT_EQ(collection::CategoryListing(t, key), expected) << key;
  }
  EXPECT_TRUE(collection::CategoryListing(t, "INCONNUE").empty());
}

TEST_P(CollectionTest, CategoryFilterWithATitleFragment) {
  dbf::DbfTable& t = base_.table;
  const Scanned scanned = Scan(t);
  // "CREME" matches only through folded accents, "2" matches the number appended to titles, and
  // "ZZZ" must give no hit.
  for (const char* fragment : {"TARTE", "CREME", "2", "ZZZ"}) {
    const std::string folded = textfold::Fold(fragment);
    for (const auto& [key, records] : scanned.records) {
      std::vector<collection::Listed> expected;
      for (const collection::Listed& r : records)
        if (textfold::TitleContains(r.title, folded)) expected.push_back(r);
      std::vector<collection::Listed> got;
      const int k = collection::SearchTitlesInCategory(
          t, key, folded, [&](std::string_view title, std::string_view number) {
            got.push_back({std::string(title), std::string(number)});
          });
      EXPECT_EQ(k, int(got.size()));
      EXPECT_EQ(got, expected) << key << " " << fragment;
    }
  }
}

TEST_P(CollectionTest, LeavesTheTableInItsOrderOnItsRecord) {
  dbf::DbfTable& t = base_.table;
  t.SetRecNo(17);
  collection::Categories(t);
  collection::CategoryListing(t, "DESSERTS");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.PhysicalRecNo(), 17);
  int records = 0;
  for (t.First(); !t.Eof(); t.Next()) ++records;
  // 60 generated recipes and the one without a category; a range left set would cut this walk
  // short.
  EXPECT_EQ(records, 61);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTag, CollectionTest, ::testing::Bool());

TEST(TitleSearch, ListsEveryTitleHoldingTheFragmentInTableOrder) {
  TestCollection base;
  base.Make({{3, "Tarte aux pommes", "Desserts", "", "TARTE AUX POMMES"},
             {1, "Crème brûlée", "Desserts", "", "CRÈME BRÛLÉE"},
             {2, "Tartelettes", "Desserts", "", "TARTELETTES"}},
            false);
  std::vector<std::string> got;
  const auto sink = [&](std::string_view title, std::string_view number) {
    got.push_back(std::string(title) + "|" + std::string(number));
  };
  EXPECT_EQ(
      collection::SearchTitles(base.table, collection::kBaseTitles, textfold::Fold("TARTE"), sink),
      2);
  EXPECT_EQ(got, (std::vector<std::string>{"Tarte aux pommes|3", "Tartelettes|2"}));
  got.clear();
  EXPECT_EQ(
      collection::SearchTitles(base.table, collection::kBaseTitles, textfold::Fold("creme"), sink),
      1);
  EXPECT_EQ(collection::SearchTitles(base.table, collection::kBaseTitles, "", sink), 0);
}

}  // namespace
