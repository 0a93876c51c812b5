/*
 * Checks the reader by giving it short French texts and comparing the parsed pieces: lone
 * ingredient lines, lone lines outside the list, whole recipes, then the word and number helpers.
 * Two case tables drive the line tests, each case parsed in a text of its own so that no section
 * state carries over from the case before. A fixed name list kept in a function static serves the
 * matching tests, while the last test loads the collection's own names and runs over its records.
 * Where a text is joined back, the result must equal the input byte for byte, which is what lets a
 * caller edit one line and leave the others intact.
 */
#include "recipes/recipetext.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "recipes/sample_testutil.h"

namespace {

using recipetext::LineKind;
using recipetext::Unit;

// Built on the first call and kept for the whole run, so the pointer handed to Read stays valid.
// The names overlap on purpose of the matching rule: "Chou" lies within "Chou-fleur" and "Pomme"
// within "Pomme de terre", so a shorter match shows up as a wrong name. Their spelling matters,
// since results are compared with the stored form ("sel", but "Dinde").
const recipetext::IngredientList& SampleList() {
  static const recipetext::IngredientList list(
      {"Ail",           "Beurre", "Carotte", "Chou",   "Chou-fleur",     "Ciboulette",
       "Crème fraîche", "Cumin",  "Dinde",   "Farine", "Huile d'olive",  "Lait",
       "Œuf",           "Oignon", "poivre",  "Pomme",  "Pomme de terre", "sel",
       "Sucre",         "Tomate", "Yaourt",  "Ananas", "Cognac",         "Persil"});
  return list;
}

// What one ingredient line must give. `low` and `high` are equal unless the line states a range,
// and both are 0 when it has no quantity; the loop derives the expected `range` flag from their
// difference.
struct LineCase {
  const char* line;
  bool quantified;
  double low;
  double high;
  Unit unit;
  // As written in the line, not the canonical unit name: "c. à s." stays so although the unit is
  // kTablespoon.
  const char* unit_text;
  const char* name;
  // Starts with the character that ended the name. In "carottes (selon la taille)" the blank
  // before the parenthesis belongs to neither piece.
  const char* rest;
  const char* listed;  // "" when no listed name
};

// Lines of the collection's shapes and of personal texts typed freely.
TEST(RecipeTextIngredient, ReadsEachQuantityFormAndUnit) {
  // Neighbouring cases mark the limits of each rule. "un oignon" counts 1, but "un peu de persil"
  // has no quantity and keeps its whole text as the name. "200g" splits into number and unit,
  // while "3oeufs" stays one word and so matches no listed name. "1 500" is one grouped number,
  // 1500. In "sel, poivre" the name stops at the comma, so only "sel" is matched.
  const LineCase cases[] = {
      {"- 150 g de dinde", true, 150, 150, Unit::kGram, "g", "dinde", "", "Dinde"},
      {"- 25 cl de cognac", true, 25, 25, Unit::kCentilitre, "cl", "cognac", "", "Cognac"},
      {"- 1 cuillère à café de cumin", true, 1, 1, Unit::kTeaspoon, "cuillère à café", "cumin", "",
       "Cumin"},
      {"- 3 cuillères à soupe d'huile d'olive", true, 3, 3, Unit::kTablespoon, "cuillères à soupe",
       "huile d'olive", "", "Huile d'olive"},
      {"- 3 yaourts", true, 3, 3, Unit::kCount, "", "yaourts", "", "Yaourt"},
      {"- quelques brins de ciboulette", false, 0, 0, Unit::kSprig, "brins", "ciboulette", "",
       "Ciboulette"},
      {"- sel, poivre", false, 0, 0, Unit::kCount, "", "sel", ", poivre", "sel"},
      {"- 1 kg de pommes de terre", true, 1, 1, Unit::kKilogram, "kg", "pommes de terre", "",
       "Pomme de terre"},
      {"- 1,5 l de lait", true, 1.5, 1.5, Unit::kLitre, "l", "lait", "", "Lait"},
      {"- 0.5 l de lait", true, 0.5, 0.5, Unit::kLitre, "l", "lait", "", "Lait"},
      {"- 1/2 chou-fleur", true, 0.5, 0.5, Unit::kCount, "", "chou-fleur", "", "Chou-fleur"},
      {"- ½ oignon", true, 0.5, 0.5, Unit::kCount, "", "oignon", "", "Oignon"},
      {"- 1 ½ cuillère à soupe de sucre", true, 1.5, 1.5, Unit::kTablespoon, "cuillère à soupe",
       "sucre", "", "Sucre"},
      {"- 1 1/2 verre de lait", true, 1.5, 1.5, Unit::kGlass, "verre", "lait", "", "Lait"},
      {"- 2 à 3 tomates bien mûres, coupées en dés", true, 2, 3, Unit::kCount, "",
       "tomates bien mûres", ", coupées en dés", "Tomate"},
      {"- 2-3 carottes (selon la taille)", true, 2, 3, Unit::kCount, "", "carottes",
       "(selon la taille)", "Carotte"},
      {"- 1 500 g de farine", true, 1500, 1500, Unit::kGram, "g", "farine", "", "Farine"},
      {"200g de beurre mou", true, 200, 200, Unit::kGram, "g", "beurre mou", "", "Beurre"},
      {"• 2 c. à s. de crème fraîche", true, 2, 2, Unit::kTablespoon, "c. à s.", "crème fraîche",
       "", "Crème fraîche"},
      {"* 1 càc de cumin", true, 1, 1, Unit::kTeaspoon, "càc", "cumin", "", "Cumin"},
      {"- 2 cs de sucre", true, 2, 2, Unit::kTablespoon, "cs", "sucre", "", "Sucre"},
      {"- 1 c.à.c. de sel", true, 1, 1, Unit::kTeaspoon, "c.à.c.", "sel", "", "sel"},
      {"- 2 cuil. à soupe de farine", true, 2, 2, Unit::kTablespoon, "cuil. à soupe", "farine", "",
       "Farine"},
      {"- 1 pincée de sel", true, 1, 1, Unit::kPinch, "pincée", "sel", "", "sel"},
      {"- une pincée de poivre", true, 1, 1, Unit::kPinch, "pincée", "poivre", "", "poivre"},
      {"- un oignon", true, 1, 1, Unit::kCount, "", "oignon", "", "Oignon"},
      {"- un peu de persil", false, 0, 0, Unit::kCount, "", "un peu de persil", "", "Persil"},
      {"- 2 gousses d’ail", true, 2, 2, Unit::kClove, "gousses", "ail", "", "Ail"},
      {"- 4 tranches de jambon", true, 4, 4, Unit::kSlice, "tranches", "jambon", "", ""},
      {"- 6 feuilles de gélatine", true, 6, 6, Unit::kLeaf, "feuilles", "gélatine", "", ""},
      {"- 1 boîte de tomates pelées", true, 1, 1, Unit::kTin, "boîte", "tomates pelées", "",
       "Tomate"},
      {"- 1 sachet de levure", true, 1, 1, Unit::kSachet, "sachet", "levure", "", ""},
      {"- 2 tasses de lait", true, 2, 2, Unit::kCup, "tasses", "lait", "", "Lait"},
      {"- 1 botte de radis", true, 1, 1, Unit::kBunch, "botte", "radis", "", ""},
      {"- 2 rouleaux de pâte brisée", true, 2, 2, Unit::kRoll, "rouleaux", "pâte brisée", "", ""},
      {"- 3 filets de hareng", true, 3, 3, Unit::kFillet, "filets", "hareng", "", ""},
      {"- 500 grammes de farine", true, 500, 500, Unit::kGram, "grammes", "farine", "", "Farine"},
      {"- 2 kilos de pommes", true, 2, 2, Unit::kKilogram, "kilos", "pommes", "", "Pomme"},
      {"- 3 dl de lait", true, 3, 3, Unit::kDecilitre, "dl", "lait", "", "Lait"},
      {"- 250 ml de lait", true, 250, 250, Unit::kMillilitre, "ml", "lait", "", "Lait"},
      {"- 2 litres de lait", true, 2, 2, Unit::kLitre, "litres", "lait", "", "Lait"},
      {"- 500 mg de sel", true, 500, 500, Unit::kMilligram, "mg", "sel", "", "sel"},
      {"- 2 gros oignons", true, 2, 2, Unit::kCount, "", "gros oignons", "", "Oignon"},
      {"- 1 lapin", true, 1, 1, Unit::kCount, "", "lapin", "", ""},
      {"- 6 œufs", true, 6, 6, Unit::kCount, "", "œufs", "", "Œuf"},
      {"- 2 ananas", true, 2, 2, Unit::kCount, "", "ananas", "", "Ananas"},
      {"- crème fraîche", false, 0, 0, Unit::kCount, "", "crème fraîche", "", "Crème fraîche"},
      // A number glued to a word that is no unit is no quantity, nor is a
      // reference number.
      {"- 3oeufs", false, 0, 0, Unit::kCount, "", "3oeufs", "", ""},
      {"- 1234567 g de farine", false, 0, 0, Unit::kCount, "", "1234567 g de farine", "", "Farine"},
  };
  for (const LineCase& c : cases) {
    // Adds the line to any failure message, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.line);
    const std::string text = std::string("Ingrédients :\r\n") + c.line + "\r\n";
    const recipetext::Recipe r = recipetext::Read(text, &SampleList());
    // Guards the access to element 0 below. A failure here leaves the whole test, so the cases
    // after it do not run.
    ASSERT_EQ(r.ingredients.size(), 1u);
    const recipetext::Ingredient& ing = r.ingredients[0];
    EXPECT_EQ(r.lines[1].kind, LineKind::kIngredient);
    EXPECT_EQ(ing.quantified, c.quantified);
    EXPECT_DOUBLE_EQ(ing.low, c.low);
    EXPECT_DOUBLE_EQ(ing.high, c.high);
    EXPECT_EQ(ing.range, c.low != c.high);
    EXPECT_EQ(ing.unit, c.unit);
    EXPECT_EQ(ing.unit_text, c.unit_text);
    EXPECT_EQ(ing.name, c.name);
    EXPECT_EQ(ing.rest, c.rest);
    // -1 means no match and must be tested before the cast, as size_t(-1) would be a huge index.
    // An unmatched line is compared as an empty string.
    EXPECT_EQ(ing.listed < 0 ? "" : SampleList().names()[size_t(ing.listed)], c.listed);
    const std::string& line = r.lines[1].text;
    // Spans are byte offsets into the full line, bullet included, with the end excluded, so end
    // minus begin is the length substr wants. The unit check below also covers lines without a
    // unit: an empty span cuts an empty string.
    EXPECT_EQ(line.substr(ing.name_span.begin, ing.name_span.end - ing.name_span.begin), c.name);
    EXPECT_EQ(line.substr(ing.unit_span.begin, ing.unit_span.end - ing.unit_span.begin),
              c.unit_text);
    EXPECT_EQ(recipetext::Join(r), text);
  }
}

TEST(RecipeTextIngredient, QuantitySpanCoversTheNumbersAsWritten) {
  const recipetext::Recipe r =
      recipetext::Read("Ingrédients :\n- 2 à 3 tomates\n- 1 ½ c. à s. de sucre\n- 200g de riz\n");
  ASSERT_EQ(r.ingredients.size(), 3u);
  // The offsets refer to the line in `lines`, not to the ingredient's own `text`, which has lost
  // its bullet. For "- 2 à 3 tomates" the range begins at byte 2 and ends at 8, because "à" takes
  // two bytes in UTF-8.
  auto cut = [&](size_t i) {
    const recipetext::Span s = r.ingredients[i].quantity;
    return r.lines[r.ingredients[i].line].text.substr(s.begin, s.end - s.begin);
  };
  EXPECT_EQ(cut(0), "2 à 3");
  EXPECT_EQ(cut(1), "1 ½");
  // The glued unit stays out of the quantity, so replacing the span with another number keeps the
  // "g".
  EXPECT_EQ(cut(2), "200");
}

struct KindCase {
  const char* line;
  LineKind kind;
};

// Lines outside the ingredient list.
TEST(RecipeTextLines, ServingsTimesAndHeadings) {
  // The kText cases at the end open like another kind and must not be taken for it: "Pour" with no
  // number after it, "Une" in front of a sentence, and "Cuisson :" followed by words that state no
  // time.
  const KindCase cases[] = {
      {"Pour 4 personnes", LineKind::kServings},
      {"Pour 6 pots", LineKind::kServings},
      {"pour 2 à 3 personnes (en plat principal)", LineKind::kServings},
      {"4 personnes", LineKind::kServings},
      {"Portions : 8", LineKind::kServings},
      {"Nombre de personnes : 5", LineKind::kServings},
      {"Préparation : 35 min", LineKind::kTime},
      {"Cuisson : 1 h 30", LineKind::kTime},
      {"Temps de cuisson : 2 heures", LineKind::kTime},
      {"Sans cuisson", LineKind::kTime},
      {"Préparation : 15 min - Cuisson : 1h", LineKind::kTime},
      {"Ingrédients :", LineKind::kHeading},
      {"INGREDIENTS", LineKind::kHeading},
      {"Réalisation :", LineKind::kHeading},
      {"Pour la pâte :", LineKind::kHeading},
      {"Recette transmise par ma grand-mère, toujours réussie.", LineKind::kText},
      {"Pour bien choisir les tomates, les regarder de près.", LineKind::kText},
      {"Une recette simple qui plaît à tous.", LineKind::kText},
      {"Cuisson : à feu doux, longtemps", LineKind::kText},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The line is read alone, with no section open before it. Its closing CR LF belongs to it and
    // must not produce a second, empty line, hence the size of 1 checked next.
    const recipetext::Recipe r = recipetext::Read(std::string(c.line) + "\r\n");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].kind, c.kind);
  }
}

