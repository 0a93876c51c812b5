// Import and export of the user's data: the round trip through our own
// export, the fixtures shaped like other programs' files (testdata/exchange),
// the exports as python3's json and csv read them, bad files, and a disk that
// fills up during an import.
#include "recipes/exchange.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dbf/io/dbf_stream_testutil.h"
#include "recipes/exchange_recipe.h"
#include "recipes/recipes_testutil.h"
#include "recipes/textcodec.h"
#include "recipes/userdata.h"

namespace exchange {
namespace {

namespace fs = std::filesystem;

// Built from the source directory fixed at compile time; ends in a slash because file names are
// appended to it as they are.
const std::string kFixtures = std::string(MIJOTIN_SOURCE_DIR) + "/testdata/exchange/";

using recipes::testutil::Shell;

// The stream is a temporary, closed when the statement ends, so the bytes are in the file before
// the function returns. Binary mode keeps CR LF and code page bytes as given.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One row of the personal table as text. `categorie` holds the index in the category list, "-1"
// for none. Equality covers all four fields, so whole tables can be compared as vectors.
struct Record {
  std::string titre, auteur, categorie, recette;
  bool operator==(const Record&) const = default;
};

// GoogleTest prints records with this when a comparison fails. The text is cut to 300 bytes but
// its full size is shown, which keeps a 70000-byte recipe readable.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.titre << " | " << r.auteur << " | " << r.categorie << " | "
            << r.recette.size() << " bytes: " << r.recette.substr(0, 300) << "}";
}

// A disk that fills up: once `budget` writes that grow a file went through,
// the next ones fail (no space left), while writes inside a file's length
// still succeed, as on a real disk; a negative budget never fails.
class FillingDisk : public dbf::testutil::ForwardingStream {
 public:
  // `budget` belongs to the caller and is shared by the streams given the same pointer: they draw
  // on one disk, and the caller can change the space left while they are open. It must outlive
  // them.
  FillingDisk(std::unique_ptr<dbf::Stream> inner, int* budget)
      : ForwardingStream(std::move(inner)), budget_(budget) {}
  // With a budget of 2, two growing writes pass and the third returns -1 with errno set to ENOSPC.
  // A write that starts inside the file but ends past its length counts as growing.
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (pos + len <= Size()) return ForwardingStream::WriteAt(pos, buf, len);
    if (*budget_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    // A negative budget is not counted down, so it stays without limit.
    if (*budget_ > 0) --*budget_;
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  int* budget_;
};

// One user directory with its two tables, and a small collection.
class UserDir {
 public:
  // mkdtemp writes the unique name into `tmpl` itself, which is why that is an array and not a
  // pointer to a literal. The user tables go in Mijotin2/ below the root; the root holds the
  // collection and the files a test writes.
  UserDir() {
    char tmpl[] = "/tmp/exchange_test_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ + "/Mijotin2/";
    userdata::EnsureDirectory(dir_);
    Open();
  }
  ~UserDir() {
    Close();
    base_.Close();
    fs::remove_all(root_);
  }
  // Apart from the constructor so that a test can close and reopen the two user tables; the
  // collection stays as it is.
  void Open() {
    userdata::OpenNotes(notes_, dir_);
    userdata::OpenPersonal(personal_, dir_);
  }
  void Close() {
    notes_.Close();
    personal_.Close();
  }

  // A collection of `recipes` (number, title), made once.
  void MakeBase(const std::vector<std::pair<int, std::string>>& recipes) {
    base_.SetFilePath(root_ + "/");
    base_.SetTableName("recettebase.dbf");
    base_.SetTableLevel(4);
    db::FieldDefs& defs = base_.FieldDefs();
    defs.Clear();
    defs.Add("NUM", db::ftLargeint, 0);
    defs.Add("TITREMIN", db::ftString, 60);
    defs.Add("TITREMAJ", db::ftString, 60);
    defs.Add("CAT_MIN", db::ftString, 21);
    defs.Add("CAT_MAJ", db::ftString, 21);
    defs.Add("RECETTE", db::ftMemo, 0);
    base_.CreateTable();
    base_.Open();
    for (const auto& [num, title] : recipes) {
      base_.Append();
      base_.FieldByName("NUM").SetAsString(std::to_string(num));
      base_.FieldByName("TITREMIN").SetAsString(title);
      base_.FieldByName("TITREMAJ").SetAsString(UpperCase(title));
      base_.FieldByName("CAT_MIN").SetAsString("Desserts");
      base_.FieldByName("RECETTE").SetAsString(
          "Pour 4 personnes\r\n\r\nIngrédients :\r\n- 1 oeuf\r\n");
      base_.Post();
    }
  }

  // Rows come in the order the table gives them, and comparisons of the whole vector depend on it.
  // The loop leaves the table at its end.
  std::vector<Record> Records() {
    std::vector<Record> out;
    for (personal_.First(); !personal_.Eof(); personal_.Next())
      out.push_back({personal_.FieldByName("TITRE").AsString(),
                     personal_.FieldByName("AUTEUR").AsString(),
                     personal_.FieldByName("CATEGORIE").AsString(),
                     personal_.FieldByName("RECETTE").AsString()});
    return out;
  }
  // The record titled `titre`; fails the test when there is none.
  Record Find(const std::string& titre) {
    for (const Record& r : Records())
      if (r.titre == titre) return r;
    // ADD_FAILURE marks the test failed without stopping it, so an empty record is returned for
    // the comparison that follows.
    ADD_FAILURE() << "no record " << titre;
    return {};
  }

