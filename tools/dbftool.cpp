// dbftool: inspects, checks and packs DBF tables and their index files.
//
//   dbftool info FILE      variant, dates, sizes, language driver and fields
//   dbftool dump FILE      the records as CSV (or JSON), written as UTF-8
//   dbftool verify FILE    the integrity check; lists each problem
//   dbftool index FILE     an index file's tags, or one tag's keys
//   dbftool pack FILE      drops deleted records and unused memo blocks
//   dbftool reindex FILE   rebuilds every index tag of the table
//
// Options may stand anywhere on the line, before or after the command and the
// file ("--" ends them). info, dump, verify and index open their file
// read-only and never change it; pack and reindex, the commands that write,
// switch their new files in at once and sync them before they end. Exit
// status: 0 on success, 1 when the file cannot be read or has problems (the
// filter does not compile, verify finds a problem, pack or reindex fails), 2 on
// a usage error.
#include "tools/dbftool.h"

#include <getopt.h>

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
    "Usage: dbftool COMMAND FILE [OPTION...]\n"
    "\n"
    "Commands:\n"
    "  info FILE.dbf     show the table's variant, last update, record count, header\n"
    "                    and record lengths, language driver and fields (lengths and\n"
    "                    decimals as stored, the ones used where they differ)\n"
    "  dump FILE.dbf     write the records as CSV (RFC 4180) with a header line; the\n"
    "                    first column marks deleted records with \"*\"; text is\n"
    "                    written as UTF-8\n"
    "  verify FILE.dbf [INDEX.ndx ...]\n"
    "                    check the header, the field lengths, every record's fields,\n"
    "                    every memo reference, the auto-increment counters, the memo\n"
    "                    file's next free block, every index tag of the production\n"
    "                    index (its tree, a key for each record it must hold, its\n"
    "                    pages below the next free page) and each INDEX.ndx named;\n"
    "                    list each problem and exit with 1, print nothing on a sound\n"
    "                    table\n"
    "  index FILE.mdx    show an index file's (.mdx or .ndx) variant, dates and tags:\n"
    "                    expression, key type and length, unique mode, order, root\n"
    "                    page, tree depth, key count\n"
    "  pack FILE.dbf     rewrite the table without its deleted records, its memo\n"
    "                    file without unused blocks and its production index anew\n"
    "                    (the table must not be in use)\n"
    "  reindex FILE.dbf  rebuild every index tag of the table (the table must not be\n"
    "                    in use)\n"
    "\n"
    "  pack and reindex write their new files beside the old ones and switch them\n"
    "  in at once: stopped at any point, they leave the old files or the new ones,\n"
    "  and the next open of the table finishes or removes what a stopped run left.\n"
    "  Both sync their files to disk before they end.\n"
    "\n"
    "Options of dump:\n"
    "  --filter EXPR        only the records for which the dBASE expression EXPR is\n"
    "                       true, e.g. \"TITREMAJ = 'TAR*'\"\n"
    "  --case-insensitive   compare texts in the filter without regard to case\n"
    "  --encoding CP        decode text from code page CP (a number such as 437, or an\n"
    "                       iconv name) instead of the table's; by default text that\n"
    "                       already is UTF-8 is written unchanged\n"
    "  --raw                write text bytes as stored, without decoding; with --json,\n"
    "                       every byte from 0x80 up is written as \\u0080 to \\u00ff\n"
    "                       (the string read as Latin-1 gives the bytes back)\n"
    "  --json               write one JSON object per record instead of CSV\n"
    "  --order TAG          write the records in the order of the index tag TAG of\n"
    "                       the table's production index (or of the index file TAG)\n"
    "Options of index:\n"
    "  --keys TAG           list the keys of TAG in order with their record numbers\n"
    "                       (any name for a single-index file)\n"
    "Other options:\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 success; 1 the file cannot be read or has problems (a filter\n"
    "that does not compile, a problem found by verify, a failed pack or reindex);\n"
    "2 a usage error.\n";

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

// What the command line asks for.
struct CommandLine {
  std::string command;
  std::vector<std::string> files;  // the operands after the command
  dbftool::DumpOptions dump;
  std::string keys;                        // --keys TAG
  std::vector<std::string> options_given;  // long names, for the check of which command takes them
};

enum : int { kFilter = 256, kCaseInsensitive, kEncoding, kRaw, kJson, kOrder, kKeys };

