/*
 * Field values are read from a record image into typed slots, and compiled expressions read those
 * slots by address. Parsing creates one slot object per distinct field as the engine meets names
 * it does not know; each extraction refreshes the slots first, then evaluates or returns the
 * single field's value. Changing case or partial matching rebuilds the word list and compiles
 * again, while changing the string mode only adjusts existing slots. Returned addresses point into
 * the parser or the record, so a later extraction can overwrite the value.
 */
#include "dbf/expr/dbf_parser.h"

#include <algorithm>
#include <cstring>

#include "dbf/table/dbf_lang.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

// ---- Field variables ----

StringFieldVar::StringFieldVar(const DbfFieldDef& field, const DbfFile& file)
    : FieldVar(field, file), own_(size_t(field.Size()) * 3 + 1, ' ') {
  // Until the first refresh the text is the field's length of spaces.
  own_[size_t(field.Size())] = 0;
  // The variable word holds the address of text_, so pointing text_ elsewhere needs no new
  // binding. own_ is never resized, which keeps this pointer valid.
  text_ = own_.data();
}

// The mode is applied again because SetMode cannot set a fixed length while no word is attached.
void StringFieldVar::SetExprWord(ExprWord* word) {
  FieldVar::SetExprWord(word);
  SetMode(mode_);
}

void StringFieldVar::SetMode(StringFieldMode mode) {
  mode_ = mode;
  if (word_ != nullptr) word_->SetFixedLen(mode == sfmTranslatedTrimmed ? -1 : field_->Size());
  // Leaving raw mode drops the pointer into the last record image, which may be gone. The new text
  // appears only at the next Refresh.
  if (mode != sfmRaw) text_ = own_.data();
}

void StringFieldVar::Refresh(const uint8_t* record) {
  const char* field = reinterpret_cast<const char*>(record) + field_->Offset();
  size_t len = size_t(field_->Size());
  // Nothing is copied here: the text lives only as long as the caller's record buffer and ends by
  // the word's fixed length, not by a zero.
  if (mode_ == sfmRaw) {
    text_ = field;
    return;
  }
  if (mode_ == sfmTranslatedTrimmed) {
    std::string_view bytes;
    // Only the length is used. The copy still starts at the field's offset, so "Tarte" in a
    // 10-byte field gives len 5.
    file_->FieldDefs().FieldBytes(*field_, record, true, &bytes);
    len = bytes.size();
  }
  int code_page = file_->UseCodePage();
  size_t n = len;
  if (code_page == 0 || code_page == kDefaultCodePage) {
    std::memcpy(own_.data(), field, len);
  } else if (converter_.Translate(std::string_view(field, len), code_page, false, &scratch_)) {
    // Conversion can change the length. A 10-byte field has 31 bytes in own_, so at most 30 are
    // copied and one stays for the zero.
    n = std::min(scratch_.size(), own_.size() - 1);
    std::memcpy(own_.data(), scratch_.data(), n);
  } else {
    // Text that cannot be converted is passed on as stored instead of failing the extraction.
    std::memcpy(own_.data(), field, len);
  }
  // The untrimmed form always covers the field's length.
  if (mode_ == sfmTranslated && n < size_t(field_->Size())) {
    // Padding keeps the text as long as the fixed length announced to the word.
    std::memset(own_.data() + n, ' ', size_t(field_->Size()) - n);
    n = size_t(field_->Size());
  }
  own_[n] = 0;
  text_ = own_.data();
}

void IntegerFieldVar::Refresh(const uint8_t* record) {
  // Reset first, so that a field without a value does not keep the previous record's number.
  value_ = 0;
  FieldValue v;
  if (file_->GetFieldData(*field_, field_->FieldType(), record, &v)) {
    // Small, plain and auto-increment integers share this class; the 64-bit value is narrowed to
    // the 4-byte slot the expression reads.
    if (const int64_t* i = std::get_if<int64_t>(&v)) value_ = int32_t(*i);
  }
}

void LargeIntFieldVar::Refresh(const uint8_t* record) {
  value_ = 0;
  FieldValue v;
  if (file_->GetFieldData(*field_, db::ftLargeint, record, &v)) {
    if (const int64_t* i = std::get_if<int64_t>(&v)) value_ = *i;
  }
}

void FloatFieldVar::Refresh(const uint8_t* record) {
  value_ = 0;
  FieldValue v;
  if (file_->GetFieldData(*field_, db::ftFloat, record, &v)) {
    if (const double* d = std::get_if<double>(&v)) value_ = *d;
  }
}