TEST(RecipeTextLines, ServingsAndTimesAsStated) {
  recipetext::Recipe r = recipetext::Read(
      "Pour 2 à 3 personnes\nPréparation : 15 min - Cuisson : 1 h 30\nRepos : 1 nuit\n");
  // For a range, `servings` takes the lower end and `servings_high` the upper one.
  EXPECT_EQ(r.servings, 2);
  EXPECT_EQ(r.servings_high, 3);
  EXPECT_EQ(r.servings_unit, "personnes");
  EXPECT_EQ(
      r.lines[0].text.substr(r.servings_span.begin, r.servings_span.end - r.servings_span.begin),
      "2 à 3");
  // Two labelled times share that line, so the first must stop before the " - " that leads to the
  // next label.
  EXPECT_EQ(r.preparation.text, "15 min");
  EXPECT_EQ(r.preparation.minutes, 15);
  EXPECT_EQ(r.cooking.text, "1 h 30");
  // 1 h 30 is 1 × 60 + 30 = 90 minutes.
  EXPECT_EQ(r.cooking.minutes, 90);
  EXPECT_EQ(r.rest.text, "1 nuit");
  // A night is stated but has no length in minutes: the text is kept and the minutes stay at -1.
  // That differs from "Sans cuisson" below, a known length of 0.
  EXPECT_EQ(r.rest.minutes, -1);

  r = recipetext::Read("Pour 6 pots\r\nPréparation : 20 min\r\nSans cuisson\r\n");
  EXPECT_EQ(r.servings, 6);
  EXPECT_EQ(r.servings_unit, "pots");
  EXPECT_EQ(r.cooking.text, "Sans cuisson");
  EXPECT_EQ(r.cooking.minutes, 0);

  // The heading states the servings as well. It must keep its kind, kHeading, and still open the
  // list for the line after it.
  r = recipetext::Read("Ingrédients pour 4 personnes :\n- 2 œufs\n");
  EXPECT_EQ(r.servings, 4);
  EXPECT_EQ(r.servings_line, 0u);
  EXPECT_EQ(r.lines[0].kind, LineKind::kHeading);
  EXPECT_EQ(r.ingredients.size(), 1u);

  r = recipetext::Read("Cuisson : 2 heures et demie\nTemps de préparation : 1 heure 10\n");
  // "et demie" adds half an hour: 2 × 60 + 30 = 150. The next line has minutes with no unit after
  // them, 60 + 10 = 70.
  EXPECT_EQ(r.cooking.minutes, 150);
  EXPECT_EQ(r.preparation.minutes, 70);
}

