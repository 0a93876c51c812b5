// The user's tables: where they live, how they come into being, notes and
// personal recipes stored and read back, failed posts, memo line breaks, and
// the tables as dbftool and the independent readers see them.
#include "recipes/userdata.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/io/dbf_str.h"
#include "dbf/io/dbf_stream_testutil.h"

namespace userdata {
namespace {

namespace fs = std::filesystem;

// Output and exit status of a shell command (stderr joined).
std::string Shell(const std::string& command, int* status) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

std::string Dbftool(const std::string& args, int* status) {
  return Shell(std::string(MIJOTIN_BINARY_DIR) + "/tools/dbftool " + args, status);
}

// A file whose writes fail (no space left) while `failing` is set.
class FullDisk : public dbf::testutil::ForwardingStream {
 public:
  FullDisk(std::unique_ptr<dbf::Stream> inner, const bool* failing)
      : ForwardingStream(std::move(inner)), failing_(failing) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (*failing_) {
      errno = ENOSPC;
      return -1;
    }
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  const bool* failing_;
};

class UserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/userdata_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/Mijotin2/";
    ASSERT_TRUE(EnsureDirectory(dir_));
  }
  void TearDown() override {
    notes_.Close();
    personal_.Close();
    fs::remove_all(root_);
  }

  void OpenBoth() {
    OpenNotes(notes_, dir_);
    OpenPersonal(personal_, dir_);
  }

  void AddPersonal(const std::string& titre, int categorie = 0, const std::string& recette = "") {
    const StoreResult r = StorePersonal(personal_, true, {titre, "moi", recette, categorie});
    ASSERT_TRUE(r.ok) << r.error;
  }

  // The titles in the table's current order.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (personal_.First(); !personal_.Eof(); personal_.Next())
      titles.push_back(personal_.FieldByName("TITRE").AsString());
    return titles;
  }

  std::string root_;
  std::string dir_;
  dbf::DbfTable notes_;
  dbf::DbfTable personal_;
};

TEST(UserDataDirectoryTest, FromTheEnvironmentVariables) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/tmp/cfg", "/home/u", "/tmp/cfg/Mijotin2/"},
      {"/tmp/cfg/", nullptr, "/tmp/cfg/Mijotin2/"},
      {nullptr, "/home/u", "/home/u/.config/Mijotin2/"},
      {"", "/home/u/", "/home/u/.config/Mijotin2/"},
      {"", "", ".config/Mijotin2/"},
      {nullptr, nullptr, ".config/Mijotin2/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserDataDirectory(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(UserDataTest, DirectoryIsCreatedOneLevelDeepOnly) {
  EXPECT_TRUE(EnsureDirectory(dir_));  // exists already
  EXPECT_TRUE(EnsureDirectory(root_ + "/cfg/"));
  EXPECT_TRUE(fs::is_directory(root_ + "/cfg"));
  EXPECT_FALSE(EnsureDirectory(root_ + "/absent/Mijotin2/"));
  EXPECT_FALSE(fs::exists(root_ + "/absent"));
  std::ofstream(root_ + "/file") << "x";
  EXPECT_FALSE(EnsureDirectory(root_ + "/file/"));
}

TEST_F(UserDataTest, FirstOpenCreatesBothTablesWithTheirTags) {
  OpenBoth();
  EXPECT_TRUE(notes_.Active());
  EXPECT_TRUE(personal_.Active());
  EXPECT_TRUE(notes_.IsEmpty());
  EXPECT_TRUE(personal_.IsEmpty());
  EXPECT_EQ(notes_.IndexName(), "numero");
  EXPECT_EQ(personal_.IndexName(), "TITRE");
  EXPECT_EQ(personal_.IndexFieldNames(), "TITRE");
  notes_.Close();
  personal_.Close();
  for (const char* f : {"mesnotes.dbf", "mesnotes.dbt", "mesnotes.mdx", "mesrecettes.dbf",
                        "mesrecettes.dbt", "mesrecettes.mdx"})
    EXPECT_TRUE(fs::is_regular_file(dir_ + f)) << f;

  int status = 0;
  std::string out = Dbftool("info " + dir_ + "mesnotes.dbf", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("(level 4)"), std::string::npos) << out;
  EXPECT_NE(out.find("Records: 0"), std::string::npos) << out;
  for (const char* field : {"NUMERO ", "NOTATION ", "COMMENT "})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
  out = Dbftool("info " + dir_ + "mesrecettes.dbf", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("(level 7)"), std::string::npos) << out;
  for (const char* field : {"NUM ", "TITRE ", "AUTEUR ", "RECETTE ", "CATEGORIE "})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;

  out = Dbftool("index " + dir_ + "mesnotes.mdx", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("NUMERO"), std::string::npos) << out;
  out = Dbftool("index " + dir_ + "mesrecettes.mdx", &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* tag : {"NUM", "TITRE", "CATEGORIE"})
    EXPECT_NE(out.find(tag), std::string::npos) << tag << "\n" << out;
  for (const char* table : {"mesnotes.dbf", "mesrecettes.dbf"}) {
    out = Dbftool("verify " + dir_ + table, &status);
    EXPECT_EQ(status, 0) << table << "\n" << out;
    EXPECT_EQ(out, "") << table;
  }
}

