// The expression compiler and evaluator, independent of tables.
//
// CompileExpression turns a text into a chain of evaluation steps:
//  1. tokens: `$` hexadecimal integers, decimal integers and floats ('.' as
//     separator, lower-case 'e' exponent), quoted strings ('...' or "...",
//     a doubled quote inside stands for one), names, two-character operators
//     ("<=", ">=", "<>", ...) and single characters. Names are looked up in the
//     word list; an unknown one goes to HandleUnknownVariable() and is looked
//     up again, and fails when still unknown.
//  2. token checks: balanced brackets, sign runs ("- -" after an operator, a
//     comma or a bracket) reduced to one sign or the unary minus "-@", and no
//     two operands, ")(", ") operand" or "operand (" in a row.
//  3. tree: the operator of largest precedence number outside brackets is the
//     root, the leftmost among equals (so equal operators group to the right:
//     10 - 4 - 3 is 9); otherwise a function name followed by its bracketed,
//     comma-separated arguments.
//  4. argument check against the signatures, trying the overloads of a name in
//     list order; a node that still fails and was written without brackets is
//     offered to HandleUnknownVariable() (a field may be named like a function).
//  5. constant sub-trees are evaluated once and replaced by constants.
//  6. the tree is flattened into steps, arguments before the step using them;
//     each step writes into its parent's argument buffer or the result buffer;
//     string concatenation has no step, its operands append to one buffer.
// Evaluate() runs the steps; the value is then at ResultBuffer(). Nothing is
// allocated while evaluating unless a string outgrows its buffer.
//
// A subclass fills the word list in FillExpressList(), which its constructor
// calls once its own settings are made. All syntax and type errors raise
// EParserException with fixed messages; a failed compile leaves no chain.
// Nesting deeper than kMaxDepth is refused, so no text exhausts the stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/expr/dbf_prsdef.h"
#include "dbf/expr/dbf_prssupp.h"

namespace dbf {

class CustomExpressionParser {
 public:
  static constexpr int kMaxDepth = 256;

  virtual ~CustomExpressionParser();
  CustomExpressionParser(const CustomExpressionParser&) = delete;
  CustomExpressionParser& operator=(const CustomExpressionParser&) = delete;

  // Builds the step chain of `text`, clearing the previous one first. An empty
  // text (or one of spaces) compiles nothing.
  void CompileExpression(std::string_view text);
  // Runs the chain; without one the result buffer is left as it is.
  void Evaluate();
  // The value of the last evaluation (strings zero-terminated).
  const char* ResultBuffer() const { return result_.start; }
  bool HasExpression() const { return first_step_ != nullptr; }
  // The first step of the chain, for callers that inspect the words used.
  const ExpressionRec* FirstStep() const { return first_step_; }

  // Result type of the last step; etUnknown when nothing is compiled.
  virtual ExpressionType ResultType() const;
  // Frees the chain and its buffers.
  virtual void ClearExpressions();
  virtual std::string CurrentExpression() const { return {}; }

  // Variables read their value through the given address at every evaluation.
  IntegerVariable* DefineIntegerVariable(const std::string& name, const int32_t* value);
  LargeIntVariable* DefineLargeIntVariable(const std::string& name, const int64_t* value);
  FloatVariable* DefineFloatVariable(const std::string& name, const double* value);
  StringVariable* DefineStringVariable(const std::string& name, const char* const* text,
                                       int fixed_len);
  DateTimeVariable* DefineDateTimeVariable(const std::string& name, const double* value);
  BooleanVariable* DefineBooleanVariable(const std::string& name, const uint8_t* value);

  bool Optimize() const { return optimize_; }
  void SetOptimize(bool on) { optimize_ = on; }

 protected:
  CustomExpressionParser();

  virtual void FillExpressList() = 0;
  // Called with a name the word list does not know; may define a variable.
  virtual void HandleUnknownVariable(const std::string& name);

  ExpressList& WordList() { return words_; }

 private:
  struct Token {
    ExprWord* word;
    std::string text;
  };
  struct Chain {
    ExpressionRec* first = nullptr;
    ExpressionRec* last = nullptr;
  };

  std::vector<Token> Tokenize(std::string_view text);
  ExprWord* AddConstant(std::unique_ptr<ExprWord> constant);
  ExprWord* LookUp(const std::string& name);
  void CheckTokens(std::vector<Token>& tokens);
  std::unique_ptr<ExpressionRec> MakeTree(const std::vector<Token>& tokens,
                                          const std::vector<int>& match, int lo, int hi, int depth);
  void CheckArguments(ExpressionRec* node);
  int CheckWord(const ExpressionRec* node, const ExprWord* word) const;
  void FoldConstants(std::unique_ptr<ExpressionRec>& node);
  void Link(ExpressionRec* node, ExprBuffer* dest, Chain& chain);
  static void Run(ExpressionRec* first);

  ExpressList words_;
  std::vector<std::unique_ptr<ExprWord>> constants_;
  ExprBuffer result_;
  bool optimize_ = true;
  std::unique_ptr<ExpressionRec> root_;
  ExpressionRec* first_step_ = nullptr;
  ExpressionRec* last_step_ = nullptr;
};

}  // namespace dbf
