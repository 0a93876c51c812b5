/*
 * Turns an expression text into a linked chain of steps and runs that chain to leave a value in
 * result_. CompileExpression drives the work in a fixed order: tokens, token checks, bracket
 * matching, tree, argument check, optional folding, then linking. Tree nodes refer by raw pointer
 * to words held by words_ or constants_, and the chain is threaded through nodes owned by root_,
 * so those owners must outlive the steps. The step pointers are set at the very end, so an
 * exception on the way leaves nothing to evaluate. Evaluate can be repeated without compiling
 * again, since a run rewinds the buffers before refilling them.
 */
#include "dbf/expr/dbf_prscore.h"

#include <charconv>
#include <cstring>

#include "db/db_util.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

constexpr char kHexPrefix = '$';
constexpr char kDecimalSeparator = '.';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// Only ASCII letters and the underscore count, so an accented letter outside quotes does not
// become part of a name.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Brackets and commas are told apart by their result type. Functions are excluded first, because
// their result type describes the value they return.
bool IsKind(const ExprWord* word, ExpressionType kind) {
  return !word->IsFunction() && word->ResultType() == kind;
}
bool IsLeft(const ExprWord* word) {
  return IsKind(word, etLeftBracket);
}
bool IsRight(const ExprWord* word) {
  return IsKind(word, etRightBracket);
}
bool IsComma(const ExprWord* word) {
  return IsKind(word, etComma);
}

// Words that are not a Function give 0. A larger number binds more loosely, since MakeTree splits
// at the largest one.
int Precedence(const ExprWord* word) {
  const auto* f = dynamic_cast<const Function*>(word);
  return f != nullptr ? f->OperPrec() : 0;
}

bool IsBinaryOperator(const ExprWord* word) {
  return word->IsOperator() && word->MaxFunctionArg() == 2;
}

// The unary minus is named "-@", so a sign that CheckTokens has already converted no longer
// matches here.
bool IsSign(const ExprWord* word) {
  return word->IsOperator() && (word->Name() == "-" || word->Name() == "+");
}

[[noreturn]] void Fail(const char* message) {
  throw EParserException(message);
}

// Translates the codes of CheckWord; the default branch serves code 4, the mismatch between
// brackets and the kind of word.
const char* CheckMessage(int error) {
  switch (error) {
    case 1:
      return str::kExprTooFewArguments;
    case 2:
      return str::kExprTypeMismatch;
    case 3:
      return str::kExprTooManyArguments;
    default:
      return str::kExprNoFunction;
  }
}

}  // namespace

CustomExpressionParser::CustomExpressionParser() {
  // Allocated up front so that the buffer exists before anything is compiled. The word list is not
  // filled here, because FillExpressList is pure virtual and a base constructor cannot reach the
  // subclass version.
  result_.Allocate(ExprBuffer::kInitialSize);
}

CustomExpressionParser::~CustomExpressionParser() = default;

void CustomExpressionParser::HandleUnknownVariable(const std::string&) {}

ExpressionType CustomExpressionParser::ResultType() const {
  // For a string concatenation, which has no step of its own, the last step is its last operand,
  // so the type is still that of a string.
  return last_step_ != nullptr ? last_step_->expr_word->ResultType() : etUnknown;
}

void CustomExpressionParser::ClearExpressions() {
  // Both pointers lead into the tree owned by root_, so they are cleared together with it; a null
  // first step makes Evaluate do nothing.
  first_step_ = last_step_ = nullptr;
  root_.reset();
}

// ---- Variables ----

IntegerVariable* CustomExpressionParser::DefineIntegerVariable(const std::string& name,
                                                               const int32_t* value) {
  auto word = std::make_shared<IntegerVariable>(name, value);
  words_.Add(word);
  // The caller gets a plain pointer that does not own the word. It stays valid only as long as
  // words_ keeps its share, because the local one ends here.
  return word.get();
}

LargeIntVariable* CustomExpressionParser::DefineLargeIntVariable(const std::string& name,
                                                                 const int64_t* value) {
  auto word = std::make_shared<LargeIntVariable>(name, value);
  words_.Add(word);
  return word.get();
}

