// Expressions over the fields of one table: index keys and record filters.
//
// DbfParser binds the expression engine to a DbfFile. Every name that is not
// an operator or a function is a field of the table (looked up without regard
// to case), read from a record image by a field variable:
//   text fields (ftString)                          -> string
//   ftSmallint, ftInteger, ftAutoInc                -> integer
//   ftLargeint                                      -> large integer
//   ftFloat                                         -> float
//   ftDate, ftDateTime                              -> date-time
//   ftBoolean                                       -> boolean
// Any other kind fails with "Field "%s" is an invalid field type to base index
// on.", an unknown name with "Index based on unknown field "%s"." (EDbfError;
// the texts speak of indexes, filters get them too). Empty fields read as 0,
// false or their stored spaces.
//
// A text that is exactly one field name is not compiled: ExtractFromBuffer
// then returns the field's value directly; a text field in raw mode is the
// field inside the record image itself (field-length bytes, not terminated).
//
// String field modes: raw (the stored bytes, fixed length), translated (a
// copy converted from the table's code page to 1252, zero-terminated, of the
// field's length), translated and trimmed (the same without trailing spaces).
//
// Word list: the general words plus, case-insensitive (the default) or not,
// the ordering words and "=" exact or with wildcards (partial match, off by
// default). Changing either setting rebuilds the list and compiles the current
// expression again.
//
// DbfFilter is the record filter of a table dataset: compiled in translated
// and trimmed mode, partial match unless asked not to, case-insensitive when
// asked. Its result must be logical.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/table/dbf_dbffile.h"
#include "dbf/expr/dbf_prscore.h"

namespace dbf {

enum StringFieldMode {
  sfmRaw,                // 0
  sfmTranslated,         // 1
  sfmTranslatedTrimmed,  // 2
};

// Connects one field to one variable word; refreshed from each record image.
class FieldVar {
 public:
  FieldVar(const DbfFieldDef& field, const DbfFile& file) : field_(&field), file_(&file) {}
  virtual ~FieldVar() = default;
  FieldVar(const FieldVar&) = delete;
  FieldVar& operator=(const FieldVar&) = delete;

  // Address of the value slot (for strings: of the pointer to the text).
  virtual const void* FieldVal() const = 0;
  virtual ExpressionType FieldType() const = 0;
  virtual void SetExprWord(ExprWord* word) { word_ = word; }
  virtual void Refresh(const uint8_t* record) = 0;

  ExprWord* Word() const { return word_; }
  const DbfFieldDef& FieldDef() const { return *field_; }

 protected:
  const DbfFieldDef* field_;
  const DbfFile* file_;
  ExprWord* word_ = nullptr;
};

class StringFieldVar : public FieldVar {
 public:
  StringFieldVar(const DbfFieldDef& field, const DbfFile& file);
  const void* FieldVal() const override { return &text_; }
  ExpressionType FieldType() const override { return etString; }
  void SetExprWord(ExprWord* word) override;
  void Refresh(const uint8_t* record) override;

  const char* Text() const { return text_; }
  StringFieldMode Mode() const { return mode_; }
  // Switches the mode and sets the word's fixed length (the field length, or
  // -1 when trimmed).
  void SetMode(StringFieldMode mode);

 private:
  const char* text_;
  std::vector<char> own_;  // 3 x field length + 1: translated text
  std::string scratch_;    // conversion output for code pages other than 1252
  CodePageConverter converter_;
  StringFieldMode mode_ = sfmRaw;
};

class IntegerFieldVar : public FieldVar {
 public:
  using FieldVar::FieldVar;
  const void* FieldVal() const override { return &value_; }
  ExpressionType FieldType() const override { return etInteger; }
  void Refresh(const uint8_t* record) override;