void DateTimeFieldVar::Refresh(const uint8_t* record) {
  value_ = 0;
  FieldValue v;
  // Date fields are also requested as date-time, so both kinds arrive as a double.
  if (file_->GetFieldData(*field_, db::ftDateTime, record, &v)) {
    if (const double* d = std::get_if<double>(&v)) value_ = *d;
  }
}

void BooleanFieldVar::Refresh(const uint8_t* record) {
  value_ = 0;
  FieldValue v;
  if (file_->GetFieldData(*field_, db::ftBoolean, record, &v)) {
    if (const bool* b = std::get_if<bool>(&v)) value_ = *b ? 1 : 0;
  }
}

// ---- DbfParser ----

DbfParser::DbfParser(const DbfFile& file) : file_(&file) {
  // No expression is stored yet, so this only fills the word list.
  FillExpressList();
}

DbfParser::~DbfParser() {
  ClearExpressions();
}

void DbfParser::FillExpressList() {
  // Copied because ClearExpressions empties current_expression_.
  std::string text = current_expression_;
  // Compiled steps point at words, so they must go before the list is emptied.
  ClearExpressions();
  ExpressList& words = WordList();
  words.Clear();
  words.AddList(GeneralWords());
  if (case_insensitive_) {
    words.AddList(CaseInsensitiveOrderingWords());
    words.AddList(partial_match_ ? CaseInsensitivePartialEqualWords()
                                 : CaseInsensitiveEqualWords());
  } else {
    words.AddList(CaseSensitiveOrderingWords());
    words.AddList(partial_match_ ? CaseSensitivePartialEqualWords() : CaseSensitiveEqualWords());
  }
  // If the text no longer compiles, the exception leaves through the setter with the new setting
  // kept and no expression.
  if (!text.empty()) ParseExpression(text);
}

void DbfParser::SetCaseInsensitive(bool on) {
  if (on == case_insensitive_) return;
  case_insensitive_ = on;
  FillExpressList();
}

void DbfParser::SetPartialMatch(bool on) {
  if (on == partial_match_) return;
  partial_match_ = on;
  FillExpressList();
}

void DbfParser::SetStringFieldMode(StringFieldMode mode) {
  if (mode == string_field_mode_) return;
  string_field_mode_ = mode;
  // No recompilation is needed: the words keep their slots, and only fixed lengths and text
  // pointers change.
  for (auto& entry : field_vars_) {
    if (auto* s = dynamic_cast<StringFieldVar*>(entry.second.get())) s->SetMode(mode);
  }
}

// The result points into the table's field definitions, which must outlive the variables built on
// it.
const DbfFieldDef* DbfParser::FindField(const std::string& name) const {
  std::string upper = name;
  UpperCaseText(upper.data(), upper.size());
  for (const DbfFieldDef& def : file_->FieldDefs()) {
    if (def.FieldName() == upper) return &def;
  }
  return nullptr;
}

FieldVar* DbfParser::FindFieldVar(const std::string& name) const {
  for (const auto& entry : field_vars_) {
    if (CompareNames(entry.first, name) == 0) return entry.second.get();
  }
  return nullptr;
}

void DbfParser::HandleUnknownVariable(const std::string& name) {
  // A field used twice, as in "QTY * QTY", shares one variable and one word.
  if (FindFieldVar(name) != nullptr) return;
  const DbfFieldDef* def = FindField(name);
  if (def == nullptr) throw EDbfError(Format(str::kIndexUnknownField, name.c_str()));

  std::unique_ptr<FieldVar> var;
  ExprWord* word = nullptr;
  switch (def->FieldType()) {
    case db::ftString: {
      auto s = std::make_unique<StringFieldVar>(*def, *file_);
      // The word gets the address of text_ inside the heap object, so moving the unique_ptr or
      // growing field_vars_ does not disturb it.
      word =
          DefineStringVariable(name, static_cast<const char* const*>(s->FieldVal()), def->Size());
      var = std::move(s);
      break;
    }
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftAutoInc:
      var = std::make_unique<IntegerFieldVar>(*def, *file_);
      word = DefineIntegerVariable(name, static_cast<const int32_t*>(var->FieldVal()));
      break;
    case db::ftLargeint:
      var = std::make_unique<LargeIntFieldVar>(*def, *file_);
      word = DefineLargeIntVariable(name, static_cast<const int64_t*>(var->FieldVal()));
      break;
    case db::ftFloat:
      var = std::make_unique<FloatFieldVar>(*def, *file_);
      word = DefineFloatVariable(name, static_cast<const double*>(var->FieldVal()));
      break;
    case db::ftDate:
    case db::ftDateTime:
      var = std::make_unique<DateTimeFieldVar>(*def, *file_);
      word = DefineDateTimeVariable(name, static_cast<const double*>(var->FieldVal()));
      break;
    case db::ftBoolean:
      var = std::make_unique<BooleanFieldVar>(*def, *file_);
      word = DefineBooleanVariable(name, static_cast<const uint8_t*>(var->FieldVal()));
      break;
    default:
      throw EDbfError(Format(str::kInvalidIndexFieldType, name.c_str()));
  }
  var->SetExprWord(word);
  // This comes after the word is attached, so the parser's mode also reaches the word's fixed
  // length.
  if (auto* s = dynamic_cast<StringFieldVar*>(var.get())) s->SetMode(string_field_mode_);
  field_vars_.emplace_back(name, std::move(var));
}

