// The words of the expression language and the record of one evaluation step.
//
// Everything the compiler meets is a word (ExprWord): constants and variables
// (the operands), brackets and the comma, functions and operators. Each word
// has a name, an evaluation function (operands copy their value, functions
// compute theirs) and the properties the compiler checks: result type, argument
// signature (one letter per argument: I integer, S string, B boolean,
// L large integer, F float, D date-time), argument counts, operator precedence.
//
// Value representation inside buffers: integer int32_t, large integer int64_t,
// float and date-time double, boolean one byte 0 or 1, string bytes followed
// by a zero byte. A numeric result is written at the start of its destination;
// a string result is appended at the destination's position.
//
// Operand value addresses (AsPointer): for numeric operands the address of the
// number; for string operands the address of a `const char*` holding the text.
// A string variable also has a fixed length (-1: up to the zero byte), so a
// field can be read in place without a terminator.
//
// The word tables: GeneralWords() holds the operators and functions every
// table-bound parser starts from; the six string comparison lists hold the
// words "<" ">" "<=" ">=" "<>" (ordering) and "=" (exact or with wildcards),
// case-sensitive or not, of which a parser takes two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/expr/dbf_prssupp.h"

namespace dbf {

// Value types, then the kinds of the bracket and comma words. The numbers
// matter: messages print a type as its number.
enum ExpressionType {
  etInteger,
  etString,
  etBoolean,
  etLargeInt,
  etFloat,
  etDateTime,
  etLeftBracket,
  etRightBracket,
  etComma,
  etUnknown,
};

// The type of a signature letter; etUnknown for any other letter.
ExpressionType TypeFromLetter(char letter);

constexpr int kMaxArgs = 6;

struct ExpressionRec;
using ExprFunc = void (*)(ExpressionRec* rec);

// A node of the expression tree, which is also a step of the compiled chain.
struct ExpressionRec {
  ExprFunc oper = nullptr;
  ExpressionRec* next = nullptr;  // next step in evaluation order
  DynamicType res;                // where the result goes
  class ExprWord* expr_word = nullptr;
  const void* aux = nullptr;     // operands: the value address of their word
  const int* aux_len = nullptr;  // string operands: their fixed length, if any
  bool reset_dest = false;       // rewind the destination before running
  bool wants_function = false;   // a "(" followed the name in the text
  int arg_count = 0;
  ExprBuffer args[kMaxArgs];  // argument values, written by the sub-trees
  ExpressionType arg_type[kMaxArgs] = {etUnknown, etUnknown, etUnknown,
                                       etUnknown, etUnknown, etUnknown};
  std::unique_ptr<ExpressionRec> arg_list[kMaxArgs];  // sub-trees computing them
};

class ExprWord {
 public:
  ExprWord(std::string name, ExprFunc func) : name_(std::move(name)), func_(func) {}
  virtual ~ExprWord() = default;
  ExprWord(const ExprWord&) = delete;
  ExprWord& operator=(const ExprWord&) = delete;

  const std::string& Name() const { return name_; }
  ExprFunc Func() const { return func_; }

  virtual bool IsOperator() const { return false; }
  virtual int FixedLen() const { return -1; }
  virtual bool CanVary() const { return false; }
  virtual ExpressionType ResultType() const { return etUnknown; }
  virtual int MinFunctionArg() const { return 0; }
  virtual int MaxFunctionArg() const { return 0; }
  virtual std::string_view Description() const { return {}; }
  virtual std::string_view Signature() const { return {}; }
  virtual std::string_view ShortName() const { return {}; }
  virtual void SetFixedLen(int) {}
  virtual const int* LenAsPointer() const { return nullptr; }
  virtual const void* AsPointer() const { return nullptr; }
  virtual bool IsFunction() const { return false; }

  // Constants and variables.
  bool IsOperand() const { return !IsFunction() && ResultType() < etLeftBracket; }

 private:
  std::string name_;
  ExprFunc func_;
};

// ---- Operands ----

class Constant : public ExprWord {
 public:
  Constant(std::string name, ExpressionType type, ExprFunc func)
      : ExprWord(std::move(name), func), type_(type) {}
  ExpressionType ResultType() const override { return type_; }

 private:
  ExpressionType type_;
};

class IntegerConstant : public Constant {
 public:
  IntegerConstant(std::string name, int32_t value);
  const void* AsPointer() const override { return &value_; }

 private:
  int32_t value_;
};

class LargeIntConstant : public Constant {
 public:
  LargeIntConstant(std::string name, int64_t value);
  const void* AsPointer() const override { return &value_; }

 private:
  int64_t value_;
};

class FloatConstant : public Constant {
 public:
  FloatConstant(std::string name, double value);
  const void* AsPointer() const override { return &value_; }

 private:
  double value_;
};

class UserConstant : public FloatConstant {
 public:
  UserConstant(std::string name, double value, std::string description)
      : FloatConstant(std::move(name), value), description_(std::move(description)) {}
  std::string_view Description() const override { return description_; }

