/*
 * Pins down the bytes of index keys and the order in which they sort. The first tests work on raw
 * buffers: numbers become 12-byte MDX keys or 8-byte doubles, and the comparison functions must
 * rank those bytes by value or by a collation's weights. The collation tests check the weight
 * tables and which collation wins when table and index disagree. The fixture at the end holds an
 * in-memory table and one record image, compiles expressions with TagKey, and expects record
 * fields and search values to lead to matching keys.
 */
#include "dbf/index/dbf_idxkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "dbf/table/dbf_memtable_testutil.h"
#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

std::string Hex(const uint8_t* p, int n) {
  std::string s;
  // Room for one step of the loop: a space, two hex digits and the terminating zero.
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

TEST(MdxNumericKey, ExamplesByteForByte) {
  // In these rows byte 0 is 0x34 plus the decimal exponent of the value written as 0.d: 120 is
  // 0.12 times 10^3 and gives 0x37, 0.05 is 0.5 times 10^-1 and gives 0x33. Bit 0x80 of byte 1 is
  // the sign, 09 against 89 for 5 and -5. From byte 2 on the digits are packed two to a byte from
  // the left, so 125 reads 12 50.
  struct Case {
    bool integer;
    double value;
    const char* bytes;
  } cases[] = {
      {true, 0, "34 01 00 00 00 00 00 00 00 00 00 00"},
      {true, 5, "35 09 50 00 00 00 00 00 00 00 00 00"},
      {true, -5, "35 89 50 00 00 00 00 00 00 00 00 00"},
      {true, 120, "37 09 12 00 00 00 00 00 00 00 00 00"},
      {true, 125, "37 11 12 50 00 00 00 00 00 00 00 00"},
      {false, 0.05, "33 09 50 00 00 00 00 00 00 00 00 00"},
      {false, 1.5, "35 11 15 00 00 00 00 00 00 00 00 00"},
      {false, 0.0, "34 01 00 00 00 00 00 00 00 00 00 00"},
      // Fifteen significant digits, rounded.
      {false, 1.0 / 3, "34 41 33 33 33 33 33 33 33 30 00 00"},
  };
  for (const Case& c : cases) {
    uint8_t key[12];
    if (c.integer) {
      MdxKeyFromInteger(int64_t(c.value), key);
    } else {
      MdxKeyFromFloat(c.value, key);
    }
    EXPECT_EQ(Hex(key, 12), c.bytes) << c.value;
  }
  uint8_t key[12];
  MdxKeyFromInteger(1234567890123456789, key);  // 19 digits fill the BCD bytes
  EXPECT_EQ(Hex(key, 12), "47 51 12 34 56 78 90 12 34 56 78 90");
  MdxKeyFromInteger(std::numeric_limits<int64_t>::min(), key);  // no overflow on the magnitude
  EXPECT_EQ(Hex(key, 3), "47 D1 92");
  // The magnitude is 2^63, which a double holds exactly, so reading the 19 digits back loses
  // nothing.
  EXPECT_DOUBLE_EQ(MdxKeyValue(key), -9223372036854775808.0);
  MdxKeyFromFloat(-0.05, key);
  EXPECT_DOUBLE_EQ(MdxKeyValue(key), -0.05);
}

// A plain byte comparison would fail here. Zero has 0x34 in byte 0 while 0.05 has 0x33, yet zero
// must sort first; and among negatives the larger digits sort lower, so -125 comes before -120.
TEST(MdxNumericKey, SortsByValueWithZeroBetweenNegativesAndPositives) {
  // Integers and floats mixed, as a tag on a float expression meets search
  // keys built from integers.
  const std::vector<double> ordered = {-1e20, -125, -120, -12, -5, -1.5, -0.05, 0,   0.0001,
                                       0.05,  0.5,  1.5,  5,   12, 120,  125,   1e20};
  std::vector<std::vector<uint8_t>> keys;
  for (double v : ordered) {
    std::vector<uint8_t> k(12);
    // The size limit keeps 1e20 and -1e20 out of the integer branch: they are whole numbers, but
    // beyond the range of int64_t, where the cast would be undefined.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
      MdxKeyFromInteger(int64_t(v), k.data());
    } else {
      MdxKeyFromFloat(v, k.data());
    }
    keys.push_back(k);
  }
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = 0; j < keys.size(); ++j) {
      // Each pair is compared in both directions, and each key with itself, so the result must be
      // exactly -1, 0 or 1 and must change sign when the arguments are swapped.
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(CompareMdxNumeric(keys[i].data(), keys[j].data()), expected)
          << ordered[i] << " vs " << ordered[j];
    }
  // Bytes 10 and 11 are not compared.
  std::vector<uint8_t> a = keys[13], b = keys[13];
  // Digits start at byte 2, two to a byte, so bytes 10 and 11 hold the 17th digit onwards; a
  // difference there does not separate two keys.
  b[11] = 7;
  EXPECT_EQ(CompareMdxNumeric(a.data(), b.data()), 0);
}

