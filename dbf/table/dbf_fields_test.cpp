/*
 * Checks the field definitions and the record codec through tables of cases: each case builds a
 * definition or a small record image, encodes or decodes one field and compares both the value and
 * the raw bytes. Most codec tests share a one-field image, and those on null and length bits lay
 * out several fields by hand, because such bits live in a separate flags field. Letters are set
 * before sizes and decimals, whose limits depend on the letter, and offsets are set before a
 * record is touched. Expected bytes are written out literally, so an encoder and a decoder with
 * matching errors cannot pass together.
 */
#include "dbf/table/dbf_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "dbf/io/dbf_common.h"

namespace dbf {
namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from strlen, so the bytes end before the first zero and carry no terminator.
// Binary contents are therefore given as byte lists instead.
Bytes Text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

// A date the calendar rejects marks the running test as failed but does not stop it, so a mistyped
// expectation is noticed instead of being compared as day 0.
double Date(int y, int m, int d) {
  double v = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, &v));
  return v;
}

// A table of one field at offset 1, and a record image for it.
struct OneField {
  // f points into defs, whose deque keeps items in place as others are added. A copy of this
  // struct would still point at the field of the one it was copied from.
  DbfFieldDefs defs;
  DbfFieldDef* f;
  Bytes record;
  // The letter is set before the size and decimals because it decides how both are normalised.
  OneField(XBaseVersion v, char letter, int size, int decimals = 0) : defs(v) {
    f = &defs.Add();
    f->SetFieldName("F");
    f->SetNativeType(letter);
    f->SetSize(size);
    f->SetPrecision(decimals);
    f->SetOffset(1);
    // The image is sized from the normalised length, not from the argument: an L field asked for
    // with size 5 gets one byte, so the image has two. The blank fill makes a text field start
    // without a value and leaves byte 0 as the flag of a record that is not deleted.
    record.assign(size_t(f->Size() + 1), ' ');
  }
  // Shorter contents leave the rest of the field as it was. Callers keep b within the field's
  // size, since the copy writes as many bytes as b holds.
  void Put(const Bytes& b) { std::copy(b.begin(), b.end(), record.begin() + 1); }
  Bytes Field() const { return Bytes(record.begin() + 1, record.end()); }
  // Get and Set both use the default date-time mode; the time stamp test calls defs directly to
  // choose the other one.
  bool Get(db::FieldType t, FieldValue* out) const {
    return defs.GetFieldData(*f, t, record.data(), out);
  }
  void Set(db::FieldType t, const FieldValue& v) { defs.SetFieldData(*f, t, &v, record.data()); }
};

TEST(DbfFieldDefTest, LettersGiveTypesAndNormalisedSizes) {
  struct Case {
    XBaseVersion v;
    char letter;
    int size, decimals;
    db::FieldType type;
    int want_size, want_decimals;
  };
  // Digits decide the integer type of an N field without decimals: 4 digits fit 16 bits, 9 digits
  // fit 32 bits (999999999), and 10 may not, hence ftLargeint. Decimals are cut to leave room for
  // a digit and the point: length 3 with 5 decimals keeps 3 - 2 = 1, while length 2 keeps none and
  // so becomes an integer field. In Visual FoxPro a memo length of 4 or 10 stays and 7 becomes 4.
  const Case cases[] = {
      {xBaseIV, 'N', 10, 0, db::ftLargeint, 10, 0},
      {xBaseIV, 'N', 9, 0, db::ftInteger, 9, 0},
      {xBaseIV, 'N', 4, 0, db::ftSmallint, 4, 0},
      {xBaseIV, 'N', 8, 2, db::ftFloat, 8, 2},
      {xBaseIV, 'F', 25, 3, db::ftFloat, 20, 3},
      {xBaseIV, 'N', 3, 5, db::ftFloat, 3, 1},
      {xBaseIV, 'N', 2, 5, db::ftSmallint, 2, 0},
      {xBaseIV, 'n', 0, 0, db::ftSmallint, 1, 0},
      {xBaseIV, 'C', 300, 2, db::ftString, 255, 0},
      {xFoxPro, 'C', 300, 0, db::ftString, 300, 0},
      {xBaseIV, 'L', 5, 1, db::ftBoolean, 1, 0},
      {xBaseIV, 'D', 3, 0, db::ftDate, 8, 0},
      {xBaseIV, 'M', 4, 0, db::ftMemo, 10, 0},
      {xVisualFoxPro, 'M', 4, 0, db::ftMemo, 4, 0},
      {xVisualFoxPro, 'M', 10, 0, db::ftMemo, 10, 0},
      {xVisualFoxPro, 'M', 7, 0, db::ftMemo, 4, 0},
      {xBaseIV, 'G', 4, 0, db::ftDBaseOle, 10, 0},
      {xBaseIV, 'B', 4, 0, db::ftBlob, 10, 0},
      {xFoxPro, 'B', 4, 0, db::ftFloat, 8, 0},
      {xFoxPro, 'P', 4, 0, db::ftBlob, 10, 0},
      {xBaseIV, 'P', 10, 0, db::ftUnknown, 10, 0},
      {xVisualFoxPro, 'W', 4, 0, db::ftBlob, 4, 0},
      {xFoxPro, 'W', 10, 0, db::ftUnknown, 10, 0},
      {xBaseVII, '+', 9, 2, db::ftAutoInc, 4, 0},
      {xBaseIV, '+', 4, 0, db::ftUnknown, 4, 0},
      {xBaseIV, 'I', 9, 0, db::ftInteger, 4, 0},
      {xBaseVII, 'O', 3, 0, db::ftFloat, 8, 0},
      {xBaseVII, '@', 3, 0, db::ftDateTime, 8, 0},
      {xFoxPro, 'T', 3, 0, db::ftDateTime, 8, 0},
      {xBaseIV, 'T', 3, 0, db::ftDateTime, 14, 0},
      {xVisualFoxPro, 'Y', 3, 0, db::ftBCD, 8, 4},
      {xBaseIV, '0', 3, 0, db::ftBytes, 3, 0},
      {xVisualFoxPro, 'Q', 70000, 0, db::ftVarBytes, 65535, 0},
      {xVisualFoxPro, 'V', 20, 0, db::ftString, 20, 0},
      {xBaseIV, 'V', 20, 0, db::ftUnknown, 20, 0},
      {xBaseIV, 'X', 20, 0, db::ftUnknown, 20, 0},
  };
  for (const Case& c : cases) {
    DbfFieldDef f(c.v);
    f.SetNativeType(c.letter);
    // SetSize limits a dBASE C field to 255, so 300 is cut there and kept for FoxPro. Lengths read
    // from a descriptor go through SetStoredTextSize, which has no such limit.
    f.SetSize(c.size);
    f.SetPrecision(c.decimals);
    SCOPED_TRACE(std::string(1, c.letter) + " variant " + std::to_string(c.v));
    EXPECT_EQ(f.FieldType(), c.type);
    EXPECT_EQ(f.Size(), c.want_size);
    EXPECT_EQ(f.Precision(), c.want_decimals);
    // A letter that means nothing in the variant is dropped to 0, yet the length stays as given: X
    // with 20 still reports 20.
    if (c.type == db::ftUnknown) {
      EXPECT_EQ(f.NativeType(), 0);
    }
  }
}

