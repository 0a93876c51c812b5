// dbftool: inspects DBF tables.
//
//   dbftool info FILE   variant, dates, sizes, language driver and fields
//   dbftool dump FILE [--filter EXPR] [--case-insensitive]
//                       the records as CSV, a header line first; the first
//                       column holds "*" for a deleted record; memo texts are
//                       shown, binary memos as a placeholder naming their size
//
//   dbftool verify FILE checks the header against the file length, the deletion
//                       flags and every memo reference; lists each problem
//
// The table is opened read-only and never changed. Exit status: 0 on success,
// 1 when the file cannot be read as a table, the filter does not compile or
// verify finds a problem, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_dbffile.h"
#include "dbf/dbf_memo.h"
#include "tools/dbftool_index.h"

namespace {

const char kUsage[] =
    "Usage: dbftool info FILE\n"
    "       dbftool dump FILE [--filter EXPR] [--case-insensitive]\n"
    "       dbftool verify FILE\n"
    "       dbftool reindex FILE   (rebuild every index tag of the table)\n"
    "\n"
    "  info   show the table's variant, last update, record count, header and\n"
    "         record lengths, language driver and fields\n"
    "  dump   write the records as CSV with a header line; the first column\n"
    "         marks deleted records with \"*\"\n"
    "  verify check the stored record count against the file length, the\n"
    "         deletion flags and every memo reference; list each problem\n"
    "\n"
    "  --filter EXPR        dump only the records for which the dBASE expression\n"
    "                       EXPR is true, e.g. \"TITREMAJ = 'TARTE*'\"\n"
    "  --case-insensitive   compare texts in the filter without regard to case\n";

const char* VariantName(dbf::XBaseVersion v) {
  switch (v) {
    case dbf::xBaseIII:
      return "dBASE III";
    case dbf::xBaseIV:
      return "dBASE IV";
    case dbf::xBaseV:
      return "dBASE V";
    case dbf::xBaseVII:
      return "dBASE 7";
    case dbf::xFoxPro:
      return "FoxPro";
    case dbf::xVisualFoxPro:
      return "Visual FoxPro";
    default:
      return "unknown";
  }
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void Info(dbf::DbfFile& file) {
  const uint8_t* h = file.Header();
  std::printf("Variant: %s (level %d)\n", VariantName(file.DbfVersion()),
              dbf::LevelFromVersion(file.DbfVersion()));
  if (file.HeaderLength() == 0) {
    std::printf("Empty table: header length or record length is 0\n");
    return;
  }
  std::printf("Version byte: 0x%02X\n", h[0]);
  std::printf("Last update: %04d-%02d-%02d\n", 1900 + h[1], h[2], h[3]);
  std::printf("Records: %lld\n", static_cast<long long>(file.RecordCount()));
  std::printf("Header length: %d\n", file.HeaderLength());
  std::printf("Record length: %d\n", file.RecordLength());
  std::printf("Language driver: 0x%02X", file.LanguageId());
  if (file.DbfVersion() == dbf::xBaseVII)
    std::printf(" \"%.31s\"", reinterpret_cast<const char*>(h + 32));
  std::printf(" (code page %d)\n", file.UseCodePage());
  const dbf::DbfFieldDefs& fields = file.FieldDefs();
  std::printf("Fields: %d\n", fields.Count());
  std::printf("  %-4s %-32s %-4s %6s %8s %6s\n", "#", "Name", "Type", "Length", "Decimals",
              "Offset");
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::DbfFieldDef& f = fields[i];
    std::printf("  %-4d %-32s %-4c %6d %8d %6d\n", i + 1, f.FieldName().c_str(), f.NativeType(),
                f.Size(), f.Precision(), f.Offset());
  }
}

// Checks what opening a table does not: the stored record count, the bytes
// after the last record, the deletion flags and the memo block references.
// Returns the number of problems, each printed on a line of its own.
int Verify(dbf::DbfFile& file) {
  int problems = 0;
  auto report = [&problems](const std::string& text) {
    std::printf("%s\n", text.c_str());
    ++problems;
  };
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

  dbf::MemoFile* memo = file.Memo();
  const int64_t memo_size = memo ? memo->FileSize() : 0;
  const int block_size = memo ? memo->BlockSize() : 0;
  std::vector<uint8_t> record(static_cast<size_t>(record_length));
  std::string text;
  for (int64_t n = 1; n <= records; ++n) {
    if (file.ReadRecord(n, record.data()) != record_length) {
      report(dbf::Format("record %lld: cannot be read", static_cast<long long>(n)));
      break;
    }
    if (record[0] != ' ' && record[0] != '*')
      report(dbf::Format("record %lld: deletion flag 0x%02X is neither blank nor \"*\"",
                         static_cast<long long>(n), record[0]));
    for (const dbf::DbfFieldDef& f : file.FieldDefs()) {
      if (!f.IsBlob()) continue;
      dbf::FieldValue value;
      if (!file.GetFieldData(f, db::ftInteger, record.data(), &value)) continue;
      const int64_t block = std::get<int64_t>(value);
      if (block <= 0) continue;
      if (!memo || block_size <= 0 || block * block_size >= memo_size) {
        report(dbf::Format("record %lld, field %s: memo block %lld is beyond the memo file",
                           static_cast<long long>(n), f.FieldName().c_str(),
                           static_cast<long long>(block)));
        continue;
      }
      memo->ReadMemo(block, &text);
    }
  }
  problems += VerifyIndexes(file);
  if (problems == 0) std::printf("OK: %lld records checked\n", static_cast<long long>(records));
  return problems;
}

bool IsBinaryMemo(db::FieldType type) {
  return type == db::ftBlob || type == db::ftGraphic || type == db::ftTypedBinary ||
         type == db::ftParadoxOle || type == db::ftDBaseOle;
}

struct DumpOptions {
  std::string filter;
  bool case_insensitive = false;
};

// Reads through the table component, so deleted records, memos and the filter
// are seen exactly as the application sees them.
void Dump(const std::string& path, const DumpOptions& options) {
  dbf::DbfTable table;
  table.SetTableName(path);
  table.SetReadOnly(true);
  table.SetShowDeleted(true);
  table.Open();
  if (!options.filter.empty()) {
    if (options.case_insensitive) table.SetFilterOptions({db::foCaseInsensitive});
    table.SetFilter(options.filter);  // raises when the text does not compile
    table.SetFiltered(true);
  }
  std::string line = "DELETED";
  for (int i = 0; i < table.FieldCount(); ++i) line += "," + CsvField(table.Fields(i).FieldName());
  std::printf("%s\n", line.c_str());
  for (table.First(); !table.Eof(); table.Next()) {
    line = table.IsDeleted() ? "*" : "";
    for (int i = 0; i < table.FieldCount(); ++i) {
      db::Field& field = table.Fields(i);
      std::string text = field.AsString();
      if (IsBinaryMemo(field.DataType()) && !text.empty())
        text = "<binary memo: " + std::to_string(text.size()) + " bytes>";
      line += "," + CsvField(text);
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "index") == 0) return IndexCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "reindex") == 0) return ReindexCommand(argc, argv);
  const std::string command = argc >= 3 ? argv[1] : "";
  if (command != "info" && command != "dump" && command != "verify") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool dump = command == "dump";
  DumpOptions options;
  for (int i = 3; i < argc; ++i) {
    if (dump && std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
      options.filter = argv[++i];
    } else if (dump && std::strcmp(argv[i], "--case-insensitive") == 0) {
      options.case_insensitive = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  try {
    if (dump) {
      Dump(argv[2], options);
    } else {
      dbf::DbfFile file;
      file.SetFileName(argv[2]);
      file.SetMode(dbf::pfReadOnly);
      file.Open();
      if (command == "info") {
        Info(file);
      } else if (Verify(file) > 0) {
        std::fflush(stdout);
        return 1;
      }
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbftool: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