TEST(KeyComparatorTest, DoublesDescendingAndCollations) {
  // The non-MDX numeric key is the double itself, low byte first. Its bytes do not sort by value,
  // so the comparator has to decode them.
  auto ndx = [](double v) {
    std::vector<uint8_t> k(8);
    PutLE64(k.data(), std::bit_cast<uint64_t>(v));
    return k;
  };
  const auto minus = ndx(-2), one = ndx(1), nan = ndx(std::nan(""));
  KeyComparator up = KeyComparator::For('N', false, 8, false, ByteOrderCollation());
  KeyComparator down = KeyComparator::For('N', false, 8, true, ByteOrderCollation());
  EXPECT_LT(up(minus.data(), one.data()), 0);
  EXPECT_GT(down(minus.data(), one.data()), 0);
  // A NaN is neither less nor greater than a number, and the comparator reports that as equal.
  EXPECT_EQ(up(nan.data(), one.data()), 0);

  const uint8_t* a = reinterpret_cast<const uint8_t*>("a");
  const uint8_t* A = reinterpret_cast<const uint8_t*>("A");
  const uint8_t* B = reinterpret_cast<const uint8_t*>("B");
  const uint8_t* b = reinterpret_cast<const uint8_t*>("b");
  KeyComparator us = KeyComparator::For('C', true, 1, false, *LookupCollation(87));  // DBWINUS0
  KeyComparator we = KeyComparator::For('C', true, 1, false, *LookupCollation(88));  // DBWINWE0
  KeyComparator we_down = KeyComparator::For('C', true, 1, true, *LookupCollation(88));
  // Byte order puts all capitals first, 0x42 before 0x61. The weighted collation below groups by
  // letter instead, with the lower-case form just ahead of its capital: a, A, b, B.
  EXPECT_LT(us(B, a), 0);
  EXPECT_LT(we(a, A), 0);
  EXPECT_LT(we(A, b), 0);
  EXPECT_LT(we(a, B), 0);
  EXPECT_LT(we_down(B, A), 0);
}

TEST(Collations, RegistryAndWeightTables) {
  // Identifiers run from 0 to 255; either side of that range there is no collation and the result
  // is null.
  EXPECT_EQ(LookupCollation(-1), nullptr);
  EXPECT_EQ(LookupCollation(256), nullptr);
  EXPECT_TRUE(LookupCollation(0)->ByteOrder());
  EXPECT_TRUE(LookupCollation(87)->ByteOrder());
  EXPECT_TRUE(LookupCollation(19)->ByteOrder());
  EXPECT_STREQ(LookupCollation(88)->name, "DBWINWE0");
  EXPECT_STREQ(LookupCollation(134)->name, "db437gr0");

  // The listed weights of the Western Windows table.
  const uint8_t* w1 = LookupCollation(88)->weights;
  // A fatal check, because the memcmp below would read through the pointer.
  ASSERT_NE(w1, nullptr);
  // Byte 1 has weight 2, and the bytes after it are shifted by one as well, because weight 1
  // belongs to the space.
  const uint8_t first[16] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(std::memcmp(w1, first, 16), 0);
  EXPECT_EQ(w1[' '], 0x01);
  // The weights have gaps, such as 0x70 to 0x72 between '0' and '1'. The table uses every weight
  // once, so other bytes sort in between.
  const uint8_t digits[10] = {0x6F, 0x73, 0x75, 0x77, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E};
  EXPECT_EQ(std::memcmp(w1 + '0', digits, 10), 0);
  EXPECT_EQ(w1['A'], 0x80);
  EXPECT_EQ(w1['a'], 0x7F);
  // Accented letters sit with their base letter: e < e acute < E acute < f.
  EXPECT_LT(w1['e'], w1[0xE9]);
  EXPECT_LT(w1[0xE9], w1[0xC9]);
  EXPECT_LT(w1[0xC9], w1['f']);

  // Same table letter, same weights; every table orders all 256 bytes.
  const std::vector<std::pair<int, int>> same = {{88, 89}, {8, 23}, {13, 25}, {77, 79}, {20, 14}};
  for (auto [x, y] : same)
    EXPECT_EQ(std::memcmp(LookupCollation(x)->weights, LookupCollation(y)->weights, 256), 0) << x;
  for (int id = 0; id < 256; ++id) {
    const Collation* c = LookupCollation(id);
    if (c->ByteOrder()) continue;
    // With 256 different weights no two bytes tie, so keys that differ in a byte never compare
    // equal under a weighted collation.
    std::set<int> weights(c->weights, c->weights + 256);
    EXPECT_EQ(weights.size(), 256u) << c->name;
  }
  // National alphabets: Swedish a ring after z; Spanish n tilde after n (code page 437).
  const uint8_t* sv = LookupCollation(21)->weights;
  // In code page 437 byte 0x86 is the lower-case a ring, and 0xA4 below is the lower-case n tilde.
  EXPECT_GT(sv[0x86], sv['Z']);
  const uint8_t* es = LookupCollation(24)->weights;
  EXPECT_GT(es[0xA4], es['N']);
  EXPECT_LT(es[0xA4], es['o']);
}

