// The dataset layer's messages are part of its interface: callers and users see
// them as they stand here, so a change to one is made here on purpose.
#include "db/db_str.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(DatasetMessages, ReadExactlyAsUsersSeeThem) {
  const std::pair<const char*, std::string_view> messages[] = {
      {db::str::kDataSetClosed, "Cannot perform this operation on a closed dataset"},
      {db::str::kDataSetOpen, "Cannot perform this operation on an open dataset"},
      {db::str::kDataSetEmpty, "Cannot perform this operation on an empty dataset"},
      {db::str::kDataSetReadOnly, "Cannot modify a read-only dataset"},
      {db::str::kNotEditing, "Dataset not in edit or insert mode"},
      {db::str::kFieldNotFound, "Field '%s' not found"},
      {db::str::kFieldRequired, "Field '%s' must have a value"},
      {db::str::kInvalidInteger, "'%s' is not a valid integer value"},
      {db::str::kInvalidFloat, "'%s' is not a valid floating point value"},
      {db::str::kInvalidBoolean, "'%s' is not a valid boolean value"},
      {db::str::kInvalidDate, "'%s' is not a valid date and time"},
      {db::str::kRecordNotFound, "Record not found"},
      {db::str::kNotBlobField, "Field '%s' is not a memo or blob field"},
      {db::str::kDuplicateFieldName, "Duplicate field name '%s'"},
  };
  for (const auto& [constant, text] : messages) EXPECT_EQ(constant, text);
}

}  // namespace
