// The engine's number paths in a process switched to the French locale, whose
// decimal point is the comma: field texts, binary fields, MDX and NDX numeric
// keys, STR in expressions and number constants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxkey.h"
#include "dbf/locale_testutil.h"
#include "dbf/table/dbf_dbffile.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

// One value and its two expected forms. The stored bytes are compared apart from the text read
// back, so a wrong decimal sign on disk shows even if the engine could read it again.
struct NumberCase {
  int level;
  char letter;
  int length, decimals;
  const char* value;   // written as this text, then as the double it reads as
  std::string stored;  // the field's bytes
  const char* read;    // AsString afterwards
};

// A one-field table of the case's letter, length and decimals.
void CreateOneField(const std::string& path, const NumberCase& c) {
  // Built with DbfFile so that the native letter can be set directly. The last argument of
  // FinishCreate is a memo block size, which these tables without memos do not depend on.
  DbfFieldDefs defs(VersionFromLevel(c.level));
  DbfFieldDef& f = defs.Add();
  f.SetFieldName("VAL");
  f.SetNativeType(c.letter);
  f.SetSize(c.length);
  f.SetPrecision(c.decimals);
  DbfFile file;
  file.SetDbfVersion(VersionFromLevel(c.level));
  file.SetFileName(path);
  file.SetMode(pfExclusiveCreate);
  file.Open();
  file.FinishCreate(defs, 512);
}

std::string FirstFieldBytes(const std::string& path, int length) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // Bytes 8 and 9 hold the header length, low byte first; the shift binds tighter than the bitwise
  // or. The first record follows the header, and the 1 added below skips its deletion flag. The
  // file must contain at least one record.
  const int header = b[8] | b[9] << 8;
  return std::string(reinterpret_cast<const char*>(b.data()) + header + 1, size_t(length));
}

// from_chars ignores the locale. strtod would stop at the point under a comma locale and make 12
// of "12.5", and the test would then feed the engine a wrong number. Text that is not a number
// gives 0.
double Parsed(std::string_view text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Builds the string from a list because the expected bytes include zeros, at which a C string
// literal would be cut.
std::string Bytes(std::initializer_list<uint8_t> b) {
  return std::string(b.begin(), b.end());
}

class FrenchLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbflocaleXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The trailing slash lets the tests append file names directly.
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FrenchLocaleTest, FieldValues) {
  // The body goes on where InFrenchChild returns true. Its argument repeats the full name of this
  // test and must follow if the test is renamed.
  if (!locale_test::InFrenchChild("FrenchLocaleTest.FieldValues")) return;
  const std::string b25 = Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40});  // 2.5
  const NumberCase cases[] = {
      {4, 'N', 10, 2, "12.5", "     12.50", "12.5"},
      {4, 'N', 10, 2, "-0.25", "     -0.25", "-0.25"},
      {4, 'F', 8, 3, "3.14159", "   3.142", "3.142"},
      {3, 'N', 5, 0, "42", "   42", "42"},
      {4, 'N', 20, 4, "1e3", "           1000.0000", "1000"},
      {25, 'N', 12, 3, "-1234.5", "   -1234.500", "-1234.5"},
      {25, 'F', 6, 1, "1234567", " 1E+06", "1000000"},
      {30, 'B', 8, 0, "2.5", b25, "2.5"},
      {30, 'Y', 8, 4, "1.5", Bytes({0x98, 0x3A, 0, 0, 0, 0, 0, 0}), "1.5"},
      {30, 'I', 4, 0, "-7", Bytes({0xF9, 0xFF, 0xFF, 0xFF}), "-7"},
  };
  int n = 0;
  for (const NumberCase& c : cases) {
    // Text and double enter through different setters but must leave the same bytes. Every pass
    // has its own table, numbered by n.
    for (const bool as_double : {false, true}) {
      SCOPED_TRACE(std::string(1, c.letter) + " " + c.value + (as_double ? " as double" : ""));
      const std::string name = "t" + std::to_string(n++) + ".dbf";
      CreateOneField(dir_ + name, c);
      {
        // The table object ends with this block, before FirstFieldBytes reads the file.
        DbfTable t;
        t.SetFilePath(dir_);
        t.SetTableName(name);
        t.Open();
        t.Append();
        if (as_double)
          t.FieldByName("VAL").SetAsFloat(Parsed(c.value));
        else
          t.FieldByName("VAL").SetAsString(c.value);
        t.Post();
        EXPECT_EQ(t.FieldByName("VAL").AsString(), c.read);
      }
      EXPECT_EQ(FirstFieldBytes(dir_ + name, c.length), c.stored);
    }
  }
}

