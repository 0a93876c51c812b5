/*
 * Implements the words of the expression language: the evaluation functions behind them, the word
 * constructors and the shared word tables. An operand's function copies the value found through
 * `aux` into `res`, while a function or operator reads its arguments from the `args` buffers and
 * writes its result to `res`. Arguments are read as raw bytes, so a word's signature letters must
 * agree with the C++ types its evaluation function was instantiated with. Numeric results are
 * stored at the start of the destination and strings are appended to it, which lets nested string
 * expressions share one buffer. The tables are built on first use and then handed out by
 * reference.
 */
#include "dbf/expr/dbf_prsdef.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "db/db_numtext.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_fields.h"

namespace dbf {

// Letters are matched in upper case only, so 'i' gives etUnknown. For the numeric types this is
// the inverse of Letter().
ExpressionType TypeFromLetter(char letter) {
  switch (letter) {
    case 'I':
      return etInteger;
    case 'S':
      return etString;
    case 'B':
      return etBoolean;
    case 'L':
      return etLargeInt;
    case 'F':
      return etFloat;
    case 'D':
      return etDateTime;
    default:
      return etUnknown;
  }
}

namespace {

// ---- Reading arguments, writing results ----

template <typename T>
T Arg(const ExpressionRec* rec, int i) {
  // The bytes are copied rather than read through a cast pointer, so the char buffer needs no
  // particular alignment. T must match the signature letter: reading an 'I' argument as int64_t
  // would take 8 bytes where 4 were written.
  T v;
  std::memcpy(&v, rec->args[i].start, sizeof(T));
  return v;
}

// Returns the argument buffer itself, not a copy. Callers may change the text in place, as the
// case-insensitive comparisons do.
char* StrArg(const ExpressionRec* rec, int i) {
  return rec->args[i].start;
}

// Evaluation function of the non-string operands. T fixes how many bytes are taken from `aux`, so
// it must be the type the word's AsPointer() refers to.
template <typename T>
void CopyValue(ExpressionRec* rec) {
  T v;
  std::memcpy(&v, rec->aux, sizeof(T));
  rec->res.Store(v);
}

void CopyString(ExpressionRec* rec) {
  // `aux` holds the address of the text pointer, not of the text, so a variable's owner can point
  // it at another text between evaluations without touching the compiled expression.
  const char* text = *static_cast<const char* const*>(rec->aux);
  // A missing or negative length means up to the zero byte. Any other length is taken as it is, so
  // a field without a terminator can be read, and a length of 0 yields an empty text.
  int len = rec->aux_len != nullptr ? *rec->aux_len : -1;
  rec->res.Append(text, len < 0 ? std::strlen(text) : size_t(len));
}

// ---- Arithmetic ----

template <typename T>
constexpr char Letter() {
  if constexpr (std::is_same_v<T, int32_t>) return 'I';
  if constexpr (std::is_same_v<T, int64_t>) return 'L';
  return 'F';
}

// The type both operands are converted to before an operation: double if either is double, else
// int64_t if either is int64_t, else int32_t. Two int32_t operands therefore stay 32 bits wide and
// are not promoted to a large integer.
template <typename A, typename B>
using Common = std::conditional_t<
    std::is_same_v<A, double> || std::is_same_v<B, double>, double,
    std::conditional_t<std::is_same_v<A, int64_t> || std::is_same_v<B, int64_t>, int64_t, int32_t>>;

// Goes through the signature letter, so result types and signatures come from the same mapping in
// Letter().
template <typename T>
constexpr ExpressionType TypeOf() {
  return TypeFromLetter(Letter<T>());
}

// Raises an error only when finite operands produce a non-finite result. An infinity or NaN that
// was already in an operand passes through to the result.
void CheckFloat(double r, double a, double b) {
  if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b))
    throw EParserException(str::kExprFloatOverflow);
}

struct AddOp {
  static constexpr const char* kName = "+";
  template <typename T>
  static T Apply(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined. For
      // int32_t, 2147483647 + 1 gives -2147483648.
      return T(U(a) + U(b));
    } else {
      T r = a + b;
      CheckFloat(r, a, b);
      return r;
    }
  }
};