FloatVariable* CustomExpressionParser::DefineFloatVariable(const std::string& name,
                                                           const double* value) {
  auto word = std::make_shared<FloatVariable>(name, value);
  words_.Add(word);
  return word.get();
}

StringVariable* CustomExpressionParser::DefineStringVariable(const std::string& name,
                                                             const char* const* text,
                                                             int fixed_len) {
  auto word = std::make_shared<StringVariable>(name, text, fixed_len);
  words_.Add(word);
  return word.get();
}

DateTimeVariable* CustomExpressionParser::DefineDateTimeVariable(const std::string& name,
                                                                 const double* value) {
  auto word = std::make_shared<DateTimeVariable>(name, value);
  words_.Add(word);
  return word.get();
}

BooleanVariable* CustomExpressionParser::DefineBooleanVariable(const std::string& name,
                                                               const uint8_t* value) {
  auto word = std::make_shared<BooleanVariable>(name, value);
  words_.Add(word);
  return word.get();
}

// ---- Compiling ----

void CustomExpressionParser::CompileExpression(std::string_view text) {
  // The qualified call bypasses virtual dispatch, so a subclass override of ClearExpressions does
  // not run during a compile. The tree goes before the constants because its nodes point at them.
  CustomExpressionParser::ClearExpressions();
  constants_.clear();
  std::vector<Token> tokens = Tokenize(db::Trim(text, " "));
  if (tokens.empty()) return;
  // Must come before the bracket matching: collapsing sign runs erases tokens, which would shift
  // the indices stored in match.
  CheckTokens(tokens);

  // Matching brackets; the balance was checked, an early ")" is refused here.
  std::vector<int> match(tokens.size(), -1);
  // Holds the indices of brackets not yet closed. With the balance known to be zero and an early
  // ")" refused, each "(" has a partner after the loop, so MakeTree can jump through match without
  // meeting -1.
  std::vector<int> open;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (IsLeft(tokens[i].word)) {
      if (open.size() >= size_t(kMaxDepth)) Fail(str::kExprTooDeep);
      open.push_back(int(i));
    } else if (IsRight(tokens[i].word)) {
      if (open.empty()) Fail(str::kExprUnequalBrackets);
      match[size_t(open.back())] = int(i);
      open.pop_back();
    }
  }

  std::unique_ptr<ExpressionRec> root = MakeTree(tokens, match, 0, int(tokens.size()), 0);
  // Brackets with nothing inside, such as "()", give no tree, and then nothing is compiled, as for
  // an empty text.
  if (!root) return;
  // Overloads must be settled before folding and linking, since both read the result type and the
  // function of the chosen word.
  CheckArguments(root.get());
  if (optimize_) FoldConstants(root);

  // Link recognises the first writer of a buffer by pos being at start. An earlier evaluation may
  // have moved pos, and without this reset the first step would append to the old value.
  result_.pos = result_.start;
  Chain chain;
  Link(root.get(), &result_, chain);
  root_ = std::move(root);
  first_step_ = chain.first;
  last_step_ = chain.last;
}

// The vector holds pointers, so the address returned here survives later growth of constants_. It
// ends with the next compile, which clears them.
ExprWord* CustomExpressionParser::AddConstant(std::unique_ptr<ExprWord> constant) {
  constants_.push_back(std::move(constant));
  return constants_.back().get();
}

ExprWord* CustomExpressionParser::LookUp(const std::string& name) {
  if (ExprWord* word = words_.Search(name)) return word;
  // The hook may define the variable in the word list, hence the second search.
  HandleUnknownVariable(name);
  if (ExprWord* word = words_.Search(name)) return word;
  throw EParserException(Format(str::kExprUnknownVariable, name.c_str()));
}

