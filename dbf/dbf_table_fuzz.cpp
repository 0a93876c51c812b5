// Opens a table and its memo file from memory images and reads everything the
// window could read: every record forwards and backwards, every field as text,
// with and without deleted records, and through a filter on one of its fields;
// then appends a blank record to the image.
//
// Input: one settings byte, the table image length (32-bit little-endian), the
// table image, then the memo file image (none when empty).
//   bit 0  '@' fields hold the date-time value itself (dtDateTime)
//   bit 1  deleted records shown on the first walk
//   bits 2-7  which field the filter tests
// The engine's errors are expected; anything else is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "db/db_error.h"
#include "dbf/dbf.h"

namespace {

constexpr int kMaxSteps = 4096;  // records visited per walk

std::shared_ptr<dbf::MemoryStream> Image(const uint8_t* data, size_t size) {
  auto s = std::make_shared<dbf::MemoryStream>();
  s->data().assign(data, data + size);
  return s;
}

void ReadFields(dbf::DbfTable& t) {
  for (int i = 0; i < t.FieldCount(); ++i) {
    db::Field& f = t.Fields(i);
    f.AsString();
    f.IsNull();
  }
  t.IsDeleted();
  t.RecNo();
}

void Walk(dbf::DbfTable& t) {
  int steps = 0;
  for (t.First(); !t.Eof() && steps < kMaxSteps; t.Next(), ++steps) ReadFields(t);
  steps = 0;
  for (t.Last(); !t.Bof() && steps < kMaxSteps; t.Prior(), ++steps) ReadFields(t);
}

// A filter that compiles for the field's type; empty when none fits.
std::string FilterOn(const db::Field& f) {
  const std::string& n = f.FieldName();
  switch (f.DataType()) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
      return "UPPER(" + n + ") = 'A'";
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftWord:
    case db::ftLargeint:
    case db::ftAutoInc:
    case db::ftFloat:
    case db::ftCurrency:
    case db::ftBCD:
      return n + " > 1";
    case db::ftDate:
    case db::ftDateTime:
      return "DTOS(" + n + ") >= '2000'";
    case db::ftBoolean:
      return "NOT " + n;
    default:
      return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t settings = data[0];
  uint32_t table_size;
  std::memcpy(&table_size, data + 1, 4);
  data += 5;
  size -= 5;
  table_size = uint32_t(std::min<size_t>(table_size, size));
  auto table = Image(data, table_size);
  auto memo = size > table_size ? Image(data + table_size, size - table_size) : nullptr;

  dbf::DbfTable t;
  t.SetStorage(dbf::stoMemory);
  t.SetMemoryStreams(table, memo);
  t.SetDateTimeHandling((settings & 1) ? dbf::dtDateTime : dbf::dtBDETimeStamp);
  t.SetShowDeleted(settings & 2);
  try {
    t.Open();
    t.RecordCount();
    Walk(t);
    t.SetShowDeleted(!t.ShowDeleted());
    Walk(t);
    if (t.FieldCount() > 0) {
      const std::string filter = FilterOn(t.Fields((settings >> 2) % t.FieldCount()));
      if (!filter.empty()) {
        t.SetFilter(filter);
        t.SetFiltered(true);
        Walk(t);
      }
    }
  } catch (const db::EDatabaseError&) {
  }
  // A record appended to the image as opened (an empty table included).
  try {
    if (t.Active()) {
      t.SetFiltered(false);
      t.Append();
      t.Post();
    }
  } catch (const db::EDatabaseError&) {
  }
  return 0;
}
