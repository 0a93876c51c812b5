// The sample collection as mkbase writes it, with its production index, read
// back by independent readers, and the cross-reference tool run on it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "recipes/listecroisee.h"
#include "tools/frtext.h"
#include "tools/recipegen.h"

namespace {

namespace fs = std::filesystem;

// Builds the collection twice with the same arguments, once for the whole suite, and lets the
// tests share the result in a temporary directory. Some tests look at the files through dbftool,
// Perl and Python; others call the generator in this process, with the same count and seed, to
// learn what the files should hold. The tests on malformed inputs and on the cross-reference write
// beside the collection and leave its own files as they were, so the tests do not depend on their
// order.
constexpr int kCount = 10600;
constexpr const char* kSeed = "777";
const std::string kData = std::string(MIJOTIN_SOURCE_DIR) + "/data";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; returns its exit code and standard output.
int RunCommand(const std::string& command, std::string* out = nullptr) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  // The pipe is drained even when the caller wants no output: a command that filled it would
  // otherwise block and never end.
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  const int status = pclose(pipe);
  // A command ended by a signal has no exit code; -1 keeps it apart from the codes 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // The loop variable is unsigned because, where char is signed, the bytes of an accented letter
  // would be negative and would pass for control characters below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// The members are static because the suite-wide set-up and tear-down run without a test object,
// and building 10600 records for each test would be slow.
class MkBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mkbase_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The two runs differ only in their output directory. The date is given because without it the
    // headers would carry the day of the run, and runs on either side of midnight would differ.
    for (const char* out : {"a", "b"}) {
      const std::string cmd = std::string(MKBASE_PATH) + " --data " + kData + " --out " + dir_ +
                              "/" + out + " --count " + std::to_string(kCount) + " --seed " +
                              kSeed + " --date 2024-06-01 > /dev/null";
      ASSERT_EQ(RunCommand(cmd), 0) << cmd;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path Base() { return fs::path(dir_) / "a" / "recettebase.dbf"; }
  static fs::path Index() { return fs::path(dir_) / "a" / "recettebase.mdx"; }

  static std::string dir_;
};

std::string MkBase::dir_;

TEST_F(MkBase, SameInputsGiveTheSameBytes) {
  for (const char* name : {"recettebase.dbf", "recettebase.dbt", "recettebase.mdx"}) {
    const std::string a = ReadFile(fs::path(dir_) / "a" / name);
    // ReadFile gives an empty string for a file it cannot open, so two missing files would compare
    // equal; the size check rules that out.
    EXPECT_GT(a.size(), 1000000u) << name;
    EXPECT_TRUE(a == ReadFile(fs::path(dir_) / "b" / name)) << name;
  }
  // The header stores the year less 1900: 2024 - 1900 = 124, then month 6 and day 1.
  const std::string date({char(124), char(6), char(1)});  // 2024-06-01
  EXPECT_EQ(ReadFile(Base()).substr(1, 3), date);
  const std::string mdx = ReadFile(Index());
  EXPECT_EQ(mdx.substr(1, 3), date);   // created
  EXPECT_EQ(mdx.substr(44, 3), date);  // last updated
}

// The production index holds the three tags the application declares for the
// collection, each keyed on its field and descending; the table header names
// it, our integrity check finds it sound, and an independent reader walks each
// tag over every record, its keys those of the records, NUM in descending
// order.
TEST_F(MkBase, TheProductionIndexHoldsTheDeclaredTags) {
  EXPECT_EQ(ReadFile(Base())[28], 1);
  std::string out;
  ASSERT_EQ(RunCommand(std::string(DBFTOOL_PATH) + " verify " + Base().string() + " 2>&1", &out), 0)
      << out;
  EXPECT_EQ(out, "");
  out.clear();
  ASSERT_EQ(RunCommand(std::string(DBFTOOL_PATH) + " index " + Index().string() + " 2>&1", &out), 0)
      << out;
  EXPECT_NE(out.find("Tags: 3\n"), std::string::npos) << out;
  size_t at = 0;
  for (const char* tag : {"TITREMAJ", "NUM", "CAT_MAJ"}) {
    // The search resumes where the previous tag was found, so the tags must also be listed in this
    // order.
    at = out.find(std::string("Tag ") + tag + "\n  Expression: " + tag + "\n", at);
    ASSERT_NE(at, std::string::npos) << tag << " in\n" << out;
    // The block stops at the next blank line, so that another tag's properties cannot satisfy the
    // checks below. For a last block without one, npos makes substr take the rest.
    const std::string block = out.substr(at, out.find("\n\n", at) - at);
    EXPECT_NE(block.find("Unique: normal\n  Descending: yes\n"), std::string::npos) << block;
    EXPECT_NE(block.find("Keys: " + std::to_string(kCount)), std::string::npos) << block;
  }

  // The skip comes after the dbftool checks, so those still count on a machine without the Perl
  // module.
  if (RunCommand("perl -MXBase::Index -e 1 2>/dev/null") != 0)
    GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  const std::string script = R"(
use XBase; use XBase::Index;
my ($dbf, $mdx) = @ARGV;
my $t = XBase->new($dbf) or die XBase->errstr;
for my $tag ('TITREMAJ', 'NUM', 'CAT_MAJ') {
  my $i = XBase::Index->new($mdx, tag => $tag) or die XBase::Index->errstr;
  $i->prepare_select;
  my (%seen, $prev);
  while (my ($key, $rec) = $i->fetch) {
    die "$tag: record $rec twice\n" if $seen{$rec}++;
    my (undef, $value) = $t->get_record($rec - 1, $tag);
    if ($tag eq 'NUM') {
      die "NUM: $value after $prev\n" if defined $prev && $value >= $prev;
      $prev = $value;
    } else {
      s/ +$// for $key, $value;
      die "$tag: record $rec ('$value') under '$key'\n" if $key ne $value;
    }
  }
  printf "%s %d\n", $tag, scalar keys %seen;
}
)";
  const fs::path pl = fs::path(dir_) / "walk.pl";
  // The temporary stream closes at the end of the statement, so the whole script is on disk before
  // perl starts.
  std::ofstream(pl) << script;
  out.clear();
  const int rc = RunCommand(
      "perl " + pl.string() + " " + Base().string() + " " + Index().string() + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  const std::string n = std::to_string(kCount);
  // The script stops at a record met twice, so a count of 10600 for a tag means that no record is
  // left out. Error output is merged in, so a mere warning fails the comparison too.
  EXPECT_EQ(out, "TITREMAJ " + n + "\nNUM " + n + "\nCAT_MAJ " + n + "\n");
}

// python3-dbfread reads what the generator composed.
TEST_F(MkBase, AnIndependentReaderSeesTheComposedCollection) {
  // Count and seed must be those given to mkbase in the set-up, or the recipes composed here would
  // not be the ones in the table.
  const std::vector<recipegen::Recipe> recipes =
      recipegen::Generate(recipegen::LoadInputs(kData), kCount, std::stoull(kSeed));
  const fs::path expected = fs::path(dir_) / "expected.json";
  {
    // The enclosing block closes the stream, and so flushes it, before Python reads the file.
    std::ofstream out(expected, std::ios::binary);
    out << "[";
    for (size_t i = 0; i < recipes.size(); ++i) {
      const recipegen::Recipe& r = recipes[i];
      out << (i ? ",\n" : "") << "[" << r.num << "," << JsonString(r.title) << ","
          << JsonString(r.category) << "," << JsonString(r.text) << "]";
    }
    out << "]";
  }
  // dbfread takes the length word of a dBASE IV memo block for the data length,
  // while it counts the 8-byte block header too: its memos carry 8 bytes more
  // than were written. Only those 8 bytes are allowed to differ.
  const std::string script = R"(
import dbfread, json, sys
want = json.load(open(sys.argv[2], encoding='utf-8'))
t = dbfread.DBF(sys.argv[1], encoding='latin-1')
rows = list(t)
if [f.name for f in t.fields] != ['NUM', 'TITREMIN', 'TITREMAJ', 'CAT_MIN', 'CAT_MAJ', 'RECETTE']:
    sys.exit('fields: %s' % [f.name for f in t.fields])
if len(rows) != len(want):
    sys.exit('count %d, want %d' % (len(rows), len(want)))
u = lambda s: s.encode('latin-1').decode('utf-8')
for i, (r, (num, title, cat, text)) in enumerate(zip(rows, want)):
    memo = r['RECETTE'].encode('latin-1')
    got = (r['NUM'], u(r['TITREMIN']), u(r['CAT_MIN']))
    if got != (num, title, cat):
        sys.exit('record %d: %r, want %r' % (i + 1, got, (num, title, cat)))
    if u(r['TITREMAJ']) != title.upper() or u(r['CAT_MAJ']) != cat.upper():
        sys.exit('record %d: upper case %r %r' % (i + 1, r['TITREMAJ'], r['CAT_MAJ']))
    if len(memo) != len(text.encode()) + 8 or not memo.startswith(text.encode()):
        sys.exit('record %d: text of %d bytes, want %d' % (i + 1, len(memo), len(text.encode())))
print('ok', len(rows))
)";
  // The script opens the table as latin-1 because that maps each byte to one character: encoding
  // back gives the stored bytes, which it then decodes as UTF-8.
  const fs::path py = fs::path(dir_) / "check.py";
  std::ofstream(py) << script;
  std::string out;
  const int rc = RunCommand(
      "/usr/bin/python3 " + py.string() + " " + Base().string() + " " + expected.string() + " 2>&1",
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "ok " + std::to_string(kCount) + "\n");
}

