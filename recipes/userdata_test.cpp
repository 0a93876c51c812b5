// The user's tables: where they live, how they come into being, notes and
// personal recipes stored and read back, failed posts, memo line breaks, and
// the tables as dbftool and the independent readers see them.
#include "recipes/userdata.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf/io/dbf_str.h"
#include "dbf/io/dbf_stream_testutil.h"
#include "recipes/recipes_testutil.h"

namespace userdata {
namespace {

namespace fs = std::filesystem;

using recipes::testutil::Shell;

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
    StorePersonal(personal_, true, {titre, "moi", recette, categorie});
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
  ASSERT_TRUE(StoreNote(notes_, false, "12", "3", "bon"));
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
  ASSERT_TRUE(StoreNote(notes_, false, "120", "1", "cent vingt"));
  ASSERT_TRUE(StoreNote(notes_, false, "12", "2", "douze"));
  ASSERT_TRUE(StoreNote(notes_, false, "1200", "4", "mille deux cents"));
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

// A second store changes the note. Storing as new a note that the recipe has
// by now (stored by another copy of the program) changes that note: one
// record, the later store's values.
TEST_F(UserDataTest, OneNoteARecipe) {
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "7", "0", ""));
  ASSERT_TRUE(FindNote(notes_, "7"));
  EXPECT_FALSE(StoreNote(notes_, true, "7", "4", "excellent"));
  EXPECT_EQ(notes_.RecordCount(), 1);

  notes_.First();
  EXPECT_FALSE(StoreNote(notes_, false, "7", "1", "second"));
  EXPECT_EQ(notes_.State(), db::dsBrowse);
  EXPECT_EQ(notes_.RecordCount(), 1);
  const std::optional<Note> note = FindNote(notes_, "7");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notation, "1");
  EXPECT_EQ(note->comment, "second");
}

