#include "app/textfold.h"

#include <gtest/gtest.h>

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
      {"", "A", false},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(textfold::TitleContains(c.title, textfold::Fold(c.fragment)), c.found)
        << c.fragment << " in " << c.title;
  }
  // A title longer than the stack buffer is folded on the heap.
  const std::string longer = std::string(2000, 'A') + "CRÈME";
  EXPECT_TRUE(textfold::TitleContains(longer, textfold::Fold("creme")));
}

}  // namespace