  // NOTATION is the stored value, "0" to "4" or empty: one less than the stars written in the
  // files.
  std::vector<std::vector<std::string>> Notes() {
    std::vector<std::vector<std::string>> out;
    for (notes_.First(); !notes_.Eof(); notes_.Next())
      out.push_back({notes_.FieldByName("NUMERO").AsString(),
                     notes_.FieldByName("NOTATION").AsString(),
                     notes_.FieldByName("COMMENT").AsString()});
    return out;
  }

  // An empty `encoding` leaves it to be guessed. The collection is passed when MakeBase has opened
  // it; otherwise the import gets a null pointer, as when no collection is there.
  ImportSummary Import(const std::string& path, const std::string& encoding = "") {
    ImportSummary summary;
    ImportOptions options;
    options.encoding = encoding;
    ImportFile(path, {personal_, &notes_, base_.Active() ? &base_ : nullptr}, options, &summary);
    return summary;
  }

  // The braces at the end take the text before the category, the reverse of this method's
  // parameters.
  void Add(const std::string& titre, const std::string& auteur, int categorie,
           const std::string& recette) {
    userdata::StorePersonal(personal_, true, {titre, auteur, recette, categorie});
  }

  std::string root_;
  std::string dir_;
  dbf::DbfTable notes_;
  dbf::DbfTable personal_;
  dbf::DbfTable base_;
};

// --- Round trip ------------------------------------------------------------------

TEST(ExchangeTest, OurExportComesBackAsTheSameRecords) {
  UserDir from;
  std::string longest;  // 100 bytes, accented letters included
  while (longest.size() < 96) longest += "CRÈME ";
  // 14 times "CRÈME " at 7 bytes each is 98. Adding "ÉA" makes 101, and the cut at 100 takes off
  // the A and leaves É whole, so the title fills its 100 bytes and ends in a two-byte letter.
  longest.resize(98);
  longest += "ÉA";
  longest.resize(100);
  ASSERT_EQ(longest.size(), 100u);
  std::string big = "Pour 4 personnes\r\n\r\nRéalisation :\r\n";
  while (big.size() < 70000) big += "1. Mélanger doucement, « à la main », sans trop chauffer.\r\n";
  // The cut falls inside the word "main", so the text ends without CR LF and has to come back like
  // that. At 70000 bytes it is also longer than 65535.
  big.resize(70000);
  from.Add(
      "TARTE À L'OIGNON", "Hélène Müller", 2,
      "Pour 6 personnes\r\nPréparation : 20 min\r\nCuisson : 1 h 30\r\n\r\nIngrédients :"
      "\r\n- 3 oignons\r\n- 1 pâte brisée\r\n\r\nRéalisation :\r\n1. Émincer.\r\n2. Cuire.\r\n");
  from.Add("SANS RIEN", "", -1, "");
  // Quotes, a backslash and a tab have to be escaped in JSON and read back as the same characters.
  from.Add(longest, "Un auteur de trente octets !!", 10, "\"Guillemets\" et \\ et\ttab\r\n");
  from.Add("GROS TEXTE", "moi", 7, big);
  from.Add("PÂTES", "", 6, "ligne seule");
  const std::vector<Record> before = from.Records();

  const std::string book = from.root_ + "/livre.json";
  const ExportResult out = ExportPersonal(from.personal_, book);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.count, 5);

  // A second, empty directory, so that the import finds no title already taken and the records can
  // come back unchanged.
  UserDir to;
  const ImportSummary in = to.Import(book);
  EXPECT_EQ(in.Text(), "5 recettes importées, 0 ignorées");
  EXPECT_TRUE(in.Complete());
  EXPECT_EQ(to.Records(), before);
}

TEST(ExchangeTest, NotesComeBackFromTheirExport) {
  UserDir from;
  from.MakeBase({{3, "Tarte fine"}, {12, "Crème brûlée"}, {120, "Soupe"}});
  // Three edge cases: a comment with a line break and quotes, a note with neither stars nor
  // comment, and the lowest stored value, "0", which must not be taken for an empty one.
  for (const auto& [numero, notation, comment] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"12", "4", "Parfaite,\nmais \"sucrée\""}, {"3", "", ""}, {"120", "0", "bof"}}) {
    userdata::StoreNote(from.notes_, false, numero, notation, comment);
  }
  const auto before = from.Notes();
  for (const char* name : {"notes.json", "notes.csv"}) {
    const ExportResult out = ExportNotes(from.notes_, &from.base_, from.root_ + "/" + name);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.count, 3);
  }
  // The collection here has to hold the same numbers and titles, or the notes would be refused.
  UserDir to;
  to.MakeBase({{3, "Tarte fine"}, {12, "Crème brûlée"}, {120, "Soupe"}});
  const ImportSummary in = to.Import(from.root_ + "/notes.json");
  EXPECT_EQ(in.Text(), "0 recettes importées, 0 ignorées\n3 notes importées");
  EXPECT_EQ(to.Notes(), before);

  // Imported again: nothing is newer than what the table holds.
  const ImportSummary again = to.Import(from.root_ + "/notes.json");
  EXPECT_EQ(again.notes_kept, 3);
  EXPECT_EQ(again.notes_imported, 0);

  int status = 0;
  // newline="" hands line breaks inside quoted cells to the csv module untouched, and repr shows
  // them as \n on one line.
  const std::string csv = Shell(
      "/usr/bin/python3 -c 'import csv,sys; r=list(csv.reader(open(sys.argv[1], "
      "encoding=\"utf-8\", newline=\"\"))); print(repr(r))' " +
          from.root_ + "/notes.csv",
      &status);
  EXPECT_EQ(status, 0) << csv;
  // Stars are the stored value plus one: "4" gives 5, "0" gives 1, and empty stays empty. The rows
  // are in the order of the number as text: 12, 120, 3.
  EXPECT_EQ(csv,
            "[['numéro', 'titre', 'étoiles', 'commentaire'], "
            "['12', 'Crème brûlée', '5', 'Parfaite,\\nmais \"sucrée\"'], "
            "['120', 'Soupe', '1', 'bof'], ['3', 'Tarte fine', '', '']]\n");
}