// A text of the collection's layout, read whole.
TEST(RecipeTextRecipe, CollectionLayout) {
  const std::string text =
      "Recette transmise par ma grand-mère, toujours réussie.\r\n\r\n"
      "Pour 4 personnes\r\nPréparation : 35 min\r\nCuisson : 10 minutes\r\n\r\n"
      "Ingrédients :\r\n- 150 g de dinde\r\n- quelques brins de ciboulette\r\n- 1 chou\r\n"
      "- sel, poivre\r\n\r\n"
      "Réalisation :\r\n1. La dinde doit être bien au frais avant usage.\r\n"
      "2. Faire rôtir la dinde 1 h 30.\r\n10. Servir bien chaud.\r\n\r\n"
      "Conseil : Servir avec du riz.\r\n\r\nVariantes :\r\nRemplacer la dinde par du poulet.\r\n";
  const recipetext::Recipe r = recipetext::Read(text, &SampleList());
  EXPECT_EQ(recipetext::Join(r), text);
  EXPECT_EQ(r.servings, 4);
  EXPECT_EQ(r.preparation.minutes, 35);
  // Still 10: the "1 h 30" inside the second step is part of the method and must not replace the
  // stated cooking time.
  EXPECT_EQ(r.cooking.minutes, 10);
  ASSERT_EQ(r.ingredients.size(), 4u);
  EXPECT_EQ(r.ingredients[2].name, "chou");
  EXPECT_EQ(SampleList().names()[size_t(r.ingredients[2].listed)], "Chou");
  const std::vector<std::string> steps = {"La dinde doit être bien au frais avant usage.",
                                          "Faire rôtir la dinde 1 h 30.", "Servir bien chaud."};
  EXPECT_EQ(r.steps, steps);
  EXPECT_EQ(r.lines[0].kind, LineKind::kText);
  EXPECT_EQ(r.lines.back().kind, LineKind::kText);
  // Fourth line from the end: after it come a blank line, "Variantes :" and its text. The advice
  // stands on the same line as its label, and the line as a whole is kText, not a step.
  EXPECT_EQ(r.lines[r.lines.size() - 4].kind, LineKind::kText);  // Conseil : ...
}