TEST_F(UserDataTest, LaterOpensKeepWhatIsStored) {
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "12", "3", "bon").ok);
  AddPersonal("TARTE", 10);
  notes_.Close();
  personal_.Close();
  OpenBoth();
  const std::optional<Note> note = FindNote(notes_, "12");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notation, "3");
  EXPECT_EQ(note->comment, "bon");
  EXPECT_EQ(Titles(), std::vector<std::string>{"TARTE"});
  EXPECT_EQ(notes_.IndexName(), "numero");
  EXPECT_EQ(personal_.IndexName(), "TITRE");
}

TEST_F(UserDataTest, NotesAreFoundByTheirExactNumber) {
  OpenBoth();
  EXPECT_FALSE(FindNote(notes_, "12"));  // empty table
  ASSERT_TRUE(StoreNote(notes_, false, "120", "1", "cent vingt").ok);
  ASSERT_TRUE(StoreNote(notes_, false, "12", "2", "douze").ok);
  ASSERT_TRUE(StoreNote(notes_, false, "1200", "4", "mille deux cents").ok);
  for (const auto& [numero, comment] : std::vector<std::pair<std::string, std::string>>{
           {"12", "douze"}, {"120", "cent vingt"}, {"1200", "mille deux cents"}}) {
    const std::optional<Note> note = FindNote(notes_, numero);
    ASSERT_TRUE(note) << numero;
    EXPECT_EQ(note->comment, comment);
    EXPECT_EQ(notes_.FieldByName("NUMERO").AsString(), numero);  // the current record
  }
  EXPECT_FALSE(FindNote(notes_, "1"));
  EXPECT_FALSE(FindNote(notes_, "12000"));
}

// A second store changes the note. A second note for the same recipe is
// refused by the unique NUMERO tag: nothing added, the note stored before
// intact, the table browsing, the message returned.
TEST_F(UserDataTest, OneNoteARecipe) {
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "7", "0", "").ok);
  ASSERT_TRUE(FindNote(notes_, "7"));
  ASSERT_TRUE(StoreNote(notes_, true, "7", "4", "excellent").ok);
  EXPECT_EQ(notes_.RecordCount(), 1);

  const StoreResult r = StoreNote(notes_, false, "7", "0", "second");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Key violation"), std::string::npos) << r.error;
  EXPECT_EQ(notes_.State(), db::dsBrowse);
  EXPECT_EQ(notes_.RecordCount(), 1);
  const std::optional<Note> note = FindNote(notes_, "7");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notation, "4");
  EXPECT_EQ(note->comment, "excellent");
}

