/*
 * Checks the split rules on literal lines, then takes the plain reader as the reference for the
 * held form, over many inputs cut at every piece size. The builder runs on a small table that a
 * fixture makes in a temporary directory, and its output is compared byte for byte and again after
 * reading it back. The tests over the sample collection need the files under MIJOTIN_BINARY_DIR:
 * one skips when its file is absent, the other fails.
 */
#include "recipes/listecroisee.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbf/dbf.h"
#include "recipes/textfold.h"

namespace {

namespace fs = std::filesystem;

struct SplitCase {
  const char* line;
  const char* name;
  const char* numbers;
};

TEST(ListeCroiseeRead, SplitsLinesByTheReadingRules) {
  // The last two rows are the shortest lines, one byte that is dropped and no byte at all; both
  // give two empty pieces.
  const SplitCase cases[] = {
      {"\"Ail\";12;7;", "Ail", "12;7;"},
      {"\"Truffe\";", "Truffe", ""},
      {"\"Ail\";;3;", "Ail", ";3;"},  // an empty NUM gives an empty entry
      {"xAil\";4;", "Ail", "4;"},     // the first byte is dropped whatever it is
      {"\"Ail\"", "Ail", "Ail\""},    // no ';': the whole line but its first byte
      {"\"Ail;5;", "", "5;"},         // no closing quote: empty name
      {"\"a;b\";1;", "a;b", "b\";1;"},
      {"\"Échalote\";9;", "Échalote", "9;"},
      {"\"", "", ""},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    const xref::Entry e = xref::SplitLine(c.line);
    EXPECT_EQ(e.name, c.name) << c.line;
    EXPECT_EQ(e.numbers, c.numbers) << c.line;
  }
}

TEST(ListeCroiseeRead, AcceptsEveryLineEndAndALastLineWithoutOne) {
  // The first row mixes LF, CR LF, a lone CR and no line end. Two LF in a row enclose an empty
  // line that counts, CR LF twice is two empty lines, and an empty stream has none.
  const std::pair<std::string, std::vector<xref::Entry>> cases[] = {
      {"\"A\";1;\r\n\"B\";\n\"C\";2;\r\"D\";3;",
       {{"A", "1;"}, {"B", ""}, {"C", "2;"}, {"D", "3;"}}},
      {"\"A\";1;\r\n", {{"A", "1;"}}},
      {"\"A\";1;\r", {{"A", "1;"}}},
      {"\"A\";\n\n\"B\";\r\n", {{"A", ""}, {"", ""}, {"B", ""}}},
      {"\r\n\r\n", {{"", ""}, {"", ""}}},
      {"", {}},
  };
  for (const auto& [bytes, expected] : cases) {
    std::istringstream in(bytes);
    EXPECT_EQ(xref::ReadEntries(in), expected) << bytes;
  }
}

// The held file gives every line as ReadLine and SplitLine give it, however
// the bytes are cut into pieces (a CR LF cut in two included).
void ExpectHeldAsRead(const std::string& bytes, xref::CrossReference& held) {
  // The expected lines come from the reader, not from literals, so any bytes can be tried. The
  // size is asserted first because Name and Numbers must not be asked for a line beyond it.
  std::istringstream in(bytes);
  const std::vector<xref::Entry> expected = xref::ReadEntries(in);
  ASSERT_EQ(held.Size(), expected.size()) << bytes;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(held.Name(i), expected[i].name) << bytes << " line " << i;
    EXPECT_EQ(held.Numbers(i), expected[i].numbers) << bytes << " line " << i;
  }
}