// Free-typed personal texts: no headings, LF line ends, paragraphs after the list.
TEST(RecipeTextRecipe, FreeTypedTexts) {
  std::string text =
      "Gâteau de mamie\n4 personnes\n\n200g de farine\n3 oeufs\n1/2 l de lait\nsel\n\n"
      "Mélanger la farine et les oeufs.\nAjouter le lait petit à petit.\n\nBon appétit !";
  recipetext::Recipe r = recipetext::Read(text, &SampleList());
  EXPECT_EQ(recipetext::Join(r), text);
  EXPECT_EQ(r.servings, 4);
  // No heading here: "200g de farine" opens the list by its quantity, and "sel" is accepted
  // because the list is already open. "4 personnes" also begins with a number but is taken as
  // servings, or there would be five.
  ASSERT_EQ(r.ingredients.size(), 4u);
  EXPECT_EQ(r.ingredients[3].name, "sel");
  EXPECT_FALSE(r.ingredients[3].quantified);
  // The blank line followed by plain text ends the list. A later blank does not end the method, so
  // "Bon appétit !" counts as the third step.
  EXPECT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[0], "Mélanger la farine et les oeufs.");
  EXPECT_EQ(r.lines.back().end, "");

  text = "Ingrédients\n- 2 tomates\n- 1 oignon\n\nFaire revenir l'oignon.\nAjouter les tomates.\n";
  r = recipetext::Read(text, &SampleList());
  EXPECT_EQ(r.ingredients.size(), 2u);
  EXPECT_EQ(r.steps.size(), 2u);

  text = "1) Éplucher les pommes.\n2) Les cuire.\n";
  r = recipetext::Read(text);
  EXPECT_TRUE(r.ingredients.empty());
  EXPECT_EQ(r.steps, (std::vector<std::string>{"Éplucher les pommes.", "Les cuire."}));

  // Lines it cannot read stay as they are.
  text = "\xff\xfe bytes\r---------\r\n\t \nRien à lire ici";
  // The text mixes a lone CR, CR LF and LF, has no end on its last line, and starts with bytes
  // that are not valid UTF-8. All of it must survive the round trip.
  r = recipetext::Read(text);
  EXPECT_EQ(recipetext::Join(r), text);
  EXPECT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[2].kind, LineKind::kBlank);
  // An empty text has no lines at all, rather than one empty line.
  EXPECT_TRUE(recipetext::Read("").lines.empty());
}

