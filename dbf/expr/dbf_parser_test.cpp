/*
 * Texts are compiled against a small in-memory table, run over hand-filled record images, and
 * compared by value or error message. The fixture creates the table before each test; Record gives
 * a blank image, Set writes one field, and Sample fills the usual values. Results are raw
 * addresses, so Show needs the parser's type and length to turn them into text. The later tests
 * change settings on a live parser and run whole filters over several records.
 */
#include "dbf/expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

using db::FieldType;

// A level-4 table in memory with one field of each kind an expression can
// read, a memo field and a text field named like a function.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_.SetStream(std::make_shared<MemoryStream>());
    // Stream, mode and version are set before Open, and records can be sized only after
    // FinishCreate has fixed the layout.
    file_.SetMode(pfMemoryCreate);
    file_.SetDbfVersion(xBaseIV);
    file_.Open();
    DbfFieldDefs defs(xBaseIV);
    defs.Add("NAME", db::ftString, 10);
    defs.Add("NUM", db::ftLargeint, 15);
    defs.Add("QTY", db::ftInteger, 5);
    defs.Add("SMALL", db::ftSmallint, 3);
    defs.Add("PRICE", db::ftFloat, 8, 2);
    defs.Add("BORN", db::ftDate);
    defs.Add("OK", db::ftBoolean);
    defs.Add("NOTES", db::ftMemo);
    defs.Add("STR", db::ftString, 5);
    file_.FinishCreate(defs, 512);
  }

  std::vector<uint8_t> Record() {
    std::vector<uint8_t> r(size_t(file_.RecordLength()));
    file_.InitRecord(r.data());
    return r;
  }

  void Set(std::vector<uint8_t>& r, const char* field, FieldValue v) {
    const DbfFieldDef* def = file_.GetFieldDefByName(field);
    // A failed assertion leaves only this helper; the calling test continues with the field unset.
    ASSERT_NE(def, nullptr) << field;
    file_.SetFieldData(*def, def->FieldType(), &v, r.data());
  }

  std::vector<uint8_t> Sample() {
    std::vector<uint8_t> r = Record();
    Set(r, "NAME", std::string("Tarte"));
    // Too large for 32 bits, so a sum with QTY must come out as a large integer.
    Set(r, "NUM", int64_t(1234567890123));
    Set(r, "QTY", int64_t(42));
    Set(r, "SMALL", int64_t(-7));
    Set(r, "PRICE", 12.5);
    Set(r, "BORN", 45351.0);  // 2024-02-29
    Set(r, "OK", true);
    Set(r, "STR", std::string("ab"));
    return r;
  }

  // "<type letter>:<value>" of a result, strings of the given length (-1: up
  // to the zero byte).
  static std::string Show(ExpressionType type, const char* r, int len) {
    char buf[64];
    switch (type) {
      case etInteger: {
        int32_t v;
        // Copied bytewise because a result address need not be aligned for its type.
        std::memcpy(&v, r, sizeof v);
        return "I:" + std::to_string(v);
      }
      case etLargeInt: {
        int64_t v;
        std::memcpy(&v, r, sizeof v);
        return "L:" + std::to_string(v);
      }
      case etFloat:
      case etDateTime: {
        double v;
        std::memcpy(&v, r, sizeof v);
        std::snprintf(buf, sizeof buf, "%c:%g", type == etFloat ? 'F' : 'D', v);
        return buf;
      }
      case etBoolean:
        return r[0] ? "B:T" : "B:F";
      case etString:
        // A raw field has no zero at its end, so its length must be given; -1 relies on the
        // terminator.
        return "S:" + (len < 0 ? std::string(r) : std::string(r, size_t(len)));
      default:
        return "?";
    }
  }

  DbfFile file_;
};

// The length is compared only when the text compiles; failing cases carry 0.
struct Case {
  const char* text;
  std::string expected;  // value as Show() gives it, or the error message
  int result_len;
};

