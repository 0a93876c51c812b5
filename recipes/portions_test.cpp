/*
 * Checks the rescaling of recipe texts at three levels: whole texts compared byte for byte, single
 * amounts through Rescaled, Expressed and AmountText, and properties that must hold over a large
 * collection and over random input. The table-driven tests share one ingredient list and one
 * sample recipe built by Lines. The collection and random tests read the text, scale it, then read
 * the result again, so they depend on the reader and the rescaler agreeing. Those tests compare
 * the two readings ingredient by ingredient or line by line rather than against stored output.
 */
#include "recipes/portions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "recipes/sample_testutil.h"

namespace {

// The list is built on the first call and then shared, so the reference stays valid for every
// test. "Ananas" is here because its singular ends in -s, and "Pomme de terre" stands beside
// "Pomme" so that a name containing a shorter one is covered.
const recipetext::IngredientList& List() {
  static const recipetext::IngredientList list(
      {"ail", "Ananas", "Chou", "Citron", "Cognac", "Cumin", "Dinde", "Farine", "Lait", "Œuf",
       "Pomme", "Pomme de terre", "Sucre", "Tomate", "Yaourt", "Safran", "Oignon", "Beurre"});
  return list;
}

// Ends each line with CRLF, the last one included, so the expected texts also check that line
// endings survive scaling.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

// Holds things that must not scale next to things that must: the two times, the vague "quelques
// brins", "sel, poivre", and a step whose "1 h 30" and "2 yaourts" look like quantities.
const std::string kDinde =
    Lines({"Pour 4 personnes", "Préparation : 35 min", "Cuisson : 10 minutes", "",
           "Ingrédients :", "- 150 g de dinde", "- 3 yaourts", "- 1 chou", "- 25 cl de cognac",
           "- 1 cuillère à café de cumin", "- 2 gousses d'ail", "- 40 g de beurre",
           "- quelques brins de ciboulette", "- sel, poivre", "",
           "Réalisation :", "1. Faire rôtir la dinde 1 h 30 avec 2 yaourts."});

struct ScaleCase {
  const char* what;
  // Points at a text owned elsewhere, which must outlive the table; the local texts are therefore
  // declared before it.
  const std::string* text;
  int servings;
  std::string expected;
};

TEST(Portions, ScalesEveryQuantityTheWayACookWrites) {
  // Scaled by 12, the 100 g and the 10 cl both pass 1 000 in base units and change unit: 1 200 g
  // is written 1,2 kg and 1 200 ml is written 1,2 l.
  const std::string one =
      Lines({"Pour 1 personne", "Ingrédients :", "- 100 g de farine", "- 1 œuf", "- 10 cl de lait",
             "- 1/2 cuillère à soupe de sucre", "- 2 à 3 pommes", "- 1 pincée de safran"});
  // Covers unit changes in both directions and the glued "200g", which must stay glued when its
  // number changes to 600 or 50.
  const std::string metric =
      Lines({"Pour 4 personnes", "- 500 g de farine", "- 1 kg de pommes de terre",
             "- 1,5 l de lait", "- 2 g de safran", "- 1/2 citron", "- 2 à 3 tomates",
             "- 1 à 2 pincées de sel", "- 2 ananas", "- 250 ml de lait", "- 200g de sucre"});
  // Volumes are rounded in millilitres, not in the unit of the line. Halving 25 cl gives 125 ml,
  // rounded to 130 and written 13 cl; rounding 12,5 in steps of 5 cl would give another result.
  // From 4 to 1, "1 à 2 pincées" becomes 0.25 and 0.5, both written ½, so the range collapses to
  // one number.
  const ScaleCase cases[] = {
      {"halving", &kDinde, 2,
       Lines({"Pour 2 personnes", "Préparation : 35 min", "Cuisson : 10 minutes", "",
              "Ingrédients :", "- 75 g de dinde", "- 1 ½ yaourt", "- ½ chou", "- 13 cl de cognac",
              "- ½ cuillère à café de cumin", "- 1 gousse d'ail", "- 20 g de beurre",
              "- quelques brins de ciboulette", "- sel, poivre", "",
              "Réalisation :", "1. Faire rôtir la dinde 1 h 30 avec 2 yaourts."})},
      {"doubling", &kDinde, 8,
       Lines({"Pour 8 personnes", "Préparation : 35 min", "Cuisson : 10 minutes", "",
              "Ingrédients :", "- 300 g de dinde", "- 6 yaourts", "- 2 choux", "- 50 cl de cognac",
              "- 2 cuillères à café de cumin", "- 4 gousses d'ail", "- 80 g de beurre",
              "- quelques brins de ciboulette", "- sel, poivre", "",
              "Réalisation :", "1. Faire rôtir la dinde 1 h 30 avec 2 yaourts."})},
      {"4 to 6", &kDinde, 6,
       Lines({"Pour 6 personnes", "Préparation : 35 min", "Cuisson : 10 minutes", "",
              "Ingrédients :", "- 230 g de dinde", "- 4 ½ yaourts", "- 1 ½ chou",
              "- 38 cl de cognac", "- 1 ½ cuillère à café de cumin", "- 3 gousses d'ail",
              "- 60 g de beurre", "- quelques brins de ciboulette", "- sel, poivre", "",
              "Réalisation :", "1. Faire rôtir la dinde 1 h 30 avec 2 yaourts."})},
      {"1 to 12", &one, 12,
       Lines({"Pour 12 personnes", "Ingrédients :", "- 1,2 kg de farine", "- 12 œufs",
              "- 1,2 l de lait", "- 6 cuillères à soupe de sucre", "- 24 à 36 pommes",
              "- 12 pincées de safran"})},
      {"grams to kilograms and back", &metric, 12,
       Lines({"Pour 12 personnes", "- 1,5 kg de farine", "- 3 kg de pommes de terre",
              "- 4,5 l de lait", "- 6 g de safran", "- 1 ½ citron", "- 6 à 9 tomates",
              "- 3 à 6 pincées de sel", "- 6 ananas", "- 750 ml de lait", "- 600g de sucre"})},
      {"down to the smallest", &metric, 1,
       Lines({"Pour 1 personne", "- 130 g de farine", "- 250 g de pommes de terre",
              "- 38 cl de lait", "- 0,5 g de safran", "- ½ citron", "- ½ à 1 tomate",
              "- ½ pincée de sel", "- ½ ananas", "- 65 ml de lait", "- 50g de sucre"})},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(portions::Scale(*c.text, c.servings, &List()), c.expected);
  }
}

// Three ways to get the text back untouched: the stated servings, a text that states none, and a
// target below 1.
TEST(Portions, AtTheStatedServingsTheTextIsTheStoredText) {
  EXPECT_EQ(portions::Scale(kDinde, 4, &List()), kDinde);
  const std::string no_servings = "- 125 g de farine\n- 3 œufs\n";
  EXPECT_EQ(portions::Scale(no_servings, 6), no_servings);
  EXPECT_EQ(portions::Scale(kDinde, 0), kDinde);
  // The stated servings give the text as written even where rescaling would
  // round it ("125 g" would be written 130 g).
  const std::string odd = "Pour 4 personnes\n- 125 g de farine\n- 1/3 l de lait\n";
  EXPECT_EQ(portions::Scale(odd, 4), odd);
  // A third of a litre doubled is about 667 ml, rounded to 670 and written 67 cl.
  EXPECT_EQ(portions::Scale(odd, 8), "Pour 8 personnes\n- 250 g de farine\n- 67 cl de lait\n");
}

TEST(Portions, RangesOfServingsAndOtherLayouts) {
  // A range of servings is scaled from its lower end and replaced by one number: 8 / 4 doubles the
  // 2 eggs, where 8 / 6 would give about 2.7.
  EXPECT_EQ(portions::Scale("Ingrédients pour 4 à 6 personnes :\n- 2 œufs\n", 8),
            "Ingrédients pour 8 personnes :\n- 4 œufs\n");
  EXPECT_EQ(portions::Scale("Pour 6 pots\n- 1 kg de fraises\n- 750 g de sucre\n", 3),
            "Pour 3 pots\n- 500 g de fraises\n- 380 g de sucre\n");
  EXPECT_EQ(portions::Scale("Pour 2 personnes\n- 2 c. à s. de sucre\n- 1 cs de miel\n", 4),
            "Pour 4 personnes\n- 4 c. à s. de sucre\n- 2 cs de miel\n");
  // "gros" already ends in -s and stays the same while "oignon" takes its plural; in "pommes de
  // terre" nothing after the preposition may change.
  EXPECT_EQ(portions::Scale("Pour 2 personnes\n- 1 gros oignon\n- 2 pommes de terre\n", 4, &List()),
            "Pour 4 personnes\n- 2 gros oignons\n- 4 pommes de terre\n");
  EXPECT_EQ(portions::Scale("Pour 4 personnes\n- 2 pommes de terre, en dés\n", 2, &List()),
            "Pour 2 personnes\n- 1 pomme de terre, en dés\n");
}

// Each row rescales `value` by `factor` and states both the written number and the unit it ends
// in. For example 30 g by 1.25 is 37.5 g, which goes to 40 in steps of 5, and 500 mg by 3 is 1 500
// mg, written 1,5 g.
TEST(Portions, RoundingRules) {
  using recipetext::Unit;
  struct Case {
    double value;
    Unit unit;
    double factor;
    const char* text;
    Unit to;
  };
  const Case cases[] = {
      {150, Unit::kGram, 1.5, "230", Unit::kGram},
      {30, Unit::kGram, 1.25, "40", Unit::kGram},
      {12, Unit::kGram, 1.5, "20", Unit::kGram},
      {1, Unit::kGram, 0.25, "0,5", Unit::kGram},
      {750, Unit::kGram, 2, "1,5", Unit::kKilogram},
      {1.5, Unit::kKilogram, 0.5, "750", Unit::kGram},
      {1234, Unit::kGram, 1, "1,2", Unit::kKilogram},
      {75, Unit::kCentilitre, 2, "1,5", Unit::kLitre},
      {1, Unit::kLitre, 0.25, "25", Unit::kCentilitre},
      {2, Unit::kDecilitre, 1.5, "3", Unit::kDecilitre},
      {3, Unit::kCount, 1 / 3.0, "1", Unit::kCount},
      {1, Unit::kCount, 0.1, "½", Unit::kCount},
      {2, Unit::kTablespoon, 0.75, "1 ½", Unit::kTablespoon},
      {500, Unit::kMilligram, 3, "1,5", Unit::kGram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both ends are equal, so each row is a single amount and not a range.
    const portions::Amount a = portions::Rescaled({c.value, c.value, c.unit}, c.factor);
    EXPECT_EQ(portions::AmountText(a), c.text);
    EXPECT_EQ(a.unit, c.to);
  }
  // Expressed only moves 1 300 g to kilograms; the unit is checked apart because AmountText gives
  // the number without it.
  EXPECT_EQ(portions::AmountText(portions::Expressed({1300, 1300, Unit::kGram})), "1,3");
  EXPECT_EQ(portions::Expressed({1300, 1300, Unit::kGram}).unit, Unit::kKilogram);
  EXPECT_EQ(portions::AmountText({1, 1.5, Unit::kCount}), "1 à 1 ½");
}

// Over the whole sample collection: at the stated servings every text is the
// stored one; rescaled, only the servings and ingredient lines change, and each
// quantity reads back in the same kind of unit.
TEST(PortionsSample, EveryCollectionRecipeScales) {
  const recipetext::IngredientList list(sample::IngredientNames());
  int scaled = 0;
  // The callback runs once per recipe and `num` serves only to name the recipe in a failure
  // message.
  const int records = sample::ForEachRecipe([&](const std::string& num, const std::string& text) {
    const recipetext::Recipe r = recipetext::Read(text, &list);
    // Also holds for a text without servings: r.servings is then 0, and a target below 1 returns
    // the text unchanged.
    EXPECT_EQ(portions::Scale(r, r.servings, &list), text) << num;
    if (r.servings == 0) return;
    // Most recipes are scaled down, 6 going to 3; those for 2 go up to 5, which brings in a factor
    // that is not a whole number.
    const int target = r.servings == 2 ? 5 : r.servings / 2;
    const recipetext::Recipe s = recipetext::Read(portions::Scale(r, target, &list), &list);
    EXPECT_EQ(s.lines.size(), r.lines.size()) << num;
    EXPECT_EQ(s.servings, target) << num;
    EXPECT_EQ(s.ingredients.size(), r.ingredients.size()) << num;
    // EXPECT_EQ reports a mismatch but carries on, so this return keeps the loops below from
    // indexing past the shorter vector.
    if (s.ingredients.size() != r.ingredients.size() || s.lines.size() != r.lines.size()) return;
    for (size_t i = 0; i < r.ingredients.size(); ++i) {
      const recipetext::Ingredient& a = r.ingredients[i];
      const recipetext::Ingredient& b = s.ingredients[i];
      EXPECT_EQ(b.quantified, a.quantified) << num << ": " << b.text;
      EXPECT_EQ(b.listed, a.listed) << num << ": " << b.text;
      // Only the kind of unit is compared for masses and volumes, since 1 kg may rightly come back
      // as 500 g; other units must stay the same.
      EXPECT_EQ(portions::IsMass(b.unit), portions::IsMass(a.unit)) << num << ": " << b.text;
      EXPECT_EQ(portions::IsVolume(b.unit), portions::IsVolume(a.unit)) << num << ": " << b.text;
      if (!portions::IsMass(a.unit) && !portions::IsVolume(a.unit)) {
        EXPECT_EQ(b.unit, a.unit) << num << ": " << b.text;
      }
      if (a.quantified) {
        // Both sides are in grams or millilitres, so a line that moved from g to kg still
        // compares.
        const double want = portions::InBase(a.low, a.unit) * target / r.servings;
        const double got = portions::InBase(b.low, b.unit);
        // The margin follows the rounding: 18 g written as 20 g is off by 2, too far for the fixed
        // half unit but within 26 % of 18. The half unit covers small counts raised to ½.
        EXPECT_NEAR(got, want, std::max(0.5, want * 0.26)) << num << ": " << b.text;
      }
    }
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const recipetext::LineKind k = r.lines[i].kind;
      if (k != recipetext::LineKind::kIngredient && k != recipetext::LineKind::kServings) {
        EXPECT_EQ(s.lines[i].text, r.lines[i].text) << num;
      }
    }
    ++scaled;
  });
  // Without these floors the test would pass on an empty collection, because the callback would
  // never run.
  EXPECT_GT(records, 10000);
  EXPECT_GT(scaled, 9000);
}

}  // namespace