const option kOptions[] = {
    {"filter", required_argument, nullptr, kFilter},
    {"case-insensitive", no_argument, nullptr, kCaseInsensitive},
    {"encoding", required_argument, nullptr, kEncoding},
    {"raw", no_argument, nullptr, kRaw},
    {"json", no_argument, nullptr, kJson},
    {"order", required_argument, nullptr, kOrder},
    {"keys", required_argument, nullptr, kKeys},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A usage error: the reason and a pointer to --help on standard error.
int Usage(const std::string& reason) {
  std::fprintf(stderr, "dbftool: %s\nTry 'dbftool --help' for more information.\n", reason.c_str());
  return 2;
}

// The options each command accepts and how many files it takes.
struct CommandSyntax {
  const char* name;
  const char* options;  // the long options it accepts, each between spaces
  size_t max_files;
};
const CommandSyntax kCommands[] = {
    {"info", " ", 1},   {"dump", " filter case-insensitive encoding raw json order ", 1},
    {"verify", " ", SIZE_MAX}, {"index", " keys ", 1},
    {"pack", " ", 1},   {"reindex", " ", 1},
};

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as the window takes it: its texts are UTF-8 and its
  // numbers never pass through the locale.
  std::setlocale(LC_ALL, "");
  CommandLine line;
  // A leading "-" returns the operands in place (as option 1), so that options
  // mix with them whatever POSIXLY_CORRECT says; ":" returns a missing
  // argument as ':', and the messages are ours.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "-:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 1:
        (line.command.empty() ? line.command : line.files.emplace_back()) = optarg;
        continue;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("dbftool %s\n", MIJOTIN_VERSION);
        return 0;
      case kFilter:
        line.dump.filter = optarg;
        break;
      case kCaseInsensitive:
        line.dump.case_insensitive = true;
        break;
      case kEncoding:
        line.dump.encoding = optarg;
        break;
      case kRaw:
        line.dump.raw = true;
        break;
      case kJson:
        line.dump.json = true;
        break;
      case kOrder:
        line.dump.order = optarg;
        break;
      case kKeys:
        line.keys = optarg;
        break;
      case ':':
        for (const option& o : kOptions)
          if (o.name && o.val == optopt)
            return Usage(std::string("option '--") + o.name + "' requires an argument");
        return Usage("an option requires an argument");
      default:  // '?'
        for (const option& o : kOptions)
          if (o.name && o.val == optopt)
            return Usage(std::string("option '--") + o.name + "' takes no argument");
        if (optopt != 0) return Usage(std::string("unrecognized option '-") + char(optopt) + "'");
        return Usage(std::string("unrecognized option '") + argv[optind - 1] + "'");
    }
    for (const option& o : kOptions)
      if (o.val == c) line.options_given.push_back(o.name);
  }
  // Operands after "--".
  for (; optind < argc; ++optind)
    (line.command.empty() ? line.command : line.files.emplace_back()) = argv[optind];

  if (line.command.empty()) return Usage("no command given");
  const CommandSyntax* syntax = nullptr;
  for (const CommandSyntax& s : kCommands)
    if (line.command == s.name) syntax = &s;
  if (!syntax) return Usage("unknown command \"" + line.command + "\"");
  for (const std::string& o : line.options_given)
    if (!std::strstr(syntax->options, (" " + o + " ").c_str()))
      return Usage("--" + o + " is not an option of " + line.command);
  if (line.files.empty()) return Usage(line.command + ": no file given");
  if (line.files.size() > syntax->max_files)
    return Usage(line.command + ": too many files (\"" + line.files[syntax->max_files] +
                 "\" is one too many)");
  if (line.dump.raw && !line.dump.encoding.empty())
    return Usage("--raw and --encoding cannot go together");

  const std::string& path = line.files[0];
  if (line.command == "index") return IndexCommand(path, line.keys);
  if (line.command == "reindex") return ReindexCommand(path);
  try {
    int status = 0;
    if (line.command == "dump") {
      status = dbftool::Dump(path, line.dump);
    } else if (line.command == "verify") {
      status = dbftool::Verify(path);
      const std::vector<std::string> ndx_files(line.files.begin() + 1, line.files.end());
      status = std::max(status, dbftool::VerifyNdxFiles(path, ndx_files));
    } else if (line.command == "pack") {
      status = dbftool::Pack(path);
    } else {
      dbf::DbfFile file;
      file.SetFileName(path);
      file.SetMode(dbf::pfReadOnly);
      file.Open();
      Info(file);
    }
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write the output");
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    db::Print(stderr, "dbftool: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
}
