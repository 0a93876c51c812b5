// Index files read by an independent reader: the Perl XBase::Index module
// walks our MDX tags and single-index files and must return our keys in our
// order. (It reads numeric MDX keys as raw bytes, so those are compared as
// bytes.) The module cannot write index files, so there are none of its own
// to read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/dbf_dbffile.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/table/dbf_memtable_testutil.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

// Loads the module in an empty Perl program. A zero exit status means that both the interpreter
// and the module are there; the output is dropped, so a missing one leads to a skip in SetUp and
// not to noise.
bool HasXBaseIndex() {
  return system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

// "hex-of-key|record" lines from the oracle, in its walking order.
std::vector<std::string> OracleKeys(const std::string& file, const std::string& tag) {
  // The script lies beside the index file, inside the temporary folder, so TearDown removes it
  // together with the folder.
  const std::string script = file + ".pl";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    // unpack 'H*' prints lower-case hex, the same form that Hex() gives, so lines from both sides
    // compare as plain strings. The tag is handed to the module only when a second argument is
    // present.
    std::fputs(
        "use XBase::Index;\n"
        "my $i = XBase::Index->new($ARGV[0], (@ARGV > 1 ? (tag => $ARGV[1]) : ()))\n"
        "  or die XBase::Index->errstr;\n"
        "$i->prepare_select;\n"
        "while (my @r = $i->fetch) { print unpack('H*', $r[0]), '|', $r[1], \"\\n\" }\n",
        f);
    // Closing flushes the script to disk before perl is started on it.
    std::fclose(f);
  }
  std::string cmd = "perl '" + script + "' '" + file + "'";
  if (!tag.empty()) cmd += " '" + tag + "'";
  std::vector<std::string> lines;
  // Error output joins the lines, so when the module dies its message shows up in the failed
  // comparison.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return lines;
  // A line has to fit the buffer, as fgets would split a longer one in two. The widest key here
  // has 60 bytes, which is 120 hex digits plus the record number.
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(p);
  return lines;
}

std::string Hex(const std::string& bytes) {
  std::string s;
  char b[3];
  // The loop variable is unsigned so that a byte above 0x7f is not sign-extended: 0xe8 as a
  // negative int would print as "ffffffe8" and be cut to "ff".
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// Holds 60 records in a memory table and a temporary folder for the index files. The names differ
// in case, accents and leading digits, so a wrong collation changes the order that the oracle
// reports.
class IndexInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasXBaseIndex()) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    char tmpl[] = "/tmp/idxinterop_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    table_ = testutil::MemoryTable(
        xBaseIV, 88,
        {{"NAME", db::ftString, 12}, {"NUM", db::ftLargeint, 10}, {"PRICE", db::ftFloat, 10, 3}});
    const char* names[] = {"tarte", "Tarte", "abricot", "Zeste", "flan",
                           "Flan",  "crème", "Crêpe",   "123",   "ail"};
    // The suffix i / 10 makes the 60 names distinct ("tarte0" to "tarte5"). NUM is distinct too,
    // since 37 and 101 share no factor: i = 3 gives 111 % 101 - 50 = -40. PRICE takes just 13
    // values, from -1.0 to 2.0, so its keys repeat.
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> r = testutil::BlankRecord(*table_);
      Set(r, "NAME", std::string(names[i % 10]) + std::to_string(i / 10));
      Set(r, "NUM", int64_t((i * 37) % 101 - 50));
      Set(r, "PRICE", (i % 13) * 0.25 - 1.0);
      records_.push_back(r);
    }
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when no folder has been made and dir_ is still
    // empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void Set(std::vector<uint8_t>& r, const char* field, FieldValue v) {
    testutil::SetField(*table_, r, field, v);
  }

  // Adds a tag, fills it with every record's key in our order and returns
  // the expected "hex|record" lines.
  std::vector<std::string> AddFilledTag(IndexFile& index, const std::string& name,
                                        const std::string& expression, db::IndexOptions options) {
    // The rest of the method works on the selected tag, which is the one just added: key length,
    // key builder, comparator and tree are all its own.
    index.AddTag(name, expression, options);
    std::vector<testutil::KeyEntry> entries;
    for (size_t i = 0; i < records_.size(); ++i) {
      std::string key(size_t(index.KeyLength()), '\0');
      index.Key().FromRecord(records_[i].data(), reinterpret_cast<uint8_t*>(key.data()));
      entries.push_back({key, int32_t(i + 1)});
    }
    const KeyComparator& compare = index.Comparator();
    // The sort is stable so that equal keys stay in record order, which fixes one expected
    // sequence. SUBSTR(NAME,1,5) turns "tarte0" to "tarte5" into six equal keys.
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      return compare(reinterpret_cast<const uint8_t*>(a.first.data()),
                     reinterpret_cast<const uint8_t*>(b.first.data())) < 0;
    });
    // 60 keys at 5 to a node give 12 leaves, 3 nodes above them and a root.
    testutil::BuildTree(index, entries, 5);  // three levels
    std::vector<std::string> lines;
    for (const auto& e : entries) {
      std::string key = e.first;
      if (key.size() == 8 && !index.IsMdx()) {  // the oracle prints NDX numbers as numbers
        // The empty line only keeps the count; the caller with numeric NDX keys ignores the result
        // and compares the numbers itself.
        lines.push_back("");
        continue;
      }
      lines.push_back(Hex(key) + "|" + std::to_string(e.second));
    }
    return lines;
  }

  std::string dir_;
  std::unique_ptr<DbfFile> table_;
  std::vector<std::vector<uint8_t>> records_;
};