TEST_F(MkBase, TheCollectionHasTheShapeTheApplicationIsUsedWith) {
  const recipegen::Inputs inputs = recipegen::LoadInputs(kData);
  const std::vector<recipegen::Recipe> recipes =
      recipegen::Generate(inputs, kCount, std::stoull(kSeed));
  ASSERT_EQ(recipes.size(), size_t(kCount));

  // The set drops repeats, so its size equals the number of recipes only if no number occurs
  // twice; the multiset keeps them, to count shared titles.
  std::set<int64_t> numbers;
  std::multiset<std::string> titles;
  int out_of_order = 0, gaps = 0, over_block = 0, over_8k = 0, accented_caps = 0;
  for (size_t i = 0; i < recipes.size(); ++i) {
    const recipegen::Recipe& r = recipes[i];
    numbers.insert(r.num);
    titles.insert(r.title);
    // Each number is compared with the one before it. In 10, 5, 11 the 5 counts as out of order,
    // and the 11 as a gap because it exceeds 5 + 1.
    if (i > 0 && r.num < recipes[i - 1].num) ++out_of_order;
    if (i > 0 && r.num > recipes[i - 1].num + 1) ++gaps;
    // These sizes are in bytes, so an accented letter such as É counts as two.
    EXPECT_LE(r.title.size(), 60u) << r.title;
    EXPECT_LE(r.category.size(), 21u) << r.category;
    if (r.text.size() > 512) ++over_block;
    if (r.text.size() > 8192) ++over_8k;
    if (r.title_upper.find("É") != std::string::npos) ++accented_caps;
    EXPECT_EQ(r.text.find('\x1A'), std::string::npos);
    // Every line feed must follow a carriage return. Testing p > 0 first keeps a line feed at the
    // very start from reading before the text.
    for (size_t p = r.text.find('\n'); p != std::string::npos; p = r.text.find('\n', p + 1)) {
      ASSERT_TRUE(p > 0 && r.text[p - 1] == '\r') << "record " << i + 1;
    }
  }
  EXPECT_EQ(numbers.size(), recipes.size()) << "numbers are unique";
  EXPECT_GE(out_of_order, 5);
  EXPECT_LE(out_of_order, 60);
  EXPECT_GE(gaps, 100);
  EXPECT_GT(over_block, kCount / 2);
  EXPECT_GE(over_8k, 5);
  EXPECT_LE(over_8k, 100);
  EXPECT_GT(accented_caps, 50);
  int repeated = 0;
  for (const recipegen::Recipe& r : recipes) {
    // Counts recipes whose exact title occurs again, and those that have a variant. With one
    // "Tarte" and one "Tarte (variante)", only the first counts, since nothing is called "Tarte
    // (variante) (variante)".
    if (titles.count(r.title) > 1 || titles.count(r.title + " (variante)") > 0) ++repeated;
  }
  EXPECT_GT(repeated, 100);

  ASSERT_EQ(inputs.ingredients.size(), 174u);
  std::vector<std::string> names;
  for (const recipegen::Ingredient& i : inputs.ingredients) names.push_back(i.name);
  // listecroisee makes this same check before it opens the table, so a name refused here would
  // stop the tool.
  EXPECT_NO_THROW(xref::CheckNames(names));
}