void DbfParser::ValidateExpression(const std::string&) {}

void DbfParser::ParseExpression(const std::string& text) {
  ClearExpressions();
  try {
    // Tested before compiling, so a lone field named like a function, such as STR, is read as the
    // field.
    if (FindField(text) != nullptr) {
      HandleUnknownVariable(text);
      // The list was just cleared, so the front entry is this field.
      field_type_ = field_vars_.front().second->FieldType();
      single_string_ = dynamic_cast<StringFieldVar*>(field_vars_.front().second.get());
    } else {
      CompileExpression(text);
      is_expression_ = true;
    }
    // Runs inside the try, so an override that throws also undoes the parse.
    ValidateExpression(text);
  } catch (...) {
    ClearExpressions();
    throw;
  }
  current_expression_ = text;
}

void DbfParser::ClearExpressions() {
  // The order matters: compiled steps refer to words, and words refer to slots, so they are
  // released in that sequence.
  CustomExpressionParser::ClearExpressions();
  for (auto& entry : field_vars_) WordList().Remove(entry.second->Word());
  field_vars_.clear();
  single_string_ = nullptr;
  is_expression_ = false;
  field_type_ = etUnknown;
  current_expression_.clear();
}

const char* DbfParser::ExtractFromBuffer(const uint8_t* record) {
  for (auto& entry : field_vars_) entry.second->Refresh(record);
  if (is_expression_) {
    Evaluate();
    return ResultBuffer();
  }
  // For text, FieldVal is the address of a pointer, so the characters must be returned separately.
  if (single_string_ != nullptr) return single_string_->Text();
  if (field_vars_.empty()) return ResultBuffer();
  return static_cast<const char*>(field_vars_.front().second->FieldVal());
}

ExpressionType DbfParser::ResultType() const {
  return is_expression_ ? CustomExpressionParser::ResultType() : field_type_;
}

int DbfParser::ResultLen() const {
  switch (ResultType()) {
    case etBoolean:
      return 1;
    case etInteger:
      return 4;
    case etFloat:
    case etDateTime:
      return 8;
    case etString:
      // A string result without a compiled expression means a single text field, so the front
      // entry exists.
      if (!is_expression_ && string_field_mode_ != sfmTranslatedTrimmed)
        return field_vars_.front().second->FieldDef().Size();
      return -1;
    default:
      return -1;
  }
}

bool DbfParser::UsesCharsetFunctions() const {
  // A single field has no compiled steps, so the loop ends at once and the answer is false.
  for (const ExpressionRec* rec = FirstStep(); rec != nullptr; rec = rec->next) {
    const auto* f = dynamic_cast<const Function*>(rec->expr_word);
    if (f != nullptr && f->CharsetDependent()) return true;
  }
  return false;
}

// ---- DbfFilter ----

DbfFilter::DbfFilter(const DbfFile& file, const std::string& text, bool case_insensitive,
                     bool no_partial_compare)
    : parser_(file) {
  // The settings come before the text, so the expression is compiled just once.
  parser_.SetStringFieldMode(sfmTranslatedTrimmed);
  parser_.SetCaseInsensitive(case_insensitive);
  parser_.SetPartialMatch(!no_partial_compare);
  parser_.ParseExpression(text);
  // A lone logical field passes this check too, since its type is reported like that of an
  // expression.
  if (parser_.ResultType() != etBoolean)
    throw EDbfError(Format(str::kFilterNotLogical, text.c_str()));
}

}  // namespace dbf