TEST_F(ParserTest, EvaluatesOverRecords) {
  // Values follow from Sample: 42 * -7 is -294, and STR(QTY, 5) pads 42 to five characters before
  // "art", taken from position 2 of "Tarte". An operator that does not fit its operands ends up in
  // HandleUnknownVariable, which is why "1 + 'a'" reports "+" as an unknown field.
  const Case cases[] = {
      // Single fields are read in place, whatever case the name is written in.
      {"name", "S:Tarte     ", 10},
      {"NUM", "L:1234567890123", -1},
      {"QTY", "I:42", 4},
      {"SMALL", "I:-7", 4},
      {"PRICE", "F:12.5", 8},
      {"BORN", "D:45351", 8},
      {"OK", "B:T", 1},
      // Expressions.
      {"NAME + '|'", "S:Tarte     |", -1},
      {"NUM + QTY", "L:1234567890165", -1},
      {"QTY * SMALL", "I:-294", 4},
      {"PRICE * 2", "F:25", 8},
      {"DTOS(BORN)", "S:20240229", -1},
      {"OK AND QTY > 40", "B:T", 1},
      {"NOT OK OR PRICE < 10", "B:F", 1},
      {"STR(QTY, 5) + SUBSTR(NAME, 2, 3)", "S:   42art", -1},
      {"UPPER(NAME) = 'TARTE     '", "B:T", 1},
      {"NAME = 'tarte     '", "B:T", 1},  // case-insensitive by default
      {"NAME = 'Tar*'", "B:F", 1},        // no wildcards by default
      // A field named like a function, with and without brackets.
      {"STR + 'x'", "S:ab   x", -1},
      {"STR(QTY) + STR", "S:42ab   ", -1},
      // Failures.
      {"NOTES", "Field \"NOTES\" is an invalid field type to base index on.", 0},
      {"UPPER(notes)", "Field \"notes\" is an invalid field type to base index on.", 0},
      {"MISSING = 1", "Index based on unknown field \"MISSING\".", 0},
      {"1 + 'a'", "Index based on unknown field \"+\".", 0},
      {"NAME + 1", "Index based on unknown field \"+\".", 0},
      {"+QTY", "Index based on unknown field \"+\".", 0},
      {"--QTY", "Index based on unknown field \"-\".", 0},
      {"UPPER(QTY)", str::kExprTypeMismatch, 0},
      {"QTY(1)", str::kExprNoFunction, 0},
      {"QTY + QTY(1)", str::kExprMissingOperatorBeforeBracket, 0},
      {"(NAME", str::kExprUnequalBrackets, 0},
  };
  std::vector<uint8_t> record = Sample();
  for (const Case& c : cases) {
    // A new parser for each case keeps one failure from affecting the next.
    DbfParser p(file_);
    std::string got;
    try {
      p.ParseExpression(c.text);
      const char* r = p.ExtractFromBuffer(record.data());
      got = Show(p.ResultType(), r, p.ResultLen());
      EXPECT_EQ(p.ResultLen(), c.result_len) << c.text;
      EXPECT_EQ(p.CurrentExpression(), c.text);
    } catch (const EDbfError& e) {
      // Parser exceptions are caught here too, as they derive from EDbfError.
      got = e.what();
      // A failed parse must leave neither text nor compiled steps behind.
      EXPECT_EQ(p.CurrentExpression(), "") << c.text;
      EXPECT_FALSE(p.HasExpression()) << c.text;
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST_F(ParserTest, SingleStringFieldModes) {
  std::vector<uint8_t> record = Sample();
  DbfParser p(file_);
  p.ParseExpression("NAME");
  EXPECT_FALSE(p.IsExpression());
  const char* raw = p.ExtractFromBuffer(record.data());
  // Raw: the field inside the record image, not copied.
  EXPECT_EQ(raw, reinterpret_cast<const char*>(record.data()) +
                     file_.GetFieldDefByName("NAME")->Offset());
  // The length is explicit because the next field follows directly in the record.
  EXPECT_EQ(std::string(raw, 10), "Tarte     ");
  EXPECT_EQ(p.ResultLen(), 10);

  // The text is not parsed again; the new mode shows at the next extraction.
  p.SetStringFieldMode(sfmTranslatedTrimmed);
  EXPECT_STREQ(p.ExtractFromBuffer(record.data()), "Tarte");
  EXPECT_EQ(p.ResultLen(), -1);

  p.SetStringFieldMode(sfmTranslated);
  // Five letters and five spaces, now with a zero after them.
  EXPECT_STREQ(p.ExtractFromBuffer(record.data()), "Tarte     ");
  EXPECT_EQ(p.ResultLen(), 10);
}

TEST_F(ParserTest, ModeAndSettingChangesApplyToTheCompiledText) {
  std::vector<uint8_t> record = Sample();
  DbfParser p(file_);
  p.ParseExpression("NAME + '|'");
  EXPECT_STREQ(p.ExtractFromBuffer(record.data()), "Tarte     |");
  p.SetStringFieldMode(sfmTranslatedTrimmed);
  // The word's fixed length went from 10 to -1, so the bar follows the last letter directly.
  EXPECT_STREQ(p.ExtractFromBuffer(record.data()), "Tarte|");

  // The trimmed mode set above still applies to this new text.
  p.ParseExpression("NAME = 'TAR*'");
  // The star is compared literally at this point, so "Tarte" does not match.
  EXPECT_EQ(p.ExtractFromBuffer(record.data())[0], 0);
  p.SetPartialMatch(true);
  // The rebuild clears and recompiles, and the text must survive that.
  EXPECT_EQ(p.CurrentExpression(), "NAME = 'TAR*'");
  EXPECT_EQ(p.ExtractFromBuffer(record.data())[0], 1);
  p.SetCaseInsensitive(false);
  // Upper-case TAR no longer matches the stored "Tarte".
  EXPECT_EQ(p.ExtractFromBuffer(record.data())[0], 0);
}

TEST_F(ParserTest, EmptyFieldsReadAsZero) {
  std::vector<uint8_t> blank = Record();
  DbfParser p(file_);
  p.ParseExpression("STR(QTY + SMALL) + STR(NUM) + DTOS(BORN) + NAME");
  // The parts are "0" for QTY + SMALL, "0" for NUM, day zero as 18991230, and ten spaces for NAME.
  EXPECT_STREQ(p.ExtractFromBuffer(blank.data()), "0018991230          ");
  p.ParseExpression("OK OR PRICE <> 0");
  // An empty logical field is false and an empty price equals 0, so both sides fail.
  EXPECT_EQ(p.ExtractFromBuffer(blank.data())[0], 0);
}

TEST_F(ParserTest, CharsetFunctionsAreReported) {
  DbfParser p(file_);
  p.ParseExpression("NAME");
  // A single field is not compiled, so there are no steps to inspect.
  EXPECT_FALSE(p.UsesCharsetFunctions());
  p.ParseExpression("NAME + STR(QTY)");
  EXPECT_FALSE(p.UsesCharsetFunctions());
  p.ParseExpression("UPPER(NAME)");
  EXPECT_TRUE(p.UsesCharsetFunctions());
  // Comparing two texts counts as well, although no function is named.
  p.ParseExpression("NAME > STR");
  EXPECT_TRUE(p.UsesCharsetFunctions());
}

TEST_F(ParserTest, FilterAcceptsByPattern) {
  // The names differ in case, and "Une tarte" has the word away from the start, where the pattern
  // must not find it.
  const char* names[] = {"Tarte", "tartine", "Gateau", "TARTE AUX POMMES", "Une tarte"};
  std::vector<std::vector<uint8_t>> records;
  for (const char* n : names) {
    records.push_back(Record());
    Set(records.back(), "NAME", std::string(n));
  }
  auto accepted = [&](DbfFilter& f) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i)
      if (f.Accept(records[i].data())) out += names[i] + std::string(";");
    return out;
  };
  // The last two arguments are case-insensitive and no partial compare, so this filter respects
  // case and allows wildcards.
  DbfFilter sensitive(file_, "NAME = 'TAR*'", false, false);
  EXPECT_EQ(accepted(sensitive), "TARTE AUX POMMES;");
  DbfFilter insensitive(file_, "NAME = 'TAR*'", true, false);
  EXPECT_EQ(accepted(insensitive), "Tarte;tartine;TARTE AUX POMMES;");
  // Without partial compare the star is an ordinary character.
  DbfFilter exact(file_, "NAME = 'tarte'", true, true);
  // Trimmed mode lets "Tarte" equal the pattern without its padding, while longer names fail the
  // whole-text comparison.
  EXPECT_EQ(accepted(exact), "Tarte;");
  DbfFilter no_star(file_, "NAME = 'TAR*'", true, true);
  EXPECT_EQ(accepted(no_star), "");
}

TEST_F(ParserTest, FilterRefusesBadTexts) {
  // The first two texts are accepted by the parser and refused for their result type; the others
  // fail while parsing.
  const Case cases[] = {
      {"NAME", "Filter expression \"NAME\" is not a logical expression.", 0},
      {"QTY + 1", "Filter expression \"QTY + 1\" is not a logical expression.", 0},
      {"NAME = ", "Index based on unknown field \"=\".", 0},
      {"NOPE = 1", "Index based on unknown field \"NOPE\".", 0},
      {"(QTY = 1", str::kExprUnequalBrackets, 0},
  };
  for (const Case& c : cases) {
    try {
      DbfFilter f(file_, c.text, true, false);
      // Reached only when the constructor accepts a text it should refuse.
      ADD_FAILURE() << c.text;
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace dbf