struct SubOp {
  static constexpr const char* kName = "-";
  template <typename T>
  static T Apply(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      return T(U(a) - U(b));
    } else {
      T r = a - b;
      CheckFloat(r, a, b);
      return r;
    }
  }
};

struct MulOp {
  static constexpr const char* kName = "*";
  template <typename T>
  static T Apply(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      return T(U(a) * U(b));
    } else {
      T r = a * b;
      CheckFloat(r, a, b);
      return r;
    }
  }
};

struct DivOp {
  static constexpr const char* kName = "/";
  template <typename T>
  static T Apply(T a, T b) {
    // Covers integers and floats alike, and -0.0 too since it compares equal to 0. It has to come
    // before the integer division, which is undefined for a zero divisor.
    if (b == 0) throw EParserException(str::kExprDivisionByZero);
    if constexpr (std::is_integral_v<T>) {
      // The one quotient that does not fit wraps around like the others.
      if (b == -1) return T(std::make_unsigned_t<T>(0) - std::make_unsigned_t<T>(a));
      // Integer division truncates toward zero: -7 / 2 gives -3. The result stays an integer; only
      // a float operand selects the other branch.
      return a / b;
    } else {
      T r = a / b;
      CheckFloat(r, a, b);
      return r;
    }
  }
};

// Both arguments are converted to the common type before the operation runs. For int32_t and
// int64_t operands the sum is thus computed in 64 bits and cannot wrap at 32.
template <typename A, typename B, typename Operation>
void FuncArith(ExpressionRec* rec) {
  using C = Common<A, B>;
  rec->res.Store(Operation::template Apply<C>(C(Arg<A>(rec, 0)), C(Arg<B>(rec, 1))));
}

// The six comparison operators receive a three-way result: negative, zero or positive for less,
// equal or greater. This lets FuncCompare and FuncStrCompare share them, so Apply must test only
// the sign, as strcmp promises no particular magnitude.
struct EqOp {
  static constexpr const char* kName = "=";
  static bool Apply(int c) { return c == 0; }
};
struct LtOp {
  static constexpr const char* kName = "<";
  static bool Apply(int c) { return c < 0; }
};
struct GtOp {
  static constexpr const char* kName = ">";
  static bool Apply(int c) { return c > 0; }
};
struct LeOp {
  static constexpr const char* kName = "<=";
  static bool Apply(int c) { return c <= 0; }
};
struct GeOp {
  static constexpr const char* kName = ">=";
  static bool Apply(int c) { return c >= 0; }
};
struct NeOp {
  static constexpr const char* kName = "<>";
  static bool Apply(int c) { return c != 0; }
};

template <typename A, typename B, typename Operation>
void FuncCompare(ExpressionRec* rec) {
  using C = Common<A, B>;
  // A large integer compared with a float is converted to double, which is exact only up to 2^53.
  // So 9007199254740993 compares equal to the float 9007199254740992.
  C a = C(Arg<A>(rec, 0));
  C b = C(Arg<B>(rec, 1));
  bool r;
  if constexpr (std::is_same_v<C, double>) {
    // Unordered operands (NaN) are only unequal.
    if (std::isnan(a) || std::isnan(b))
      r = std::is_same_v<Operation, NeOp>;
    else
      r = Operation::Apply(a < b ? -1 : (a > b ? 1 : 0));
  } else {
    r = Operation::Apply(a < b ? -1 : (a > b ? 1 : 0));
  }
  rec->res.Store(uint8_t(r));
}

template <typename T>
void FuncNegate(ExpressionRec* rec) {
  // Integers are negated as 0 minus the value in unsigned arithmetic, so the lowest value, which
  // has no positive counterpart, maps to itself instead of overflowing.
  T v = Arg<T>(rec, 0);
  if constexpr (std::is_integral_v<T>)
    rec->res.Store(T(std::make_unsigned_t<T>(0) - std::make_unsigned_t<T>(v)));
  else
    rec->res.Store(T(-v));
}