TEST(Collations, ChoiceOnOpen) {
  struct Case {
    uint8_t table, index;
    // What the handler writes back. It has no effect in rows where asked is leNone, since the
    // handler is not called there.
    DbfLocaleSolution answer;
    DbfLocaleError asked;  // leNone: not asked
    bool byte_order;
  } cases[] = {
      {88, 0, lsNotOpen, leNone, false},  // the table's
      {88, 88, lsNotOpen, leNone, false},
      {0, 88, lsNotOpen, leNone, false},  // the index's
      {0, 0, lsNotOpen, leNone, true},
      {88, 15, lsBinary, leNotAvailable, true},  // mismatch, table not installed
      {88, 15, lsNoEdit, leNotAvailable, false},
      {87, 88, lsNoEdit, leTableIndexMismatch, true},  // DBWINUS0 is byte order
  };
  for (const Case& c : cases) {
    DbfLocaleError asked = leNone;
    // The handler is consulted only when both identifiers are set and differ. With lsNoEdit the
    // table's collation stays in force: 87 against 88 ends in byte order although 88 has weights.
    CollationChoice choice =
        ChooseIndexCollation(c.table, c.index, [&](DbfLocaleError e, DbfLocaleSolution& s) {
          asked = e;
          // The solution arrives preset to lsNotOpen, so a handler that leaves it alone keeps the
          // index from opening.
          EXPECT_EQ(s, lsNotOpen);
          s = c.answer;
        });
    EXPECT_EQ(asked, c.asked) << int(c.table) << "/" << int(c.index);
    EXPECT_EQ(choice.collation->ByteOrder(), c.byte_order) << int(c.table) << "/" << int(c.index);
    if (c.asked != leNone) {
      EXPECT_EQ(choice.solution, c.answer);
    }
  }
  // Without a handler the preset answer stands.
  EXPECT_EQ(ChooseIndexCollation(88, 15, nullptr).solution, lsNotOpen);
}

// A level-4 table in memory for key expressions.
class TagKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(88); }

  // Replaces the table and the record image together, because the field offsets used on record_
  // come from table_. A test may call it again to switch the language, as the code page test does.
  void Make(uint8_t language) {
    table_ = testutil::MemoryTable(xBaseIV, language,
                                   {{"NAME", db::ftString, 10},
                                    {"NUM", db::ftLargeint, 12},
                                    {"QTY", db::ftInteger, 5},
                                    {"PRICE", db::ftFloat, 8, 2},
                                    {"BORN", db::ftDate},
                                    {"OK", db::ftBoolean},
                                    {"NOTES", db::ftMemo},
                                    {"WIDE", db::ftString, 100},
                                    {"WIDER", db::ftString, 101}});
    record_ = testutil::BlankRecord(*table_);
  }

  void Set(const char* field, FieldValue v) { testutil::SetField(*table_, record_, field, v); }

  // Needs a compiled key, since KeyLength sizes the buffer that FromRecord fills. Returning a
  // string with an explicit length keeps the zero bytes of numeric keys in the comparison.
  std::string Key(TagKey& key) {
    std::vector<uint8_t> k(size_t(key.KeyLength()));
    key.FromRecord(record_.data(), k.data());
    return std::string(k.begin(), k.end());
  }

  std::unique_ptr<DbfFile> table_;
  std::vector<uint8_t> record_;
};