TEST_F(IndexInteropTest, OracleWalksOurMdxTags) {
  const std::string path = dir_ + "/recettes.mdx";
  std::vector<std::string> name, num, price, down;
  {
    // The index lives only in this block, so the file is closed and complete before the oracle
    // opens it.
    IndexFile index(table_.get());
    index.SetFileName(path);
    index.SetMode(pfExclusiveCreate);
    index.Open();
    name = AddFilledTag(index, "NAME", "NAME", {});
    num = AddFilledTag(index, "NUM", "NUM", {});
    price = AddFilledTag(index, "PRICE", "PRICE", {});
    down = AddFilledTag(index, "NAMEDOWN", "SUBSTR(NAME,1,5)", {db::ixDescending});
  }
  // Character keys in the Western collation: lower case just before upper case.
  EXPECT_EQ(name.front().substr(0, 6), Hex("123"));
  // Gives the position of the first line whose key starts with the text; rfind from position 0 is
  // a prefix test. Without a match it gives name.size().
  auto first = [&](const std::string& text) {
    return std::find_if(name.begin(), name.end(),
                        [&](const std::string& l) { return l.rfind(Hex(text), 0) == 0; }) -
           name.begin();
  };
  // All six of "tarte0" to "tarte5" come before "Tarte0", hence the distance of 6.
  EXPECT_EQ(first("Tarte"), first("tarte") + 6);
  EXPECT_LT(first("Tarte"), first("Zeste"));
  // Comparing whole vectors checks key bytes, record numbers and order at once.
  EXPECT_EQ(OracleKeys(path, "NAME"), name);
  EXPECT_EQ(OracleKeys(path, "NUM"), num);
  EXPECT_EQ(OracleKeys(path, "PRICE"), price);
  EXPECT_EQ(OracleKeys(path, "NAMEDOWN"), down);
}

TEST_F(IndexInteropTest, OracleWalksOurSingleIndexFiles) {
  const std::string name_path = dir_ + "/name.ndx";
  std::vector<std::string> name;
  std::vector<std::pair<double, int>> expected_numbers;
  {
    IndexFile index(table_.get());
    index.SetFileName(name_path);
    index.SetMode(pfExclusiveCreate);
    index.Open();
    name = AddFilledTag(index, "ignored", "NAME", {});
  }
  // A single-index file has no tag to choose, so the empty name leaves the second argument out.
  EXPECT_EQ(OracleKeys(name_path, ""), name);

  const std::string num_path = dir_ + "/num.ndx";
  {
    IndexFile index(table_.get());
    index.SetFileName(num_path);
    index.SetMode(pfExclusiveCreate);
    index.Open();
    AddFilledTag(index, "ignored", "PRICE", {});
    // Numeric NDX keys are 8-byte little-endian doubles. The walk collects their values, since the
    // oracle's text cannot be matched with the raw bytes.
    index.WalkTag([&](const uint8_t* key, int32_t record) {
      expected_numbers.push_back({std::bit_cast<double>(GetLE64(key)), record});
    });
  }
  std::vector<std::string> lines = OracleKeys(num_path, "");
  // Stops the test on a length mismatch, as the loop below indexes both lists with the same i.
  ASSERT_EQ(lines.size(), expected_numbers.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // The oracle prints the double as text; decode its hex back.
    const std::string text = lines[i].substr(0, lines[i].find('|'));
    std::string decoded;
    // Each pair of hex digits is one character of the printed number: "2d31" becomes "-1".
    for (size_t k = 0; k + 1 < text.size(); k += 2)
      decoded += char(std::stoi(text.substr(k, 2), nullptr, 16));
    EXPECT_DOUBLE_EQ(std::stod(decoded), expected_numbers[i].first) << i;
    EXPECT_EQ(lines[i].substr(lines[i].find('|') + 1), std::to_string(expected_numbers[i].second))
        << i;
  }
}

