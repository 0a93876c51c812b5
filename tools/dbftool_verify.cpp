// dbftool verify: the table's integrity check. It looks at what opening a
// table does not: the stored record count against the file length, the bytes
// after the last record, the field lengths against the record length, each
// record's deletion flag and fields, every memo reference (inside the memo
// file, of the memo file's form, its length inside the file, no block shared
// by two memos) and the auto-increment counters. Each problem is printed on a
// line of its own naming its record and field; a sound table prints nothing.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "db/db_numtext.h"
#include "db/db_value.h"
#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "tools/dbftool.h"
#include "tools/dbftool_checks.h"
#include "tools/dbftool_index.h"

namespace dbftool {

namespace {

class Reporter {
 public:
  void operator()(const std::string& text) {
    std::printf("%s\n", text.c_str());
    ++count_;
  }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

std::string Where(int64_t record, const dbf::DbfFieldDef& f) {
  return dbf::Format("record %lld, field %s: ", static_cast<long long>(record),
                     f.FieldName().c_str());
}

bool IsDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why the text bytes of a field do not decode, or "" when they do (blanks are
// no value and decode).
std::string TextProblem(const dbf::DbfFieldDef& f, std::string_view raw) {
  const size_t b = raw.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::string_view t = raw.substr(b, raw.find_last_not_of(' ') + 1 - b);
  switch (f.NativeType()) {
    case 'N':
    case 'F': {
      double d;
      const char* first = t.data() + (t[0] == '+' ? 1 : 0);
      const auto r = std::from_chars(first, t.data() + t.size(), d);
      if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return "\"" + std::string(t) + "\" is not a number";
      return {};
    }
    case 'L':
      if (t.size() == 1 && std::string_view("TtFfYyNn?").find(t[0]) != std::string_view::npos)
        return {};
      return "\"" + std::string(t) + "\" is not a logical value";
    case 'D':
    case 'T': {  // dBASE T: 14 digits of date and time
      const size_t digits = f.NativeType() == 'D' ? 8 : 14;
      auto num = [&raw](size_t pos, size_t n) { return int(db::LeadingInt(raw.substr(pos, n))); };
      double v;
      if (raw.size() < digits || !IsDigits(raw.substr(0, digits)) ||
          !db::TryEncodeDate(num(0, 4), num(4, 2), num(6, 2), &v) ||
          (digits == 14 && !db::TryEncodeTime(num(8, 2), num(10, 2), num(12, 2), 0, &v)))
        return "\"" + std::string(raw) + "\" is not a date";
      return {};
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
    case 'B':
      if (!IsDigits(t)) return "\"" + std::string(t) + "\" is not a memo block number";
      return {};
    default:
      return {};
  }
}

// A V value shorter than its field keeps its length in the last byte only
// where its null-flags bit says so; a length byte without the bit is read as
// part of the value.
std::string VarLengthProblem(const dbf::DbfFile& file, const dbf::DbfFieldDef& f,
                             const uint8_t* record) {
  if (f.Size() == 0) return {};
  const uint8_t last = record[f.Offset() + f.Size() - 1];
  if (file.FieldDefs().VarLengthMarked(f, record) || last >= 0x20 || last >= f.Size()) return {};
  return dbf::Format("the last byte %d looks like a length that no null-flags bit marks",
                     int(last));
}

// Why binary field bytes do not decode, or "".
std::string BinaryProblem(const dbf::DbfFile& file, const dbf::DbfFieldDef& f,
                          const uint8_t* record) {
  const char letter = f.NativeType();
  if (letter == 'V') return VarLengthProblem(file, f, record);
  if (letter != '@' && letter != 'T') return {};
  const uint8_t* s = record + f.Offset();
  if (letter == '@' ? dbf::GetBE32(s) == 0 : (dbf::GetLE32(s) == 0 && dbf::GetLE32(s + 4) == 0))
    return {};
  dbf::FieldValue v;
  if (!file.GetFieldData(f, db::ftDateTime, record, &v)) return "the value is not a date";
  return {};
}

void CheckFieldLengths(dbf::DbfFile& file, Reporter& report) {
  int sum = 1;
  const dbf::DbfFieldDefs& defs = file.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const StoredSize stored = StoredFieldSize(file, i);
    sum += stored.length;
    if (stored.length != defs[i].Size())
      report(dbf::Format("field %s: stored length %d, read as %d", defs[i].FieldName().c_str(),
                         stored.length, defs[i].Size()));
  }
  if (sum != file.RecordLength())
    report(dbf::Format("header: the field lengths add up to %d bytes, the record length is %d", sum,
                       file.RecordLength()));
}

}  // namespace

int Verify(const std::string& path) {
  Reporter report;
  // What dump and the application see: the table component must open it.
  {
    dbf::DbfTable table;
    table.SetTableName(path);
    table.SetReadOnly(true);
    try {
      table.Open();
    } catch (const std::exception& e) {
      report(std::string("table: cannot be opened: ") + e.what());
      return 1;
    }
  }
  dbf::DbfFile file;
  file.SetFileName(path);
  file.SetMode(dbf::pfReadOnly);
  file.Open();
  if (file.HeaderLength() == 0 && file.FileSize() <= 32) return 0;

  const int64_t records = file.RecordCount();
  const int record_length = file.RecordLength();
  uint8_t stored[4];
  if (file.ReadBlock(stored, 4, 4) == 4 && dbf::GetLE32(stored) != uint64_t(records))
    report(dbf::Format("header: stored record count %u, the file holds %lld records",
                       dbf::GetLE32(stored), static_cast<long long>(records)));
  const int64_t end = file.HeaderLength() + records * record_length;
  const int64_t extra = file.FileSize() - end;
  uint8_t marker = 0;
  if (extra > 1 || (extra == 1 && (file.ReadBlock(&marker, 1, end) != 1 || marker != 0x1A)))
    report(dbf::Format("file: %lld bytes after the last record", static_cast<long long>(extra)));
  if (file.HeaderLength() > 0) CheckFieldLengths(file, report);

  dbf::MemoFile* memo = file.Memo();
  const dbf::DbfFieldDefs& defs = file.FieldDefs();
  std::vector<int64_t> autoinc_max(size_t(defs.Count()), std::numeric_limits<int64_t>::min());
  std::vector<MemoBlocks> uses;
  std::vector<uint8_t> record(static_cast<size_t>(record_length));
  for (int64_t n = 1; n <= records; ++n) {
    if (file.ReadRecord(n, record.data()) != record_length) {
      report(dbf::Format("record %lld: cannot be read", static_cast<long long>(n)));
      break;
    }
    if (record[0] != ' ' && record[0] != '*')
      report(dbf::Format("record %lld: deletion flag 0x%02X is neither blank nor \"*\"",
                         static_cast<long long>(n), record[0]));
    for (int i = 0; i < defs.Count(); ++i) {
      const dbf::DbfFieldDef& f = defs[i];
      const std::string problem =
          f.IsBinary()
              ? BinaryProblem(file, f, record.data())
              : TextProblem(
                    f, std::string_view(reinterpret_cast<const char*>(record.data()) + f.Offset(),
                                        size_t(f.Size())));
      if (!problem.empty()) {
        report(Where(n, f) + problem);
        continue;
      }
      dbf::FieldValue value;
      if (file.HasAutoInc() && (f.FieldType() == db::ftAutoInc) &&
          file.GetFieldData(f, db::ftInteger, record.data(), &value))
        autoinc_max[size_t(i)] = std::max(autoinc_max[size_t(i)], std::get<int64_t>(value));
      if (!f.IsBlob() || !file.GetFieldData(f, db::ftInteger, record.data(), &value)) continue;
      const int64_t block = std::get<int64_t>(value);
      if (block <= 0) continue;
      if (!memo) {
        report(Where(n, f) +
               dbf::Format("memo block %lld but no memo file", static_cast<long long>(block)));
        continue;
      }
      const MemoExtent extent = WalkMemo(*memo, block);
      if (!extent.problem.empty()) {
        report(Where(n, f) + dbf::Format("memo block %lld ", static_cast<long long>(block)) +
               extent.problem);
        continue;  // its extent is a guess: no sharing is reported from it
      }
      uses.push_back({block, block + extent.blocks - 1, n, f.FieldName()});
    }
  }
  for (int i = 0; i < defs.Count(); ++i) {
    const dbf::DbfFieldDef& f = defs[i];
    if (f.FieldType() != db::ftAutoInc ||
        autoinc_max[size_t(i)] == std::numeric_limits<int64_t>::min())
      continue;
    if (int64_t(f.AutoIncNext()) <= autoinc_max[size_t(i)])
      report(dbf::Format(
          "field %s: next auto-increment value %u is not above the value %lld present",
          f.FieldName().c_str(), f.AutoIncNext(), static_cast<long long>(autoinc_max[size_t(i)])));
  }
  // Two memos that share a block: one's edit would change the other.
  std::sort(uses.begin(), uses.end(),
            [](const MemoBlocks& a, const MemoBlocks& b) { return a.first < b.first; });
  int64_t reach = -1;
  const MemoBlocks* owner = nullptr;
  for (const MemoBlocks& u : uses) {
    if (owner && u.first <= reach)
      report(dbf::Format(
          "record %lld, field %s: memo block %lld is shared with record %lld, "
          "field %s",
          static_cast<long long>(u.record), u.field.c_str(), static_cast<long long>(u.first),
          static_cast<long long>(owner->record), owner->field.c_str()));
    if (u.last > reach) {
      reach = u.last;
      owner = &u;
    }
  }
  int problems = report.Count();
  if (memo && memo->BlockSize() > 0) problems += CheckMemoCounter(*memo, uses);
  problems += CheckProductionIndexOpens(file);
  problems += VerifyIndexes(file);
  return problems > 0 ? 1 : 0;
}

}  // namespace dbftool