TEST(ExchangeTest, TheExportsReadAsSchemaOrgRecipesInPython) {
  UserDir d;
  d.MakeBase({{7, "Clafoutis"}});
  // The recipe is stored as plain text; the yield, times, ingredients and steps expected below
  // have to be found in it by the export.
  d.Add("CLAFOUTIS AUX CERISES", "Mamie", 10,
        "Pour 6 personnes\r\nPréparation : 15 min\r\nCuisson : 45 min\r\n\r\nIngrédients :\r\n"
        "- 500 g de cerises\r\n- 3 oeufs\r\n\r\nRéalisation :\r\n1. Beurrer le moule.\r\n"
        "2. Cuire 45 min.\r\n");
  // Neither author nor category, and a text without any part: the script checks that the first two
  // keys are left out, not written empty.
  d.Add("NOTE LIBRE", "", -1, "Juste un mot.");
  // Stored as "3", so the script expects four stars, in the review and in the aggregate rating.
  userdata::StoreNote(d.notes_, false, "7", "3", "Très bonne");
  ASSERT_TRUE(ExportPersonal(d.personal_, d.root_ + "/livre.json").ok);
  ASSERT_TRUE(ExportNotes(d.notes_, &d.base_, d.root_ + "/notes.json").ok);
  // One recipe is written as a single object; the two other exports are lists.
  ASSERT_TRUE(
      ExportRecipe({"Clafoutis", "", "Desserts", "Pour 4 personnes\r\n", ""}, d.root_ + "/une.json")
          .ok);
  // In this raw literal \r\n reaches Python as backslash escapes, not as line breaks. The value
  // after the comma of an assert is printed when it fails.
  const std::string script = R"(
import json, sys
book = json.load(open(sys.argv[1], encoding='utf-8'))
assert isinstance(book, list) and len(book) == 2, book
for r in book:
    assert r['@context'] == 'https://schema.org' and r['@type'] == 'Recipe', r
    assert 'name' in r and 'text' in r, r
c = book[0]
assert c['name'] == 'CLAFOUTIS AUX CERISES', c
assert c['author'] == {'@type': 'Person', 'name': 'Mamie'}, c
assert c['recipeCategory'] == 'Desserts', c
assert c['recipeYield'] == '6 personnes', c
assert c['prepTime'] == 'PT15M' and c['cookTime'] == 'PT45M', c
assert c['recipeIngredient'] == ['500 g de cerises', '3 oeufs'], c
assert c['recipeInstructions'] == [{'@type': 'HowToStep', 'text': 'Beurrer le moule.'},
                                   {'@type': 'HowToStep', 'text': 'Cuire 45 min.'}], c
assert c['text'].startswith('Pour 6 personnes\r\n'), c
assert 'dateModified' in c and 'author' not in book[1] and 'recipeCategory' not in book[1]
notes = json.load(open(sys.argv[2], encoding='utf-8'))
n = notes[0]
assert n['@type'] == 'Recipe' and n['name'] == 'Clafoutis', n
assert n['identifier']['value'] == '7', n
assert n['review']['@type'] == 'Review' and n['review']['reviewBody'] == 'Très bonne', n
assert n['review']['reviewRating']['ratingValue'] == 4, n
assert n['aggregateRating']['@type'] == 'AggregateRating', n
assert n['aggregateRating']['ratingValue'] == 4 and n['aggregateRating']['ratingCount'] == 1
one = json.load(open(sys.argv[3], encoding='utf-8'))
assert one['@type'] == 'Recipe' and one['recipeYield'] == '4 personnes', one
print('ok')
)";
  WriteBytes(d.root_ + "/check.py", script);
  int status = 0;
  const std::string out =
      Shell("/usr/bin/python3 " + d.root_ + "/check.py " + d.root_ + "/livre.json " + d.root_ +
                "/notes.json " + d.root_ + "/une.json",
            &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

// --- Fixtures of other programs ----------------------------------------------------

TEST(ExchangeTest, WebRecipeManagersJsonLd) {
  UserDir d;
  for (const char* f : {"web_single.json", "web_array.json", "web_graph.json"}) {
    const ImportSummary s = d.Import(kFixtures + f);
    EXPECT_TRUE(s.Complete()) << f << "\n" << s.Text();
  }
  EXPECT_EQ(d.Records().size(), 4u);
  // Fields with no column of their own follow the text as labelled lines, after an empty line. The
  // category matched the list and is stored as 7, so no "Catégorie" line is expected.
  EXPECT_EQ(d.Find("BŒUF BOURGUIGNON"),
            (Record{"BŒUF BOURGUIGNON", "Marie-Hélène Duval", "7",
                    "Pour 6 personnes\r\n"
                    "Préparation : 30 min\r\n"
                    "Cuisson : 3 h\r\n"
                    "\r\n"
                    "Ingrédients :\r\n"
                    "- 1,5 kg de bœuf à braiser\r\n"
                    "- 75 cl de vin rouge de Bourgogne\r\n"
                    "- 200 g de lardons\r\n"
                    "- 2 oignons\r\n"
                    "\r\n"
                    "Réalisation :\r\n"
                    "1. Couper le bœuf en gros cubes.\r\n"
                    "2. Faire revenir les lardons et les oignons.\r\n"
                    "3. Ajouter le vin et laisser mijoter 3 heures.\r\n"
                    "\r\n"
                    "Description : Le classique de Bourgogne, mijoté longuement.\r\n"
                    "Cuisine : Française\r\n"
                    "Mots-clés : boeuf, vin rouge, mijoté\r\n"
                    "Temps total : 3 h 30\r\n"
                    "Valeurs nutritives : calories : 520 kcal\r\n"
                    "Publiée le : 2023-02-11\r\n"}));
  // "dessert" names no list entry: kept at the end, the category left empty.
  EXPECT_EQ(d.Find("CRÈME BRÛLÉE"), (Record{"CRÈME BRÛLÉE", "Paul", "-1",
                                            "Pour 4 personnes\r\n"
                                            "Préparation : 20 min\r\n"
                                            "Cuisson : 1 h 30\r\n"
                                            "\r\n"
                                            "Ingrédients :\r\n"
                                            "- 50 cl de crème liquide\r\n"
                                            "- 5 jaunes d'œufs\r\n"
                                            "- 100 g de sucre\r\n"
                                            "\r\n"
                                            "Réalisation :\r\n"
                                            "1. Fouetter les jaunes avec le sucre.\r\n"
                                            "2. Ajouter la crème chaude.\r\n"
                                            "3. Cuire au bain-marie à 100 °C.\r\n"
                                            "\r\n"
                                            "Catégories : dessert, Classiques\r\n"}));
  EXPECT_EQ(d.Find("SALADE NIÇOISE"), (Record{"SALADE NIÇOISE", "Lou, Jo", "3",
                                              "Pour 2 personnes\r\n"
                                              "\r\n"
                                              "Ingrédients :\r\n"
                                              "- 4 tomates\r\n"
                                              "- 1 poivron vert\r\n"
                                              "- 8 filets d'anchois\r\n"
                                              "\r\n"
                                              "Réalisation :\r\n"
                                              "1. Couper les tomates en quartiers.\r\n"
                                              "2. Dresser avec les anchois.\r\n"}));
  // The section names become headings without a number, and the steps count on across them: 1
  // under the first, 2 and 3 under the second.
  EXPECT_EQ(d.Find("TARTE TATIN"), (Record{"TARTE TATIN", "Anne", "10",
                                           "Pour 8 personnes\r\n"
                                           "Préparation : 25 min\r\n"
                                           "Cuisson : 45 min\r\n"
                                           "\r\n"
                                           "Ingrédients :\r\n"
                                           "- 6 pommes\r\n"
                                           "- 120 g de sucre\r\n"
                                           "- 1 pâte brisée\r\n"
                                           "\r\n"
                                           "Réalisation :\r\n"
                                           "Le caramel :\r\n"
                                           "1. Faire fondre le sucre dans le moule.\r\n"
                                           "La tarte :\r\n"
                                           "2. Ranger les pommes sur le caramel.\r\n"
                                           "3. Couvrir de pâte et cuire 45 min.\r\n"
                                           "\r\n"
                                           "Source : https://example.org/tarte/\r\n"}));
}

TEST(ExchangeTest, MealMasterInBothFormsAndBothEncodings) {
  UserDir d;
  EXPECT_EQ(textcodec::Guess(ReadBytes(kFixtures + "mealmaster_cp850.mmf")), "CP850");
  for (const char* f : {"mealmaster_cp850.mmf", "mealmaster_utf8.mmf"}) {
    const ImportSummary s = d.Import(kFixtures + f);
    EXPECT_TRUE(s.Complete()) << f << "\n" << s.Text();
    EXPECT_EQ(s.imported, 2) << f;
  }
  // A heading among the ingredients has no dash. One category matched entry 10; the one that
  // matched nothing, "Gâteaux", is kept at the end under the singular label.
  EXPECT_EQ(d.Find("GÂTEAU AU CHOCOLAT"),
            (Record{"GÂTEAU AU CHOCOLAT", "", "10",
                    "Pour 8 personnes\r\n"
                    "\r\n"
                    "Ingrédients :\r\n"
                    "- 200 g Chocolat noir\r\n"
                    "- 125 g Beurre\r\n"
                    "- 4 Oeufs\r\n"
                    "- 100 g Sucre\r\n"
                    "- 50 g Farine\r\n"
                    "- 1 pn Sel\r\n"
                    "GLAÇAGE :\r\n"
                    "- 100 g Chocolat noir\r\n"
                    "- 10 cl Crème fraîche épaisse de préférence\r\n"
                    "\r\n"
                    "Réalisation :\r\n"
                    "1. Faire fondre le chocolat avec le beurre au bain-marie. Ajouter les oeufs "
                    "un à un, puis le sucre et la farine.\r\n"
                    "2. Cuire 25 minutes à 180 °C. Napper de glaçage une fois refroidi.\r\n"
                    "\r\n"
                    "Catégorie : Gâteaux\r\n"}));
  EXPECT_EQ(d.Find("SOUPE À L'OIGNON"),
            (Record{"SOUPE À L'OIGNON", "", "-1",
                    "Pour 4 personnes\r\n"
                    "\r\n"
                    "Ingrédients :\r\n"
                    "- 6 Oignons\r\n"
                    "- 50 g Beurre\r\n"
                    "- 1 l Bouillon\r\n"
                    "\r\n"
                    "Réalisation :\r\n"
                    "1. Émincer les oignons et les faire dorer dans le beurre.\r\n"
                    "2. Mouiller avec le bouillon, cuire 30 minutes.\r\n"
                    "3. Servir gratiné.\r\n"
                    "\r\n"
                    "Catégorie : Soupes\r\n"}));
  EXPECT_EQ(d.Find("PÂTES AU PISTOU").categorie, "6");
  EXPECT_EQ(d.Find("PÂTES AU PISTOU").recette,
            "Pour 2 personnes\r\n"
            "\r\n"
            "Ingrédients :\r\n"
            "- 250 g Spaghetti\r\n"
            "- 2 Gousses d'ail\r\n"
            "- 1 Bouquet de basilic\r\n"
            "\r\n"
            "Réalisation :\r\n"
            "1. Piler l'ail et le basilic avec l'huile d'olive. Mélanger aux pâtes égouttées.\r\n");
  EXPECT_EQ(d.Find("RATATOUILLE").categorie, "-1");
}

TEST(ExchangeTest, TheEncodingIsGuessedOrGiven) {
  // "été à Noël" in each code page.
  const std::string cp1252 = "\xE9t\xE9 \xE0 No\xEBl";
  // A hex escape takes in as many hex digits as follow, so check the next letter when changing
  // these strings: t, a space and l end it here.
  const std::string cp850 = "\x82t\x82 \x85 No\x89l";
  EXPECT_EQ(textcodec::Guess(cp1252), "CP1252");
  EXPECT_EQ(textcodec::Guess(cp850), "CP850");
  EXPECT_EQ(textcodec::Guess("été"), "UTF-8");
  EXPECT_EQ(textcodec::CanonicalName("windows-1252"), "CP1252");
  EXPECT_EQ(textcodec::CanonicalName("ibm850"), "CP850");
  // An unknown name gives an empty string; a file imported under such a name is refused, as
  // BadFilesAreRefusedWithTheirReason checks.
  EXPECT_EQ(textcodec::CanonicalName("latin9"), "");

  UserDir d;
  const std::string mm = "MMMMM----- Recipe via Meal-Master (tm) v8.05\n\n      Title: " + cp1252 +
                         "\n\n      1    x\n\nMMMMM\n";
  WriteBytes(d.root_ + "/a.mmf", mm);
  EXPECT_EQ(d.Import(d.root_ + "/a.mmf").imported, 1);
  EXPECT_EQ(d.Records().at(0).titre, "ÉTÉ À NOËL");
  // Read as cp850 when told so: the same bytes give other letters.
  EXPECT_EQ(d.Import(d.root_ + "/a.mmf", "850").imported, 1);
  // Byte E9 is é in CP1252 but Ú in CP850, so the second import stores a different title beside
  // the first.
  EXPECT_EQ(d.Records().size(), 2u);
}

// --- The book's rules ---------------------------------------------------------------

TEST(ExchangeTest, TitlesAreUpperCasedCutAndMadeUnique) {
  UserDir d;
  // Already in the book before the import: "tarte" and "Tarte" both become TARTE and get (2) and
  // (3).
  d.Add("TARTE", "", -1, "déjà là");
  std::string long_title = "Tarte ";
  while (long_title.size() < 120) long_title += "très ";
  // 6 bytes, then 19 times "très " at 6 bytes, make 120; with "longue" the title has 126, well
  // over 100.
  long_title += "longue";
  const std::string json =
      R"([{"@type":"Recipe","name":"tarte"},{"@type":"Recipe","name":"Tarte"},)"
      R"({"@type":"Recipe","name":"straße","author":"Jean-Christophe de )"
      R"(la Fontaine-Dupré"},{"@type":"Recipe","name":")" +
      long_title + R"("},{"@type":"Recipe","name":")" + long_title + R"("}])";
  WriteBytes(d.root_ + "/t.json", json);
  const ImportSummary s = d.Import(d.root_ + "/t.json");
  EXPECT_EQ(s.Text(), "5 recettes importées, 0 ignorées");
  std::set<std::string> titles;
  for (const Record& r : d.Records()) titles.insert(r.titre);
  EXPECT_TRUE(titles.count("TARTE (2)") && titles.count("TARTE (3)"))
      << ::testing::PrintToString(titles);
  EXPECT_EQ(d.Find("TARTE").recette, "déjà là");
  // ß becomes SS, as in the title edit; an author over 30 bytes is cut and
  // given whole at the top of the text.
  const Record strasse = d.Find("STRASSE");
  EXPECT_EQ(strasse.auteur, "Jean-Christophe de la Fontaine");
  EXPECT_EQ(strasse.recette, "Auteur : Jean-Christophe de la Fontaine-Dupré\r\n\r\n");
  // The long title: cut to 100 bytes at a character boundary, whole at the top.
  const std::string upper = UpperCase(long_title);
  int long_ones = 0;
  for (const Record& r : d.Records()) {
    if (r.titre.rfind("TARTE TRÈS", 0) != 0) continue;
    ++long_ones;
    EXPECT_LE(r.titre.size(), 100u);
    EXPECT_EQ(r.recette, long_title + "\r\n\r\n");
  }
  EXPECT_EQ(long_ones, 2);
  // The suffix takes 4 of the 100 bytes. The 96 before it would end in the space after a "TRÈS";
  // the title expected has 95, without that space, so 99 in all.
  EXPECT_EQ(d.Find(upper.substr(0, 95) + " (2)").titre.size(), 99u);  // "È" is not split
}

