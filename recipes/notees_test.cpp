/*
 * Checks the rated list against a small collection and a notes table opened in the same directory.
 * Notes are written through userdata, as strings, and the list is read back as one string per
 * recipe, so a single comparison covers order, stars, title and comment.
 */
#include "recipes/notees.h"

#include <gtest/gtest.h>

#include "recipes/collection_testutil.h"
#include "recipes/userdata.h"

namespace {

class RatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 12 and 120 share their first digits, which lets the tests catch a lookup that stops at a
    // partial match.
    base_.Make({{12, "Tarte aux poires", "Desserts", ""},
                {120, "Éclair", "Desserts", ""},
                {7, "crème brûlée", "Desserts", ""},
                {8, "Gratin", "Légumes", ""}},
               true);
    userdata::OpenNotes(notes_, base_.Dir());
  }
  void TearDown() override { notes_.Close(); }

  void Store(const std::string& numero, const std::string& notation, const std::string& comment) {
    // Whether the note exists is asked first, so storing the same number twice changes the note
    // instead of adding one.
    const bool exists = userdata::FindNote(notes_, numero).has_value();
    userdata::StoreNote(notes_, exists, numero, notation, comment);
  }
  std::vector<std::string> List() {
    std::vector<std::string> out;
    for (const notees::Rated& r : notees::RatedRecipes(notes_, base_.table))
      out.push_back(std::to_string(r.stars) + " " + r.title + " | " + r.comment);
    return out;
  }

  TestCollection base_;
  dbf::DbfTable notes_;
};

TEST_F(RatedTest, FollowsStoresChangesAndDeletes) {
  EXPECT_TRUE(List().empty());
  Store("12", "2", "Très bonne\navec de la cannelle");
  Store("7", "4", "");
  Store("120", "2", "");
  // The two recipes with 3 stars are ordered by folded title. By raw bytes "Éclair" would come
  // after "Tarte".
  EXPECT_EQ(List(), (std::vector<std::string>{"5 crème brûlée | ", "3 Éclair | ",
                                              "3 Tarte aux poires | Très bonne"}));
  Store("120", "0", "Trop sucré");  // changed
  EXPECT_EQ(List(),
            (std::vector<std::string>{"5 crème brûlée | ", "3 Tarte aux poires | Très bonne",
                                      "1 Éclair | Trop sucré"}));
  // The search also puts the cursor on the note, which is the record Delete then removes. The
  // assertion stops the test before another note could be deleted.
  ASSERT_TRUE(userdata::FindNote(notes_, "7").has_value());
  notes_.Delete();
  EXPECT_EQ(List(),
            (std::vector<std::string>{"3 Tarte aux poires | Très bonne", "1 Éclair | Trop sucré"}));
}

TEST_F(RatedTest, LeavesOutBlankNotesAndRecipesTheCollectionLacks) {
  Store("8", "", "  \n ");
  Store("999", "3", "ailleurs");
  Store("1", "3", "");  // 1 is neither 12 nor 120
  EXPECT_TRUE(List().empty());
  // An empty notation gives 0 stars, so this note is listed for its comment alone.
  Store("8", "", std::string(100, 'a'));
  const std::vector<notees::Rated> rated = notees::RatedRecipes(notes_, base_.table);
  ASSERT_EQ(rated.size(), 1u);
  EXPECT_EQ(rated[0].stars, 0);
  EXPECT_EQ(rated[0].comment, std::string(notees::kCommentStart, 'a') + "…");
}

TEST_F(RatedTest, BothTablesStayOnTheirRecords) {
  Store("12", "1", "a");
  Store("8", "3", "b");
  ASSERT_TRUE(userdata::FindNote(notes_, "12").has_value());
  base_.table.SetRecNo(3);
  // The result is dropped: the call is made only for what it does to the two cursors.
  List();
  EXPECT_EQ(notes_.FieldByName("NUMERO").AsString(), "12");
  EXPECT_EQ(base_.table.PhysicalRecNo(), 3);
}

TEST(RatedStars, FromTheStoredNotation) {
  // "5" is just past the stored range, and "12" fails because a notation must be one character.
  const std::pair<const char*, int> cases[] = {{"0", 1}, {"4", 5},  {"2", 3}, {"", 0},
                                               {"5", 0}, {"12", 0}, {"a", 0}};
  for (const auto& [notation, stars] : cases) EXPECT_EQ(notees::Stars(notation), stars) << notation;
}

}  // namespace