// ---- Booleans ----

void FuncNot(ExpressionRec* rec) {
  rec->res.Store(uint8_t(Arg<uint8_t>(rec, 0) == 0));
}
void FuncAnd(ExpressionRec* rec) {
  // Both arguments are already in their buffers, so the short circuit skips only a read, not the
  // evaluation of the right operand. Any nonzero byte counts as true, and the result is normalised
  // to 0 or 1.
  rec->res.Store(uint8_t(Arg<uint8_t>(rec, 0) != 0 && Arg<uint8_t>(rec, 1) != 0));
}
void FuncOr(ExpressionRec* rec) {
  rec->res.Store(uint8_t(Arg<uint8_t>(rec, 0) != 0 || Arg<uint8_t>(rec, 1) != 0));
}

// ---- Strings ----

int ClampWidth(int32_t w) {
  // A negative width or count becomes 0. The upper bound keeps an expression from requesting an
  // arbitrarily large buffer.
  return std::clamp<int32_t>(w, 0, kMaxStrWidth);
}

// Appends `text`, right-aligned in `width` characters when it is shorter.
void AppendPadded(DynamicType& res, const char* text, size_t n, size_t width) {
  // Space for the padding must be secured before memset, which writes straight into the buffer. A
  // text longer than `width` is not cut here; callers shorten it first.
  res.AssureSpace(std::max(n, width) + 4);
  if (n < width) {
    std::memset(res.Pos(), ' ', width - n);
    res.Advance(width - n);
  }
  res.Append(text, n);
}

void FuncStrFloat(ExpressionRec* rec) {
  double value = Arg<double>(rec, 0);
  // The default of 18 only limits the length. Without a width argument the text is cut to 18
  // characters but not padded, as the padding width passed below is then 0.
  int width = rec->arg_count > 1 ? ClampWidth(Arg<int32_t>(rec, 1)) : 18;
  int decimals = rec->arg_count > 2 ? std::clamp<int32_t>(Arg<int32_t>(rec, 2), 0, 18) : 0;
  // Magnitudes from 1e18 up switch to scientific notation. NaN and the infinities are routed to
  // FixedText, whatever the outcome of the size comparison.
  const std::string text = std::fabs(value) < 1e18 || !std::isfinite(value)
                               ? db::FixedText(value, decimals)
                               : db::ScientificText(value, 17, true);
  // Cuts from the right, keeping the leading characters: the text 123.45 in width 4 becomes
  // "123.". StrInteger does the opposite and keeps the last digits.
  size_t len = std::min(text.size(), size_t(width));
  AppendPadded(rec->res, text.data(), len, rec->arg_count > 1 ? size_t(width) : 0);
}

// Integers: the digits right-aligned in the width, the sign before them; when
// the width is too small only the lowest digits remain (the sign keeps its
// place). Without a width, the plain decimal text.
void StrInteger(ExpressionRec* rec, int64_t value) {
  // Negating as unsigned also handles the lowest int64_t, whose magnitude does not fit in the
  // signed type.
  const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  const std::string digit_text = db::UIntText(magnitude);
  const char* digits = digit_text.data();
  const int n = int(digit_text.size());
  // Holds at most a sign and 19 digits. The padding never passes through it, so a large width
  // cannot overrun it.
  char text[28];
  int len;
  if (rec->arg_count > 1) {
    int width = ClampWidth(Arg<int32_t>(rec, 1));
    // One place is reserved for the sign. With value -12345 and width 3, room and keep are 2 and
    // the text is "-45"; with value -42 and width 6 all digits fit and AppendPadded puts three
    // spaces before "-42".
    int room = value < 0 ? std::max(width - 1, 0) : width;
    int keep = std::min(n, room);
    len = 0;
    if (value < 0 && width > 0) text[len++] = '-';
    std::memcpy(text + len, digits + n - keep, size_t(keep));
    len += keep;
    AppendPadded(rec->res, text, size_t(len), size_t(width));
  } else {
    const std::string plain = db::IntText(value);
    rec->res.Append(plain.data(), plain.size());
  }
  // The decimals of an integer are zeros added after the padded number, so they come on top of the
  // width: value 42, width 5 and 2 decimals give "   42.00", 8 characters.
  if (rec->arg_count > 2) {
    int decimals = ClampWidth(Arg<int32_t>(rec, 2));
    if (decimals > 0) {
      rec->res.AssureSpace(size_t(decimals) + 5);
      *rec->res.Pos() = '.';
      // These bytes are written directly, so the position must be advanced and the zero byte set
      // by hand. The position stays on the zero byte, so a following append overwrites it.
      std::memset(rec->res.Pos() + 1, '0', size_t(decimals));
      rec->res.Advance(size_t(decimals) + 1);
      *rec->res.Pos() = 0;
    }
  }
}