// A store that cannot be written (the disk full under the notes table and its
// memo): the message returned, nothing pending, what was stored before intact.
TEST_F(UserDataTest, AWriteErrorLosesNothingStored) {
  bool failing = false;
  dbf::PagedFile::SetStreamWrapper(
      [&failing](std::unique_ptr<dbf::Stream> s,
                 const std::string& name) -> std::unique_ptr<dbf::Stream> {
        if (name.find("mesnotes.") == std::string::npos) return s;
        return std::make_unique<FullDisk>(std::move(s), &failing);
      });
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "7", "2", "premier").ok);
  ASSERT_TRUE(FindNote(notes_, "7"));
  failing = true;
  for (bool exists : {true, false}) {
    const StoreResult r = StoreNote(notes_, exists, exists ? "7" : "8", "4", "autre texte");
    EXPECT_FALSE(r.ok) << exists;
    EXPECT_EQ(r.error, dbf::str::kWriteError);
    EXPECT_EQ(notes_.State(), db::dsBrowse);
  }
  failing = false;
  dbf::PagedFile::SetStreamWrapper(nullptr);
  notes_.Close();
  OpenNotes(notes_, dir_);
  EXPECT_EQ(notes_.RecordCount(), 1);
  const std::optional<Note> note = FindNote(notes_, "7");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notation, "2");
  EXPECT_EQ(note->comment, "premier");
  notes_.Close();
  int status = 0;
  const std::string out = Dbftool("verify " + dir_ + "mesnotes.dbf", &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(UserDataTest, MemoLineBreaksAreStoredAsCrLfAndShownAsTyped) {
  const struct {
    const char* edited;
    const char* stored;
  } cases[] = {
      {"", ""},           {"une ligne", "une ligne"},
      {"a\nb", "a\r\nb"}, {"a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"\n", "\r\n"},     {"a\r\nb", "a\r\nb"},  // already stored form: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredText(c.edited), c.stored) << c.edited;
    if (std::string(c.edited).find('\r') == std::string::npos) {
      EXPECT_EQ(EditedText(c.stored), c.edited) << c.edited;
    }
  }
  EXPECT_EQ(EditedText("a\nb\r\nc"), "a\nb\nc");  // LF alone read as well

  OpenBoth();
  const std::string typed = "Première ligne\n\n  troisième, indentée\nfin\n";
  ASSERT_TRUE(StoreNote(notes_, false, "5", "1", typed).ok);
  AddPersonal("SOUPE", 3, typed);
  notes_.Close();
  personal_.Close();
  OpenBoth();
  ASSERT_TRUE(FindNote(notes_, "5"));
  EXPECT_EQ(notes_.FieldByName("COMMENT").AsString(), StoredText(typed));
  EXPECT_EQ(FindNote(notes_, "5")->comment, typed);
  ASSERT_TRUE(personal_.Locate("TITRE", db::Value("SOUPE"), {}));
  EXPECT_EQ(personal_.FieldByName("RECETTE").AsString(), StoredText(typed));
  EXPECT_EQ(ReadPersonal(personal_, 11).recette, typed);
}

TEST_F(UserDataTest, PersonalRecipesAreNumberedFromZeroAndListedByTitle) {
  OpenBoth();
  AddPersonal("TARTE", 10);
  EXPECT_EQ(personal_.FieldByName("NUM").AsString(), "0");
  EXPECT_EQ(personal_.FieldByName("CATEGORIE").AsString(), "10");
  AddPersonal("GRATIN", 5);
  EXPECT_EQ(personal_.FieldByName("NUM").AsString(), "1");
  AddPersonal("BRIOCHE", 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"BRIOCHE", "GRATIN", "TARTE"}));
}

TEST_F(UserDataTest, ADuplicateTitleIsRefusedAndNothingIsLost) {
  OpenBoth();
  AddPersonal("TARTE", 10, "la vraie");
  AddPersonal("GRATIN", 5);
  // As a new recipe, and as the new title of another one.
  for (bool append : {true, false}) {
    ASSERT_TRUE(personal_.Locate("TITRE", db::Value("GRATIN"), {}));
    const StoreResult r = StorePersonal(personal_, append, {"TARTE", "autre", "copie", 1});
    EXPECT_FALSE(r.ok) << append;
    EXPECT_NE(r.error.find("Key violation"), std::string::npos) << r.error;
    EXPECT_EQ(personal_.State(), db::dsBrowse);
    EXPECT_EQ(personal_.FieldByName("TITRE").AsString(), "GRATIN");
    EXPECT_EQ(Titles(), (std::vector<std::string>{"GRATIN", "TARTE"}));
  }
  ASSERT_TRUE(personal_.Locate("TITRE", db::Value("TARTE"), {}));
  const PersonalRecipe tarte = ReadPersonal(personal_, 11);
  EXPECT_EQ(tarte.recette, "la vraie");
  EXPECT_EQ(tarte.auteur, "moi");
  EXPECT_EQ(tarte.categorie, 10);
}

TEST_F(UserDataTest, EditingAnEmptyBookAppends) {
  OpenBoth();
  EXPECT_EQ(ReadPersonal(personal_, 11).titre, "");
  const StoreResult r = StorePersonal(personal_, false, {"CAKE", "", "", -1});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Titles(), std::vector<std::string>{"CAKE"});
  EXPECT_EQ(personal_.FieldByName("CATEGORIE").AsString(), "-1");
  EXPECT_EQ(ReadPersonal(personal_, 11).categorie, -1);
}

TEST_F(UserDataTest, ACategoryThatIsNoIndexReadsAsNone) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"0", 0},   {"10", 10}, {" 7", 7},  {"3 ", 3},  {"-1", -1}, {"", -1},
               {"ab", -1}, {"1x", -1}, {"11", -1}, {"+2", -1}, {"-5", -1}, {"99", -1}};
  for (const auto& c : cases) EXPECT_EQ(CategoryIndex(c.text, 11), c.expected) << c.text;

  // A record written by other software keeps the rest of its values.
  OpenBoth();
  AddPersonal("FLAN", 4, "texte");
  personal_.Edit();
  personal_.FieldByName("CATEGORIE").SetAsString("xy");
  personal_.Post();
  const PersonalRecipe r = ReadPersonal(personal_, 11);
  EXPECT_EQ(r.categorie, -1);
  EXPECT_EQ(r.titre, "FLAN");
  EXPECT_EQ(r.auteur, "moi");
  EXPECT_EQ(r.recette, "texte");
}