TEST(ExchangeTest, CategoriesMatchIgnoringAccentsCaseAndSpaces) {
  // `index` is the place in the category list, -1 when nothing matches. "Dessert" shows that the
  // whole name has to match: a singular is not taken for the plural.
  const struct {
    const char* name;
    int index;
  } cases[] = {{"Desserts", 10},
               {"DESSERTS", 10},
               {"pates - riz", 6},
               {"Pâtes -  Riz", 6},
               {"legumes - gratins", 5},
               {"Entrees", 2},
               {"Dessert", -1},
               {"", -1},
               {"Base - trucs et astuces", 0}};
  for (const auto& c : cases) EXPECT_EQ(CategoryOfName(c.name), c.index) << c.name;
}

TEST(ExchangeTest, DurationsAndYields) {
  // PT1.5H is 90 minutes and gives "1 h 30"; PT45S rounds up to one minute; P1D stays in hours.
  // Zero, a year and plain words give an empty text.
  const std::pair<const char*, const char*> durations[] = {
      {"PT1H30M", "1 h 30"}, {"PT20M", "20 min"},  {"PT90M", "1 h 30"},
      {"P0DT2H", "2 h"},     {"PT1H5M", "1 h 05"}, {"P1D", "24 h"},
      {"PT0M", ""},          {"20 minutes", ""},   {"PT", ""},
      {"PT1.5H", "1 h 30"},  {"P1Y", ""},          {"PT45S", "1 min"}};
  for (const auto& [iso, text] : durations) EXPECT_EQ(DurationText(iso), text) << iso;
  // "8 parts" counts as people, whereas "12 biscuits" and "1 loaf" keep their word. The empty
  // yield gives no line at all.
  const std::pair<const char*, const char*> yields[] = {{"4", "Pour 4 personnes"},
                                                        {"4 servings", "Pour 4 personnes"},
                                                        {"Serves 6", "Pour 6 personnes"},
                                                        {"pour 2 personnes", "Pour 2 personnes"},
                                                        {"1 loaf", "Pour 1 loaf"},
                                                        {"12 biscuits", "Pour 12 biscuits"},
                                                        {"", ""},
                                                        {"8 parts", "Pour 8 personnes"}};
  for (const auto& [yield, line] : yields) EXPECT_EQ(YieldLine(yield), line) << yield;
}

