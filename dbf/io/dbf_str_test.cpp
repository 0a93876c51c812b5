// The engine's messages are part of its interface: callers and users see them
// as they stand here, so a change to one is made here on purpose.
#include "dbf/io/dbf_str.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

// Each expected text is written out a second time instead of being derived from the header, so an
// accidental edit there fails here, and an intended one has to be made in both places. The format
// strings are compared raw, with their placeholders unfilled: a changed %d or %lld is caught, but
// whether callers pass matching arguments is not tested. A constant is compared only if it has a
// row, so a new message needs one to be covered.
TEST(EngineMessages, ReadExactlyAsUsersSeeThem) {
  // The second member is a string_view so that the comparison below is by content. With const
  // char* on both sides EXPECT_EQ would compare addresses, and the result would depend on whether
  // equal literals happen to share storage. Both sides are measured up to their first zero byte,
  // so text after an embedded zero would go unseen. Long rows may split a literal over lines;
  // adjacent pieces are joined before the comparison.
  const std::pair<const char*, std::string_view> messages[] = {
      {dbf::str::kFileNotFound, "Open: file not found: \"%s\"."},
      {dbf::str::kInvalidDbfFile, "Invalid DBF file."},
      {dbf::str::kInvalidFieldDef, "Invalid DBF file. Invalid field definition."},
      {dbf::str::kTooManyRecords,
       "Invalid DBF file. The file length gives %lld records; at most 2147483647 are possible."},
      {dbf::str::kInvalidFieldCount, "Invalid field count: %d (must be between 1 and 4095)."},
      {dbf::str::kFieldTypeNotSupported,
       "Cannot create field \"%s\", field type %x not supported by DBF."},
      {dbf::str::kRecordLocked, "Record locked."},
      {dbf::str::kRecordNotFound, "Record not found."},
      {dbf::str::kReadError, "Read error in file \"%s\": %s (errno %d)."},
      {dbf::str::kLockFailed, "Cannot lock %s of file \"%s\": %s (errno %d)."},
      {dbf::str::kLockTimeout, "Gave up after %d ms waiting for the lock on %s of file \"%s\"."},
      {dbf::str::kWriteError, "Error while writing occurred. (Disk full?)"},
      {dbf::str::kWriteIndexError,
       "Error while writing occurred; indexes probably corrupted. (Disk full?)"},
      {dbf::str::kNeedExclusiveAccess, "Exclusive access is required for this operation."},
      {dbf::str::kNotEditing, "Dataset not in edit or insert mode"},
      {dbf::str::kKeyViolation,
       "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'."},
      {dbf::str::kTooManyIndexes, "Can not create index: too many indexes in file."},
      {dbf::str::kInvalidIndexType, "Invalid index type: can only be string or float."},
      {dbf::str::kIndexCorrupt, "Index file corrupt: \"%s\": %s."},
      {dbf::str::kIndexExpressionTooLong, "Index expression \"%s\" too long, >219 characters."},
      {dbf::str::kIndexNeedsTable, "Index file \"%s\": no table to build keys from."},
      {dbf::str::kIndexUnknownField, "Index based on unknown field \"%s\"."},
      {dbf::str::kInvalidIndexFieldType, "Field \"%s\" is an invalid field type to base index on."},
      {dbf::str::kIndexResultTooLong, "Index result for \"%s\" too long, >100 characters (%d)."},
      {dbf::str::kNoResultTypeSupport, "No support for resulttype %d. Please fix the DBF code."},
      {dbf::str::kExprUnequalBrackets, "Unequal brackets"},
      {dbf::str::kExprMissingOperator, "Missing operator between '%s' and '%s'"},
      {dbf::str::kExprMissingClosingBracket, "Missing closing bracket"},
      {dbf::str::kExprMissingOperatorBrackets, "Missing operator between )("},
      {dbf::str::kExprMissingOperatorAfterBracket,
       "Missing operator between ) and constant/variable"},
      {dbf::str::kExprMissingOperatorBeforeBracket,
       "Missing operator between constant/variable and ("},
      {dbf::str::kExprOperatorMissing, "Operator/function missing"},
      {dbf::str::kExprTooFewArguments, "Function or operand has too few arguments"},
      {dbf::str::kExprTypeMismatch, "Argument type mismatch"},
      {dbf::str::kExprTooManyArguments, "Function or operand has too many arguments"},
      {dbf::str::kExprNoFunction, "No function with this name, remove brackets for variable"},
      {dbf::str::kExprUnknownVariable, "Unknown variable '%s' found."},
      {dbf::str::kExprTooManyWordArguments, "Too many arguments"},
      {dbf::str::kExprTooDeep, "Expression nested too deeply"},
      {dbf::str::kExprInvalidInteger, "\"%s\" is an invalid integer"},
      {dbf::str::kExprInvalidFloat, "\"%s\" is an invalid floating point number"},
      {dbf::str::kExprDivisionByZero, "Division by zero"},
      {dbf::str::kExprFloatOverflow, "Floating point overflow"},
      {dbf::str::kFilterNotLogical, "Filter expression \"%s\" is not a logical expression."},
      {dbf::str::kInvalidMemoBlockSize, "Invalid memo file. Invalid block size: %d."},
      {dbf::str::kMemoTooLarge, "Memo at block %lld is larger than %lld bytes; it is not read."},
      {dbf::str::kRecordTooLong, "Cannot create table: record length %d exceeds 65535 bytes."},
  };
  // EXPECT_EQ does not stop the test, so one run reports all the rows that differ, where ASSERT_EQ
  // would end at the first. The match is exact, including case, punctuation and the \r\n pairs:
  // dropping the full stop from "Record locked." leaves 13 characters against 14 and fails.
  for (const auto& [constant, text] : messages) EXPECT_EQ(constant, text);
}

}  // namespace