TEST_F(TagKeyTest, ExpressionsThatCannotBeKeys) {
  struct Case {
    const char* expression;
    std::string message;
  } cases[] = {
      {"OK", str::kInvalidIndexType},
      {"BORN", str::kInvalidIndexType},
      {"WIDER", "Index result for \"WIDER\" too long, >100 characters (101)."},
      {"WIDE+NAME", "Index result for \"WIDE+NAME\" too long, >100 characters (110)."},
      {"MISSING", "Index based on unknown field \"MISSING\"."},
      {"NOTES", "Field \"NOTES\" is an invalid field type to base index on."},
  };
  for (const Case& c : cases) {
    // A new key for each row, so that a failed Compile cannot affect the next one.
    TagKey key(*table_, true);
    try {
      key.Compile(c.expression);
      ADD_FAILURE() << c.expression << " compiled";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.what(), c.message) << c.expression;
    }
  }
  // The limit is inclusive: 100 characters compile, while WIDER with 101 and WIDE+NAME with 100 +
  // 10 are refused above.
  TagKey wide(*table_, true);
  wide.Compile("WIDE");
  EXPECT_EQ(wide.KeyLength(), 100);
}

TEST_F(TagKeyTest, KeysOfRecordsAndValues) {
  Set("NAME", std::string("123"));
  Set("NUM", int64_t(-5));
  Set("QTY", int64_t(120));
  Set("PRICE", 1.5);
  struct Case {
    const char* expression;
    bool mdx;
    char type;
    int length;
    // Numeric keys contain zero bytes, at which a plain literal would end. The rows therefore
    // append a counted run of zeros or pass the length, as for -5.0, whose eight bytes are C0 14
    // and six zeros, stored in reverse.
    std::string key;
  } cases[] = {
      {"NAME", true, 'C', 10, "123       "},
      {"NUM", true, 'N', 12, "\x35\x89\x50" + std::string(9, '\0')},
      {"QTY", true, 'N', 12, "\x37\x09\x12" + std::string(9, '\0')},
      {"PRICE", true, 'N', 12, "\x35\x11\x15" + std::string(9, '\0')},
      {"NUM", false, 'N', 8, std::string("\0\0\0\0\0\0\x14\xC0", 8)},  // -5.0
      {"SUBSTR(NAME,2,3)+NAME", true, 'C', 13, "23 123       "},
  };
  for (const Case& c : cases) {
    // The same field gives different keys by format: NUM takes 12 bytes of digits in an MDX tag
    // and 8 bytes as a double otherwise.
    TagKey key(*table_, c.mdx);
    key.Compile(c.expression);
    EXPECT_EQ(key.KeyType(), c.type) << c.expression;
    EXPECT_EQ(key.KeyLength(), c.length) << c.expression;
    EXPECT_EQ(Key(key), c.key) << c.expression;
  }
  // Search keys build the same bytes.
  TagKey name(*table_, true);
  name.Compile("NAME");
  std::string search(10, '\0');
  name.FromText("123", reinterpret_cast<uint8_t*>(search.data()));
  EXPECT_EQ(search, "123       ");
  TagKey num(*table_, true);
  num.Compile("NUM");
  uint8_t from_value[12];
  num.FromNumber(-5, from_value);
  const std::string from_record = Key(num);
  // Compared the way a tag compares its keys, which leaves the last two bytes out.
  EXPECT_EQ(CompareMdxNumeric(from_value, reinterpret_cast<const uint8_t*>(from_record.data())), 0);
}

TEST_F(TagKeyTest, CaseFunctionsWorkInTheTablesCodePage) {
  Make(2);  // DB850US0-like identifier with code page 850
  ASSERT_EQ(table_->UseCodePage(), 850);
  // e acute in code page 850 is 0x82 (0xE9 in 1252): it goes to 1252 for the
  // case function and comes back. (The expression engine's case mapping
  // changes ASCII letters of 8-bit text only.)
  std::memcpy(record_.data() + table_->GetFieldDefByName("NAME")->Offset(), "cr\x82me     ", 10);
  TagKey upper(*table_, true);
  upper.Compile("UPPER(NAME)");
  // Only the case function brings in the detour through 1252. The plain field below copies the
  // record bytes unchanged.
  EXPECT_TRUE(upper.Parser().Translated());
  EXPECT_EQ(Key(upper), "CR\x82ME     ");
  TagKey plain(*table_, true);
  plain.Compile("NAME");
  EXPECT_FALSE(plain.Parser().Translated());
  EXPECT_EQ(Key(plain), "cr\x82me     ");
  // A search text in code page 1252 is converted too.
  std::string search(10, '\0');
  // Search text comes in as 1252 even though this expression needs no translation for records:
  // 0xE9 must become 0x82, or the key would not match the stored one.
  plain.FromText("cr\xE9me", reinterpret_cast<uint8_t*>(search.data()));
  EXPECT_EQ(search, "cr\x82me     ");
}

}  // namespace
}  // namespace dbf