void FuncStrInteger(ExpressionRec* rec) {
  StrInteger(rec, Arg<int32_t>(rec, 0));
}
void FuncStrLargeInt(ExpressionRec* rec) {
  StrInteger(rec, Arg<int64_t>(rec, 0));
}

void FuncDtos(ExpressionRec* rec) {
  double value = Arg<double>(rec, 0);
  // Stays as the result when the date cannot be decoded. The remainders below bound each part to
  // its digits, since exactly 8 bytes are appended; 5 March 2024 becomes "20240305".
  std::string text = "00000000";
  int year, month, day;
  if (DecodeDate(value, &year, &month, &day))
    text = db::ZeroPadded(year % 10000, 4) + db::ZeroPadded(month % 100, 2) +
           db::ZeroPadded(day % 100, 2);
  rec->res.Append(text.data(), 8);
}

// The bytes of the 1-based range [start, start + count) that exist.
void FuncSubstr(ExpressionRec* rec) {
  const char* s = StrArg(rec, 0);
  int64_t len = int64_t(std::strlen(s));
  int64_t first = std::max<int64_t>(Arg<int32_t>(rec, 1), 1);
  // Computed in 64 bits so that start + count cannot overflow, and from the unclamped start, so
  // positions before the text use up part of the count. Start 0 with count 3 gives first 1 and end
  // 3, hence 2 bytes; start 2 with count 3 on "abcdef" gives "bcd".
  int64_t end = int64_t(Arg<int32_t>(rec, 1)) + std::max<int64_t>(Arg<int32_t>(rec, 2), 0);
  end = std::min(end, len + 1);
  if (end <= first)
    rec->res.Append(s, 0);
  else
    rec->res.Append(s + first - 1, size_t(end - first));
}

void FuncUpper(ExpressionRec* rec) {
  const char* s = StrArg(rec, 0);
  size_t n = std::strlen(s);
  rec->res.Append(s, n);
  // Converts only the n bytes just appended. What earlier operands put in the same buffer keeps
  // its case.
  UpperCaseText(rec->res.Pos() - n, n);
}

void FuncLower(ExpressionRec* rec) {
  const char* s = StrArg(rec, 0);
  size_t n = std::strlen(s);
  rec->res.Append(s, n);
  LowerCaseText(rec->res.Pos() - n, n);
}

// strcmp orders by byte value, not by language rules. When case is ignored, both argument buffers
// are upper-cased in place, so they must hold copies and not the operands' own texts.
template <typename Operation, bool kIgnoreCase>
void FuncStrCompare(ExpressionRec* rec) {
  char* a = StrArg(rec, 0);
  char* b = StrArg(rec, 1);
  if (kIgnoreCase) {
    UpperCaseText(a, std::strlen(a));
    UpperCaseText(b, std::strlen(b));
  }
  rec->res.Store(uint8_t(Operation::Apply(std::strcmp(a, b))));
}

template <bool kIgnoreCase>
void FuncStrPartialEqual(ExpressionRec* rec) {
  // The right operand is the pattern; an asterisk in the left one is an ordinary character.
  rec->res.Store(uint8_t(WildcardEqual(StrArg(rec, 0), StrArg(rec, 1), kIgnoreCase)));
}

// ---- Building the tables ----

