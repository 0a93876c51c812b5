/*
 * Checks the expression engine through a small subclass that supplies a word list and a hook for a
 * few variables. Most checks go through Outcome, which compiles and evaluates a text and folds the
 * result, or the error message, into one string to compare with a table. The remaining tests keep
 * one parser alive to watch changing variables, failed compiles and nesting limits. The hook binds
 * variables to the parser's own fields, so a field changed between two evaluations shows up in the
 * second result.
 */
#include "dbf/expr/dbf_prscore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

// An engine with the general words, the case-sensitive string comparisons
// with wildcards, and a hook that knows a few variables.
class TestParser : public CustomExpressionParser {
 public:
  // The flag is initialised before the body runs, which matters because FillExpressList reads it
  // to choose the comparison words.
  explicit TestParser(bool ignore_case = false) : ignore_case_(ignore_case) { FillExpressList(); }

  int32_t int_value = 7;
  int64_t large_value = 5000000000LL;
  double float_value = 2.5;
  double date_value = 45351.0;  // 2024-02-29
  // Seven characters, but the hook defines the variable with a fixed length of 5, so expressions
  // see "Bob" and two spaces.
  const char* text_value = "Bob  xx";
  int hook_calls = 0;

  // The value of `text` as "<type letter>:<value>".
  std::string Eval(const std::string& text) {
    CompileExpression(text);
    Evaluate();
    return Show();
  }

  // Decodes the buffer by the result type of the compiled chain. Numbers are copied out with
  // memcpy because the buffer is plain characters and must not be read through a pointer of
  // another type.
  std::string Show() const {
    const char* r = ResultBuffer();
    char buf[64];
    switch (ResultType()) {
      case etInteger: {
        int32_t v;
        std::memcpy(&v, r, sizeof v);
        return "I:" + std::to_string(v);
      }
      case etLargeInt: {
        int64_t v;
        std::memcpy(&v, r, sizeof v);
        return "L:" + std::to_string(v);
      }
      case etFloat: {
        double v;
        std::memcpy(&v, r, sizeof v);
        std::snprintf(buf, sizeof buf, "F:%g", v);
        return buf;
      }
      case etBoolean:
        return r[0] ? "B:T" : "B:F";
      case etString:
        return "S:" + std::string(r);
      // Reached when nothing is compiled, so an empty text shows as "?".
      default:
        return "?";
    }
  }

 protected:
  void FillExpressList() override {
    WordList().AddList(GeneralWords());
    if (ignore_case_) {
      WordList().AddList(CaseInsensitiveOrderingWords());
      WordList().AddList(CaseInsensitivePartialEqualWords());
    } else {
      WordList().AddList(CaseSensitiveOrderingWords());
      WordList().AddList(CaseSensitivePartialEqualWords());
    }
  }

  void HandleUnknownVariable(const std::string& name) override {
    ++hook_calls;
    // Matching ignores case, but the variable is defined under the name as written, so that the
    // second search after the hook uses the same spelling.
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "N") DefineIntegerVariable(name, &int_value);
    if (upper == "BIG") DefineLargeIntVariable(name, &large_value);
    if (upper == "X") DefineFloatVariable(name, &float_value);
    if (upper == "D") DefineDateTimeVariable(name, &date_value);
    // Passes the address of the pointer, not the text, so that pointing text_value elsewhere
    // affects the next evaluation.
    if (upper == "NAME") DefineStringVariable(name, &text_value, 5);
    if (upper == "STR") DefineIntegerVariable(name, &int_value);  // named like a function
  }

 private:
  bool ignore_case_;
};

struct Case {
  const char* text;
  std::string expected;  // "<type>:<value>", or the error message
};

// Turns a parser error into its message so that values and failures fit one table. An exception of
// another type passes through and fails the test.
std::string Outcome(TestParser& p, const std::string& text) {
  try {
    return p.Eval(text);
  } catch (const EParserException& e) {
    return e.what();
  }
}