TEST(ListeCroiseeHeld, ReadsEveryLineAsTheReaderDoesInPiecesOfAnySize) {
  // CR CR LF LF CR is four empty lines. The list from -999999999999999999 to 999999999999999999
  // has the widest difference that can be held, and the 19-digit number is one digit too long, so
  // its list stays text.
  const std::string cases[] = {
      "\"A\";1;\r\n\"B\";\n\"C\";2;\r\"D\";3;",
      "\"A\";1;\r\n",
      "\"A\";1;\r",
      "\"A\";\n\n\"B\";\r\n",
      "\r\n\r\n",
      "\r\r\n\n\r",
      "",
      "\"Ail\"\r\nxAil\";4;\n\"Ail;5;\r\"a;b\";1;\r\n\"\r\n\"Échalote\";9;",
      // Lists held as differences, and lists that are not the builder's.
      "\"A\";0;7;3;1000000;2;\r\n\"B\";-5;3;-999999999999999999;999999999999999999;\r\n",
      "\"A\";-0;\r\n\"B\";007;\r\n\"C\";1;;2;\r\n\"D\";1;2\r\n\"E\";+1;\r\n\"F\";"
      "1234567890123456789;",
      "\"A\";1;x;\r\n\"B\"; 1;\r\n\"C\";1 ;\r\n\"D\";-;\r\n\"E\";;\r\n",
  };
  for (const std::string& bytes : cases) {
    // A piece of one byte cuts every CR LF in two; a piece one byte longer than the input takes it
    // whole in a short read. The empty input still gets one round, with a piece of 1.
    for (size_t piece = 1; piece <= bytes.size() + 1; ++piece) {
      xref::CrossReference fed;
      for (size_t at = 0; at < bytes.size(); at += piece)
        fed.Feed(std::string_view(bytes).substr(at, piece));
      // Feed cannot know that the file is over, so the caller says so; ReadPiece below does it by
      // itself.
      fed.Finish();
      ExpectHeldAsRead(bytes, fed);

      xref::CrossReference read;
      std::istringstream in(bytes);
      size_t pieces = 0;
      while (read.ReadPiece(in, piece)) ++pieces;
      EXPECT_TRUE(read.Finished());
      // Counts the calls that returned true. The bound shows that each call moves the stream on,
      // with no long run of empty reads at the end.
      EXPECT_LE(pieces, bytes.size() / piece + 1);
      ExpectHeldAsRead(bytes, read);
    }
  }
}

TEST(ListeCroiseeHeld, HoldsOnlyCompleteLinesUntilFinished) {
  xref::CrossReference held;
  held.Feed("\"A\";1;\r\n\"B\";2");
  ASSERT_EQ(held.Size(), 1u);
  EXPECT_EQ(held.Numbers(0), "1;");
  // Completes the number but not the line, so the size stays at 1 until Finish.
  held.Feed(";");
  EXPECT_EQ(held.Size(), 1u);
  held.Finish();
  ASSERT_EQ(held.Size(), 2u);
  EXPECT_EQ(held.Name(1), "B");
  EXPECT_EQ(held.Numbers(1), "2;");
  // With zigzag the number 1 is held as the byte 2, and the number 2 as the byte 4.
  EXPECT_EQ(held.Bytes(), 4u);  // the names, and a byte for each number
}

TEST(ListeCroiseeHeld, TheSampleFileReadsAsTheReaderReadsIt) {
  const std::string path = MIJOTIN_BINARY_DIR "/app/listecroisee.txt";
  std::ifstream file(path, std::ios::binary);
  if (!file) GTEST_SKIP() << "no sample cross-reference file in " << path;
  // The parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::ifstream in(path, std::ios::binary);
  xref::CrossReference held;
  // The call does all the work, so the body is empty. Pieces of 4096 bytes cut lines wherever they
  // fall.
  while (held.ReadPiece(in, 4096)) {
  }
  ExpectHeldAsRead(bytes, held);
  EXPECT_GT(held.Size(), 100u);
  // Fails if the lists were held as their text, since little but quotes and line ends would then
  // be saved.
  EXPECT_LT(held.Bytes(), bytes.size() / 2);
}

// A small base table in a directory of its own.
class ListeCroiseeBuild : public ::testing::Test {
 protected:
  struct Row {
    const char* num;  // "" leaves NUM empty
    const char* text;
  };

  void SetUp() override {
    // mkdtemp writes the directory's final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/listecroisee_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Closed before its directory is removed; a test that stops before MakeTable has no open
    // table.
    if (table_.Active()) table_.Close();
    fs::remove_all(dir_);
  }

  // Leaves the table open after the last row is posted. The builder goes to the first record
  // itself, so the position does not matter.
  void MakeTable(const std::vector<Row>& rows) {
    table_.SetFilePath(dir_);
    table_.SetTableName("recettebase.dbf");
    table_.SetTableLevel(4);
    table_.FieldDefs().Add("NUM", db::ftLargeint, 10);
    table_.FieldDefs().Add("TITREMIN", db::ftString, 60);
    table_.FieldDefs().Add("RECETTE", db::ftMemo);
    table_.CreateTable();
    table_.Open();
    for (const Row& r : rows) {
      table_.Append();
      // Left unset, not set to an empty text, so that the builder meets a record without a number.
      if (*r.num != '\0') table_.FieldByName("NUM").SetAsString(r.num);
      table_.FieldByName("TITREMIN").SetAsString("Recette");
      table_.FieldByName("RECETTE").SetAsString(r.text);
      table_.Post();
    }
  }