std::shared_ptr<Function> Op(const std::string& name, const std::string& signature,
                             ExpressionType result, ExprFunc func, int precedence) {
  return std::make_shared<Function>(name, "", signature, int(signature.size()), result, func, true,
                                    precedence, "");
}

std::shared_ptr<Function> Fn(const std::string& name, const std::string& short_name,
                             const std::string& signature, int min_args, ExpressionType result,
                             ExprFunc func, const std::string& description) {
  return std::make_shared<Function>(name, short_name, signature, min_args, result, func, false, 0,
                                    description);
}

template <typename Operation>
void AddArithmetic(WordVector& words) {
  // The signature and the function's template arguments come from the same A and B, so they cannot
  // disagree. For double and int32_t the word gets signature "FI", result type float and
  // FuncArith<double, int32_t, Operation>. All four arithmetic operators share precedence 40.
  auto add = [&words]<typename A, typename B>() {
    std::string signature{Letter<A>(), Letter<B>()};
    words.push_back(
        Op(Operation::kName, signature, TypeOf<Common<A, B>>(), &FuncArith<A, B, Operation>, 40));
  };
  add.template operator()<double, double>();
  add.template operator()<double, int32_t>();
  add.template operator()<int32_t, double>();
  add.template operator()<int32_t, int32_t>();
  add.template operator()<double, int64_t>();
  add.template operator()<int32_t, int64_t>();
  add.template operator()<int64_t, double>();
  add.template operator()<int64_t, int64_t>();
  add.template operator()<int64_t, int32_t>();
}

// Registers the same nine type pairs as AddArithmetic, but the result is boolean for each of them.
// String comparisons are absent here, as they live in the separate case-sensitive and
// case-insensitive tables.
template <typename Operation>
void AddComparison(WordVector& words) {
  auto add = [&words]<typename A, typename B>() {
    std::string signature{Letter<A>(), Letter<B>()};
    words.push_back(Op(Operation::kName, signature, etBoolean, &FuncCompare<A, B, Operation>, 80));
  };
  add.template operator()<double, double>();
  add.template operator()<double, int32_t>();
  add.template operator()<int32_t, int32_t>();
  add.template operator()<int32_t, double>();
  add.template operator()<int64_t, int64_t>();
  add.template operator()<int64_t, double>();
  add.template operator()<int64_t, int32_t>();
  add.template operator()<double, int64_t>();
  add.template operator()<int32_t, int64_t>();
}

WordVector MakeGeneralWords() {
  WordVector w;
  w.push_back(std::make_shared<LeftBracket>());
  w.push_back(std::make_shared<RightBracket>());
  w.push_back(std::make_shared<Comma>());
  w.push_back(Op("-@", "I", etInteger, &FuncNegate<int32_t>, 20));
  w.push_back(Op("-@", "F", etFloat, &FuncNegate<double>, 20));
  w.push_back(Op("-@", "L", etLargeInt, &FuncNegate<int64_t>, 20));
  // Concatenation has no function: its operands append into one buffer.
  w.push_back(Op("+", "SS", etString, nullptr, 40));
  AddArithmetic<AddOp>(w);
  AddArithmetic<SubOp>(w);
  AddArithmetic<MulOp>(w);
  AddArithmetic<DivOp>(w);
  AddComparison<EqOp>(w);
  AddComparison<LtOp>(w);
  AddComparison<GtOp>(w);
  AddComparison<LeOp>(w);
  AddComparison<GeOp>(w);
  AddComparison<NeOp>(w);
  w.push_back(Op("NOT", "B", etBoolean, &FuncNot, 85));
  w.push_back(Op("AND", "BB", etBoolean, &FuncAnd, 90));
  w.push_back(Op("OR", "BB", etBoolean, &FuncOr, 100));
  // With three letters in the signature and a minimum of 1, width and decimals are optional. The
  // evaluation functions look at `arg_count` before reading them, because the buffer of an omitted
  // argument holds no value.
  w.push_back(Fn("STR", "", "FII", 1, etString, &FuncStrFloat, "Converts a float to text"));
  w.push_back(Fn("STR", "", "III", 1, etString, &FuncStrInteger, "Converts an integer to text"));
  w.push_back(
      Fn("STR", "", "LII", 1, etString, &FuncStrLargeInt, "Converts a large integer to text"));
  w.push_back(Fn("DTOS", "", "D", 1, etString, &FuncDtos, "Converts a date to yyyymmdd"));
  w.push_back(Fn("SUBSTR", "SUBS", "SII", 3, etString, &FuncSubstr, "Part of a text"));
  auto upper = Fn("UPPERCASE", "UPPER", "S", 1, etString, &FuncUpper, "Text in upper case");
  auto lower = Fn("LOWERCASE", "LOWER", "S", 1, etString, &FuncLower, "Text in lower case");
  // Must be set while the pointer still has type Function, as the table's element type ExprWord
  // has no such setter. StringOp follows the same order.
  upper->SetCharsetDependent(true);
  lower->SetCharsetDependent(true);
  w.push_back(upper);
  w.push_back(lower);
  return w;
}

