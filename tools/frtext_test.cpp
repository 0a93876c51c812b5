/*
 * These tests compare whole UTF-8 strings, covering case mapping in both directions, capitalizing
 * and elision, along with inputs that must come back unchanged.
 */
#include "tools/frtext.h"

#include <gtest/gtest.h>

namespace {

TEST(FrText, MapsTheCaseOfFrenchLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"crème brûlée à l'œuf", "CRÈME BRÛLÉE À L'ŒUF"},
      {"çà et là, où ïle naïve ÿ", "ÇÀ ET LÀ, OÙ ÏLE NAÏVE Ÿ"},
      {"âêîôû äëïöü éèàù æ", "ÂÊÎÔÛ ÄËÏÖÜ ÉÈÀÙ Æ"},
      {"42 ; € ×÷", "42 ; € ×÷"},  // not letters: unchanged
  };
  // Each pair is checked both ways, so a new one must survive the round trip; ß could not be
  // listed with "SS".
  for (const auto& [lower, upper] : cases) {
    EXPECT_EQ(frtext::Upper(lower), upper);
    EXPECT_EQ(frtext::Lower(upper), lower);
  }
  EXPECT_EQ(frtext::Upper("ß"), "ß");        // no single upper-case letter
  EXPECT_EQ(frtext::Upper("\xC3"), "\xC3");  // a cut sequence is copied
}

TEST(FrText, CapitalizesTheFirstLetter) {
  EXPECT_EQ(frtext::Capitalize("échalote"), "Échalote");
  EXPECT_EQ(frtext::Capitalize("œufs"), "Œufs");
  EXPECT_EQ(frtext::Capitalize("poireau vert"), "Poireau vert");
  EXPECT_EQ(frtext::Capitalize(""), "");
}

TEST(FrText, ElidesBeforeAVowel) {
  // "sole" and "lede" contain listed words that do not start after a space, so they guard the
  // word-start test; the lone "le" has no following word to elide before.
  const std::pair<const char*, const char*> cases[] = {
      {"le émincer", "l'émincer"},
      {"La orange de ail", "L'orange d'ail"},
      {"jusqu'à ce que il soit", "jusqu'à ce qu'il soit"},
      {"de œufs, le yaourt, de haricots", "d'œufs, le yaourt, de haricots"},
      {"sole émincée, lede oignon", "sole émincée, lede oignon"},
      {"le", "le"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(frtext::Elide(in), out);
}

}  // namespace