namespace {

// Texts made of the reader's own pieces in random order: each reads whole, and
// rescaling neither throws nor loses or adds a line.
TEST(PortionsRobustness, RandomTextsReadWholeAndScale) {
  // Includes bytes that are not valid UTF-8, lone CR and LF, a possible zero denominator ("1/"
  // then "0") and a number too long for an amount.
  const char* pieces[] = {"Pour ",       "4",
                          " à ",         "½",
                          "1/",          "0",
                          "g",           " de ",
                          "cl",          "\r\n",
                          "\n",          "\r",
                          "- ",          "Ingrédients :",
                          "c. à s.",     ",",
                          "é",           "\xff",
                          " ",           "personnes",
                          "Cuisson : ",  "h",
                          "min",         "quelques ",
                          "un ",         "1 500",
                          ".",           "Réalisation :",
                          "1. ",         "œufs",
                          "kg",          "l",
                          "-",           "(",
                          "Préparation", ":",
                          "\xc2",        "999999999999",
                          "2,",          "pincée",
                          "Conseil : ",  "\t"};
  uint64_t state = 42;
  auto next = [&state] {
    // A linear congruential generator with a fixed seed, so each run builds the same texts; the
    // unsigned product wraps by design. The high bits are returned because the low ones repeat
    // with short periods.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return size_t(state >> 33);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Takes 0 to 39 pieces, so the empty text can occur too.
    for (size_t n = next() % 40; n > 0; --n) text += pieces[next() % std::size(pieces)];
    SCOPED_TRACE(text);
    const recipetext::Recipe r = recipetext::Read(text, &List());
    ASSERT_EQ(recipetext::Join(r), text);
    for (int servings : {1, 3, 12}) {
      const std::string scaled = portions::Scale(r, servings, &List());
      // No list is needed here: lines are split before any ingredient is looked up.
      ASSERT_EQ(recipetext::Read(scaled).lines.size(), r.lines.size());
    }
  }
}

}  // namespace