TEST(DbfFieldDefTest, TypesGiveLettersAtCreation) {
  struct Case {
    XBaseVersion v;
    db::FieldType type;
    char letter;
    int size, decimals;
  };
  // The same dataset type can take another letter in each variant: ftBlob becomes M, B, P or W.
  // Before level 7 a dBASE ftDateTime becomes D, which stores no time of day. The Q default length
  // is 0, so a usable ftVarBytes field needs an explicit length.
  const Case cases[] = {
      {xBaseIV, db::ftString, 'C', 30, 0},        {xBaseIV, db::ftWideString, 'C', 30, 0},
      {xBaseIV, db::ftSmallint, 'N', 4, 0},       {xBaseIV, db::ftWord, 'N', 5, 0},
      {xBaseIV, db::ftInteger, 'N', 9, 0},        {xBaseVII, db::ftInteger, 'I', 4, 0},
      {xVisualFoxPro, db::ftInteger, 'I', 4, 0},  {xBaseIV, db::ftLargeint, 'N', 18, 0},
      {xBaseIV, db::ftFloat, 'N', 18, 8},         {xFoxPro, db::ftCurrency, 'Y', 8, 4},
      {xBaseIV, db::ftBoolean, 'L', 1, 0},        {xBaseIV, db::ftDate, 'D', 8, 0},
      {xBaseIV, db::ftDateTime, 'D', 8, 0},       {xBaseVII, db::ftDateTime, '@', 8, 0},
      {xFoxPro, db::ftDateTime, 'T', 8, 0},       {xBaseVII, db::ftAutoInc, '+', 4, 0},
      {xBaseIII, db::ftBlob, 'M', 10, 0},         {xBaseIV, db::ftBlob, 'M', 10, 0},
      {xBaseVII, db::ftBlob, 'B', 10, 0},         {xFoxPro, db::ftBlob, 'P', 10, 0},
      {xVisualFoxPro, db::ftBlob, 'W', 4, 0},     {xBaseIV, db::ftMemo, 'M', 10, 0},
      {xBaseIV, db::ftGraphic, 'B', 10, 0},       {xBaseIV, db::ftDBaseOle, 'G', 10, 0},
      {xVisualFoxPro, db::ftVarBytes, 'Q', 0, 0},
  };
  for (const Case& c : cases) {
    DbfFieldDefs defs(c.v);
    // With no length given, Add keeps the defaults of the type, which is what the size and
    // decimals columns list.
    const DbfFieldDef& f = defs.Add("f", c.type);
    SCOPED_TRACE("type " + std::to_string(c.type) + " variant " + std::to_string(c.v));
    EXPECT_EQ(f.NativeType(), c.letter);
    EXPECT_EQ(f.Size(), c.size);
    EXPECT_EQ(f.Precision(), c.decimals);
  }
  // A given length replaces the default and is normalised by the letter.
  DbfFieldDefs defs(xBaseIV);
  EXPECT_EQ(defs.Add("a", db::ftString, 100).Size(), 100);
  EXPECT_EQ(defs.Add("b", db::ftFloat, 10, 2).Precision(), 2);
  // L has a fixed length, so the 7 asked for is overridden and does not raise.
  EXPECT_EQ(defs.Add("c", db::ftBoolean, 7).Size(), 1);
}

