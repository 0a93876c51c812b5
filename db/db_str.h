// Message texts of the dataset layer. Texts with printf placeholders are
// formatted with db::Format.
#pragma once

namespace db::str {

// DbfTable passes its own mode checks through constants of this kind; a text without a placeholder
// can go to an exception as it stands.
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
// The %s takes a C string, so a std::string is handed over through c_str(). The number of
// placeholders is fixed by the arguments at each call.
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
// BuildKey in dbf/dbf.cpp raises this for a key value with no numeric meaning, quoting its AsText
// form; null reads as ''.
inline constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* kInvalidDate = "'%s' is not a valid date and time";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kNotBlobField = "Field '%s' is not a memo or blob field";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";

}  // namespace db::str
