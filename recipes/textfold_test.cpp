#include "recipes/textfold.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace {

struct MatchCase {
  const char* name;
  const char* text;
  bool found;
};

TEST(TextFoldIngredient, MatchesWholeWordsIgnoringCaseAccentsAndPlurals) {
  const MatchCase cases[] = {
      // accents and capitals, either side
      {"Échalote", "émincer 2 échalotes", true},
      {"Échalote", "ECHALOTE hachée", true},
      {"echalote", "Une ÉCHALOTE.", true},
      {"Épinard", "des épinards frais", true},
      {"Crème fraîche", "la creme FRAICHE", true},
      {"Maïs", "du mais en grains", true},
      // ligatures: Œ, œ and oe alike
      {"Œuf", "3 œufs battus", true},
      {"Œuf", "2 oeufs", true},
      {"oeuf", "Un Œuf", true},
      {"Œuf", "un bœuf", false},
      {"Bœuf", "du boeuf haché", true},
      // decomposed accents (a letter followed by a combining mark)
      {"Échalote",
       "e\xcc\x81"
       "chalote",
       true},
      // plurals: -s, -x, -aux for -al, on every word of the name
      {"Chou", "des choux verts", true},
      {"Bocal", "deux bocaux", true},
      {"Bocal", "un bocal", true},
      {"Bocal", "les bocals", true},
      {"Pomme de terre", "4 pommes de terre", true},
      {"Haricot vert", "haricots verts", true},
      {"Abricot", "abricotsx", false},
      {"Abricot", "abricotss", false},
      // what ends a word: punctuation, line breaks, the end of the text
      {"Amande", "des amandes, du sucre", true},
      {"Amande", "poudre d'amande.", true},
      {"Amande", "amandes\r\nsucre", true},
      {"Amande",
       "l\xe2\x80\x99"
       "amande",
       true},  // typographic apostrophe
      {"Amande", "(amande)", true},
      {"sel", "sel", true},
      // a name inside a longer word is not found
      {"ail", "un détail", false},
      {"ail", "l'ail", true},
      {"Sel", "selle d'agneau", false},
      {"Riz", "marizza", false},
      {"Pain", "épinards", false},
      {"Chou", "chou-fleur", false},
      {"Chou", "choucroute", false},
      {"Vin", "vinaigre", false},
      // names of several words: any spaces, line breaks or a hyphen between
      {"Herbes de Provence", "herbes de\nProvence", true},
      {"Herbes de Provence", "herbes  de   provence", true},
      {"Herbes de Provence", "herbes de Provence.", true},
      {"Herbes de Provence", "herbes. De Provence", false},
      {"Herbes de Provence", "des herbes de Provenceaux", false},
      {"Chou-fleur", "un chou fleur", true},
      {"Chou-fleur", "les choux-fleurs", true},
      {"Saint-Jacques", "noix de saint jacques", true},
      {"Huile d'olive", "huile d\xe2\x80\x99olive", true},
      {"Vin blanc", "vin rouge, blanc", false},
      {"Vin blanc", "vin", false},
      // names without a letter or a digit never match
      {"", "anything", false},
      {" - ", "a - b", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(textfold::IngredientPattern(c.name).FoundIn(std::string_view(c.text)), c.found)
        << c.name << " in " << c.text;
  }
}

TEST(TextFoldIngredient, OneFoldedTextServesManyPatternsAndIsReused) {
  textfold::FoldedText text("Battre 3 ŒUFS, ajouter l'Échalote.");
  EXPECT_EQ(text.View(), "battre 3 oeufs.ajouter l echalote");
  EXPECT_TRUE(textfold::IngredientPattern("Œuf").FoundIn(text));
  EXPECT_TRUE(textfold::IngredientPattern("échalote").FoundIn(text));
  EXPECT_FALSE(textfold::IngredientPattern("ail").FoundIn(text));
  text.Assign("");
  EXPECT_EQ(text.View(), "");
  // Bytes that are not UTF-8 separate words like punctuation.
  text.Assign(
      "ail\xff"
      "sel\xc3");
  EXPECT_EQ(text.View(), "ail.sel");
}

struct TitleCase {
  const char* title;
  const char* fragment;
  bool found;
};

TEST(TextFoldTitle, ContainsIgnoringAccentsAndCase) {
  const TitleCase cases[] = {
      {"CRÈME BRÛLÉE", "CREME", true},
      {"CRÈME BRÛLÉE", "crème", true},
      {"CREME BRULEE", "CRÈME BRÛ", true},
      {"Tarte aux pommes", "TARTE AUX", true},
      {"TARTE AUX POMMES", "RTE AU", true},
      {"CŒUR DE LAITUE", "COEUR", true},
      {"COEUR DE LAITUE", "CŒUR", true},
      {"CŒUR DE LAITUE", "OEU", true},
      {"TARTE, SUCRÉE", "TARTE, S", true},
      {"TARTE SUCRÉE", "TARTE,", false},
      {"TARTE", "TARTES", false},
      {"TARTE", "", false},
      {"寿司 AUX POMMES", "寿司 aux", true},  // no case: folds to itself
      {"寿司", "寿可", false},
      {"", "A", false},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(textfold::TitleContains(c.title, textfold::Fold(c.fragment)), c.found)
        << c.fragment << " in " << c.title;
  }
  // Every ASCII byte at every place of a title of two words' length folds
  // alone: capitals to small letters, everything else to itself.
  for (int c = 1; c < 0x80; ++c) {
    const char folded = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    for (size_t pos = 0; pos < 17; ++pos) {
      std::string title(17, ' ');
      title[pos] = char(c);
      EXPECT_TRUE(textfold::TitleContains(title, std::string(1, folded))) << c << " at " << pos;
      if (folded != char(c)) {
        EXPECT_FALSE(textfold::TitleContains(title, std::string(1, char(c)))) << c << " at " << pos;
      }
    }
  }
  // Letters beyond ASCII at every place against the eight-byte steps.
  for (size_t pos = 0; pos < 18; ++pos) {
    const std::string title = std::string(pos, 'T') + "CRÈME BRÛLÉE" + std::string(9, 'Z');
    EXPECT_EQ(textfold::Fold(title), std::string(pos, 't') + "creme brulee" + std::string(9, 'z'));
    EXPECT_TRUE(textfold::TitleContains(title, textfold::Fold("éezz"))) << pos;
    EXPECT_EQ(textfold::TitleContains(title, textfold::Fold("tcrème")), pos > 0) << pos;
  }
  // Against folding the whole title and searching it, over titles of few
  // letters (matches and near matches everywhere), accented ones and marks
  // included, with fragments cut from the title and made up.
  std::mt19937 random(7);
  const char* const letters[] = {"A", "B", "a", "É", "é", "È", " ", "Œ", "\xCC\x81", "ß", "-"};
  for (int round = 0; round < 4000; ++round) {
    std::string title;
    const int length = int(random() % 40);
    for (int i = 0; i < length; ++i) title += letters[random() % std::size(letters)];
    const std::string folded = textfold::Fold(title);
    std::string fragment;
    if (round % 2 == 0 && !folded.empty()) {
      const size_t from = random() % folded.size();
      fragment = folded.substr(from, 1 + random() % 12);
    } else {
      for (int i = 0, n = 1 + int(random() % 6); i < n; ++i)
        fragment += textfold::Fold(letters[random() % std::size(letters)]);
    }
    if (fragment.empty()) continue;
    EXPECT_EQ(textfold::TitleContains(title, fragment), folded.find(fragment) != std::string::npos)
        << "'" << fragment << "' in '" << title << "'";
  }
  // A title longer than the stack buffer is folded on the heap.
  const std::string longer = std::string(2000, 'A') + "CRÈME";
  EXPECT_TRUE(textfold::TitleContains(longer, textfold::Fold("creme")));
}

}  // namespace