 private:
  std::string description_;
};

class StringConstant : public Constant {
 public:
  StringConstant(std::string name, std::string value);
  const void* AsPointer() const override { return &text_; }

 private:
  std::string value_;
  const char* text_;
};

class BooleanConstant : public Constant {
 public:
  BooleanConstant(std::string name, bool value);
  const void* AsPointer() const override { return &value_; }

 private:
  uint8_t value_;
};

// A named value refreshed by its owner between evaluations.
class Variable : public ExprWord {
 public:
  Variable(std::string name, ExpressionType type, ExprFunc func, const void* value)
      : ExprWord(std::move(name), func), type_(type), value_(value) {}
  bool CanVary() const override { return true; }
  ExpressionType ResultType() const override { return type_; }
  const void* AsPointer() const override { return value_; }

 private:
  ExpressionType type_;
  const void* value_;
};

class IntegerVariable : public Variable {
 public:
  IntegerVariable(std::string name, const int32_t* value);
};

class LargeIntVariable : public Variable {
 public:
  LargeIntVariable(std::string name, const int64_t* value);
};

class FloatVariable : public Variable {
 public:
  FloatVariable(std::string name, const double* value);
};

class DateTimeVariable : public Variable {
 public:
  DateTimeVariable(std::string name, const double* value);
};

class BooleanVariable : public Variable {
 public:
  BooleanVariable(std::string name, const uint8_t* value);
};

// `text` is the address of the pointer to the text; `fixed_len` the number of
// bytes to take, -1 for up to the zero byte.
class StringVariable : public Variable {
 public:
  StringVariable(std::string name, const char* const* text, int fixed_len);
  int FixedLen() const override { return fixed_len_; }
  void SetFixedLen(int len) override { fixed_len_ = len; }
  const int* LenAsPointer() const override { return &fixed_len_; }

 private:
  int fixed_len_;
};

// ---- Punctuation ----

class LeftBracket : public ExprWord {
 public:
  LeftBracket() : ExprWord("(", nullptr) {}
  ExpressionType ResultType() const override { return etLeftBracket; }
};

class RightBracket : public ExprWord {
 public:
  RightBracket() : ExprWord(")", nullptr) {}
  ExpressionType ResultType() const override { return etRightBracket; }
};

class Comma : public ExprWord {
 public:
  Comma() : ExprWord(",", nullptr) {}
  ExpressionType ResultType() const override { return etComma; }
};

// ---- Functions and operators ----

class Function : public ExprWord {
 public:
  // The maximum argument count is the signature's length; operators take
  // exactly that many. Raises EParserException "Too many arguments" for a
  // signature longer than kMaxArgs letters.
  Function(std::string name, std::string short_name, std::string signature, int min_args,
           ExpressionType result, ExprFunc func, bool is_operator, int precedence,
           std::string description);

  bool IsFunction() const override { return true; }
  bool IsOperator() const override { return is_operator_; }
  ExpressionType ResultType() const override { return result_; }
  int MinFunctionArg() const override { return min_args_; }
  int MaxFunctionArg() const override { return int(signature_.size()); }
  std::string_view Description() const override { return description_; }
  std::string_view Signature() const override { return signature_; }
  std::string_view ShortName() const override { return short_name_; }

  int OperPrec() const { return precedence_; }
  // Whether the result depends on the character set (case mapping, text
  // comparison): index keys using such words convert their text fields.
  bool CharsetDependent() const { return charset_dependent_; }
  void SetCharsetDependent(bool on) { charset_dependent_ = on; }

 private:
  std::string short_name_;
  std::string signature_;
  int min_args_;
  ExpressionType result_;
  bool is_operator_;
  int precedence_;
  std::string description_;
  bool charset_dependent_ = false;
};

// A function whose result may change between calls with the same arguments:
// never evaluated at compile time.
class VaryingFunction : public Function {
 public:
  using Function::Function;
  bool CanVary() const override { return true; }
};

// ---- Word tables ----

using WordVector = std::vector<std::shared_ptr<ExprWord>>;

// Brackets, comma, unary minus "-@", concatenation and arithmetic, numeric
// comparisons, NOT/AND/OR, STR, DTOS, SUBSTR, UPPERCASE, LOWERCASE.
const WordVector& GeneralWords();

// String comparisons (signature SS, result boolean, precedence 80).
const WordVector& CaseInsensitiveOrderingWords();
const WordVector& CaseInsensitiveEqualWords();
const WordVector& CaseInsensitivePartialEqualWords();  // "=" with wildcards
const WordVector& CaseSensitiveOrderingWords();
const WordVector& CaseSensitiveEqualWords();
const WordVector& CaseSensitivePartialEqualWords();  // "=" with wildcards

// Equality with wildcards of a value and a pattern: "*x*" contains x, "*x"
// ends with x, "x*" starts with x, anything else must be equal. The texts are
// zero-terminated; the case-insensitive variant upper-cases both in place.
bool WildcardEqual(char* value, char* pattern, bool case_insensitive);

// Upper bound on the widths and decimal counts STR accepts; larger ones are
// taken as this value.
constexpr int kMaxStrWidth = 1024;

}  // namespace dbf