std::vector<CustomExpressionParser::Token> CustomExpressionParser::Tokenize(std::string_view s) {
  std::vector<Token> tokens;
  size_t i = 0;
  const size_t n = s.size();
  // Reading past the end yields a zero character, which matches no digit, letter or operator, so
  // lookahead and the scanning loops stop there without bounds checks of their own.
  auto at = [&](size_t k) { return k < n ? s[k] : '\0'; };
  while (i < n) {
    while (i < n && s[i] == ' ') ++i;
    if (i >= n) break;
    const size_t start = i;
    const char c = s[i];
    // A "$" not followed by a hexadecimal digit falls through to the name branch below.
    if (c == kHexPrefix && IsHexDigit(at(i + 1))) {
      ++i;
      while (IsHexDigit(at(i))) ++i;
      std::string text(s.substr(start, i - start));
      std::string_view digits = s.substr(start + 1, i - start - 1);
      // Parsed as unsigned so that all 32 bits can be used, then reinterpreted as signed: $1F is
      // 31 and $FFFFFFFF becomes -1. Nine significant digits, as in $123456789, overflow and are
      // refused.
      uint32_t value = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
      if (r.ec != std::errc())
        throw EParserException(Format(str::kExprInvalidInteger, text.c_str()));
      tokens.push_back(
          {AddConstant(std::make_unique<IntegerConstant>(text, int32_t(value))), text});
      continue;
    }
    if (IsDigit(c) || c == kDecimalSeparator) {
      ++i;
      while (IsDigit(at(i))) ++i;
      if (at(i) == kDecimalSeparator) {
        ++i;
        while (IsDigit(at(i))) ++i;
      }
      // An exponent is scanned even without a decimal separator, but only the separator selects
      // the float branch. So "1.5e3" is 1500, while "1e5" is parsed as an integer, stops at the
      // "e" and is refused because r.ptr is not at the end.
      if (at(i) == 'e') {
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        while (IsDigit(at(i))) ++i;
      }
      std::string text(s.substr(start, i - start));
      const char* first = text.data();
      const char* last = text.data() + text.size();
      if (text.find(kDecimalSeparator) != std::string::npos) {
        double value = 0;
        auto r = std::from_chars(first, last, value);
        if (r.ec != std::errc() || r.ptr != last)
          throw EParserException(Format(str::kExprInvalidFloat, text.c_str()));
        tokens.push_back({AddConstant(std::make_unique<FloatConstant>(text, value)), text});
      } else {
        int32_t value = 0;
        auto r = std::from_chars(first, last, value);
        if (r.ec != std::errc() || r.ptr != last)
          throw EParserException(Format(str::kExprInvalidInteger, text.c_str()));
        tokens.push_back({AddConstant(std::make_unique<IntegerConstant>(text, value)), text});
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string value;
      bool closed = false;
      ++i;
      while (i < n) {
        if (s[i] == c) {
          // A doubled quote adds one quote character and the string goes on: 'it''s' yields it's.
          // The other kind of quote is an ordinary character.
          if (at(i + 1) == c) {
            value += c;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      std::string text(s.substr(start, i - start));
      // An unterminated string runs to the end of the text and keeps its opening quote as part of
      // the value, so 'abc without a closing quote has four characters.
      if (!closed) value = text;
      tokens.push_back({AddConstant(std::make_unique<StringConstant>(text, value)), text});
      continue;
    }
    if (IsLetter(c) || c == kHexPrefix) {
      ++i;
      while (IsLetter(at(i)) || IsDigit(at(i))) ++i;
      // An unknown name written as a call is no variable either.
      size_t next = i;
      while (at(next) == ' ') ++next;
      // Only names the word list lacks are refused here; the hook is not asked, since it could
      // supply only a variable. Spaces before the bracket do not matter.
      if (at(next) == '(' && words_.Search(s.substr(start, i - start)) == nullptr)
        Fail(str::kExprNoFunction);
    } else {
      const char d = at(i + 1);
      // Combinations are paired by shape alone, whether or not a word exists for them. "=="
      // therefore becomes one token, which LookUp then reports as unknown.
      bool pair = ((c == '<' || c == '>' || c == '=') && (d == '<' || d == '=' || d == '>')) ||
                  (c == '&' && d == '&') || (c == '|' && d == '|') || (c == ':' && d == '=') ||
                  (c == '!' && d == '=');
      // "++" and "--" are joined only when the word list has such a word; otherwise they stay two
      // signs for CheckTokens to collapse.
      if (!pair && (c == '+' || c == '-') && d == c)
        pair = words_.Search(std::string_view(s.data() + i, 2)) != nullptr;
      i += pair ? 2 : 1;
    }
    std::string text(s.substr(start, i - start));
    tokens.push_back({LookUp(text), text});
  }
  return tokens;
}

// Counts alone cannot reveal a wrong order: ") + (1" balances to zero and passes, to be caught by
// the bracket matching in CompileExpression.
void CustomExpressionParser::CheckTokens(std::vector<Token>& tokens) {
  int balance = 0;
  for (const Token& t : tokens) {
    if (IsLeft(t.word)) ++balance;
    if (IsRight(t.word)) --balance;
  }
  if (balance != 0) Fail(str::kExprUnequalBrackets);

  // Sign runs.
  ExprWord* unary_minus = words_.Search("-@");
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!IsSign(tokens[i].word)) continue;
    if (i > 0) {
      const ExprWord* prev = tokens[i - 1].word;
      // A sign after an operand or a closing bracket is the binary operator and is left alone. In
      // "3 - -2" the first minus is skipped for that reason, while the second follows a binary
      // operator and becomes "-@".
      if (!IsComma(prev) && !IsLeft(prev) && !IsBinaryOperator(prev)) continue;
    }
    size_t j = i;
    int minus = 0;
    while (j < tokens.size() && IsSign(tokens[j].word)) {
      if (tokens[j].word->Name() == "-") ++minus;
      ++j;
    }
    // The first sign of the run stays as the only token. An odd number of minuses turns it into
    // the unary minus; with an even number it keeps its binary word, so "--5" fails later in the
    // argument check.
    tokens.erase(tokens.begin() + std::ptrdiff_t(i + 1), tokens.begin() + std::ptrdiff_t(j));
    if (minus % 2 == 1 && unary_minus != nullptr) tokens[i].word = unary_minus;
  }

  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const ExprWord* a = tokens[i].word;
    const ExprWord* b = tokens[i + 1].word;
    if (a->IsOperand() && b->IsOperand())
      throw EParserException(
          Format(str::kExprMissingOperator, tokens[i].text.c_str(), tokens[i + 1].text.c_str()));
  }

  if (IsLeft(tokens.back().word)) Fail(str::kExprMissingClosingBracket);
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const ExprWord* a = tokens[i].word;
    const ExprWord* b = tokens[i + 1].word;
    if (IsRight(a) && IsLeft(b)) Fail(str::kExprMissingOperatorBrackets);
    if (IsRight(a) && b->IsOperand()) Fail(str::kExprMissingOperatorAfterBracket);
    if (a->IsOperand() && IsLeft(b)) Fail(str::kExprMissingOperatorBeforeBracket);
  }
}