 private:
  int32_t value_ = 0;
};

class LargeIntFieldVar : public FieldVar {
 public:
  using FieldVar::FieldVar;
  const void* FieldVal() const override { return &value_; }
  ExpressionType FieldType() const override { return etLargeInt; }
  void Refresh(const uint8_t* record) override;

 private:
  int64_t value_ = 0;
};

class FloatFieldVar : public FieldVar {
 public:
  using FieldVar::FieldVar;
  const void* FieldVal() const override { return &value_; }
  ExpressionType FieldType() const override { return etFloat; }
  void Refresh(const uint8_t* record) override;

 private:
  double value_ = 0;
};

class DateTimeFieldVar : public FieldVar {
 public:
  using FieldVar::FieldVar;
  const void* FieldVal() const override { return &value_; }
  ExpressionType FieldType() const override { return etDateTime; }
  void Refresh(const uint8_t* record) override;

 private:
  double value_ = 0;
};

class BooleanFieldVar : public FieldVar {
 public:
  using FieldVar::FieldVar;
  const void* FieldVal() const override { return &value_; }
  ExpressionType FieldType() const override { return etBoolean; }
  void Refresh(const uint8_t* record) override;

 private:
  uint8_t value_ = 0;
};

class DbfParser : public CustomExpressionParser {
 public:
  // Case-insensitive from the start, raw string fields, no partial match.
  explicit DbfParser(const DbfFile& file);
  ~DbfParser() override;

  // No check here; the index parser refuses keys it cannot store.
  virtual void ValidateExpression(const std::string& text);
  // Compiles `text` (or takes it as a single field). Raises EDbfError for
  // unknown or unusable fields and EParserException for syntax and type
  // errors; after a failure nothing is compiled and CurrentExpression() is "".
  virtual void ParseExpression(const std::string& text);
  // Refreshes the field variables from `record` (a record image, deletion
  // flag first) and returns the address of the value.
  virtual const char* ExtractFromBuffer(const uint8_t* record);

  ExpressionType ResultType() const override;
  // boolean 1, integer 4, float and date-time 8; a single text field not in
  // trimmed mode its field length; otherwise -1.
  int ResultLen() const;
  void ClearExpressions() override;
  std::string CurrentExpression() const override { return current_expression_; }
  // False when the text is a single field name.
  bool IsExpression() const { return is_expression_; }
  // Whether the compiled text calls case mapping or text comparison.
  bool UsesCharsetFunctions() const;

  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool on);
  bool PartialMatch() const { return partial_match_; }
  void SetPartialMatch(bool on);
  StringFieldMode GetStringFieldMode() const { return string_field_mode_; }
  void SetStringFieldMode(StringFieldMode mode);

  const DbfFile& File() const { return *file_; }

 protected:
  void FillExpressList() override;
  void HandleUnknownVariable(const std::string& name) override;

 private:
  const DbfFieldDef* FindField(const std::string& name) const;
  FieldVar* FindFieldVar(const std::string& name) const;

  const DbfFile* file_;
  std::vector<std::pair<std::string, std::unique_ptr<FieldVar>>> field_vars_;
  bool is_expression_ = false;
  StringFieldVar* single_string_ = nullptr;  // the single field, when it is text
  ExpressionType field_type_ = etUnknown;
  bool case_insensitive_ = true;
  StringFieldMode string_field_mode_ = sfmRaw;
  bool partial_match_ = false;
  std::string current_expression_;
};

// The filter of a table dataset. Construction compiles `text`; it raises
// EDbfError (EParserException included) when the text does not compile or is
// not logical, so the table can drop the filter.
class DbfFilter {
 public:
  DbfFilter(const DbfFile& file, const std::string& text, bool case_insensitive,
            bool no_partial_compare);

  // Whether the record image passes the filter.
  bool Accept(const uint8_t* record) { return parser_.ExtractFromBuffer(record)[0] != 0; }
  const DbfParser& Parser() const { return parser_; }

 private:
  DbfParser parser_;
};

}  // namespace dbf