TEST_F(MkBase, MalformedInputsAreReportedWithFileAndLine) {
  const fs::path data = fs::path(dir_) / "data";
  struct Case {
    const char* file;
    const char* line;
    const char* where;
  };
  const Case cases[] = {
      {"ingredients.tsv", "Truffe\tla\tf\ttruffes\tpiece", "ingredients.tsv:"},
      {"ingredients.tsv", "Truffe\tla\tx\ttruffes\tpiece\tleg", "ingredients.tsv:"},
      {"plats.tsv", "Tourte\tTourtes\tleg\tde", "plats.tsv:"},
      {"phrases.txt", "Hacher {x finement.", "phrases.txt:"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the inputs, so the bad line of the case before cannot
    // cause the error.
    fs::remove_all(data);
    fs::copy(kData, data);
    std::ofstream(data / c.file, std::ios::app) << c.line << "\n";
    std::string out;
    const int rc = RunCommand(std::string(MKBASE_PATH) + " --data " + data.string() + " --out " +
                                  (fs::path(dir_) / "bad").string() + " --count 50 2>&1",
                              &out);
    // mkbase returns 1 for an error raised while it works and 2 for a bad command line, so this
    // also shows that the arguments were accepted.
    EXPECT_EQ(rc, 1) << c.line;
    EXPECT_NE(out.find(c.where), std::string::npos) << out;
  }
}

TEST_F(MkBase, TheRebuildToolWritesEveryIngredientAndLeavesTheTableAlone) {
  const fs::path xref_file = fs::path(dir_) / "a" / "listecroisee.txt";
  const std::string table_before = ReadFile(Base());
  std::string out;
  ASSERT_EQ(
      RunCommand(std::string(LISTECROISEE_PATH) + " --base " + Base().string() + " --ingredients " +
                     kData + "/ingredients.tsv --out " + xref_file.string(),
                 &out),
      0)
      << out;
  // Searching from size - 2 steps over the final newline and finds the one before the last line.
  // If the output is a single line, rfind gives npos, npos + 1 wraps to 0, and the whole output is
  // compared.
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "indexation terminée\n");
  EXPECT_TRUE(ReadFile(Base()) == table_before);

  // Kept in memory because the second run reads its names from this file and then writes its
  // result to the same path.
  const std::string first = ReadFile(xref_file);
  std::istringstream in(first);
  const std::vector<xref::Entry> entries = xref::ReadEntries(in);
  ASSERT_EQ(entries.size(), 174u);
  EXPECT_EQ(entries.front().name, "Abricot");
  // Every ingredient of the sample list is mentioned by some recipe.
  for (const xref::Entry& e : entries) EXPECT_FALSE(e.numbers.empty()) << e.name;

  // Without --ingredients the names come from the file itself: same bytes.
  ASSERT_EQ(RunCommand(std::string(LISTECROISEE_PATH) + " --base " + Base().string() + " --out " +
                       xref_file.string() + " > /dev/null"),
            0);
  EXPECT_TRUE(ReadFile(xref_file) == first);
}

}  // namespace