TEST(DbfFieldDefTest, TypesWithoutLetterRaise) {
  struct Case {
    XBaseVersion v;
    db::FieldType type;
    const char* message;
  };
  // The message prints the type number in hexadecimal, which is why a, d and e appear as types.
  // The text is compared whole, so a change of wording has to be made here too.
  const Case cases[] = {
      {xBaseIV, db::ftTime, "Cannot create field \"TIME\", field type a not supported by DBF."},
      {xBaseIV, db::ftCurrency, "Cannot create field \"TIME\", field type 7 not supported by DBF."},
      {xBaseIV, db::ftVarBytes, "Cannot create field \"TIME\", field type d not supported by DBF."},
      {xBaseIV, db::ftUnknown, "Cannot create field \"TIME\", field type 0 not supported by DBF."},
      {xBaseVII, db::ftCursor, "Cannot create field \"TIME\", field type 16 not supported by DBF."},
      // Only level 7 and Visual FoxPro tables can read an auto-increment back.
      {xBaseIV, db::ftAutoInc, "Cannot create field \"TIME\", field type e not supported by DBF."},
  };
  for (const Case& c : cases) {
    DbfFieldDefs defs(c.v);
    try {
      defs.Add("TIME", c.type);
      // Reached only when Add returns normally. An exception of a type other than EDbfError is not
      // caught here and fails the test by itself.
      ADD_FAILURE() << "no error for type " << c.type;
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Where the stored text of the field of `t` ends, trailing blanks left out.
const char* TrimmedEnd(const OneField& t) {
  // The scan stops at b + 1, the start of the field, because byte 0 is also a blank and would
  // otherwise be passed over. An all-blank field thus ends where it begins. The result points into
  // the record, so comparing it with the end of a view also proves that the view was not copied.
  const char* b = reinterpret_cast<const char*>(t.record.data());
  const char* e = b + t.record.size();
  while (e > b + 1 && e[-1] == ' ') --e;
  return e;
}

// Trailing blanks go whatever their count against the eight-byte steps;
// leading ones only when asked; inner ones stay.
TEST(DbfFieldCodecTest, TrimFieldBlanksAtEveryLength) {
  // Blank runs of 8, 9, 15 and 17 bytes fall on and beside the eight-byte steps. The inner run of
  // eight blanks must survive although it could fill a whole step, and a field of blanks only
  // becomes empty even when leading blanks are to be kept.
  struct Case {
    std::string bytes;
    bool keep_leading;
    std::string want;
  } cases[] = {
      {"", false, ""},
      {std::string(8, ' '), false, ""},
      {std::string(17, ' '), true, ""},
      {"a" + std::string(15, ' '), false, "a"},
      {"abcdefgh", false, "abcdefgh"},
      {"abcdefg" + std::string(9, ' '), false, "abcdefg"},
      {"a" + std::string(8, ' ') + "b" + std::string(7, ' '), false, "a        b"},
      {std::string(15, ' ') + "a", false, "a"},
      {std::string(3, ' ') + "a" + std::string(12, ' '), true, "   a"},
  };
  for (const Case& c : cases) {
    const auto* s = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(TrimFieldBlanks(s, int(c.bytes.size()), c.keep_leading), c.want)
        << "'" << c.bytes << "'";
  }
  // Text from every start to every end of fields up to 34 bytes, an inner
  // blank included: the words are cut where the text is.
  for (int len = 0; len <= 34; ++len)
    for (int b = 0; b <= len; ++b)
      for (int e = b; e <= len; ++e) {
        std::string bytes(size_t(len), ' ');
        // The first byte of the text is an x because the blank falls on index 2 of each five, and
        // the last is forced to x. The range from b to e is therefore exactly what trimming should
        // leave. With b = 3 and e = 9 the text is "xx xxx".
        for (int i = b; i < e; ++i) bytes[size_t(i)] = (i - b) % 5 == 2 && i + 1 < e ? ' ' : 'x';
        const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
        const std::string text = e > b ? bytes.substr(size_t(b), size_t(e - b)) : "";
        EXPECT_EQ(TrimFieldBlanks(s, len, false), text) << "'" << bytes << "'";
        // Keeping leading blanks extends the result back to byte 0, but only if there is some
        // text; otherwise it is empty, not a run of blanks.
        EXPECT_EQ(TrimFieldBlanks(s, len, true), e > b ? bytes.substr(0, size_t(e)) : "")
            << "'" << bytes << "'";
      }
}

TEST(DbfFieldCodecTest, TextFieldsDecode) {
  struct Case {
    char letter;
    int size, decimals;
    const char* bytes;
    db::FieldType type;
    bool has_value;
    FieldValue want;
  };
  // Unreadable text still counts as a value and decodes to zero: "4x", a decimal comma, "inf" and
  // a number too large for ftSmallint. Only a blank field has no value. Dates degrade in steps: an
  // unreadable month counts as 1, a day that does not exist gives day 0, and a bad time of day is
  // dropped while its date is kept.
  const Case cases[] = {
      {'N', 10, 0, "          ", db::ftLargeint, false, int64_t(0)},
      {'N', 10, 0, "    42    ", db::ftLargeint, true, int64_t(42)},
      {'N', 10, 0, "       -42", db::ftInteger, true, int64_t(-42)},
      {'N', 10, 0, "        4x", db::ftInteger, true, int64_t(0)},
      {'N', 10, 0, "  99999999", db::ftSmallint, true, int64_t(0)},
      {'N', 10, 0, "9999999999", db::ftLargeint, true, int64_t(9999999999)},
      {'N', 8, 2, "   -3.25", db::ftFloat, true, -3.25},
      {'N', 8, 2, "  3,25  ", db::ftFloat, true, 0.0},
      {'N', 8, 2, "     inf", db::ftFloat, true, 0.0},
      {'N', 8, 2, "    3.25", db::ftString, true, std::string("    3.25")},
      {'L', 1, 0, "T", db::ftBoolean, true, true},
      {'L', 1, 0, "t", db::ftBoolean, true, true},
      {'L', 1, 0, "Y", db::ftBoolean, true, false},
      {'L', 1, 0, "?", db::ftBoolean, true, false},
      {'L', 1, 0, " ", db::ftBoolean, false, false},
      {'D', 8, 0, "20240229", db::ftDate, true, Date(2024, 2, 29)},
      {'D', 8, 0, "20230229", db::ftDate, true, 0.0},
      {'D', 8, 0, "2023ab01", db::ftDate, true, Date(2023, 1, 1)},
      {'D', 8, 0, "        ", db::ftDate, false, 0.0},
      {'C', 10, 0, "abc       ", db::ftString, true, std::string("abc")},
      {'C', 10, 0, "  ab  c   ", db::ftString, true, std::string("  ab  c")},
      {'C', 10, 0, "          ", db::ftString, false, std::string()},
      {'C', 10, 0, "  12      ", db::ftInteger, true, int64_t(12)},
      {'M', 10, 0, "0000000012", db::ftInteger, true, int64_t(12)},
      {'M', 10, 0, "        12", db::ftInteger, true, int64_t(12)},
      {'M', 10, 0, "          ", db::ftInteger, false, int64_t(0)},
      {'T', 14, 0, "20240229123456", db::ftDateTime, true,
       Date(2024, 2, 29) + (12 * 3600 + 34 * 60 + 56) / 86400.0},
      {'T', 14, 0, "20240229996000", db::ftDateTime, true, Date(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    OneField t(xBaseIV, c.letter, c.size, c.decimals);
    t.Put(Text(c.bytes));
    SCOPED_TRACE(std::string(1, c.letter) + " '" + c.bytes + "'");
    // The marker differs from every wanted value, so a decode that writes nothing where it should
    // is caught. A blank C field read as ftString, for one, has to replace it with an empty
    // string.
    FieldValue out = std::string("untouched");
    EXPECT_EQ(t.Get(c.type, &out), c.has_value);
    // The answer must be the same without an output, so callers can use a null pointer to ask only
    // whether there is a value.
    EXPECT_EQ(t.Get(c.type, nullptr), c.has_value);
    // The stored bytes viewed in place are trimmed as the decoding trims them.
    std::string_view view;
    // Leading blanks are kept only for string requests, matching the decoder: an N field read as
    // text keeps its padding, "    3.25", while number and date parsing drops it.
    EXPECT_EQ(t.defs.FieldBytes(*t.f, t.record.data(), c.type == db::ftString, &view), c.has_value);
    if (c.type == db::ftString) {
      EXPECT_EQ(view, std::get<std::string>(c.want));
    }
    // An empty view need not point into the record, so its end is checked only when there is a
    // value.
    if (c.has_value) {
      EXPECT_EQ(view.data() + view.size(), TrimmedEnd(t));
    }
    // For other requests without a value the wanted entry is just a filler, since the decoder
    // leaves out alone.
    if (c.has_value || c.type == db::ftString) {
      // Comparing variants also compares the alternative held, so an int64_t 0 does not pass for a
      // double 0.0. Doubles are compared with a tolerance because of their time-of-day fractions.
      if (std::holds_alternative<double>(c.want))
        EXPECT_NEAR(std::get<double>(out), std::get<double>(c.want), 1e-9);
      else
        EXPECT_EQ(out, c.want);
    }
  }
}

TEST(DbfFieldCodecTest, TwoDigitYearTakesCurrentCentury) {
  OneField t(xBaseIV, 'D', 8);
  t.Put(Text("  240229"));
  FieldValue out;
  ASSERT_TRUE(t.Get(db::ftDate, &out));
  int y, m, d;
  DecodeDate(std::get<double>(out), &y, &m, &d);
  // The century follows the clock, so only the last two digits and a lower bound are checked; the
  // test then holds in a later century too.
  EXPECT_EQ(y % 100, 24);
  EXPECT_GE(y, 2000);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
}

TEST(DbfFieldCodecTest, TextFieldsEncode) {
  struct Case {
    char letter;
    int size, decimals;
    db::FieldType type;
    FieldValue value;
    const char* want;
  };
  // Integers that are too wide lose their high digits but keep the sign: -1234 in four places
  // becomes "-234". A float whose fixed form is too wide turns to exponent form with as many
  // decimals as fit: 123456.00 needs nine places, so eight give "1.23E+05" and six only " 1E+05".
  // Memo numbers get leading zeros as ftInteger but blanks as ftLargeint. Strings end at the first
  // zero byte, and text that is no valid date is stored as day 0, "18991230".
  const Case cases[] = {
      {'C', 10, 0, db::ftString, std::string("abc"), "abc       "},
      {'C', 4, 0, db::ftString, std::string("abcdef"), "abcd"},
      {'C', 6, 0, db::ftString, std::string("ab\0cd", 5), "ab    "},
      {'N', 4, 0, db::ftSmallint, int64_t(12345), "2345"},
      {'N', 4, 0, db::ftSmallint, int64_t(-5), "  -5"},
      {'N', 4, 0, db::ftSmallint, int64_t(-1234), "-234"},
      {'N', 10, 0, db::ftLargeint, int64_t(-9876543210), "-876543210"},
      {'N', 10, 0, db::ftLargeint, int64_t(42), "        42"},
      {'N', 8, 2, db::ftFloat, 3.14159, "    3.14"},
      {'N', 8, 2, db::ftFloat, -1.5, "   -1.50"},
      {'N', 6, 2, db::ftFloat, 123456.0, " 1E+05"},
      {'N', 8, 2, db::ftFloat, 123456.0, "1.23E+05"},
      {'N', 10, 0, db::ftString, std::string("17"), "17        "},
      {'L', 1, 0, db::ftBoolean, true, "T"},
      {'L', 1, 0, db::ftBoolean, false, "F"},
      {'D', 8, 0, db::ftDate, Date(2024, 2, 29), "20240229"},
      {'D', 8, 0, db::ftDateTime, Date(2024, 2, 29) + 0.5, "20240229"},
      {'T', 14, 0, db::ftDateTime, Date(2024, 2, 29) + 0.5, "20240229120000"},
      {'M', 10, 0, db::ftInteger, int64_t(12), "0000000012"},
      {'M', 10, 0, db::ftInteger, int64_t(-12), "-000000012"},
      {'M', 10, 0, db::ftLargeint, int64_t(12), "        12"},
      // Text is parsed for the requested type.
      {'N', 5, 0, db::ftInteger, std::string(" 17 "), "   17"},
      {'N', 8, 2, db::ftFloat, std::string("-2.5"), "   -2.50"},
      {'N', 8, 2, db::ftBCD, std::string("1.25"), "    1.25"},
      {'L', 1, 0, db::ftBoolean, std::string("True"), "T"},
      {'D', 8, 0, db::ftDate, std::string("2024-02-29"), "20240229"},
      {'D', 8, 0, db::ftDate, std::string("2023-02-29"), "18991230"},
      {'T', 14, 0, db::ftDateTime, std::string("2024-02-29 07:08:09"), "20240229070809"},
  };
  for (const Case& c : cases) {
    OneField t(xBaseIV, c.letter, c.size, c.decimals);
    SCOPED_TRACE(std::string(1, c.letter) + " -> '" + c.want + "'");
    t.Set(c.type, c.value);
    EXPECT_EQ(t.Field(), Text(c.want));
    // Right-aligned output fills the field from its end, so this guards against writing one byte
    // too far to the left, into the deletion flag.
    EXPECT_EQ(t.record[0], ' ');
  }
  // No value blanks the field.
  OneField t(xBaseIV, 'N', 5);
  // A number is written first because the image starts out blank; otherwise the check below would
  // pass even if nothing were done.
  t.Set(db::ftInteger, int64_t(7));
  t.defs.SetFieldData(*t.f, db::ftInteger, nullptr, t.record.data());
  EXPECT_EQ(t.Field(), Text("     "));
}

TEST(DbfFieldCodecTest, BinaryFieldsRoundTripWithTheirBytePatterns) {
  struct Case {
    XBaseVersion v;
    char letter;
    int size;
    db::FieldType type;
    FieldValue value;
    Bytes bytes;
  };
  // Level 7 integers are big-endian with the top bit flipped: 1 becomes 80 00 00 01 and -1 becomes
  // 7F FF FF FF. For O doubles a positive value has its sign bit flipped (3F F0 to BF F0), while a
  // negative one has every bit inverted (BF F0 00 to 40 0F FF). Y is a little-endian integer of
  // ten-thousandths, so -1.5 is -15000. FoxPro T is a Julian day followed by milliseconds, both
  // little-endian: noon is 43200000, or 00 2E 93 02.
  const Case cases[] = {
      {xBaseVII, '+', 4, db::ftAutoInc, int64_t(0), {0x80, 0, 0, 0}},
      {xBaseVII, '+', 4, db::ftAutoInc, int64_t(1), {0x80, 0, 0, 1}},
      {xBaseVII, '+', 4, db::ftAutoInc, int64_t(-1), {0x7F, 0xFF, 0xFF, 0xFF}},
      {xBaseVII, 'I', 4, db::ftInteger, int64_t(258), {0x80, 0, 1, 2}},
      {xVisualFoxPro, 'I', 4, db::ftInteger, int64_t(-2), {0xFE, 0xFF, 0xFF, 0xFF}},
      {xBaseVII, 'O', 8, db::ftFloat, 1.0, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {xBaseVII, 'O', 8, db::ftFloat, -1.0, {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {xBaseVII, 'O', 8, db::ftFloat, 0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {xVisualFoxPro, 'Y', 8, db::ftBCD, int64_t(123456), {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}},
      {xVisualFoxPro,
       'Y',
       8,
       db::ftCurrency,
       -1.5,
       {0x68, 0xC5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {xFoxPro, 'B', 8, db::ftFloat, 2.0, {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {xVisualFoxPro, 'M', 4, db::ftInteger, int64_t(0x01020304), {4, 3, 2, 1}},
      // 2000-01-01 is Julian day 2451545.
      {xFoxPro,
       'T',
       8,
       db::ftDateTime,
       Date(2000, 1, 1) + 0.5,
       {0x59, 0x68, 0x25, 0x00, 0x00, 0x2E, 0x93, 0x02}},
      {xBaseIV, '0', 3, db::ftBytes, std::string("\x01\x00\x02", 3), {1, 0, 2}},
  };
  for (const Case& c : cases) {
    OneField t(c.v, c.letter, c.size);
    SCOPED_TRACE(std::string(1, c.letter) + " variant " + std::to_string(c.v));
    t.Set(c.type, c.value);
    // The bytes are checked before they are read back, since the round trip alone would accept any
    // encoding that undoes itself.
    EXPECT_EQ(t.Field(), c.bytes);
    FieldValue out;
    ASSERT_TRUE(t.Get(c.type, &out));
    if (std::holds_alternative<double>(c.value))
      EXPECT_NEAR(std::get<double>(out), std::get<double>(c.value), 1e-9);
    else
      EXPECT_EQ(out, c.value);
  }
}

TEST(DbfFieldCodecTest, BinaryFieldsWithoutValue) {
  struct Case {
    XBaseVersion v;
    char letter;
    int size;
    Bytes bytes;
    bool has_value;
  };
  const Case cases[] = {
      {xBaseVII, '+', 4, {0, 0, 0, 0}, false},
      {xVisualFoxPro, 'I', 4, {0, 0, 0, 0}, true},
      {xBaseVII, 'O', 8, Bytes(8, 0), false},
      {xBaseVII, '@', 8, {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}, false},
      // A zero low half is a whole-day instant (here in 1951), not a missing one.
      {xBaseVII, '@', 8, {0x42, 0xCC, 0, 0, 0, 0, 0, 0}, true},
      {xFoxPro, 'T', 8, Bytes(8, 0), false},
      {xFoxPro, 'B', 8, Bytes(8, 0), true},  // 0.0: only a null bit says null
      {xVisualFoxPro, 'Y', 8, Bytes(8, 0), true},
      {xVisualFoxPro, 'M', 4, Bytes(4, 0), false},
      // Garbage decodes without raising; a date-time outside 0001-01-01 to
      // 9999-12-31 (Julian day -1, a NaN) has no value.
      {xFoxPro, 'T', 8, Bytes(8, 0xFF), false},
      {xBaseVII, '@', 8, Bytes(8, 0xFF), false},
      {xBaseVII, 'O', 8, Bytes(8, 0x7F), true},
  };
  for (const Case& c : cases) {
    OneField t(c.v, c.letter, c.size);
    t.Put(c.bytes);
    SCOPED_TRACE(std::string(1, c.letter));
    FieldValue out;
    EXPECT_EQ(t.Get(t.f->FieldType(), &out), c.has_value);
    // Whether there is a value must not depend on the type asked for, so a string request has to
    // agree with the field's own type.
    EXPECT_EQ(t.Get(db::ftString, &out), c.has_value);
  }
}

TEST(DbfFieldCodecTest, FoxProDoubleZeroIsAValueAndNullOnlyByItsBit) {
  OneField t(xFoxPro, 'B', 8);
  FieldValue out;
  // Filling with nonzero bytes first shows that the zeros found afterwards were written.
  t.Put(Bytes(8, 0x20));
  t.defs.SetFieldData(*t.f, db::ftFloat, nullptr, t.record.data());
  EXPECT_EQ(t.Field(), Bytes(8, 0));  // no value without null flags: zero, as FoxPro writes
  ASSERT_TRUE(t.Get(db::ftFloat, &out));
  EXPECT_EQ(out, FieldValue(0.0));

  DbfFieldDefs defs(xVisualFoxPro);
  DbfFieldDef& b = defs.Add();
  b.SetFieldName("B");
  b.SetNativeType('B');
  b.SetOffset(1);
  // The null bit takes two settings: the bit number on the field and, below, the index of the
  // flags field on the table. The record is then the flag byte, eight bytes of B and one byte of
  // flags at offset 9.
  b.SetNullPosition(0);
  DbfFieldDef& flags = defs.Add();
  flags.SetFieldName("_NULLFLAGS");
  flags.SetNativeType('0');
  flags.SetSize(1);
  flags.SetOffset(9);
  defs.SetNullFlagsIndex(1);
  Bytes record(10, 0);
  defs.InitRecord(record.data(), 10);
  // The eight data bytes are the same for null and for 0.0, so the three reads below differ only
  // through the bit: set by InitRecord, cleared by writing 0.0 and set again by writing no value.
  EXPECT_FALSE(defs.GetFieldData(defs[0], db::ftFloat, record.data(), &out));
  const FieldValue zero = 0.0;
  defs.SetFieldData(defs[0], db::ftFloat, &zero, record.data());
  ASSERT_TRUE(defs.GetFieldData(defs[0], db::ftFloat, record.data(), &out));
  EXPECT_EQ(out, zero);
  defs.SetFieldData(defs[0], db::ftFloat, nullptr, record.data());
  EXPECT_FALSE(defs.GetFieldData(defs[0], db::ftFloat, record.data(), &out));
}

// Without a null-flags field there is no bit to mark a length byte: a short
// V value is padded as a C value is (and reads back with its blanks).
TEST(DbfFieldCodecTest, VariableLengthWithoutNullFlagsIsPadded) {
  OneField t(xVisualFoxPro, 'V', 8);
  t.Set(db::ftString, std::string("A B"));
  EXPECT_EQ(t.Field(), (Bytes{'A', ' ', 'B', ' ', ' ', ' ', ' ', ' '}));
  FieldValue out;
  ASSERT_TRUE(t.Get(db::ftString, &out));
  EXPECT_EQ(out, FieldValue(std::string("A B     ")));  // V bytes read as stored
}

TEST(DbfFieldCodecTest, TimeStampsInBothModes) {
  OneField t(xBaseVII, '@', 8);
  const double when = Date(2024, 12, 15) + (10 * 3600 + 30 * 60 + 15.25) / 86400.0;
  const FieldValue v = when;
  // The bytes do not tell which mode wrote them, so reading has to use the mode of the writing.
  // The tolerance of 1e-8 days is just under a millisecond.
  for (DateTimeHandling mode : {dtBDETimeStamp, dtDateTime}) {
    t.defs.SetFieldData(*t.f, db::ftDateTime, &v, t.record.data(), mode);
    FieldValue out;
    ASSERT_TRUE(t.defs.GetFieldData(*t.f, db::ftDateTime, t.record.data(), &out, mode));
    EXPECT_NEAR(std::get<double>(out), when, 1e-8);
  }
  // Milliseconds since day 1 (0001-01-01), as a big-endian double.
  t.defs.SetFieldData(*t.f, db::ftDateTime, &v, t.record.data(), dtBDETimeStamp);
  // The loop ended in the other mode, hence the fresh write above. The offset of 1 skips the
  // deletion flag. The bits are used as they are: unlike an O field, a time stamp has no sign
  // adjustment here.
  const uint64_t bits = GetBE64(t.record.data() + 1);
  double ms;
  std::memcpy(&ms, &bits, 8);
  int64_t day = 0, msec = 0;
  ASSERT_TRUE(db::SplitDayNumber(when, &day, &msec));
  // 10:30:15.25 is 37815.25 seconds, or 37815250 ms. The comparison can be exact because a double
  // holds whole numbers of this size without rounding.
  EXPECT_EQ(ms, double(day) * 86400000.0 + 37815250.0);
}

TEST(DbfFieldCodecTest, DateNumbering) {
  EXPECT_EQ(Date(1899, 12, 30), 0.0);
  EXPECT_EQ(Date(2000, 1, 1), 36526.0);
  int64_t day = 0, msec = 0;
  ASSERT_TRUE(db::SplitDayNumber(Date(1, 1, 1), &day, &msec));
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(db::SplitDayNumber(0.0, &day, &msec));
  EXPECT_EQ(day, 693594);
  double v;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, &v));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, &v));
  // Before day 0 the fraction still counts forward from midnight: -1.25 is day -1 plus a quarter
  // day. Rounding down to -2 and adding 0.75 would give 18:00 on the wrong day.
  const double before = -1.25;  // 1899-12-29 06:00
  ASSERT_TRUE(db::SplitDayNumber(before, &day, &msec));
  EXPECT_EQ(msec, 6 * 3600000);
  EXPECT_EQ(db::FromDayNumber(day, msec), before);
  EXPECT_EQ(FieldValueToText(Date(2024, 2, 29) + 0.75, db::ftDateTime), "2024-02-29 18:00:00");
  EXPECT_EQ(FieldValueToText(Date(2024, 2, 29), db::ftDate), "2024-02-29");
  // An int64_t for ftBCD is already scaled by 10000, so 123456 stands for 12.3456.
  EXPECT_EQ(FieldValueToText(int64_t(123456), db::ftBCD), "12.3456");
  EXPECT_EQ(FieldValueToText(0.1, db::ftFloat), "0.1");
}

// A Visual FoxPro layout: a nullable N, a V field and the null flags.
struct NullableTable {
  DbfFieldDefs defs{xVisualFoxPro};
  Bytes record;
  NullableTable() {
    DbfFieldDef& n = defs.Add("N", db::ftInteger);
    n.SetOffset(1);
    n.SetNullPosition(0);
    DbfFieldDef& v = defs.Add();
    v.SetFieldName("V");
    v.SetNativeType('V');
    v.SetSize(6);
    v.SetOffset(5);
    // V gets a length bit but no null bit, so giving it no value cannot mark it null.
    v.SetVarLengthPosition(1);
    DbfFieldDef& flags = defs.Add();
    flags.SetFieldName("_NULLFLAGS");
    flags.SetNativeType('0');
    flags.SetSize(1);
    flags.SetOffset(11);
    defs.SetNullFlagsIndex(2);
    record.assign(12, 0);
    // This comes last because the initial image depends on the offsets and on which field holds
    // the null flags.
    defs.InitRecord(record.data(), 12);
  }
};

TEST(DbfFieldCodecTest, NullAndVariableLengthBits) {
  NullableTable t;
  // A new record: nothing is set, so the nullable field is null.
  EXPECT_EQ(t.record[11], 0xFF);
  EXPECT_FALSE(t.defs.GetFieldData(t.defs[0], db::ftInteger, t.record.data(), nullptr));
  const FieldValue seven = int64_t(7);
  t.defs.SetFieldData(t.defs[0], db::ftInteger, &seven, t.record.data());
  // Bit 0 belongs to the nullable field and bit 1 to V; the masks 1 and 2 here and below pick them
  // out.
  EXPECT_EQ(t.record[11] & 1, 0);
  FieldValue out;
  ASSERT_TRUE(t.defs.GetFieldData(t.defs[0], db::ftInteger, t.record.data(), &out));
  EXPECT_EQ(out, FieldValue(int64_t(7)));
  t.defs.SetFieldData(t.defs[0], db::ftInteger, nullptr, t.record.data());
  EXPECT_EQ(t.record[11] & 1, 1);
  EXPECT_FALSE(t.defs.GetFieldData(t.defs[0], db::ftInteger, t.record.data(), &out));

  const FieldValue ab = std::string("ab");
  t.defs.SetFieldData(t.defs[1], db::ftString, &ab, t.record.data());
  EXPECT_EQ(Bytes(t.record.begin() + 5, t.record.begin() + 11),
            (Bytes{'a', 'b', ' ', ' ', ' ', 2}));
  // The value is shorter than the field, so the last byte holds its length, 2, and bit 1 says so.
  // A value of all six bytes leaves no room for a length, so the bit has to be cleared, or the "f"
  // would be read as one.
  EXPECT_EQ(t.record[11] & 2, 2);
  ASSERT_TRUE(t.defs.GetFieldData(t.defs[1], db::ftString, t.record.data(), &out));
  EXPECT_EQ(out, ab);
  const FieldValue full = std::string("abcdef");
  t.defs.SetFieldData(t.defs[1], db::ftString, &full, t.record.data());
  EXPECT_EQ(t.record[11] & 2, 0);
  ASSERT_TRUE(t.defs.GetFieldData(t.defs[1], db::ftString, t.record.data(), &out));
  EXPECT_EQ(out, full);
  // A length byte larger than the field is capped.
  t.record[10] = 200;
  // Offset 10 is the last byte of V (5 + 6 - 1), and setting bit 1 makes it count as a length.
  t.record[11] |= 2;
  ASSERT_TRUE(t.defs.GetFieldData(t.defs[1], db::ftString, t.record.data(), &out));
  EXPECT_EQ(std::get<std::string>(out).size(), 6u);

  // Viewed in place: the true length, the stored blanks of a field without a
  // null bit that was given none; binary numbers have no text form.
  std::string_view view;
  t.defs.SetFieldData(t.defs[1], db::ftString, &ab, t.record.data());
  ASSERT_TRUE(t.defs.FieldBytes(t.defs[1], t.record.data(), true, &view));
  EXPECT_EQ(view, "ab");
  t.defs.SetFieldData(t.defs[1], db::ftString, nullptr, t.record.data());
  EXPECT_TRUE(t.defs.FieldBytes(t.defs[1], t.record.data(), true, &view));
  EXPECT_EQ(view, "      ");
  // The field was null until now; giving it a value ensures that the false result below comes from
  // its binary encoding and not from the null bit.
  t.defs.SetFieldData(t.defs[0], db::ftInteger, &seven, t.record.data());
  EXPECT_FALSE(t.defs[0].HasTextForm());
  EXPECT_FALSE(t.defs.FieldBytes(t.defs[0], t.record.data(), true, &view));
}

TEST(DbfFieldCodecTest, InitialRecordImage) {
  DbfFieldDefs defs(xBaseVII);
  // Offsets are not assigned by Add, so they are set by hand: 1, 5, 8 and 12 place fields of 4, 3,
  // 4 and 8 bytes without gaps in 20 bytes.
  defs.Add("A", db::ftAutoInc).SetOffset(1);
  defs.Add("C", db::ftString, 3).SetOffset(5);
  DbfFieldDef& d = defs.Add("D", db::ftString, 4);
  d.SetOffset(8);
  d.SetDefault("xy");
  DbfFieldDef& o = defs.Add();
  // No size is set for O: the letter alone fixes it at eight bytes.
  o.SetNativeType('O');
  o.SetOffset(12);
  // The filler occurs nowhere in the wanted image, so a byte that InitRecord skips shows up.
  Bytes record(20, 0xEE);
  defs.InitRecord(record.data(), 20);
  // Each field starts in its own form of no value: zeros for the binary + and O, blanks for text.
  // Only D has a default, whose two bytes are padded with blanks to the field length.
  const Bytes want = {' ', 0, 0, 0, 0, ' ', ' ', ' ', 'x', 'y', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(record, want);
}

TEST(UniqueFieldNamesTest, RepeatsGetTheLowestFreeNumber) {
  struct Case {
    std::vector<std::string> names, expected;
  } cases[] = {
      {{"A", "B", "C"}, {"A", "B", "C"}},
      {{"A", "A", "a", "A2", "A"}, {"A", "A2", "a3", "A22", "A4"}},
      {{"A2", "A", "A"}, {"A2", "A", "A3"}},
      {{"X", "X", "X2", "X2"}, {"X", "X2", "X22", "X23"}},
  };
  for (const Case& c : cases) {
    UniqueFieldNames names;
    std::vector<std::string> got;
    // The order of the calls decides the result. In the second case the third name collides with
    // "A" but keeps its own spelling as "a3"; "A2" is already taken by a generated name and so
    // becomes "A22", and the last "A" goes on to 4. When "A2" is given first, a repeated "A" skips
    // 2 and becomes "A3".
    for (const std::string& n : c.names) got.push_back(names.Add(n));
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace dbf
