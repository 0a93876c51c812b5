/*
 * Exercises the shopping list with two sample recipes: how their ingredient lines merge, what
 * ticks follow, the plain text made of it, and the round trip through its file. Expected lines are
 * compared whole and in order, so a change in merging, wording or sorting shows up at once. The
 * file tests run on a scratch directory made afresh for each of them, and read and write the raw
 * bytes themselves to check exactly what Save leaves on disk and what Load sets aside.
 */
#include "recipes/courses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Built on the first call and shared by the tests, which pass its address to Items. "Tomate" is
// there so that "tomates cerises" shows a longer name is not taken for a listed one.
const recipetext::IngredientList& List() {
  static const recipetext::IngredientList list(
      {"Farine", "Œuf", "Lait", "Sucre", "sel", "poivre", "Persil", "Beurre", "Tomate"});
  return list;
}

// Has the same name as the type it returns, so the type is written courses::Recipe throughout. The
// origin is fixed to "base"; tests that need "perso" build the recipe in place.
courses::Recipe Recipe(const char* number, const char* title, int portions, const char* text) {
  return {"base", number, title, portions, text};
}

// Five ingredient lines, then a method that must not end up on the list. The count and the order
// are relied on below: flour is item 0, eggs item 1.
const courses::Recipe kCrepes =
    Recipe("12", "Crêpes", 4,
           "Pour 4 personnes\r\nIngrédients :\r\n- 300 g de farine\r\n- 2 œufs\r\n"
           "- 25 cl de lait\r\n- 1 cuillère à soupe de sucre\r\n- sel, poivre\r\n\r\n"
           "Réalisation :\r\n1. Mélanger.\r\n");
// Each line meets kCrepes in its own way: flour in kg against g, milk in l against cl, sugar in
// grams and in another spoon, the same unquantified line, and a plural next to its singular.
const courses::Recipe kGateau =
    Recipe("40", "Gâteau", 6,
           "Pour 6 personnes\r\nIngrédients :\r\n- 1 kg de farine\r\n- 1 œuf\r\n- 1 l de lait\r\n"
           "- 50 g de sucre\r\n- 1 cuillère à café de sucre\r\n- sel, poivre\r\n"
           "- quelques brins de persil\r\n- 2 tomates cerises\r\n- 1 tomate cerise\r\n");

std::vector<std::string> Texts(const courses::ShoppingList& shopping) {
  std::vector<std::string> texts;
  for (const courses::Item& item : shopping.Items(&List())) texts.push_back(item.text);
  return texts;
}