// Builds the node for tokens lo up to but not including hi. Null means that nothing is left once
// enclosing brackets are stripped.
std::unique_ptr<ExpressionRec> CustomExpressionParser::MakeTree(const std::vector<Token>& tokens,
                                                                const std::vector<int>& match,
                                                                int lo, int hi, int depth) {
  if (depth > kMaxDepth) Fail(str::kExprTooDeep);
  // Strips brackets only when the first one closes at the very end, so "(1) + (2)" is untouched.
  // Tokens other than "(" have -1 in match and end the loop. This uses no recursion and so adds no
  // depth.
  while (hi - lo >= 2 && match[size_t(lo)] == hi - 1) {
    ++lo;
    --hi;
  }
  if (lo >= hi) return nullptr;

  auto node = std::make_unique<ExpressionRec>();
  if (hi - lo == 1) {
    ExprWord* word = tokens[size_t(lo)].word;
    // A function name standing alone is let through, because CheckArguments may still replace it
    // by a variable of that name.
    if (!word->IsOperand() && !word->IsFunction()) Fail(str::kExprOperatorMissing);
    node->expr_word = word;
    return node;
  }

  int best = -1;
  // Starts below zero so that an operator of precedence 0 can still be chosen.
  int best_prec = -1;
  for (int i = lo; i < hi; ++i) {
    const ExprWord* word = tokens[size_t(i)].word;
    if (IsLeft(word)) {
      i = match[size_t(i)];
      continue;
    }
    // The strict comparison keeps the leftmost of equal operators. For 10 - 4 - 3 the split is at
    // the first minus, giving 10 - (4 - 3) = 9.
    if (word->IsOperator() && Precedence(word) > best_prec) {
      best = i;
      best_prec = Precedence(word);
    }
  }
  if (best >= 0) {
    node->expr_word = tokens[size_t(best)].word;
    // A prefix operator has nothing on its left, so its operand becomes argument 0. A binary
    // operator missing one side likewise ends up with a single argument, which CheckWord has to
    // judge.
    if (lo < best) {
      if (auto arg = MakeTree(tokens, match, lo, best, depth + 1))
        node->arg_list[node->arg_count++] = std::move(arg);
    }
    if (best + 1 < hi) {
      if (auto arg = MakeTree(tokens, match, best + 1, hi, depth + 1))
        node->arg_list[node->arg_count++] = std::move(arg);
    }
    return node;
  }

  // A function call: name ( arg , arg ... )
  ExprWord* word = tokens[size_t(lo)].word;
  if (!word->IsFunction() || match[size_t(lo + 1)] != hi - 1) Fail(str::kExprOperatorMissing);
  node->expr_word = word;
  node->wants_function = true;
  int inner_lo = lo + 2;
  int inner_hi = hi - 1;
  if (inner_lo == inner_hi) return node;
  int arg_lo = inner_lo;
  // Runs one position past the last inner token so that the closing bracket ends the final
  // argument as a comma would. Nested brackets are jumped over, which keeps their commas out of
  // this call.
  for (int i = inner_lo; i <= inner_hi; ++i) {
    if (i < inner_hi && IsLeft(tokens[size_t(i)].word)) {
      i = match[size_t(i)];
      continue;
    }
    if (i == inner_hi || IsComma(tokens[size_t(i)].word)) {
      if (node->arg_count == kMaxArgs) Fail(str::kExprTooManyArguments);
      // An empty argument is stored as null to keep later ones in position; CheckWord reports it
      // as a type mismatch where the signature has a letter for it.
      node->arg_list[node->arg_count++] = MakeTree(tokens, match, arg_lo, i, depth + 1);
      arg_lo = i + 1;
    }
  }
  return node;
}