TEST(CustomExpressionParser, CompilesAndEvaluates) {
  // Grouping to the right explains several rows: 8 / 4 / 2 is 8 / (4 / 2) = 4, while brackets in
  // (10 - 4) - 3 force 3. Integer division drops the fraction, 7 / 2 being 3, and one float
  // operand makes it 3.5. Adding 1 to $7FFFFFFF wraps round to the lowest 32-bit value.
  const Case cases[] = {
      // Equal precedence groups to the right.
      {"10 - 4 - 3", "I:9"},
      {"2 * 3 + 4", "I:14"},
      {"2 + 3 * 4", "I:14"},
      {"8 / 4 / 2", "I:4"},
      {"(10 - 4) - 3", "I:3"},
      {"7 / 2", "I:3"},
      {"-7 / 2", "I:-3"},
      {"7 / 2.0", "F:3.5"},
      {"1 + 2.5", "F:3.5"},
      {"$7FFFFFFF + 1", "I:-2147483648"},
      {"BIG + 1", "L:5000000001"},
      {"N * BIG", "L:35000000000"},
      {"X * 2", "F:5"},
      // Signs.
      {"-5", "I:-5"},
      {"---5", "I:-5"},
      {"+-5", "I:-5"},
      {"3 - -2", "I:5"},
      {"2 * (-N)", "I:-14"},
      {"+5", str::kExprTypeMismatch},
      {"--5", str::kExprTypeMismatch},
      // Constants.
      {"$1F", "I:31"},
      {".5", "F:0.5"},
      {"1.5e3", "F:1500"},
      {"1e5", "\"1e5\" is an invalid integer"},
      {"99999999999", "\"99999999999\" is an invalid integer"},
      {"$123456789", "\"$123456789\" is an invalid integer"},
      {"'it''s'", "S:it's"},
      {"\"say \"\"hi\"\"\"", "S:say \"hi\""},
      {"'abc", "S:'abc"},
      // Comparisons and logic.
      {"1 < 2.5", "B:T"},
      {"BIG > N", "B:T"},
      {"N = 7 AND X = 2.5", "B:T"},
      {"NOT N = 8", "B:T"},
      {"1 = 1 OR 1 = 2 AND 1 = 3", "B:T"},
      {"'abc' < 'abd'", "B:T"},
      {"'abc' <> 'ABC'", "B:T"},
      // Wildcards.
      {"'ABCD' = '*BC*'", "B:T"},
      {"'ABCD' = 'AB*'", "B:T"},
      {"'ABCD' = '*CD'", "B:T"},
      {"'ABCD' = 'ABC'", "B:F"},
      {"'ABCD' = '*X*'", "B:F"},
      {"'AB' = 'ABC*'", "B:F"},
      {"'AB' = '*'", "B:T"},
      {"'ab' = 'AB*'", "B:F"},
      // Strings and functions.
      {"'a' + 'b' + 'c'", "S:abc"},
      {"NAME + '|'", "S:Bob  |"},
      {"STR(3.14159, 8, 2)", "S:    3.14"},
      {"STR(-2.5, 6, 1)", "S:  -2.5"},
      {"STR(42, 5)", "S:   42"},
      {"STR(42, 5, 2)", "S:   42.00"},
      {"STR(-42)", "S:-42"},
      {"STR(-42, 5)", "S:  -42"},
      {"STR(12345, 3)", "S:345"},
      {"STR(BIG)", "S:5000000000"},
      {"STR(N) + NAME", "S:7Bob  "},
      {"DTOS(D)", "S:20240229"},
      {"SUBSTR('ABCDEF', 2, 3)", "S:BCD"},
      {"SUBSTR('ABCDEF', 5, 10)", "S:EF"},
      {"SUBS('ABCDEF', 0, 3)", "S:AB"},
      {"SUBSTR('ABC', 5, 2)", "S:"},
      {"SUBSTR('ABC', 2, -1)", "S:"},
      {"SUBSTR('ABC', -2147483647, 2147483647)", "S:"},
      {"UPPER('crème brûlée œuf')", "S:CRÈME BRÛLÉE ŒUF"},
      {"lower('ÉCOLE Ÿ')", "S:école ÿ"},
      {"UPPERCASE(NAME + 'q')", "S:BOB  Q"},
      // A function name without brackets is offered to the hook.
      {"STR + 1", "I:8"},
      // Errors.
      {"", "?"},
      {"(1 + 2", str::kExprUnequalBrackets},
      {"1 + 2)", str::kExprUnequalBrackets},
      {") + (1", str::kExprUnequalBrackets},
      {") + (", str::kExprMissingClosingBracket},
      {"1 2", "Missing operator between '1' and '2'"},
      {"(1)(2)", str::kExprMissingOperatorBrackets},
      {"(1) 2", str::kExprMissingOperatorAfterBracket},
      {"1 (2)", str::kExprMissingOperatorBeforeBracket},
      {"1 ,", str::kExprOperatorMissing},
      {"UPPER(1)", str::kExprTypeMismatch},
      {"SUBSTR('a', 1)", str::kExprTooFewArguments},
      {"UPPER('a', 'b')", str::kExprTooManyArguments},
      {"SUBSTR('a',1,2,3,4,5,6)", str::kExprTooManyArguments},
      {"SUBSTR(,1,2)", str::kExprTypeMismatch},
      {"UPPER", str::kExprNoFunction},
      {"FOO(1)", str::kExprNoFunction},
      {"FOO", "Unknown variable 'FOO' found."},
      {"1 == 1", "Unknown variable '==' found."},
      {"1 + 'a'", str::kExprTypeMismatch},
      {"1 / 0", str::kExprDivisionByZero},
      {"1.0 / 0", str::kExprDivisionByZero},
      {"1e300 * 1e300", "\"1e300\" is an invalid integer"},
      {"1.0e300 * 1.0e300", str::kExprFloatOverflow},
  };
  for (const Case& c : cases) {
    // A fresh parser for each case, because variables defined by the hook stay in the word list.
    // The integer STR defined for "STR + 1" could otherwise influence later cases that call the
    // function.
    TestParser p;
    EXPECT_EQ(Outcome(p, c.text), c.expected) << c.text;
  }
}