// The independent readers see the notes table's values and its NUMERO tag as
// stored. python3-dbfread takes the length word of a dBASE IV memo block as the
// text's length although the word counts the block's 8-byte header too, so it
// returns 8 bytes more than the memo holds (the tail of the block); those are
// dropped here. None of them reads the personal table: python3-dbfread,
// python3-dbf, the Perl XBase module and pgdbf all refuse level-7 tables
// (their 48-byte field descriptors), and XBase::Index misreads the 32-byte tag
// names of a level-7 production index; dbftool checks that table above.
TEST_F(UserDataTest, IndependentReadersSeeTheNotes) {
  int status = 0;
  Shell("/usr/bin/python3 -c 'import dbfread'", &status);
  if (status != 0) GTEST_SKIP() << "python3-dbfread is not installed";
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "120", "", "").ok);
  ASSERT_TRUE(StoreNote(notes_, false, "12", "2", "bon\navec du sucre").ok);
  notes_.Close();
  const std::string notes = dir_ + "mesnotes.dbf";

  const std::string script = dir_ + "read.py";
  std::ofstream(script) << R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict')
for r in t:
    vals = []
    for f in t.fields:
        v = r[f.name]
        if f.type == 'M' and v: v = v[:-8]
        vals.append('-' if v is None or v == '' else str(v).encode('unicode_escape').decode())
    print('|'.join(vals))
)PY";
  std::string out = Shell("/usr/bin/python3 " + script + " " + notes, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "120|-|-\n12|2|bon\\r\\navec du sucre\n");

  out = Shell(
      "perl -MXBase -e '$t = XBase->new($ARGV[0]) or die XBase->errstr; "
      "for (0 .. $t->last_record) { print join(\"|\", $t->get_record($_)), \"\\n\" }' " +
          notes,
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "0|120||\n0|12|2|bon\r\navec du sucre\n");  // deletion flag first

  out = Shell("index_dump -tag NUMERO " + dir_ + "mesnotes.mdx", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "12         2\n120        1\n");
}

// Notes "1" .. "n" with their comments, and personal recipes T1 .. Tn.
void StoreSome(dbf::DbfTable& notes, dbf::DbfTable& personal, int from, int to) {
  for (int i = from; i <= to; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(StoreNote(notes, false, n, "3", "comment " + n).ok);
    ASSERT_TRUE(StorePersonal(personal, true, {"T" + n, "moi", "text " + n, 0}).ok);
  }
}

// An older copy of the production indexes put back after more was stored, and
// a notes table whose last record is cut short: the tables open with every
// recipe listed and every note found, and storing a note makes no second one.
TEST_F(UserDataTest, AStaleIndexOrACutRecordIsRepairedAtOpen) {
  OpenBoth();
  StoreSome(notes_, personal_, 1, 2);
  notes_.Close();
  personal_.Close();
  for (const char* f : {"mesnotes.mdx", "mesrecettes.mdx"})
    fs::copy_file(dir_ + f, dir_ + f + std::string(".old"));
  OpenBoth();
  StoreSome(notes_, personal_, 3, 5);
  notes_.Close();
  personal_.Close();
  for (const char* f : {"mesnotes.mdx", "mesrecettes.mdx"})
    fs::copy_file(dir_ + f + std::string(".old"), dir_ + f, fs::copy_options::overwrite_existing);
  OpenBoth();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
  for (int i = 1; i <= 5; ++i) {
    const std::optional<Note> note = FindNote(notes_, std::to_string(i));
    ASSERT_TRUE(note) << i;
    EXPECT_EQ(note->comment, "comment " + std::to_string(i));
  }
  ASSERT_TRUE(FindNote(notes_, "4"));
  ASSERT_TRUE(StoreNote(notes_, true, "4", "5", "changed").ok);
  EXPECT_EQ(notes_.RecordCount(), 5);
  notes_.Close();
  personal_.Close();

  // The last note loses its last bytes.
  const std::string table = dir_ + kNotesFile;
  fs::resize_file(table, fs::file_size(table) - 5);
  OpenBoth();
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(FindNote(notes_, std::to_string(i))) << i;
  EXPECT_FALSE(FindNote(notes_, "5"));
  EXPECT_TRUE(fs::exists(table + ".cut-1"));
  // The cut recipe can be rated again: its key went with it.
  ASSERT_TRUE(StoreNote(notes_, false, "5", "2", "again").ok);
  EXPECT_EQ(notes_.RecordCount(), 5);
  ASSERT_TRUE(FindNote(notes_, "5"));
  EXPECT_EQ(FindNote(notes_, "5")->comment, "again");
}

}  // namespace
}  // namespace userdata
