// The engine's message texts, exactly as users and callers see them. Texts with
// printf placeholders are formatted with dbf::Format.
#pragma once

namespace dbf::str {

// Files and tables.
inline constexpr const char* kFileNotFound = "Open: file not found: \"%s\".";
// Thrown for an unrecognised version byte, for a header length too small for the main header and
// terminator, and by AppendRecord when the header or record length is 0.
inline constexpr const char* kInvalidDbfFile = "Invalid DBF file.";
// ReadFieldDefs throws this for an empty name or unknown type, and for fields that overrun the
// record. Offsets start at 1, after the deletion mark: with record length 10, fields of 6 and 4
// bytes end at offset 11 and are refused.
inline constexpr const char* kInvalidFieldDef = "Invalid DBF file. Invalid field definition.";
// The placeholder needs a long long, so ReadTable casts its int64_t count. The limit is spelled
// out in the text and does not follow kMaxRecordCount by itself.
inline constexpr const char* kTooManyRecords =
    "Invalid DBF file. The file length gives %lld records; at most 2147483647 are possible.";
// FinishCreate also throws this when the header would pass 65535 bytes, so the count shown can lie
// inside the stated range: 2048 descriptors of 32 bytes already take 65536.
inline constexpr const char* kInvalidFieldCount =
    "Invalid field count: %d (must be between 1 and 4095).";
// The type is the numeric FieldType value cast to unsigned and printed in hexadecimal, so 26 reads
// as 1a.
inline constexpr const char* kFieldTypeNotSupported =
    "Cannot create field \"%s\", field type %x not supported by DBF.";
inline constexpr const char* kRecordLocked = "Record locked.";
// A read shorter than the record size counts as not found, so a partly present record gives this
// too.
inline constexpr const char* kRecordNotFound = "Record not found.";
inline constexpr const char* kReadError = "Read error in file \"%s\": %s (errno %d).";
inline constexpr const char* kLockFailed = "Cannot lock %s of file \"%s\": %s (errno %d).";
inline constexpr const char* kLockTimeout =
    "Gave up after %d ms waiting for the lock on %s of file \"%s\".";
// Has no placeholders: file name and errno travel as separate EDbfWriteError arguments, not inside
// the text.
inline constexpr const char* kWriteError = "Error while writing occurred. (Disk full?)";
// When both an index and the table failed to write, CloseReportingErrors throws only this one, as
// it tests the indexes first.
inline constexpr const char* kWriteIndexError =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr const char* kNeedExclusiveAccess =
    "Exclusive access is required for this operation.";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";

// The rollback journal and transactions.
inline constexpr const char* kJournalOpenFailed = "Cannot open the journal \"%s\": %s (errno %d).";
inline constexpr const char* kJournalReplayFailed =
    "Cannot roll back the interrupted change recorded in \"%s\": %s.";
// BeginChange refuses new changes with this while broken_ is set. Reopening clears the flag and
// replays the journal that was left hot.
inline constexpr const char* kTableNeedsReopen =
    "The table \"%s\" could not take back a change that failed; close and reopen it to repair it.";
// Reported rather than thrown, and only after the change that rebuilds the tags has gone through.
inline constexpr const char* kIndexRebuilt =
    "The index \"%s\" did not match its table and was rebuilt.";
// Reported when there is no journal to rebuild under, as in a read-only open; the index file is
// closed first.
inline constexpr const char* kIndexStale =
    "The index \"%s\" does not match its table; the table is read without it.";
// Arguments are table, byte count, path of the copy. A trailing end-of-file marker may be left out
// of the count: with 50-byte records, 21 extra bytes ending in 0x1A are reported as 20.
inline constexpr const char* kCutRecord =
    "The last record of \"%s\" was cut short; its %lld bytes were copied to \"%s\".";
inline constexpr const char* kNoTransaction = "No transaction is active.";
// StartTransaction also throws this when an ordinary change is still open, since a transaction
// must be the outermost change.
inline constexpr const char* kTransactionActive = "A transaction is already active.";

// Indexes.
inline constexpr const char* kKeyViolation =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
inline constexpr const char* kTooManyIndexes = "Can not create index: too many indexes in file.";
inline constexpr const char* kInvalidIndexType = "Invalid index type: can only be string or float.";
inline constexpr const char* kIndexCorrupt = "Index file corrupt: \"%s\": %s.";
inline constexpr const char* kIndexExpressionTooLong =
    "Index expression \"%s\" too long, >219 characters.";
inline constexpr const char* kIndexNeedsTable = "Index file \"%s\": no table to build keys from.";

// Expressions bound to tables.
inline constexpr const char* kIndexUnknownField = "Index based on unknown field \"%s\".";
inline constexpr const char* kInvalidIndexFieldType =
    "Field \"%s\" is an invalid field type to base index on.";
// The expression comes first and the length second; swapping them would hand an integer to %s.
inline constexpr const char* kIndexResultTooLong =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr const char* kNoResultTypeSupport =
    "No support for resulttype %d. Please fix the DBF code.";

// Expression compiler and evaluator.
inline constexpr const char* kExprUnequalBrackets = "Unequal brackets";
inline constexpr const char* kExprMissingOperator = "Missing operator between '%s' and '%s'";
inline constexpr const char* kExprMissingClosingBracket = "Missing closing bracket";
inline constexpr const char* kExprMissingOperatorBrackets = "Missing operator between )(";
inline constexpr const char* kExprMissingOperatorAfterBracket =
    "Missing operator between ) and constant/variable";
inline constexpr const char* kExprMissingOperatorBeforeBracket =
    "Missing operator between constant/variable and (";
inline constexpr const char* kExprOperatorMissing = "Operator/function missing";
inline constexpr const char* kExprTooFewArguments = "Function or operand has too few arguments";
inline constexpr const char* kExprTypeMismatch = "Argument type mismatch";
inline constexpr const char* kExprTooManyArguments = "Function or operand has too many arguments";
inline constexpr const char* kExprNoFunction =
    "No function with this name, remove brackets for variable";
inline constexpr const char* kExprUnknownVariable = "Unknown variable '%s' found.";
// Differs from kExprTooManyArguments in wording and is a separate constant, so the two are not
// interchangeable for callers that compare texts.
inline constexpr const char* kExprTooManyWordArguments = "Too many arguments";
inline constexpr const char* kExprTooDeep = "Expression nested too deeply";
inline constexpr const char* kExprInvalidInteger = "\"%s\" is an invalid integer";
inline constexpr const char* kExprInvalidFloat = "\"%s\" is an invalid floating point number";
inline constexpr const char* kExprDivisionByZero = "Division by zero";
inline constexpr const char* kExprFloatOverflow = "Floating point overflow";
inline constexpr const char* kFilterNotLogical =
    "Filter expression \"%s\" is not a logical expression.";

// Memo files.
inline constexpr const char* kInvalidMemoBlockSize = "Invalid memo file. Invalid block size: %d.";
// Block number first, then the size limit; both must be passed as long long.
inline constexpr const char* kMemoTooLarge =
    "Memo at block %lld is larger than %lld bytes; it is not read.";
// Apart from the quotes and colon, all the wording comes from the three string arguments.
inline constexpr const char* kSwitchFailed = "%s \"%s\": %s";
// The two literals join into one text, so the space that ends the first keeps the sentences apart.
// The three arguments are file name, counter value and actual end block, in that order.
inline constexpr const char* kMemoCounterNotTrusted =
    "Memo file \"%s\": next free block %lld is not the end of the file (block %lld); "
    "memos are appended at the end.";

// Table layout.
inline constexpr const char* kRecordTooLong =
    "Cannot create table: record length %d exceeds 65535 bytes.";

}  // namespace dbf::str