// 0 when `word` fits the node; else 1 too few arguments, 2 type mismatch,
// 3 too many arguments, 4 brackets on a non-function or none on a function.
int CustomExpressionParser::CheckWord(const ExpressionRec* node, const ExprWord* word) const {
  bool is_call = word->IsFunction() && !word->IsOperator();
  if (node->wants_function != is_call) return 4;
  std::string_view signature = word->Signature();
  // Types are compared before counts, so a missing argument is reported only when those present
  // fit. SUBSTR('a', 1) gives too few arguments, but UPPER(1) a type mismatch.
  for (int i = 0; i < node->arg_count && size_t(i) < signature.size(); ++i) {
    const ExpressionRec* arg = node->arg_list[i].get();
    if (arg == nullptr || arg->expr_word->ResultType() != TypeFromLetter(signature[size_t(i)]))
      return 2;
  }
  if (node->arg_count < word->MinFunctionArg()) return 1;
  if (node->arg_count > word->MaxFunctionArg()) return 3;
  return 0;
}

void CustomExpressionParser::CheckArguments(ExpressionRec* node) {
  // Arguments come first because choosing an overload may change their result types, which the
  // check of this node relies on.
  for (int i = 0; i < node->arg_count; ++i)
    if (node->arg_list[i]) CheckArguments(node->arg_list[i].get());

  ExprWord* word = node->expr_word;
  int error = CheckWord(node, word);
  while (error != 0) {
    // When no overload fits, the error reported is that of the last one tried.
    ExprWord* next = words_.NextOverload(word);
    if (next == nullptr) break;
    word = next;
    error = CheckWord(node, word);
  }
  if (error != 0 && !node->wants_function && words_.Contains(word)) {
    // A field may carry the name of a function or an operator.
    HandleUnknownVariable(word->Name());
    if (ExprWord* variable = words_.SearchVariable(word->Name())) {
      word = variable;
      error = CheckWord(node, word);
    }
  }
  if (error != 0) Fail(CheckMessage(error));
  node->expr_word = word;
}