TEST(CustomExpressionParser, CaseInsensitiveComparisons) {
  const Case cases[] = {
      {"'abc' = 'ABC'", "B:T"},     {"'abcd' = 'AB*'", "B:T"}, {"'xabcd' = '*BC*'", "B:T"},
      {"'crème' = 'CRÈME'", "B:T"}, {"'abc' < 'ABD'", "B:T"},  {"'abc' <> 'ABC'", "B:F"},
  };
  for (const Case& c : cases) {
    // Selects the case-insensitive word lists, which turn 'abc' <> 'ABC' false here although it is
    // true in the table above.
    TestParser p(true);
    EXPECT_EQ(Outcome(p, c.text), c.expected) << c.text;
  }
}

TEST(CustomExpressionParser, EvaluationFollowsVariables) {
  TestParser p;
  p.CompileExpression("NAME + STR(N) + NAME");
  p.Evaluate();
  EXPECT_EQ(p.Show(), "S:Bob  7Bob  ");
  // No compile follows these assignments: the existing chain must pick up both new values. The
  // replacement text is cut to its first five characters, "Alexa".
  p.int_value = -12;
  p.text_value = "Alexander";
  p.Evaluate();
  EXPECT_EQ(p.Show(), "S:Alexa-12Alexa");
  // A result longer than the buffer grows it; the next run starts afresh.
  p.CompileExpression("STR(N, 100) + NAME");
  p.Evaluate();
  // The number fills 100 places, 97 spaces and "-12", and the name adds five more, giving 105
  // characters.
  EXPECT_EQ(p.Show(), "S:" + std::string(97, ' ') + "-12Alexa");
  // The second run must give the same text; a buffer that was not rewound would hold the value
  // twice.
  p.Evaluate();
  EXPECT_EQ(p.Show(), "S:" + std::string(97, ' ') + "-12Alexa");
}

TEST(CustomExpressionParser, FailedCompileLeavesNoChain) {
  TestParser p;
  p.CompileExpression("N + 1");
  EXPECT_TRUE(p.HasExpression());
  // The plus gets only its left operand and fails the argument check. By then the chain of "N + 1"
  // has been cleared, so the old expression must not survive either.
  EXPECT_THROW(p.CompileExpression("N +"), EParserException);
  EXPECT_FALSE(p.HasExpression());
  EXPECT_EQ(p.ResultType(), etUnknown);
}

TEST(CustomExpressionParser, DeepNestingIsRefused) {
  TestParser p;
  std::string brackets = std::string(2000, '(') + "1" + std::string(2000, ')');
  // Stopped while matching brackets, when the 257th one would be opened, before any recursion
  // starts.
  EXPECT_EQ(Outcome(p, brackets), str::kExprTooDeep);
  std::string chain = "1";
  for (int i = 0; i < 2000; ++i) chain += "-1";
  // There are no brackets here. Each minus after an operand is binary, and grouping to the right
  // makes the tree one level deeper per operator, so the depth check in MakeTree refuses it.
  EXPECT_EQ(Outcome(p, chain), str::kExprTooDeep);
  std::string calls = "'a'";
  for (int i = 0; i < 2000; ++i) calls = "UPPER(" + calls + ")";
  // The brackets of the calls are nested as well, so the limit on open brackets already applies.
  EXPECT_EQ(Outcome(p, calls), str::kExprTooDeep);
  // Moderate nesting is fine.
  EXPECT_EQ(Outcome(p, std::string(100, '(') + "1" + std::string(100, ')')), "I:1");
}

TEST(CustomExpressionParser, WordWithTooManyArguments) {
  // Seven parameters are refused when the word is constructed, before it could be added to a list
  // or called, so the null function pointer does not matter.
  EXPECT_THROW(Function("F", "", "IIIIIII", 7, etInteger, nullptr, false, 0, ""), EParserException);
}

}  // namespace
}  // namespace dbf
