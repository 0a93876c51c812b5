/*
 * Checks the search over nine small recipes by running one table of known answers through both the
 * record scan and the word index, so the two ways must agree on hits and order. A second group of
 * tests works on the index file itself: it keeps the bytes of a good file, writes altered copies
 * over it and looks at how opening responds. The index is made from the same table it is later
 * opened with, except where a mismatch is the point.
 */
#include "recipes/fulltext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "recipes/collection_testutil.h"
#include "recipes/wordindex.h"
#include "recipes/wordindex_format.h"

namespace {

// The numbers run from 1 to 9 in the order of the list, so ties broken by record order come out in
// ascending number. Adding a recipe or changing a text can shift the expected ranks in kCases, as
// well as the record range checked for crafted files.
std::vector<TestRecipe> Recipes() {
  return {
      {1, "Gratin dauphinois", "Légumes",
       "Éplucher les pommes de terre. Ajouter la crème et la muscade. Enfourner."},
      {2, "Tarte aux poires", "Desserts",
       "Étaler la pâte. Disposer les poires coupées. Saupoudrer de sucre."},
      {3, "Poire Belle-Hélène", "Desserts",
       "Pocher une poire dans un sirop. Napper de chocolat chaud."},
      {4, "Chou-fleur gratiné", "Légumes",
       "Cuire le chou-fleur. Gratiner avec du fromage et de la muscade, encore de la muscade."},
      {5, "Soupe à l'oignon", "Potages",
       "Émincer les oignons. Ajouter l'ail et le bouillon. Servir avec des croûtons."},
      {6, "Œufs en meurette", "Œufs", "Pocher les œufs dans le vin rouge. Ajouter les lardons."},
      {7, "Choux à la crème", "Desserts",
       "Préparer la pâte à choux. Garnir de crème pâtissière. Servir avec des bocaux de cerises."},
      {8, "Salade d'hiver", "Salades", "Le chou rouge émincé et une pomme. Un bocal d'olives."},
      {9, "Potée", "Plats", "Un chou fleur entier, des choux-fleurs."},
  };
}

// The order of the numbers matters, since the results are compared as whole vectors; an empty list
// means that nothing may be found.
struct QueryCase {
  const char* typed;
  std::vector<const char*> numbers;  // in rank order
};

// Known answers over Recipes().
const QueryCase kCases[] = {
    {"muscade", {"4", "1"}},  // more places first
    {"MUSCADE", {"4", "1"}},
    {"creme", {"7", "1"}},  // unaccented; the title first
    {"CRÈME", {"7", "1"}},
    {"poire", {"2", "3"}},  // singular finds the plural too
    {"poires", {"2"}},      // the plural, not the singular
    {"pomme", {"1", "8"}},
    {"oeuf", {"6"}},  // œ as oe
    {"ŒUFS", {"6"}},
    {"bocal", {"7", "8"}},      // -aux for -al
    {"poire chocolat", {"3"}},  // two words
    {"chocolat   POIRE", {"3"}},
    {"lardons", {"6"}},     // only in the text
    {"dauphinois", {"1"}},  // only in the title
    {"truffe", {}},         // no hit
    {"poire truffe", {}},
    {"", {}},
    {"de la poire", {"2", "3"}},                  // short words left out
    {"de", {"7", "4", "1", "2", "3", "5", "9"}},  // nothing else typed: kept; "des" too
    {"À", {"7", "5"}},
    {"de la", {"7", "4", "1", "2"}},
    {"la", {"7", "1", "4", "2"}},
    {"l'ail", {"5"}},
    {"oignon", {"5"}},
    {"olive", {"8"}},
    {"chou", {"7", "8", "9"}},   // a whole word: not chou-fleur
    {"chou-fleur", {"4", "9"}},  // hyphen joins; also "chou fleur", "choux-fleurs"
    {"fleur", {"9"}},
    {"helene", {}},
    {"belle-hélène", {"3"}},
    {"pocher poire", {"3"}},
};

std::vector<std::string> Numbers(const std::vector<fulltext::Found>& found) {
  std::vector<std::string> out;
  for (const fulltext::Found& f : found) out.push_back(f.number);
  return out;
}

// Makes strings of the literals so that the comparison looks at characters and not at pointers.
std::vector<std::string> Expected(const QueryCase& c) {
  return std::vector<std::string>(c.numbers.begin(), c.numbers.end());
}

class FullTextTest : public ::testing::Test {
 protected:
  void SetUp() override { base_.Make(Recipes(), false); }
  TestCollection base_;
};

// For "de" no title counts, so the places decide: recipe 7 has three ("de", "des", "de"), recipe 4
// has two, and the five with one follow in record order. For "poire", recipes 2 and 3 tie with one
// title word and two places each, so 2 comes first.
TEST_F(FullTextTest, ScanAnswersEveryCase) {
  for (const QueryCase& c : kCases) {
    EXPECT_EQ(
        Numbers(fulltext::ScanSearch(base_.table, fulltext::kBaseFields, fulltext::Query(c.typed))),
        Expected(c))
        << c.typed;
  }
}

// The file must be written before it is opened, and both calls take the same table. The expected
// lists are those of the scan test, so a difference between the two methods shows up as a failure
// here.
TEST_F(FullTextTest, WordIndexAnswersEveryCaseAsTheScanDoes) {
  wordindex::Write(base_.Path(wordindex::kFileName), base_.table);
  const auto index = wordindex::WordIndex::Open(base_.Path(wordindex::kFileName), base_.table);
  for (const QueryCase& c : kCases) {
    EXPECT_EQ(
        Numbers(wordindex::SearchCollection(base_.table, index.get(), fulltext::Query(c.typed))),
        Expected(c))
        << c.typed;
  }
}

TEST_F(FullTextTest, CategoryKeepsItsRecipesOnlyWithOrWithoutTheIndex) {
  wordindex::Write(base_.Path(wordindex::kFileName), base_.table);
  const auto index = wordindex::WordIndex::Open(base_.Path(wordindex::kFileName), base_.table);
  // The second pass searches with a null index. The cast gives both entries one pointer type,
  // which the braced list needs for its element type to be deduced.
  for (const wordindex::WordIndex* i : {index.get(), static_cast<wordindex::WordIndex*>(nullptr)}) {
    const auto search = [&](const char* typed, const char* category) {
      return Numbers(wordindex::SearchCollection(base_.table, i, fulltext::Query(typed), category));
    };
    // Recipes 1 and 4 both belong to this category, so the filter removes nothing and must leave
    // their rank order alone. "creme" then finds 7 and 1, of which only 7 is a dessert, and an
    // empty category filters nothing.
    EXPECT_EQ(search("muscade", "Légumes"), (std::vector<std::string>{"4", "1"}));
    EXPECT_EQ(search("muscade", "Desserts"), std::vector<std::string>{});
    EXPECT_EQ(search("creme", "Desserts"), std::vector<std::string>{"7"});
    EXPECT_EQ(search("creme", ""), (std::vector<std::string>{"7", "1"}));
  }
}

TEST(FullTextQuery, WordsAreFoldedAndShortOnesLeftOut) {
  const auto words = [](const char* typed) {
    // The words are copied out because the query they belong to ends with the lambda.
    std::vector<std::string> out;
    const fulltext::Query query(typed);
    for (const fulltext::Query::Word& w : query.Words()) out.push_back(w.folded);
    return out;
  };
  // The apostrophe cuts off "l", which is dropped together with "de". The next check types nothing
  // but short words, and these are then kept.
  EXPECT_EQ(words("Crème de l'Œuf"), (std::vector<std::string>{"creme", "oeuf"}));
  EXPECT_EQ(words("de la"), (std::vector<std::string>{"de", "la"}));
  EXPECT_EQ(words("chou-fleur, chou-fleur"), (std::vector<std::string>{"chou-fleur"}));
  EXPECT_TRUE(fulltext::Query(" .;, ").Empty());
  EXPECT_EQ(fulltext::Variants("bocal"),
            (std::vector<std::string>{"bocal", "bocals", "bocalx", "bocaux"}));
}

// --- The word index file ---------------------------------------------------------

class WordIndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.Make(Recipes(), false);
    path_ = base_.Path(wordindex::kFileName);
    wordindex::Write(path_, base_.table);
    // Binary mode keeps every byte as stored, so the copy can be altered and written back exactly.
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Rewrite(const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before it is opened again.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The reason an open refuses the file, or "" when it opens.
  std::string Refusal() {
    // Only Refused is caught; another exception escapes and fails the test.
    try {
      wordindex::WordIndex::Open(path_, base_.table);
      return "";
    } catch (const wordindex::Refused& e) {
      return e.what();
    }
  }

  TestCollection base_;
  std::string path_;
  std::string bytes_;
};

TEST_F(WordIndexFile, HeaderNamesTheFormatAndTheCollection) {
  // Stops the test here when the file is too short, before its first bytes are examined.
  ASSERT_GE(bytes_.size(), wordindex::format::kHeaderSize);
  EXPECT_EQ(bytes_.substr(0, 16), "Mijotin2 mots 1\n");
  EXPECT_EQ(Refusal(), "");
  // The same collection gives the same bytes.
  EXPECT_EQ(wordindex::Build(base_.table), bytes_);
}

TEST_F(WordIndexFile, RefusesAMissingForeignOrDamagedFile) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  std::string flipped = bytes_;
  // Alters one bit near the end of the file and leaves the stored checksum as it was.
  flipped[bytes_.size() - 3] ^= 0x10;
  std::string directory = bytes_;
  directory[wordindex::format::kHeaderSize + 4] ^= 0x01;
  std::string count = bytes_;
  // This changes the header, which lies outside the bytes the body checksum covers, so the count
  // itself has to give the mismatch away.
  count[wordindex::format::kRecordCountOffset] ^= 0x01;
  std::string magic = bytes_;
  // Position 14 is the digit before the newline in "Mijotin2 mots 1\n", so a file that differs in
  // that digit alone must be refused.
  magic[14] = '2';
  const Case cases[] = {
      {bytes_.substr(0, bytes_.size() - 1), "damaged"},
      {flipped, "damaged (checksum)"},
      {directory, "damaged"},
      {count, "made from another collection"},
      {magic, "not a word index"},
      {"", "not a word index"},
      {std::string(200, 'x'), "not a word index"},
  };
  for (const Case& c : cases) {
    Rewrite(c.bytes);
    const std::string refusal = Refusal();
    // The message has to name the file as well as the reason. The reason is searched as a part of
    // the text, so "damaged" also accepts "damaged (checksum)".
    EXPECT_NE(refusal.find(path_), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
  }
  std::filesystem::remove(path_);
  EXPECT_NE(Refusal().find("no such file"), std::string::npos);
}

// Changed bytes under a checksum made again (a file crafted to pass it): the
// checks of the directory and postings refuse it or it opens, and searches
// stay inside the file.
TEST_F(WordIndexFile, CraftedFilesAreRefusedOrSearchedSafely) {
  namespace f = wordindex::format;
  // The fixed seed gives the same changes in every run, so a failing round can be repeated.
  std::mt19937 random(9);
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    std::string bytes = bytes_;
    // Changes one to three bytes behind the header; the same place may be drawn twice.
    for (int n = 1 + int(random() % 3); n > 0; --n)
      bytes[f::kHeaderSize + random() % (bytes.size() - f::kHeaderSize)] = char(random());
    const uint64_t sum = f::Checksum(bytes.data() + f::kHeaderSize, bytes.size() - f::kHeaderSize);
    // Stores the sum with its lowest byte first: 0x0102 would give 02, then 01, then six zeros.
    for (int b = 0; b < 8; ++b) bytes[f::kBodySumOffset + size_t(b)] = char(sum >> (8 * b));
    Rewrite(bytes);
    try {
      const auto index = wordindex::WordIndex::Open(path_, base_.table);
      // The queries cover a single word, a hyphenated one, short words alone and two words
      // together.
      for (const char* typed : {"poire", "chou-fleur", "de la", "muscade creme"})
        for (const fulltext::Match& m : index->Search(fulltext::Query(typed), base_.table))
          EXPECT_TRUE(m.record >= 1 && m.record <= 9) << m.record;
    } catch (const wordindex::Refused&) {
      ++refused;
    }
  }
  // Without this the test would also pass if no altered file were ever refused.
  EXPECT_GT(refused, 0);
}

TEST_F(WordIndexFile, RefusesTheIndexOfAnotherCollection) {
  std::vector<TestRecipe> recipes = Recipes();
  // Leaves eight recipes against the nine of the fixture's table.
  recipes.pop_back();
  TestCollection shorter;
  shorter.Make(recipes, false);
  const std::string path = shorter.Path(wordindex::kFileName);
  wordindex::Write(path, shorter.table);
  // SetUp has already written an index at path_, and copy_file would fail on an existing file
  // without this option.
  std::filesystem::copy_file(path, path_, std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(Refusal().find("made from another collection"), std::string::npos);
}

}  // namespace
