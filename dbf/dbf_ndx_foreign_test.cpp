// NDX files in the layouts other dBASE-family programs write (zero or a key
// count at bytes 8-11, the key type in the word at 16, the unique flag in
// byte 23), made here byte by byte: read, walked, maintained through appends,
// edits and deletes, and read again by Perl's XBase::Index in the same order
// with every key, the header bytes the engine does not own unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/db_numtext.h"
#include "dbf/dbf.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// "key|record" lines from the oracle in its walking order (character keys
// without their trailing blanks, numbers as it prints them).
std::vector<std::string> OracleWalk(const std::string& ndx) {
  // Perl's own errors are joined to the output and become lines of the result, so a failed run
  // appears as a difference in the comparison. The path stands in shell quotes.
  const std::string cmd =
      "perl -MXBase::Index -e '"
      "my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;"
      "$i->prepare_select;"
      "while (my @r = $i->fetch) { $r[0] =~ s/ +$//; print \"$r[0]|$r[1]\\n\" }' '" +
      ndx + "' 2>&1";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  if (p != nullptr) pclose(p);
  return lines;
}

// The name serves as file name, index name and, without its extension, as the name of the test
// case.
struct Layout {
  const char* name;
  // Chooses the indexed field as well as the key form: NUM with 8-byte doubles, or NAME with 10
  // blank-padded characters.
  bool numeric;
  bool count_at_8;  // else zero there
  bool unique;
};

class ForeignNdxTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // The skip comes before the directory is made, so dir_ can still be empty in TearDown, which
    // checks for that.
    if (system("perl -MXBase::Index -e 1 >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    char tmpl[] = "/tmp/ndxforeignXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Distinct for i from 0 to 29: the second round appends a 2, so Name(15) is "poire2".
  static std::string Name(int i) {
    static const char* kNames[] = {"poire",  "abricot", "figue", "cerise", "datte",
                                   "kiwi",   "banane",  "melon", "noix",   "lime",
                                   "mangue", "olive",   "pomme", "raisin", "coing"};
    return kNames[i % 15] + std::string(i >= 15 ? "2" : "");
  }
  // Values from -50 to 50 in scrambled order: -50, -13, 24, -40 and so on. 101 is prime, so no
  // number repeats within the thirty records used here.
  static int Num(int i) { return (i * 37) % 101 - 50; }

  // A level-3 table of 15 records (NAME C(10), NUM N(6)) and beside it the
  // NDX another program would write for NAME or NUM: one leaf at page 1,
  // unowned bytes (20-22, 247-511) holding a pattern.
  void MakeFixture(const Layout& l) {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("fruits.dbf");
    t.SetTableLevel(3);
    t.FieldDefs().Add("name", db::ftString, 10);
    t.FieldDefs().Add("num", db::ftInteger, 6);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 15; ++i) {
      t.Append();
      t.FieldByName("name").SetAsString(Name(i));
      t.FieldByName("num").SetAsInteger(Num(i));
      t.Post();
    }
    t.Close();

    const int key_length = l.numeric ? 8 : 10;
    // An entry is a 4-byte page number, a 4-byte record number and the key, rounded up to a
    // multiple of 4: 16 bytes for numbers, and 18 rounded to 20 for names.
    const int entry = (key_length + 8 + 3) & ~3;
    std::vector<uint8_t> f(1024, 0);
    uint8_t* h = f.data();
    // Page 1 is the root, and the file has 2 pages of 512 bytes: this header and the one leaf.
    PutLE32(h + 0, 1);
    PutLE32(h + 4, 2);
    if (l.count_at_8) PutLE32(h + 8, 15);
    PutLE16(h + 12, uint16_t(key_length));
    // A page starts with a 4-byte key count, which leaves 508 bytes for entries: 25 for names, 31
    // for numbers.
    PutLE16(h + 14, uint16_t(508 / entry));
    PutLE16(h + 16, l.numeric ? 1 : 0);
    PutLE16(h + 18, uint16_t(entry));
    h[20] = 0x5A, h[21] = 0x17, h[22] = 0x42;
    h[23] = l.unique ? 1 : 0;
    const std::string expression = l.numeric ? "NUM" : "NAME";
    // No terminator is copied; the buffer was filled with zeros, so one follows the expression.
    std::copy(expression.begin(), expression.end(), h + 24);
    for (int i = 247; i < 512; ++i) h[i] = uint8_t(i * 7);
    std::vector<std::pair<std::string, int>> keys;
    for (int i = 0; i < 15; ++i) {
      std::string k(size_t(key_length), ' ');
      if (l.numeric) {
        PutLE64(reinterpret_cast<uint8_t*>(k.data()), std::bit_cast<uint64_t>(double(Num(i))));
      } else {
        k.replace(0, Name(i).size(), Name(i));
      }
      keys.emplace_back(k, i + 1);
    }
    // Numeric keys are decoded before they are compared, because the bytes of a little-endian
    // double do not sort in numeric order.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return l.numeric ? std::bit_cast<double>(
                             GetLE64(reinterpret_cast<const uint8_t*>(a.first.data()))) <
                             std::bit_cast<double>(
                                 GetLE64(reinterpret_cast<const uint8_t*>(b.first.data())))
                       : a.first < b.first;
    });
    uint8_t* page = f.data() + 512;
    PutLE32(page, uint32_t(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t* e = page + 4 + i * size_t(entry);
      // The first four bytes of the entry, the child page, stay zero because this is a leaf.
      // Record numbers start at 1.
      PutLE32(e + 4, uint32_t(keys[i].second));
      std::copy(keys[i].first.begin(), keys[i].first.end(), e + 8);
    }
    WriteBytes(dir_ + l.name, f);
    // Kept for the end of the test, where the header is compared byte by byte with this copy.
    header_ = std::vector<uint8_t>(f.begin(), f.begin() + 512);
  }

  // The dataset's walk of the index as "key|record" lines in the oracle's form.
  std::vector<std::string> EngineWalk(const Layout& l) {
    // Opens the index file alone, without its table, so the lines show what is on disk and not
    // what a table object holds.
    IndexFile index;
    index.SetFileName(dir_ + l.name);
    index.SetMode(pfReadOnly);
    index.Open();
    std::vector<std::string> lines;
    index.WalkTag([&](const uint8_t* key, int32_t record) {
      std::string k;
      if (l.numeric) {
        // 15 significant digits is how Perl prints a number, so the lines can be compared as text.
        k = db::GeneralText(std::bit_cast<double>(GetLE64(key)), 15);
      } else {
        k.assign(reinterpret_cast<const char*>(key), 10);
        // For an all-blank key find_last_not_of gives npos, and adding 1 makes that 0, so the
        // whole string is erased.
        k.erase(k.find_last_not_of(' ') + 1);
      }
      lines.push_back(k + "|" + db::IntText(record));
    });
    return lines;
  }

  std::string dir_;
  std::vector<uint8_t> header_;
};