// Numeric keys of an MDX tag and an NDX file, a character tag on STR, and a
// locate through the numeric tag.
TEST_F(FrenchLocaleTest, KeysAndExpressions) {
  if (!locale_test::InFrenchChild("FrenchLocaleTest.KeysAndExpressions")) return;
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("keys.dbf");
  t.SetTableLevel(4);
  t.FieldDefs().Add("val", db::ftFloat, 10).precision = 2;
  t.FieldDefs().Add("name", db::ftString, 6);
  t.CreateTable();
  t.Open();
  const char* values[] = {"12.5", "-1.5", "3.25", "100"};
  for (const char* v : values) {
    t.Append();
    t.FieldByName("val").SetAsString(v);
    t.FieldByName("name").SetAsString(std::string("n") + v);
    t.Post();
  }
  t.Close();
  t.SetExclusive(true);
  t.Open();
  // The name decides the kind of index: plain names become tags of the MDX file, while a name
  // ending in .ndx becomes a file of its own.
  t.AddIndex("VAL", "VAL", {});
  t.AddIndex("val.ndx", "VAL", {});
  t.AddIndex("STRV", "STR(VAL,10,2)", {});
  // Neither the order of insertion nor that of the texts, where "100" comes before "3.25", so a
  // walk in this order shows that the keys compare as numbers.
  const std::vector<double> sorted = {-1.5, 3.25, 12.5, 100};
  for (const char* order : {"VAL", "val.ndx"}) {
    SCOPED_TRACE(order);
    t.SetIndexName(order);
    std::vector<double> seen;
    for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("val").AsFloat());
    EXPECT_EQ(seen, sorted);
    // A tag is looked up by its name, an NDX file by its full path.
    IndexFile* index = t.GetDbfFile()->IndexByName(std::string(order) == "VAL" ? std::string(order)
                                                                               : dir_ + order);
    ASSERT_NE(index, nullptr);
    index->SelectTag(order);
    std::vector<double> keys;
    index->WalkTag([&](const uint8_t* key, int32_t) {
      // The two formats store numbers differently: MDX keys need MdxKeyValue to decode them, NDX
      // keys are plain little-endian doubles.
      keys.push_back(index->IsMdx() ? MdxKeyValue(key) : std::bit_cast<double>(GetLE64(key)));
    });
    EXPECT_EQ(keys, sorted);
    // Locate is tried first with no order set and then with the numeric index active. The sought
    // value is a string with a point, so it has to be turned into a number without the locale's
    // comma.
    t.SetIndexName("");
    EXPECT_TRUE(t.Locate("val", db::Value(std::string("3.25")), {}));
    EXPECT_EQ(t.FieldByName("name").AsString(), "n3.25");
    t.SetIndexName(order);
    EXPECT_TRUE(t.Locate("val", db::Value(std::string("100")), {}));
    EXPECT_EQ(t.FieldByName("name").AsString(), "n100");
  }
  IndexFile* mdx = t.GetDbfFile()->IndexByName("STRV");
  ASSERT_NE(mdx, nullptr);
  mdx->SelectTag("STRV");
  std::vector<std::string> texts;
  mdx->WalkTag([&](const uint8_t* key, int32_t) {
    // The key is a run of KeyLength bytes with no terminator to rely on, hence the explicit
    // length.
    texts.emplace_back(reinterpret_cast<const char*>(key), size_t(mdx->KeyLength()));
  });
  std::sort(texts.begin(), texts.end());  // the collation's order aside
  EXPECT_EQ(texts,
            (std::vector<std::string>{"      3.25", "     -1.50", "     12.50", "    100.00"}));
  DbfParser parser(*t.GetDbfFile());
  t.SetIndexName("");
  t.First();  // 12.5
  std::vector<uint8_t> record(size_t(t.GetDbfFile()->RecordLength()));
  // Physical record 1 is the first one appended, with VAL 12.5. The parser computes from this
  // buffer: 12.5 * 0.5 with width 8 and 3 decimals is "   6.250", and 12.5 + 1.25 = 13.75 without
  // a width is rounded to "14".
  t.GetDbfFile()->ReadRecord(1, record.data());
  parser.ParseExpression("STR(VAL * 0.5, 8, 3)");
  EXPECT_STREQ(parser.ExtractFromBuffer(record.data()), "   6.250");
  parser.ParseExpression("STR(VAL + 1.25)");
  EXPECT_STREQ(parser.ExtractFromBuffer(record.data()), "14");
}

}  // namespace
}  // namespace dbf