// The plural rule gives back the collection's own plurals of counted things.
TEST(RecipeTextWords, PluralAndSingularOfTheCollectionsNouns) {
  std::ifstream in(std::string(MIJOTIN_SOURCE_DIR) + "/data/ingredients.tsv");
  // Without the file the loop would check nothing, so the test stops here.
  ASSERT_TRUE(in);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    std::stringstream cols(line);
    for (std::string col; std::getline(cols, col, '\t');) c.push_back(col);
    // Guards the column accesses below. getline yields nothing after a final tab, so a row with an
    // empty last column counts five and fails here.
    ASSERT_EQ(c.size(), 6u) << line;
    // Only rows counted by the piece and with a plural given are of use; "-" in the plural column
    // stands for none.
    if (c[3] == "-" || c[4] != "piece") continue;
    std::string name = c[0], plural = c[3];
    // The table writes names with a capital; running text does not.
    if (name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] + 32);
    if (plural[0] >= 'A' && plural[0] <= 'Z') plural[0] = char(plural[0] + 32);
    // Only the first word is compared, "pomme" with "pommes" for a name like "pomme de terre".
    // Without a blank, find gives npos and substr takes the whole name.
    const size_t space = name.find(' ');
    const std::string first = name.substr(0, space);
    const std::string plural_first = plural.substr(0, plural.find(' '));
    // Names starting with a non-ASCII letter are left out, as the lowering above handles A to Z
    // only. The cast matters where char is signed: such a byte would be negative and never reach
    // 0x80.
    if (first.size() < 2 || static_cast<unsigned char>(name[0]) >= 0x80) continue;
    EXPECT_EQ(recipetext::Plural(first), plural_first) << name;
    EXPECT_EQ(recipetext::Singular(plural_first), first) << name;
    ++checked;
  }
  // Keeps the test from passing when the filters above let too few rows through.
  EXPECT_GT(checked, 30);
  EXPECT_EQ(recipetext::Plural("chou-fleur"), "choux-fleurs");
  EXPECT_EQ(recipetext::Singular("choux-fleurs"), "chou-fleur");
  EXPECT_EQ(recipetext::Plural("saint-jacques"), "saint-jacques");
  EXPECT_EQ(recipetext::Plural("bocal"), "bocaux");
  // "bocaux" goes back to -al but "poireaux" below to -eau, so the -eaux ending has to be told
  // apart from plain -aux.
  EXPECT_EQ(recipetext::Singular("bocaux"), "bocal");
  EXPECT_EQ(recipetext::Singular("poireaux"), "poireau");
  EXPECT_EQ(recipetext::Plural("œuf"), "œufs");
  EXPECT_EQ(recipetext::Singular("œufs"), "œuf");
  EXPECT_EQ(recipetext::Singular("radis"), "radis");
  EXPECT_EQ(recipetext::Plural("gousse"), "gousses");
}

