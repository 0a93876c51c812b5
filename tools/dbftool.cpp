// dbftool: inspects, checks and packs DBF tables.
//
//   dbftool info FILE    variant, dates, sizes, language driver and fields
//   dbftool dump FILE    the records as CSV (or JSON), written as UTF-8
//   dbftool verify FILE  the integrity check; lists each problem
//   dbftool pack FILE    drops deleted records and unused memo blocks
//
// info, dump and verify open the table read-only and never change it. Exit
// status: 0 on success, 1 when the file cannot be read as a table, the filter
// does not compile, verify finds a problem or pack fails, 2 on a usage error.
#include "tools/dbftool.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db_util.h"
#include "dbf/dbf.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_memo.h"
#include "tools/dbftool_index.h"

namespace {

const char kUsage[] =
    "Usage: dbftool info FILE\n"
    "       dbftool dump FILE [--filter EXPR] [--case-insensitive] [--encoding CP] [--raw]\n"
    "                         [--json] [--order TAG]\n"
    "       dbftool verify FILE [INDEX.ndx ...]\n"
    "       dbftool pack FILE\n"
    "       dbftool reindex FILE   (rebuild every index tag of the table)\n"
    "\n"
    "  info   show the table's variant, last update, record count, header and\n"
    "         record lengths, language driver and fields (lengths and decimals\n"
    "         as stored, the ones used where they differ)\n"
    "  dump   write the records as CSV (RFC 4180) with a header line; the first\n"
    "         column marks deleted records with \"*\"; text is written as UTF-8\n"
    "  verify check the header, the field lengths, every record's fields, every\n"
    "         memo reference and the auto-increment counters, the production\n"
    "         index and each INDEX.ndx named; list each problem and exit with 1,\n"
    "         print nothing on a sound table\n"
    "  pack   rewrite the table without its deleted records and its memo file\n"
    "         without unused blocks (the table must not be in use)\n"
    "\n"
    "  --filter EXPR        dump only the records for which the dBASE expression\n"
    "                       EXPR is true, e.g. \"TITREMAJ = 'TAR*'\"\n"
    "  --case-insensitive   compare texts in the filter without regard to case\n"
    "  --encoding CP        decode text from code page CP (a number such as 437, or\n"
    "                       an iconv name) instead of the table's; by default text\n"
    "                       that already is UTF-8 is written unchanged\n"
    "  --raw                write text bytes as stored, without decoding\n"
    "  --json               write one JSON object per record instead of CSV\n"
    "  --order TAG          write the records in the order of the index tag TAG\n"
    "                       of the table's production index (or of the index\n"
    "                       file TAG); a tag the table lacks is an error\n";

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

void Info(dbf::DbfFile& file) {
  const uint8_t* h = file.Header();
  db::Print(stdout, "Variant: %s (level %d)\n", VariantName(file.DbfVersion()),
            dbf::LevelFromVersion(file.DbfVersion()));
  if (file.HeaderLength() == 0) {
    db::Print(stdout, "Empty table: header length or record length is 0\n");
    return;
  }
  db::Print(stdout, "Version byte: 0x%02X\n", h[0]);
  db::Print(stdout, "Last update: %04d-%02d-%02d\n", 1900 + h[1], h[2], h[3]);
  db::Print(stdout, "Records: %lld\n", static_cast<long long>(file.RecordCount()));
  db::Print(stdout, "Header length: %d\n", file.HeaderLength());
  db::Print(stdout, "Record length: %d\n", file.RecordLength());
  db::Print(stdout, "Language driver: 0x%02X", file.LanguageId());
  if (file.DbfVersion() == dbf::xBaseVII)
    db::Print(stdout, " \"%.31s\"", reinterpret_cast<const char*>(h + 32));
  db::Print(stdout, " (code page %d)\n", file.UseCodePage());
  const dbf::DbfFieldDefs& fields = file.FieldDefs();
  db::Print(stdout, "Fields: %d\n", fields.Count());
  db::Print(stdout, "  %-4s %-32s %-4s %6s %8s %6s\n", "#", "Name", "Type", "Length", "Decimals",
            "Offset");
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::DbfFieldDef& f = fields[i];
    const dbftool::StoredSize stored = dbftool::StoredFieldSize(file, i);
    db::Print(stdout, "  %-4d %-32s %-4c %6d %8d %6d", i + 1, f.FieldName().c_str(), f.NativeType(),
              stored.length, stored.decimals, f.Offset());
    if (stored.length != f.Size() || stored.decimals != f.Precision())
      db::Print(stdout, "  (used as %d, %d)", f.Size(), f.Precision());
    db::Print(stdout, "\n");
  }
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::DbfFieldDef& f = fields[i];
    if (f.NativeType() == 'C' && f.Size() > 255)
      db::Print(stdout,
                "Note: field %s is %d bytes long, the high byte of its length in the decimals "
                "byte; other readers may cut it to %d bytes or refuse the table\n",
                f.FieldName().c_str(), f.Size(), f.Size() & 0xFF);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as the window takes it: its texts are UTF-8 and its
  // numbers never pass through the locale.
  std::setlocale(LC_ALL, "");
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "index") == 0) return IndexCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "reindex") == 0) return ReindexCommand(argc, argv);
  const std::string command = argc >= 3 ? argv[1] : "";
  if (command != "info" && command != "dump" && command != "verify" && command != "pack") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool dump = command == "dump";
  dbftool::DumpOptions options;
  std::vector<std::string> ndx_files;  // verify: single-index files to check too
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (dump && arg == "--filter" && i + 1 < argc) {
      options.filter = argv[++i];
    } else if (dump && arg == "--case-insensitive") {
      options.case_insensitive = true;
    } else if (dump && arg == "--encoding" && i + 1 < argc) {
      options.encoding = argv[++i];
    } else if (dump && arg == "--raw") {
      options.raw = true;
    } else if (dump && arg == "--json") {
      options.json = true;
    } else if (dump && arg == "--order" && i + 1 < argc) {
      options.order = argv[++i];
    } else if (command == "verify" && !arg.empty() && arg[0] != '-') {
      ndx_files.push_back(arg);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options.raw && !options.encoding.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    int status = 0;
    if (dump) {
      status = dbftool::Dump(argv[2], options);
    } else if (command == "verify") {
      status = dbftool::Verify(argv[2]);
      status = std::max(status, dbftool::VerifyNdxFiles(argv[2], ndx_files));
    } else if (command == "pack") {
      status = dbftool::Pack(argv[2]);
    } else {
      dbf::DbfFile file;
      file.SetFileName(argv[2]);
      file.SetMode(dbf::pfReadOnly);
      file.Open();
      Info(file);
    }
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write the output");
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    db::Print(stderr, "dbftool: %s: %s\n", argv[2], e.what());
    return 1;
  }
}