std::shared_ptr<ExprWord> StringOp(const char* name, ExprFunc func) {
  auto word = Op(name, "SS", etBoolean, func, 80);
  word->SetCharsetDependent(true);
  return word;
}

// Leaves out "=", which comes from a separate table so that exact and wildcard equality can be
// exchanged without affecting the ordering operators.
template <bool kIgnoreCase>
WordVector MakeOrderingWords() {
  return {StringOp("<", &FuncStrCompare<LtOp, kIgnoreCase>),
          StringOp(">", &FuncStrCompare<GtOp, kIgnoreCase>),
          StringOp("<=", &FuncStrCompare<LeOp, kIgnoreCase>),
          StringOp(">=", &FuncStrCompare<GeOp, kIgnoreCase>),
          StringOp("<>", &FuncStrCompare<NeOp, kIgnoreCase>)};
}

}  // namespace

// ---- Words ----

IntegerConstant::IntegerConstant(std::string name, int32_t value)
    : Constant(std::move(name), etInteger, &CopyValue<int32_t>), value_(value) {}

LargeIntConstant::LargeIntConstant(std::string name, int64_t value)
    : Constant(std::move(name), etLargeInt, &CopyValue<int64_t>), value_(value) {}

FloatConstant::FloatConstant(std::string name, double value)
    : Constant(std::move(name), etFloat, &CopyValue<double>), value_(value) {}

// `text_` points into `value_`, so `value_` has to be declared and initialised first. The pointer
// stays valid because words cannot be copied and `value_` is not changed afterwards. No length
// address is provided, so the text ends at its first zero byte.
StringConstant::StringConstant(std::string name, std::string value)
    : Constant(std::move(name), etString, &CopyString),
      value_(std::move(value)),
      text_(value_.c_str()) {}

BooleanConstant::BooleanConstant(std::string name, bool value)
    : Constant(std::move(name), etBoolean, &CopyValue<uint8_t>), value_(value ? 1 : 0) {}

// Like the other variables, stores only the address. The owner must keep the value alive as long
// as the word can be evaluated, and a new value is picked up at the next evaluation.
IntegerVariable::IntegerVariable(std::string name, const int32_t* value)
    : Variable(std::move(name), etInteger, &CopyValue<int32_t>, value) {}

LargeIntVariable::LargeIntVariable(std::string name, const int64_t* value)
    : Variable(std::move(name), etLargeInt, &CopyValue<int64_t>, value) {}

FloatVariable::FloatVariable(std::string name, const double* value)
    : Variable(std::move(name), etFloat, &CopyValue<double>, value) {}

// Copies a double just as FloatVariable does; only the result type differs, which is what a
// signature letter 'D' such as that of DTOS stands for.
DateTimeVariable::DateTimeVariable(std::string name, const double* value)
    : Variable(std::move(name), etDateTime, &CopyValue<double>, value) {}

BooleanVariable::BooleanVariable(std::string name, const uint8_t* value)
    : Variable(std::move(name), etBoolean, &CopyValue<uint8_t>, value) {}