TEST(RecipeTextWords, FrenchNumbers) {
  EXPECT_EQ(recipetext::FormatNumber(3), "3");
  EXPECT_EQ(recipetext::FormatNumber(1.5), "1,5");
  EXPECT_EQ(recipetext::FormatNumber(0.25), "0,25");
  // Rounded to two decimals this is 1,30, and the trailing zero is dropped. The next value rounds
  // to 2,00 and loses its comma too.
  EXPECT_EQ(recipetext::FormatNumber(1.2999999), "1,3");
  EXPECT_EQ(recipetext::FormatNumber(2.0000001), "2");
}

// Every recipe of the sample collection reads, loses nothing, and each of its
// ingredient lines reads with a listed ingredient.
TEST(RecipeTextSample, EveryCollectionRecipeReads) {
  const recipetext::IngredientList list(sample::IngredientNames());
  int with_servings = 0, lines = 0;
  const int records = sample::ForEachRecipe([&](const std::string& num, const std::string& text) {
    const recipetext::Recipe r = recipetext::Read(text, &list);
    EXPECT_EQ(recipetext::Join(r), text) << num;
    // The heading must fill a line of its own, CR LF on both sides. It tells structured recipes
    // from the others, and the check below works both ways: servings are found exactly when it is
    // present.
    const bool listed = text.find("\r\nIngrédients :\r\n") != std::string::npos;
    EXPECT_EQ(r.servings > 0, listed) << num;
    // Leaves the callback for this record only; its round trip has already been checked.
    if (!listed) return;
    ++with_servings;
    EXPECT_TRUE(r.preparation.stated() && r.preparation.minutes > 0) << num;
    // Zero is allowed for cooking, unlike preparation, because "Sans cuisson" reads as 0 minutes.
    EXPECT_TRUE(r.cooking.stated() && r.cooking.minutes >= 0) << num;
    EXPECT_FALSE(r.ingredients.empty()) << num;
    EXPECT_FALSE(r.steps.empty()) << num;
    for (const recipetext::Ingredient& ing : r.ingredients) {
      ++lines;
      EXPECT_GE(ing.listed, 0) << num << ": " << ing.text;
      // Lines expected to carry no quantity, judged from the text alone and not from the parser's
      // result. The comma covers pairs such as "sel, poivre", which are also the only lines
      // allowed a `rest` below.
      const bool vague = ing.text.starts_with("quelques") ||
                         ing.text.find(',') != std::string::npos || ing.text == "sel" ||
                         ing.text == "poivre";
      EXPECT_EQ(ing.quantified, !vague) << num << ": " << ing.text;
      EXPECT_TRUE(ing.rest.empty() || vague) << num << ": " << ing.text;
    }
  });
  // Lower bounds on what was visited: the checks inside the callback prove nothing if it is hardly
  // called, or if few records have a list.
  EXPECT_GT(records, 10000);
  EXPECT_GT(with_servings, 9000);
  EXPECT_GT(lines, 50000);
}

}  // namespace
