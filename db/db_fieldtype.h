// The dataset field types. The numeric values are part of the contract: error
// messages print a type as its position in this list, ftUnknown being 0.
#pragma once

namespace db {

enum FieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
};

// The types whose values are text, held blank-padded in the record.
inline bool IsTextType(FieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

}  // namespace db