// After our maintenance (appends that split every tag several times, edits
// that move keys, deletions and recalls) the oracle walks each tag of the MDX
// file as we do.
TEST_F(IndexInteropTest, OracleWalksOurMaintainedTags) {
  const std::string path = dir_ + "/plats.dbf";
  {
    DbfFile f;
    f.SetFileName(path);
    f.SetMode(pfExclusiveCreate);
    f.SetDbfVersion(xBaseIV);
    f.Open();
    DbfFieldDefs defs(xBaseIV);
    defs.Add("NAME", db::ftString, 12);
    defs.Add("NUM", db::ftInteger, 9);
    defs.Add("WIDE", db::ftString, 60);  // 15 keys to a node
    f.FinishCreate(defs, 512);
    f.CreateIndexTag("NUM", "NUM", {});
    // The names have to be distinct under this tag. 7919 and 1000 share no factor, so 600 appends
    // give 600 different numbers (0, 919, 838 and so on), and the edits below use another prefix.
    f.CreateIndexTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
    f.CreateIndexTag("WIDE", "WIDE", {db::ixDescending});
  }
  DbfFile f;
  f.SetFileName(path);
  f.SetMode(pfReadWriteOpen);
  f.Open();
  // Builds a full record image. Byte 0 keeps the deletion flag set by InitRecord; the fields
  // follow as 12 + 9 + 60 = 81 characters, copied without the terminator.
  auto image = [&](const std::string& name, int num, const std::string& wide) {
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    f.InitRecord(r.data());
    char text[96];
    std::snprintf(text, sizeof text, "%-12s%9d%-60s", name.c_str(), num, wide.c_str());
    std::memcpy(r.data() + 1, text, 81);
    return r;
  };
  constexpr int kRecords = 600;
  for (int i = 0; i < kRecords; ++i)
    f.AppendRecord(image("Plat" + std::to_string((i * 7919) % 1000), (i * 37) % 101 - 50,
                         "Wide " + std::to_string((i * 131) % 257))
                       .data());
  std::vector<uint8_t> buf(size_t(f.RecordLength()));
  // Each edit changes all three fields, so the record's key moves in every tag. BeginEdit comes
  // before the write for the same record.
  for (int n = 3; n <= kRecords; n += 9) {
    f.BeginEdit(n, buf.data());
    f.WriteChangedRecord(
        n, image("Edit" + std::to_string(n), n % 13, "Moved " + std::to_string(n)).data());
  }
  for (int n = 5; n <= kRecords; n += 11) f.MarkDeleted(n, buf.data());
  // The step of 33 is three times 11, so every third deleted record is recalled (5, 38, 71 and so
  // on), and each recall finds a record that was deleted.
  for (int n = 5; n <= kRecords; n += 33) f.Recall(n, buf.data());

  IndexFile& index = *f.ProductionIndex();
  for (const char* tag : {"NUM", "NAME", "WIDE"}) {
    SCOPED_TRACE(tag);
    ASSERT_TRUE(index.SelectTag(tag));
    std::vector<std::string> ours;
    const TagTreeInfo tree = index.WalkTag([&](const uint8_t* key, int32_t record) {
      ours.push_back(
          Hex(std::string(reinterpret_cast<const char*>(key), size_t(index.KeyLength()))) + "|" +
          std::to_string(record));
    });
    // 600 WIDE keys at 15 to a node need at least 40 leaves, too many for one root, so a level has
    // to lie between.
    EXPECT_GE(tree.depth, std::string(tag) == "WIDE" ? 3 : 2);
    // The table is still open here, so the oracle sees only what maintenance has already written
    // to the file.
    EXPECT_EQ(OracleKeys(dir_ + "/plats.mdx", tag), ours);
  }
}

}  // namespace
}  // namespace dbf
