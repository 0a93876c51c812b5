// dbftool: inspects DBF tables.
//
//   dbftool info FILE   variant, dates, sizes, language driver and fields
//   dbftool dump FILE   the records as CSV, a header line first; the first
//                       column holds "*" for a deleted record
//
// The table is opened read-only and never changed. Exit status: 0 on success,
// 1 when the file cannot be read as a table, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "dbf/dbf_dbffile.h"
#include "dbf/dbf_memo.h"

namespace {

const char kUsage[] =
    "Usage: dbftool info FILE\n"
    "       dbftool dump FILE\n"
    "\n"
    "  info   show the table's variant, last update, record count, header and\n"
    "         record lengths, language driver and fields\n"
    "  dump   write the records as CSV with a header line; the first column\n"
    "         marks deleted records with \"*\"\n";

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

void Dump(dbf::DbfFile& file) {
  const dbf::DbfFieldDefs& fields = file.FieldDefs();
  std::string line = "DELETED";
  for (const dbf::DbfFieldDef& f : fields)
    if (!f.IsSystemField()) line += "," + CsvField(f.FieldName());
  std::printf("%s\n", line.c_str());
  if (file.RecordLength() == 0) return;
  std::vector<uint8_t> record(size_t(file.RecordLength()));
  const int64_t count = file.RecordCount();
  for (int64_t n = 1; n <= count; ++n) {
    if (file.ReadRecord(n, record.data()) != file.RecordLength()) break;
    line = record[0] == '*' ? "*" : "";
    for (const dbf::DbfFieldDef& f : fields) {
      if (f.IsSystemField()) continue;
      dbf::FieldValue value;
      std::string text;
      if (f.IsBlob()) {
        if (file.GetFieldData(f, db::ftInteger, record.data(), &value) && file.Memo())
          file.Memo()->ReadMemo(std::get<int64_t>(value), &text);
      } else if (file.GetFieldData(f, f.FieldType(), record.data(), &value)) {
        text = dbf::FieldValueToText(value, f.FieldType());
      }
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
  if (argc != 3 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "dump") != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    dbf::DbfFile file;
    file.SetFileName(argv[2]);
    file.SetMode(dbf::pfReadOnly);
    file.Open();
    if (std::strcmp(argv[1], "info") == 0)
      Info(file);
    else
      Dump(file);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbftool: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