// Replaces the largest sub-trees that cannot vary: if anything below varies, the arguments are
// tried separately. Running the steps here means that an error such as the division in 1 / 0 is
// raised while compiling.
void CustomExpressionParser::FoldConstants(std::unique_ptr<ExpressionRec>& node) {
  if (node->expr_word->IsOperand()) return;
  bool varies = false;
  auto scan = [&varies](auto& self, const ExpressionRec* n) -> void {
    if (n->expr_word->CanVary()) varies = true;
    for (int i = 0; i < n->arg_count && !varies; ++i) self(self, n->arg_list[i].get());
  };
  scan(scan, node.get());
  if (varies) {
    for (int i = 0; i < node->arg_count; ++i) FoldConstants(node->arg_list[i]);
    return;
  }

  ExprBuffer value;
  value.Allocate(ExprBuffer::kInitialSize);
  Chain chain;
  // The temporary chain writes to a local buffer, so result_ is untouched. The value is copied
  // into a constant before the nodes and the buffer go away.
  Link(node.get(), &value, chain);
  Run(chain.first);
  const char* v = value.start;
  std::unique_ptr<ExprWord> constant;
  switch (node->expr_word->ResultType()) {
    case etInteger: {
      int32_t x;
      std::memcpy(&x, v, sizeof x);
      constant = std::make_unique<IntegerConstant>("", x);
      break;
    }
    case etLargeInt: {
      int64_t x;
      std::memcpy(&x, v, sizeof x);
      constant = std::make_unique<LargeIntConstant>("", x);
      break;
    }
    case etFloat: {
      double x;
      std::memcpy(&x, v, sizeof x);
      constant = std::make_unique<FloatConstant>("", x);
      break;
    }
    case etBoolean:
      constant = std::make_unique<BooleanConstant>("", v[0] != 0);
      break;
    case etString:
      constant = std::make_unique<StringConstant>("", std::string(v));
      break;
    default:
      throw EParserException(Format(str::kNoResultTypeSupport, int(node->expr_word->ResultType())));
  }
  node = std::make_unique<ExpressionRec>();
  node->expr_word = AddConstant(std::move(constant));
}

void CustomExpressionParser::Link(ExpressionRec* node, ExprBuffer* dest, Chain& chain) {
  ExprWord* word = node->expr_word;
  // A word without a function only passes its operands on to the same destination. For 'a' + 'b' +
  // 'c' this makes three steps writing one after another to one buffer.
  if (word->Func() == nullptr) {
    for (int i = 0; i < node->arg_count; ++i) Link(node->arg_list[i].get(), dest, chain);
    return;
  }
  // The first step writing into a buffer rewinds it; later ones append.
  node->reset_dest = dest->pos == dest->start;
  // Here pos is only a mark that the buffer has a writer; Run rewinds it before real data arrives.
  if (node->reset_dest) dest->pos = dest->start + 1;
  node->oper = word->Func();
  node->aux = word->AsPointer();
  node->aux_len = word->LenAsPointer();
  for (int i = 0; i < node->arg_count; ++i) {
    ExpressionRec* arg = node->arg_list[i].get();
    node->args[i].Allocate(ExprBuffer::kInitialSize);
    node->arg_type[i] = arg->expr_word->ResultType();
    Link(arg, &node->args[i], chain);
  }
  node->res = DynamicType(dest);
  node->next = nullptr;
  // Appending after the recursive calls puts the argument steps ahead of this one, so its inputs
  // are ready when it runs.
  if (chain.last != nullptr)
    chain.last->next = node;
  else
    chain.first = node;
  chain.last = node;
}

void CustomExpressionParser::Run(ExpressionRec* first) {
  for (ExpressionRec* rec = first; rec != nullptr; rec = rec->next) {
    if (rec->reset_dest) rec->res.Rewind();
    rec->oper(rec);
  }
}

void CustomExpressionParser::Evaluate() {
  Run(first_step_);
}

}  // namespace dbf