// A store that cannot be written (the disk full under the notes table and its
// memo): the write error (its file, its errno) passed on, nothing pending,
// what was stored before intact.
TEST_F(UserDataTest, AWriteErrorLosesNothingStored) {
  bool failing = false;
  dbf::PagedFile::SetStreamWrapper(
      [&failing](std::unique_ptr<dbf::Stream> s,
                 const std::string& name) -> std::unique_ptr<dbf::Stream> {
        if (name.find("mesnotes.") == std::string::npos) return s;
        return std::make_unique<FullDisk>(std::move(s), &failing);
      });
  OpenBoth();
  ASSERT_TRUE(StoreNote(notes_, false, "7", "2", "premier"));
  ASSERT_TRUE(FindNote(notes_, "7"));
  failing = true;
  for (bool exists : {true, false}) {
    try {
      StoreNote(notes_, exists, exists ? "7" : "8", "4", "autre texte");
      ADD_FAILURE() << exists;
    } catch (const dbf::EDbfWriteError& e) {
      EXPECT_STREQ(e.what(), dbf::str::kWriteError);
      EXPECT_EQ(e.file_name(), dir_ + "mesnotes.dbt") << exists;
      EXPECT_EQ(e.error_code(), ENOSPC);
    }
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
  ASSERT_TRUE(StoreNote(notes_, false, "5", "1", typed));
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
    try {
      StorePersonal(personal_, append, {"TARTE", "autre", "copie", 1});
      ADD_FAILURE() << append;
    } catch (const dbf::EDbfKeyViolation& e) {
      EXPECT_NE(std::string(e.what()).find("Key violation"), std::string::npos) << e.what();
      EXPECT_EQ(e.file_name(), dir_ + "mesrecettes.mdx");
    }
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
  StorePersonal(personal_, false, {"CAKE", "", "", -1});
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
  ASSERT_TRUE(StoreNote(notes_, false, "120", "", ""));
  ASSERT_TRUE(StoreNote(notes_, false, "12", "2", "bon\navec du sucre"));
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

// Pasted titles become one line, cut to what the field holds, whole
// characters only; stored, they read back as given.
TEST_F(UserDataTest, TitlesFitTheField) {
  const std::string e_acute = "\xC3\x89";
  const struct {
    std::string typed;
    std::string fitted;
  } cases[] = {
      {"TARTE", "TARTE"},
      {"TARTE\r\nAUX\nPOMMES\rFINES", "TARTE AUX POMMES FINES"},
      {"A\xE2\x80\xA8"
       "B\xE2\x80\xA9"
       "C",
       "A B C"},
      {std::string(100, 'X') + "Y", std::string(100, 'X')},
      {std::string(99, 'X') + e_acute, std::string(99, 'X')},  // the 2-byte letter would straddle
      {std::string(98, 'X') + e_acute + "Z", std::string(98, 'X') + e_acute},
  };
  for (const auto& c : cases) EXPECT_EQ(FitTitle(c.typed), c.fitted) << c.typed;

  OpenBoth();
  const std::string fifty = [&] {
    std::string t;
    for (int i = 0; i < 50; ++i) t += e_acute;
    return t;
  }();
  ASSERT_EQ(FitTitle(fifty + "X"), fifty);
  AddPersonal(FitTitle(fifty + "X"));
  EXPECT_EQ(personal_.FieldByName("TITRE").AsString(), fifty);
  // The field counts the same bytes, but cuts a longer title inside the letter
  // that straddles its end; FitTitle keeps the whole letters before it.
  AddPersonal("A" + fifty);
  const std::string cut = personal_.FieldByName("TITRE").AsString();
  EXPECT_EQ(cut.size(), kTitleSize);
  EXPECT_EQ(cut.substr(0, kTitleSize - 1), FitTitle("A" + fifty));
}

// Children of this test process, forked, that report by their exit status.
template <typename Body>
pid_t Fork(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body() ? 0 : 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::_Exit(code);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies started together on an empty directory: each opens both tables, with
// their tags, and the tables come out whole.
TEST_F(UserDataTest, CopiesStartingTogetherAllOpenTheirTables) {
  for (int round = 0; round < 8; ++round) {
    fs::remove_all(dir_);
    ASSERT_TRUE(EnsureDirectory(dir_));
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c) {
      children.push_back(Fork([&] {
        dbf::DbfTable notes, personal;
        const UserTablesPrepared prepared = PrepareUserTables(notes, personal, dir_);
        if (prepared.notes_error) std::rethrow_exception(prepared.notes_error);
        if (prepared.personal_error) std::rethrow_exception(prepared.personal_error);
        return prepared.locked && prepared.missing_memos.empty() && notes.Active() &&
               personal.Active() && notes.IndexName() == "numero" &&
               personal.IndexName() == "TITRE";
      }));
    }
    for (pid_t child : children) EXPECT_EQ(Wait(child), 0) << "round " << round;
    for (const char* f : {"mesnotes.dbf", "mesnotes.dbt", "mesnotes.mdx", "mesrecettes.dbf",
                          "mesrecettes.dbt", "mesrecettes.mdx"})
      EXPECT_TRUE(fs::is_regular_file(dir_ + f)) << f << " round " << round;
  }
  int status = 0;
  for (const char* table : {"mesnotes.dbf", "mesrecettes.dbf"}) {
    const std::string out = Dbftool("verify " + dir_ + table, &status);
    EXPECT_EQ(status, 0) << table << "\n" << out;
  }
}

// A copy that finds the creation lock held waits for it, and gives up after
// the time it is given.
TEST_F(UserDataTest, TheCreationLockIsWaitedFor) {
  int taken[2];
  ASSERT_EQ(::pipe(taken), 0);
  const pid_t holder = Fork([&] {
    const std::optional<CreationLock> held = CreationLock::Take(dir_, std::chrono::seconds(0));
    const bool told = held && ::write(taken[1], "x", 1) == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return told;
  });
  char c;
  ASSERT_EQ(::read(taken[0], &c, 1), 1);
  const pid_t waiter = Fork([&] {
    dbf::DbfTable notes, personal;
    return !PrepareUserTables(notes, personal, dir_, std::chrono::milliseconds(100)).locked &&
           !notes.Active() && !fs::exists(dir_ + "mesnotes.dbf");
  });
  EXPECT_EQ(Wait(waiter), 0);
  const pid_t patient = Fork([&] {
    dbf::DbfTable notes, personal;
    return PrepareUserTables(notes, personal, dir_, std::chrono::seconds(20)).locked &&
           notes.Active();
  });
  EXPECT_EQ(Wait(holder), 0);
  EXPECT_EQ(Wait(patient), 0);
  ::close(taken[0]);
  ::close(taken[1]);
}

// A copy that stopped while making the notes table (here: the table file
// made, its index not) left the table's name in the lock file: the next
// start makes the table again, whole.
TEST_F(UserDataTest, ACreationCutShortIsMadeAgain) {
  {
    dbf::DbfTable notes;
    notes.SetFilePath(dir_);
    notes.SetTableName(kNotesFile);
    notes.FieldDefs().Add("numero", db::ftString, 10);
    notes.CreateTable();
  }
  ASSERT_FALSE(fs::exists(dir_ + "mesnotes.mdx"));
  std::ofstream(dir_ + "creation.lock") << kNotesFile;
  dbf::DbfTable notes, personal;
  const UserTablesPrepared prepared = PrepareUserTables(notes, personal, dir_);
  EXPECT_FALSE(prepared.notes_error);
  EXPECT_TRUE(prepared.missing_memos.empty());
  ASSERT_TRUE(notes.Active());
  EXPECT_EQ(notes.IndexName(), "numero");
  EXPECT_NE(notes.FindField("COMMENT"), nullptr);
  EXPECT_TRUE(fs::exists(dir_ + "mesnotes.mdx"));
  EXPECT_EQ(fs::file_size(dir_ + "creation.lock"), 0u);
}

// Two copies show recipe 7, unrated, then both store its first rating: both
// succeed, one note remains, the later store's.
TEST_F(UserDataTest, TwoCopiesRatingARecipeAtOnce) {
  OpenBoth();
  notes_.Close();
  personal_.Close();
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const auto signal = [](int fd) { return ::write(fd, "x", 1) == 1; };
  const auto await = [](int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
  };
  const pid_t other = Fork([&] {
    dbf::DbfTable notes;
    OpenNotes(notes, dir_);
    const bool shown_unrated = !FindNote(notes, "7");
    signal(to_parent[1]);  // shown
    await(to_child[0]);    // the first copy has looked too
    const bool added = StoreNote(notes, false, "7", "1", "premier");
    signal(to_parent[1]);  // stored
    return shown_unrated && added;
  });
  OpenNotes(notes_, dir_);
  ASSERT_TRUE(await(to_parent[0]));
  EXPECT_FALSE(FindNote(notes_, "7"));
  ASSERT_TRUE(signal(to_child[1]));
  ASSERT_TRUE(await(to_parent[0]));
  EXPECT_FALSE(StoreNote(notes_, false, "7", "4", "second"));  // changed, not added
  EXPECT_EQ(Wait(other), 0);
  EXPECT_EQ(notes_.RecordCount(), 1);
  const std::optional<Note> note = FindNote(notes_, "7");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notation, "4");
  EXPECT_EQ(note->comment, "second");
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

// Start-up's findings: a memo file gone is named before the open makes it
// again; a table that cannot be used is passed on with its table and file,
// the other table opening all the same; a failed creation leaves nothing.
TEST_F(UserDataTest, WhatPreparingTheTablesFinds) {
  {
    dbf::DbfTable notes, personal;
    ASSERT_TRUE(PrepareUserTables(notes, personal, dir_).missing_memos.empty());
  }
  fs::remove(dir_ + "mesnotes.dbt");
  {
    dbf::DbfTable notes, personal;
    const UserTablesPrepared prepared = PrepareUserTables(notes, personal, dir_);
    EXPECT_EQ(prepared.missing_memos, std::vector<std::string>{"mesnotes.dbt"});
    EXPECT_TRUE(notes.Active());
    EXPECT_TRUE(fs::exists(dir_ + "mesnotes.dbt"));
  }
  fs::remove(dir_ + "mesrecettes.dbf");
  std::ofstream(dir_ + "mesrecettes.dbf") << "pas une table";
  {
    dbf::DbfTable notes, personal;
    const UserTablesPrepared prepared = PrepareUserTables(notes, personal, dir_);
    EXPECT_TRUE(notes.Active());
    EXPECT_FALSE(personal.Active());
    ASSERT_TRUE(prepared.personal_error);
    try {
      std::rethrow_exception(prepared.personal_error);
    } catch (const EUserTableUnusable& e) {
      EXPECT_EQ(e.table, UserTable::kPersonal);
      EXPECT_EQ(e.file, "mesrecettes.dbf");
      EXPECT_EQ(e.error_code, 0);
      EXPECT_FALSE(e.creating);
      EXPECT_STREQ(e.what(), dbf::str::kInvalidDbfFile);
    }
  }
  // The index file cannot be made (a directory has its name): the table is not
  // left half made.
  fs::remove_all(dir_);
  ASSERT_TRUE(EnsureDirectory(dir_));
  fs::create_directory(dir_ + "mesnotes.mdx");
  {
    dbf::DbfTable notes, personal;
    const UserTablesPrepared prepared = PrepareUserTables(notes, personal, dir_);
    ASSERT_TRUE(prepared.notes_error);
    try {
      std::rethrow_exception(prepared.notes_error);
    } catch (const EUserTableUnusable& e) {
      EXPECT_EQ(e.table, UserTable::kNotes);
      EXPECT_EQ(e.file, "mesnotes.mdx");
      EXPECT_EQ(e.error_code, EISDIR);
      EXPECT_TRUE(e.creating);
    }
    EXPECT_FALSE(fs::exists(dir_ + "mesnotes.dbf"));
    EXPECT_FALSE(fs::exists(dir_ + "mesnotes.dbt"));
    EXPECT_TRUE(fs::is_directory(dir_ + "mesnotes.mdx"));
    EXPECT_TRUE(personal.Active());
  }
}

// Notes "1" .. "n" with their comments, and personal recipes T1 .. Tn.
void StoreSome(dbf::DbfTable& notes, dbf::DbfTable& personal, int from, int to) {
  for (int i = from; i <= to; ++i) {
    const std::string n = std::to_string(i);
    StoreNote(notes, false, n, "3", "comment " + n);
    StorePersonal(personal, true, {"T" + n, "moi", "text " + n, 0});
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
  StoreNote(notes_, true, "4", "5", "changed");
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
  StoreNote(notes_, false, "5", "2", "again");
  EXPECT_EQ(notes_.RecordCount(), 5);
  ASSERT_TRUE(FindNote(notes_, "5"));
  EXPECT_EQ(FindNote(notes_, "5")->comment, "again");
}

}  // namespace
}  // namespace userdata