  std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
  dbf::DbfTable table_;
};

TEST_F(ListeCroiseeBuild, BothMethodsWriteTheExactFormat) {
  // Number 10 stands on two records and has to be listed twice; the record without a number
  // mentions "ail", which gives that name an empty entry.
  MakeTable({
      {"10", "Émincer une échalote et le poireau, un détail."},
      {"3", "Poireaux : les laver. Ajouter l'Échalote."},
      {"7", ""},
      {"10", "Du poireau encore."},
      {"", "ail"},
      {"-4", "Poireaux en POIREAUX, ail."},
  });
  const std::vector<std::string> names = {
      "Poireau",   // singular and plural, any case
      "poireaux",  // a plural name does not match the singular
      "Échalote",  // accents and capitals ignored
      "ail",       // whole words only: not found in "détail"
      "Truffe",    // mentioned nowhere
      "",          // never matches
  };
  // For "ail" the builder puts ';' and nothing, then ';' and -4, then the closing ';', which makes
  // ;;-4; after the name.
  const std::string expected =
      "\"Poireau\";10;3;10;-4;\r\n"
      "\"poireaux\";3;-4;\r\n"
      "\"Échalote\";10;3;\r\n"
      "\"ail\";;-4;\r\n"
      "\"Truffe\";\r\n"
      "\"\";\r\n";
  for (xref::Method method : {xref::Method::kOnePass, xref::Method::kPerIngredient}) {
    EXPECT_EQ(xref::BuildCrossReference(names, table_, method), expected);
    // The second method thus starts with the table at its end, and gives the full lists only
    // because it rewinds.
    EXPECT_TRUE(table_.Eof());
  }

  // Read back, each name gets its number list.
  xref::WriteCrossReference(Path("listecroisee.txt"), names, table_);
  std::ifstream in(Path("listecroisee.txt"), std::ios::binary);
  const std::vector<xref::Entry> entries = xref::ReadEntries(in);
  // The ';' after the name's quote belongs to neither piece, so ;;-4; in the file reads back as
  // ;-4;.
  const std::vector<xref::Entry> want = {{"Poireau", "10;3;10;-4;"},
                                         {"poireaux", "3;-4;"},
                                         {"Échalote", "10;3;"},
                                         {"ail", ";-4;"},
                                         {"Truffe", ""},
                                         {"", ""}};
  EXPECT_EQ(entries, want);
}

TEST_F(ListeCroiseeBuild, WritesEveryNameHoweverMany) {
  MakeTable({{"1", "ingrédient 7 et ingrédient 199"}});
  std::vector<std::string> names;
  // Name i ends in the number i, so an entry's index tells which name it must hold.
  for (int i = 0; i < 200; ++i) names.push_back("Ingrédient " + std::to_string(i));
  for (xref::Method method : {xref::Method::kOnePass, xref::Method::kPerIngredient}) {
    std::istringstream in(xref::BuildCrossReference(names, table_, method));
    const std::vector<xref::Entry> entries = xref::ReadEntries(in);
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries[7].numbers, "1;");
    EXPECT_EQ(entries[199], (xref::Entry{"Ingrédient 199", "1;"}));
    // Its neighbour 199 is in the text but 198 is not: sharing the first word and some digits is
    // no match.
    EXPECT_EQ(entries[198].numbers, "");
  }
}

TEST_F(ListeCroiseeBuild, OnAnEmptyTableEveryNameHasAnEmptyList) {
  MakeTable({});
  // The closing ';' is written even though no record was walked.
  EXPECT_EQ(xref::BuildCrossReference({"Ail", "Sel"}, table_), "\"Ail\";\r\n\"Sel\";\r\n");
}