// Sums are made across units and then written in the larger one: 300 g + 1 kg = 1300 g, shown as
// "1,3 kg", and 25 cl + 1 l gives "1,25 l". Lines found in the second recipe alone follow those of
// the first.
TEST(Courses, MergesTheSameIngredientInCompatibleUnits) {
  courses::ShoppingList shopping;
  shopping.Add(kCrepes);
  shopping.Add(kGateau);
  const std::vector<std::string> expected = {
      "1,3 kg de farine",  // g with kg
      "3 œufs",            // counts
      "1,25 l de lait",    // cl with l
      "1 cuillère à soupe de sucre",
      "sel, poivre",                 // unquantified, once
      "50 g de sucre",               // grams stay apart from spoons
      "1 cuillère à café de sucre",  // a teaspoon from a tablespoon
      "quelques brins de persil",
      "3 tomates cerises",  // not in the list: the same name once singular
  };
  EXPECT_EQ(Texts(shopping), expected);
  const std::vector<courses::Item> items = shopping.Items(&List());
  // Indices follow the order of the Add calls: both recipes give flour, while the 50 g of sugar
  // come from the second one only.
  EXPECT_EQ(items[0].recipes, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(items[5].recipes, (std::vector<size_t>{1}));

  // Without the ingredient list the names themselves are compared.
  courses::ShoppingList plain;
  // The same recipe added twice counts twice: 300 g + 300 g of flour, 2 + 2 eggs, and still five
  // lines.
  plain.Add(kCrepes);
  plain.Add(kCrepes);
  EXPECT_EQ(Texts(plain)[0], "600 g de farine");
  EXPECT_EQ(plain.Items(nullptr)[1].text, "4 œufs");
  EXPECT_EQ(plain.Items(nullptr).size(), 5u);
}

// Keys are taken from Items and kept by value, so one key can be used across changes of the list.
TEST(Courses, TicksFollowTheirIngredient) {
  courses::ShoppingList shopping;
  shopping.Add(kCrepes);
  shopping.Add(kGateau);
  const std::string farine = shopping.Items(&List())[0].key;
  shopping.SetTicked(farine, true);
  EXPECT_TRUE(shopping.Items(&List())[0].ticked);
  EXPECT_FALSE(shopping.Items(&List())[1].ticked);
  // The merged line goes from "1,3 kg" back to "300 g", yet its key stays the same, so the tick
  // holds.
  shopping.Remove(1, &List());
  EXPECT_EQ(Texts(shopping)[0], "300 g de farine");
  EXPECT_TRUE(shopping.Items(&List())[0].ticked);
  shopping.Remove(0, &List());
  // The list is already empty here, so this index is out of range and must change nothing.
  shopping.Remove(5, &List());
  EXPECT_TRUE(shopping.Items(&List()).empty());
  // The tick went away with the last recipe that made the line; adding the recipe again must not
  // bring it back.
  shopping.Add(kCrepes);
  EXPECT_FALSE(shopping.Items(&List())[0].ticked);
  // Unticking takes the key out of the set.
  shopping.SetTicked(farine, true);
  shopping.SetTicked(farine, false);
  EXPECT_TRUE(shopping.ticked().empty());
}

TEST(Courses, PlainText) {
  courses::ShoppingList shopping;
  shopping.Add(kCrepes);
  // Zero portions: the heading line must then show the title without parentheses.
  shopping.Add({"perso", "3", "Ma soupe", 0, "- 2 carottes\n"});
  shopping.SetTicked(shopping.Items(&List())[1].key, true);
  const std::vector<std::string> expected = {
      "Recettes :",          "- Crêpes (4 personnes)",
      "- Ma soupe",          "",
      "[ ] 300 g de farine", "[x] 2 œufs",
      "[ ] 25 cl de lait",   "[ ] 1 cuillère à soupe de sucre",
      "[ ] sel, poivre",     "[ ] 2 carottes"};
  EXPECT_EQ(courses::PlainLines(shopping, &List()), expected);
  // An empty list gives no lines at all, not even the heading.
  EXPECT_TRUE(courses::PlainLines(courses::ShoppingList(), &List()).empty());
}

class CoursesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's files;
    // leftovers under a reused number are removed first.
    dir_ = fs::temp_directory_path() / ("courses_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Dir() const { return dir_.string() + "/"; }
  std::string Path() const { return Dir() + courses::kFileName; }
  // Binary mode, here and in Write, so that line ends are compared as the bytes on disk.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(CoursesFile, KeptAcrossARestart) {
  // A missing file is the normal first start and must not be reported as damage.
  EXPECT_FALSE(courses::Load(Dir()).damaged);
  EXPECT_TRUE(courses::Load(Dir()).list.recipes().empty());

  courses::ShoppingList shopping;
  shopping.Add(kCrepes);
  // Holds each character that the file escapes. The text also has a backslash followed by the
  // letter n, which must not come back as a line feed.
  shopping.Add({"perso", "7", "Titre\tavec \\ et\nligne", 2, "a\tb\\n\r\nc"});
  shopping.SetTicked(shopping.Items(&List())[0].key, true);
  courses::Save(shopping, Dir());
  const courses::Loaded back = courses::Load(Dir());
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(back.list, shopping);
  EXPECT_TRUE(back.list.Items(&List())[0].ticked);
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  courses::ShoppingList empty;
  courses::Save(empty, Dir());
  EXPECT_EQ(Read(Path()), std::string(courses::kHeader) + "\n");
  EXPECT_EQ(courses::Load(Dir()).list, empty);
}

TEST_F(CoursesFile, ADamagedFileIsKeptAsideAndAFreshListStarts) {
  const std::string good = std::string(courses::kHeader) + "\nR\tbase\t12\t4\tCrêpes\t- 2 œufs\n";
  const char* damaged[] = {
      "n'importe quoi\n",
      "",
      "Mijotin2 liste de courses 1",                               // no line end
      "Mijotin2 liste de courses 1\nR\tbase\t12\tquatre\tT\tx\n",  // portions
      "Mijotin2 liste de courses 1\nR\tailleurs\t12\t4\tT\tx\n",   // origin
      "Mijotin2 liste de courses 1\nR\tbase\t\t4\tT\tx\n",         // number
      "Mijotin2 liste de courses 1\nR\tbase\t12\t4\tT\n",          // a field short
      "Mijotin2 liste de courses 1\nR\tbase\t12\t4\tT\tx\\q\n",    // escape
      "Mijotin2 liste de courses 1\nZ\tx\n",
      "Mijotin2 liste de courses 1\n\n",
  };
  for (const char* bytes : damaged) {
    SCOPED_TRACE(bytes);
    // Each case starts from an empty directory, so the file set aside always gets the first name,
    // without a number.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write(Path(), bytes);
    const courses::Loaded loaded = courses::Load(Dir());
    EXPECT_TRUE(loaded.damaged);
    EXPECT_FALSE(loaded.reason.empty());
    EXPECT_TRUE(loaded.list.recipes().empty());
    EXPECT_EQ(loaded.kept_aside, Path() + ".abimee");
    EXPECT_EQ(Read(loaded.kept_aside), bytes);
    EXPECT_FALSE(fs::exists(Path()));
  }
  // A second damaged file does not replace the first one set aside.
  Write(Path(), "encore\n");
  // The directory still holds the last case's file under ".abimee", so this one must take
  // ".abimee.1" and leave the other's bytes alone.
  EXPECT_EQ(courses::Load(Dir()).kept_aside, Path() + ".abimee.1");
  EXPECT_EQ(Read(Path() + ".abimee"), "Mijotin2 liste de courses 1\n\n");
  Write(Path(), good);
  EXPECT_FALSE(courses::Load(Dir()).damaged);
  EXPECT_EQ(courses::Load(Dir()).list.recipes().size(), 1u);
}

TEST_F(CoursesFile, AFailedSaveSaysWhere) {
  courses::ShoppingList shopping;
  shopping.Add(kCrepes);
  try {
    // The subdirectory does not exist, so the new file cannot be created. The check stops at the
    // path, as the system's reason after it may vary.
    courses::Save(shopping, Dir() + "absent/");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("La liste de courses n'a pu être enregistrée dans « " +
                                         Dir() + "absent/listecourses.txt »"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
