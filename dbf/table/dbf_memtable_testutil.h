// Test and fuzz helper: a table kept in memory, for index keys and index files
// that need a table to compile their expressions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/table/dbf_dbffile.h"

namespace dbf::testutil {

struct NewField {
  std::string name;
  db::FieldType type;
  int length = 0;  // 0: the type's default
  int decimals = 0;
};

inline std::unique_ptr<DbfFile> MemoryTable(XBaseVersion version, uint8_t language,
                                            const std::vector<NewField>& fields) {
  auto table = std::make_unique<DbfFile>();
  table->SetStream(std::make_shared<MemoryStream>());
  table->SetMode(pfMemoryCreate);
  table->SetDbfVersion(version);
  table->SetLanguageId(language);
  table->Open();
  DbfFieldDefs defs(version);
  for (const NewField& f : fields) defs.Add(f.name, f.type, f.length, f.decimals);
  table->FinishCreate(defs, 512);
  return table;
}

// A blank record image of the table.
inline std::vector<uint8_t> BlankRecord(const DbfFile& table) {
  std::vector<uint8_t> record(size_t(table.RecordLength()));
  table.InitRecord(record.data());
  return record;
}

// Sets a field of a record image.
inline void SetField(DbfFile& table, std::vector<uint8_t>& record, const char* field,
                     FieldValue value) {
  const DbfFieldDef* def = table.GetFieldDefByName(field);
  table.SetFieldData(*def, def->FieldType(), &value, record.data());
}

}  // namespace dbf::testutil