TEST(ExchangeTest, NotesAreCheckedAgainstTheCollection) {
  UserDir d;
  d.MakeBase({{3, "Tarte fine"}, {12, "Crème brûlée"}});
  // Dated by the store itself, which makes it newer than the 2001 note in the file.
  userdata::StoreNote(d.notes_, false, "12", "1", "la mienne");
  // Builds a recipe that carries a note. The propertyID is the value of kCollectionId, which marks
  // it as a note on a collection recipe and not a recipe to import.
  const auto note = [](const char* num, const char* name, int stars, const char* date) {
    return std::string(R"({"@type":"Recipe","identifier":{"@type":"PropertyValue",)") +
           R"("propertyID":"mijotin2-collection","value":")" + num + R"("},"name":")" + name +
           R"(","review":{"@type":"Review","reviewRating":{"@type":"Rating","ratingValue":)" +
           std::to_string(stars) + R"(},"reviewBody":"importée","dateModified":")" + date +
           R"("}})";
  };
  // In order: accepted although the title differs in case; older than the note already held; a
  // number the collection lacks; a number whose title is another; and 9 stars, out of range.
  const std::string json = "[" + note("3", "TARTE FINE", 5, "2030-01-01T00:00:00Z") + "," +
                           note("12", "Crème brûlée", 2, "2001-01-01T00:00:00Z") + "," +
                           note("99", "Inconnue", 3, "2030-01-01T00:00:00Z") + "," +
                           note("3", "Autre chose", 3, "2030-01-01T00:00:00Z") + "," +
                           note("12", "Crème brûlée", 9, "2030-01-01T00:00:00Z") + "]";
  WriteBytes(d.root_ + "/n.json", json);
  const ImportSummary s = d.Import(d.root_ + "/n.json");
  EXPECT_EQ(s.notes_imported, 1);
  EXPECT_EQ(s.notes_kept, 1);  // the older note of recipe 12 leaves the newer one
  // Entries 3 to 5; a kept note is counted apart and not as skipped.
  EXPECT_EQ(s.skipped, 3);
  EXPECT_FALSE(s.Complete());
  const std::string text = s.Text();
  EXPECT_NE(
      text.find("n.json, recette 3 « Inconnue » : la collection n'a pas de recette numéro 99"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("recette 4 « Autre chose » : la recette numéro 3 de la collection s'appelle "
                      "« Tarte fine »"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("la note « 9 » n'est pas de 1 à 5 étoiles"), std::string::npos) << text;
  EXPECT_EQ(d.Notes(), (std::vector<std::vector<std::string>>{{"12", "1", "la mienne"},
                                                              {"3", "4", "importée"}}));
  // Without the collection, a notes backup is skipped, not guessed at.
  d.base_.Close();
  // Import sees that the table is closed and passes a null collection, so all five are skipped,
  // even the one accepted before.
  EXPECT_EQ(d.Import(d.root_ + "/n.json").skipped, 5);
}

// --- Bad input --------------------------------------------------------------------

TEST(ExchangeTest, BadFilesAreRefusedWithTheirReason) {
  UserDir d;
  // A record that has to be alone in the book at the end: a refused file must add nothing.
  d.Add("GARDÉE", "", -1, "");
  // `bytes` is a std::string because one case holds a null byte; its length, 9, is given there
  // since a plain literal would end at position 7. Byte positions in the messages count from 0:
  // "Title: " takes up 0 to 6, so the bad byte is 7. Line and column count from 1: column 17 is
  // the closing quote of "y".
  const struct {
    const char* file;
    std::string bytes;
    const char* encoding;
    const char* message;
  } cases[] = {
      {"invalide.json", "[\n {\"@type\": \"Recipe\",\n  \"name\": \"x\" \"y\"}]", "",
       "invalide.json : fichier refusé, JSON invalide à la ligne 3, colonne 17"},
      {"vide.json", "", "", "invalide à la ligne 1"},
      {"personne.json", R"({"@type":"Person","name":"Jean"})", "",
       "personne.json : fichier refusé, aucune recette (objet schema.org « Recipe ») dans ce "
       "fichier"},
      {"texte.mmf", "Ceci n'est pas une recette.\n", "",
       "texte.mmf : fichier refusé, aucune recette Meal-Master dans ce fichier"},
      {"inconnu.dat", "bonjour\n", "", "inconnu.dat : fichier refusé, ni JSON-LD ni Meal-Master"},
      {"binaire.json", std::string("{\"a\":1}\0\x01", 9), "",
       "binaire.json : fichier refusé, ce n'est pas un fichier texte (octet nul à la position 7)"},
      {"cp850.mmf", "Title: \x82t\x82", "UTF-8",
       "cp850.mmf : fichier refusé, l'octet 7 ne se lit pas en UTF-8"},
      {"cp1252.mmf", "Title: \x81", "CP1252", "l'octet 7 ne se lit pas en CP1252"},
      {"latin9.mmf", "x", "latin9", "encodage « latin9 » inconnu"},
  };
  for (const auto& c : cases) {
    const std::string path = d.root_ + "/" + c.file;
    WriteBytes(path, c.bytes);
    const ImportSummary s = d.Import(path, c.encoding);
    EXPECT_EQ(s.files_refused, 1) << c.file;
    ASSERT_EQ(s.reasons.size(), 1u) << c.file;
    EXPECT_NE(s.reasons[0].find(c.message), std::string::npos) << s.reasons[0];
    EXPECT_NE(s.reasons[0].find(path), std::string::npos) << s.reasons[0];
  }
  // Missing, a directory, too big.
  const std::string big = d.root_ + "/gros.json";
  // The comma operator writes the file first and then yields its path. resize_file lengthens it to
  // one byte over the limit without the test having to build 32 MB of text, and both sizes in the
  // message read 32 Mo.
  fs::resize_file((WriteBytes(big, "["), big), kMaxImportBytes + 1);
  const std::pair<std::string, const char*> files[] = {
      {d.root_ + "/absent.json", "impossible de l'ouvrir : No such file or directory"},
      {d.root_, "ce n'est pas un fichier ordinaire"},
      {big, "il fait 32 Mo, la limite est de 32 Mo"}};
  for (const auto& [path, message] : files) {
    const ImportSummary s = d.Import(path);
    ASSERT_EQ(s.reasons.size(), 1u) << path;
    EXPECT_NE(s.reasons[0].find(message), std::string::npos) << s.reasons[0];
  }
  EXPECT_EQ(d.Records().size(), 1u);
}

TEST(ExchangeTest, ABrokenRecipeIsSkippedAndTheOthersComeIn) {
  UserDir d;
  // The 42 in the list is no recipe object: it is passed over without being counted as skipped.
  // The nameless recipe is number 2, counted from 1.
  WriteBytes(d.root_ + "/m.json",
             R"([{"@type":"Recipe","name":"Une"},{"@type":"Recipe","recipeYield":"4"},)"
             R"(42,{"@type":"Recipe","name":"Deux"}])");
  ImportSummary s = d.Import(d.root_ + "/m.json");
  EXPECT_EQ(s.Text(), "2 recettes importées, 1 ignorées\n" + d.root_ +
                          "/m.json, recette 2 : elle n'a pas de nom (name)");
  WriteBytes(d.root_ + "/m.mmf",
             "MMMMM----- Recipe via Meal-Master (tm) v8.05\n Categories: x\n\n  1 x\nMMMMM\n"
             "MMMMM----- Recipe via Meal-Master (tm) v8.05\n      Title: Coupée\n\n  texte\n"
             "MMMMM----- Recipe via Meal-Master (tm) v8.05\n      Title: Entière\n\n  texte\n"
             "MMMMM\n");
  s = d.Import(d.root_ + "/m.mmf");
  EXPECT_EQ(s.imported, 1);
  ASSERT_EQ(s.reasons.size(), 2u);
  EXPECT_EQ(s.reasons[0], d.root_ + "/m.mmf, recette 1 (ligne 1) : elle n'a pas de titre (Title:)");
  EXPECT_EQ(s.reasons[1],
            d.root_ + "/m.mmf, recette 2 « Coupée » (ligne 6) : la ligne de fin (MMMMM) manque");
  EXPECT_EQ(d.Records().size(), 3u);
}

// The disk fills up during an import of many recipes: the import stops with
// the engine's message, and the book holds only whole recipes, each one as
// the file gave it.
TEST(ExchangeTest, AFullDiskLeavesOnlyWholeRecipes) {
  std::string json = "[";
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    // The texts run from 0 to 11700 x's, so the recipes need ever more room and the disk can give
    // out at different points of a store.
    std::string text = "Recette " + std::to_string(i) + "\r\n" + std::string(size_t(300 * i), 'x');
    texts.push_back(text);
    // The line break goes into the JSON as the escape \r\n, since raw control characters are not
    // allowed in a JSON string.
    json += std::string(i ? "," : "") + R"({"@type":"Recipe","name":"R)" + std::to_string(i) +
            R"(","text":")" + text.substr(0, text.find('\r')) + R"(\r\n)" +
            text.substr(text.find('\n') + 1) + "\"}";
  }
  json += "]";
  for (int budget : {0, 3, 20, 60}) {
    UserDir d;
    d.Add("AVANT", "moi", 1, "déjà là");
    WriteBytes(d.root_ + "/r.json", json);
    // No limit while the tables are opened, so that writes made by the opening do not use up the
    // budget.
    int left = -1;
    dbf::PagedFile::SetStreamWrapper(
        [&left](std::unique_ptr<dbf::Stream> s,
                const std::string& name) -> std::unique_ptr<dbf::Stream> {
          // The files of the personal table are wrapped and draw on the one budget; others, such
          // as those of the notes, keep their own stream.
          if (name.find("mesrecettes.") == std::string::npos) return s;
          return std::make_unique<FillingDisk>(std::move(s), &left);
        });
    // The wrapper applies to files opened after it is set, so the tables opened by the constructor
    // are opened anew.
    d.Close();
    d.Open();
    left = budget;
    const ImportSummary s = d.Import(d.root_ + "/r.json");
    // Space is back before the table closes, and the wrapper is removed because it is a global
    // setting that later opens would pick up.
    left = -1;
    dbf::PagedFile::SetStreamWrapper(nullptr);
    EXPECT_FALSE(s.Complete()) << budget;
    EXPECT_EQ(s.imported + s.skipped, 40) << budget;
    // The first write refused may be the table's, its index's or its journal's.
    EXPECT_NE(s.Text().find("écriture impossible (Error while writing occurred"),
              std::string::npos)
        << s.Text();
    // The failed writes are reported again when the table closes.
    try {
      // The close has to happen before the end of the loop body: the wrapped streams point to
      // `left`, which is declared after `d` and so destroyed before it.
      d.Close();
    } catch (const dbf::EDbfWriteError&) {
    }
    int status = 0;
    // The check runs as a separate program on the closed files, so it sees what was written and
    // nothing the test still holds in memory.
    const std::string verify = Shell(
        std::string(MIJOTIN_BINARY_DIR) + "/tools/dbftool verify " + d.dir_ + "mesrecettes.dbf",
        &status);
    EXPECT_EQ(status, 0) << budget << verify;
    d.Open();
    const std::vector<Record> records = d.Records();
    // One more than the import counted: the record AVANT, there from the start.
    EXPECT_EQ(int(records.size()), 1 + s.imported) << budget;
    for (const Record& r : records) {
      if (r.titre == "AVANT") {
        EXPECT_EQ(r.recette, "déjà là");
        continue;
      }
      // The title R12 leads back to texts[12]; comparing the whole text catches a recipe cut
      // short.
      const int i = std::stoi(r.titre.substr(1));
      EXPECT_EQ(r.recette, texts[size_t(i)]) << budget << " " << r.titre;
    }
  }
}

}  // namespace
}  // namespace exchange