// LenAsPointer() exposes the address of `fixed_len_`, so a later SetFixedLen() is visible to
// whoever holds that address.
StringVariable::StringVariable(std::string name, const char* const* text, int fixed_len)
    : Variable(std::move(name), etString, &CopyString, text), fixed_len_(fixed_len) {}

// `min_args_` reads the member `signature_`, since the parameter has been moved from by then. This
// relies on `signature_` being declared before `min_args_` in the class. For operators the
// `min_args` argument is ignored.
Function::Function(std::string name, std::string short_name, std::string signature, int min_args,
                   ExpressionType result, ExprFunc func, bool is_operator, int precedence,
                   std::string description)
    : ExprWord(std::move(name), func),
      short_name_(std::move(short_name)),
      signature_(std::move(signature)),
      min_args_(is_operator ? int(signature_.size()) : min_args),
      result_(result),
      is_operator_(is_operator),
      precedence_(precedence),
      description_(std::move(description)) {
  // The argument arrays of ExpressionRec have kMaxArgs entries, so a longer signature would index
  // past them.
  if (signature_.size() > size_t(kMaxArgs)) throw EParserException(str::kExprTooManyWordArguments);
}

// ---- Wildcards ----

bool WildcardEqual(char* value, char* pattern, bool case_insensitive) {
  size_t vlen = std::strlen(value);
  size_t plen = std::strlen(pattern);
  if (case_insensitive) {
    UpperCaseText(value, vlen);
    UpperCaseText(pattern, plen);
  }
  bool leading = plen > 0 && pattern[0] == '*';
  bool trailing = plen > 0 && pattern[plen - 1] == '*';
  // A lone "*" is both leading and trailing; the length test sends it to the next branch, since
  // plen - 2 would wrap around. The pattern "**" has an empty inner part, which is found in any
  // value.
  if (leading && trailing && plen >= 2) {
    std::string_view inner(pattern + 1, plen - 2);
    return std::string_view(value, vlen).find(inner) != std::string_view::npos;
  }
  if (leading) {
    size_t n = plen - 1;
    // The length test must come first, or the start of the compared tail would lie before the
    // value. For "report" and "*ort", n is 3 and the last three bytes are compared. For "*", n is
    // 0 and every value matches.
    return vlen >= n && std::memcmp(value + vlen - n, pattern + 1, n) == 0;
  }
  if (trailing) {
    size_t n = plen - 1;
    return vlen >= n && std::memcmp(value, pattern, n) == 0;
  }
  // Reached without an asterisk at either end. One in the middle is compared literally, and an
  // empty pattern matches only an empty value.
  return vlen == plen && std::memcmp(value, pattern, plen) == 0;
}

// ---- Tables ----

const WordVector& GeneralWords() {
  // Built once, on the first call; the language makes this initialisation thread-safe. All callers
  // share the same word objects, so changing a word through one of the pointers affects every user
  // of the table.
  static const WordVector words = MakeGeneralWords();
  return words;
}

const WordVector& CaseInsensitiveOrderingWords() {
  static const WordVector words = MakeOrderingWords<true>();
  return words;
}

// Here an asterisk has no special meaning. The partial variant below registers the same name and
// signature, so the two are alternatives.
const WordVector& CaseInsensitiveEqualWords() {
  static const WordVector words = {StringOp("=", &FuncStrCompare<EqOp, true>)};
  return words;
}

const WordVector& CaseInsensitivePartialEqualWords() {
  static const WordVector words = {StringOp("=", &FuncStrPartialEqual<true>)};
  return words;
}

const WordVector& CaseSensitiveOrderingWords() {
  static const WordVector words = MakeOrderingWords<false>();
  return words;
}

const WordVector& CaseSensitiveEqualWords() {
  static const WordVector words = {StringOp("=", &FuncStrCompare<EqOp, false>)};
  return words;
}

const WordVector& CaseSensitivePartialEqualWords() {
  static const WordVector words = {StringOp("=", &FuncStrPartialEqual<false>)};
  return words;
}

}  // namespace dbf