TEST_P(ForeignNdxTest, ReadMaintainedAndReadAgainByTheOracle) {
  const Layout& l = GetParam();
  MakeFixture(l);
  const std::vector<std::string> before = EngineWalk(l);
  ASSERT_EQ(before.size(), 15u);
  // Agreement before any change shows that the hand-made file is a valid index for both programs;
  // later differences then come from the engine's maintenance.
  EXPECT_EQ(OracleWalk(dir_ + l.name), before);

  {
    IndexFile index;
    index.SetFileName(dir_ + l.name);
    index.SetMode(pfReadOnly);
    index.Open();
    EXPECT_EQ(index.KeyType(), l.numeric ? 'N' : 'C');
    EXPECT_EQ(index.KeyLength(), l.numeric ? 8 : 10);
    EXPECT_EQ(index.UniqueMode(), l.unique ? iuUnique : iuNormal);
    EXPECT_TRUE(index.ForeignNdx());
  }

  {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("fruits.dbf");
    // The index is declared before Open, so the table knows of it from the start and maintains it
    // through the changes below.
    t.IndexDefs().Add(l.name, l.numeric ? "NUM" : "NAME", {});
    t.Open();
    t.SetIndexName(l.name);
    std::vector<std::string> order;
    for (t.First(); !t.Eof(); t.Next()) order.push_back(t.FieldByName("name").AsString());
    ASSERT_EQ(order.size(), 15u);
    // Together with the first fifteen this makes 30 keys, more than the 25 names that fit in a
    // leaf.
    for (int i = 15; i < 30; ++i) {  // enough to split the one leaf
      t.Append();
      t.FieldByName("name").SetAsString(Name(i));
      t.FieldByName("num").SetAsInteger(Num(i));
      t.Post();
    }
    ASSERT_TRUE(t.Locate("name", db::Value("kiwi"), {}));
    t.Edit();
    // Both fields change, so the key moves whichever of them the layout indexes. "amande" and 77
    // are used by no other record.
    t.FieldByName("name").SetAsString("amande");
    t.FieldByName("num").SetAsInteger(77);
    t.Post();
    ASSERT_TRUE(t.Locate("name", db::Value("melon"), {}));
    // Deleting marks the record but leaves it in the table, and its key is still counted in the
    // sizes expected below.
    t.Delete();
  }

  const std::vector<std::string> after = EngineWalk(l);
  // Unique: "poire2" and the others are new keys, but equal numbers are not.
  EXPECT_EQ(OracleWalk(dir_ + l.name), after);
  EXPECT_GE(after.size(), l.unique && l.numeric ? 16u : 30u);
  const std::vector<uint8_t> now = ReadBytes(dir_ + l.name);
  ASSERT_GE(now.size(), 512u);
  // The count is kept up to date where the file had one, and a zero stays zero.
  EXPECT_EQ(GetLE32(now.data() + 8), l.count_at_8 ? uint32_t(after.size()) : 0u);
  // The first 12 bytes are left out because the root page, the page count and the key count may
  // change as the index grows. From the key length on, the header must stay as it was, pattern
  // bytes included.
  for (int i = 12; i < 512; ++i)
    EXPECT_EQ(now[size_t(i)], header_[size_t(i)]) << "header byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignNdxTest,
                         ::testing::Values(Layout{"count.ndx", false, true, false},
                                           Layout{"zero.ndx", false, false, false},
                                           Layout{"unique.ndx", false, true, true},
                                           Layout{"number.ndx", true, true, false},
                                           Layout{"numzero.ndx", true, false, true}),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the extension is cut off:
                           // "count.ndx" becomes "count".
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace dbf