TEST_F(ListeCroiseeBuild, RefusesNamesTheFileCannotCarryBeforeWriting) {
  MakeTable({{"1", "ail"}});
  const std::string path = Path("listecroisee.txt");
  // The temporary stream is closed at the end of this statement, so the old file is complete
  // before the calls below.
  std::ofstream(path, std::ios::binary) << "\"Ail\";1;\r\n";
  for (const char* bad : {"Ail \"doux\"", "Ail;rose", "Ail\n", "Ail\r"}) {
    // The good name comes first, so the check has to go past it to find the bad one.
    EXPECT_THROW(xref::WriteCrossReference(path, {"Sel", bad}, table_), std::invalid_argument)
        << bad;
  }
  EXPECT_EQ(ReadFile(path), "\"Ail\";1;\r\n");
}

// A full disk is played by a file size limit: the write fails half-way, the
// error names the file and the reason, and the old list is left whole.
TEST_F(ListeCroiseeBuild, AFailedWriteRaisesWithTheReasonAndKeepsTheOldFile) {
  MakeTable({{"1", "ail"}});
  const std::string path = Path("listecroisee.txt");
  std::ofstream(path, std::ios::binary) << "\"Ail\";1;\r\n";
  std::vector<std::string> names;
  // Each line takes at least ten bytes, so 2000 names make at least 20000, well past the limit of
  // 4096 set below.
  for (int i = 0; i < 2000; ++i) names.push_back("ail " + std::to_string(i));
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered; the hard one stays, so that the process may raise it again.
  limit.rlim_cur = 4096;
  // A write past the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write fails with EFBIG instead.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  try {
    xref::WriteCrossReference(path, names, table_);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
  }
  // Both settings hold for the whole process, so they go back before anything else is written.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(ReadFile(path), "\"Ail\";1;\r\n");
  // The three are the table, the file of its memo field and the old list.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
      << "no temporary file is left beside the table and the list";

  // Here the create itself fails, as the directory does not exist. The write after it shows that
  // an earlier failure does not stand in the way of a good rebuild.
  EXPECT_THROW(xref::WriteCrossReference(Path("missing/listecroisee.txt"), {"ail"}, table_),
               std::runtime_error);
  xref::WriteCrossReference(path, {"ail"}, table_);
  EXPECT_EQ(ReadFile(path), "\"ail\";1;\r\n");
}

// The cross-reference file that the build wrote for the sample collection
// holds, for every ingredient, exactly the recipes that the matching rule finds,
// recomputed here record by record.
TEST(ListeCroiseeSample, EveryLineIsTheRuleOverTheWholeCollection) {
  const std::string dir = std::string(MIJOTIN_BINARY_DIR) + "/app/";
  std::ifstream in(dir + "listecroisee.txt", std::ios::binary);
  ASSERT_TRUE(in) << dir << "listecroisee.txt";
  const std::vector<xref::Entry> entries = xref::ReadEntries(in);
  ASSERT_GT(entries.size(), 100u);

  std::vector<textfold::IngredientPattern> patterns;
  // The names come from the file under test, so patterns, expected and entries share one index.
  for (const xref::Entry& e : entries) patterns.emplace_back(e.name);
  std::vector<std::string> expected(entries.size());
  dbf::DbfTable base;
  base.SetTableName(dir + "recettebase.dbf");
  // The sample table is only read, and must stay as it is for other users of the directory.
  base.SetReadOnly(true);
  base.Open();
  int records = 0;
  for (base.First(); !base.Eof(); base.Next(), ++records) {
    const textfold::FoldedText text(base.FieldByName("RECETTE").AsString());
    const std::string num = base.FieldByName("NUM").AsString();
    for (size_t i = 0; i < patterns.size(); ++i) {
      // The ';' follows the number here, unlike in the builder, because the reader has already
      // dropped the one after the name.
      if (patterns[i].FoundIn(text)) expected[i] += num + ";";
    }
  }
  base.Close();
  // Without enough records, empty lists on both sides would agree and prove nothing.
  ASSERT_GT(records, 10000);

  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].numbers, expected[i]) << entries[i].name;
  // Names that the texts write with accents, ligatures, capitals or plurals.
  for (const char* name : {"Herbes de Provence", "Œuf", "Échalote", "Épinard", "Amande"}) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const xref::Entry& e) { return e.name == name; });
    // Asserted, because it is dereferenced next.
    ASSERT_NE(it, entries.end()) << name;
    // Each number is followed by one ';', so counting them counts the matching records.
    EXPECT_GT(std::count(it->numbers.begin(), it->numbers.end(), ';'), 100) << name;
  }
}

}  // namespace
