// Opens a table file image (header, descriptors, field properties, records)
// and decodes the first records' fields as every dataset type, in both
// date-time handlings, from buffers exactly one record long.
//
// Input: the table file image. The engine's errors are expected; anything else
// is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/db_error.h"
#include "dbf/table/dbf_dbffile.h"

namespace {

constexpr int64_t kMaxRecords = 16;

void DecodeAll(dbf::DbfFile& file, const std::vector<uint8_t>& record) {
  for (const dbf::DbfFieldDef& f : file.FieldDefs()) {
    for (int t = db::ftUnknown; t <= db::ftLargeint; ++t) {
      const auto type = db::FieldType(t);
      dbf::FieldValue value;
      if (file.GetFieldData(f, type, record.data(), &value)) dbf::FieldValueToText(value, type);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = std::make_shared<dbf::MemoryStream>();
  image->data().assign(data, data + size);
  dbf::DbfFile file;
  file.SetStream(image);
  file.SetMode(dbf::pfMemoryOpen);
  try {
    file.Open();
  } catch (const db::EDatabaseError&) {
    return 0;
  }
  std::vector<uint8_t> record(size_t(file.RecordLength()));
  DecodeAll(file, file.DefaultRecord());
  const int64_t count = std::min(file.RecordCount(), kMaxRecords);
  for (dbf::DateTimeHandling mode : {dbf::dtBDETimeStamp, dbf::dtDateTime}) {
    file.SetDateTimeMode(mode);
    for (int64_t n = 1; n <= count; ++n) {
      if (file.ReadRecord(n, record.data()) != file.RecordLength()) break;
      DecodeAll(file, record);
    }
  }
  return 0;
}
