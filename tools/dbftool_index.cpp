// dbftool index FILE.mdx|FILE.ndx [--keys TAG]
//
// Shows the index file's variant, dates, language driver and tag count, and
// for each tag its name, expression, key type and length, unique mode,
// descending flag, root page, tree depth and key count. With --keys, lists the
// keys of one tag in order with their record numbers: character keys in a
// printable form (bytes outside printable ASCII as \xNN, trailing blanks
// dropped), numeric keys as numbers. The file is opened read-only; a damaged
// file is reported and gives exit status 1 (2 for a usage error).
#include "tools/dbftool_index.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "dbf/dbf_idxfile.h"

namespace {

const char kIndexUsage[] =
    "Usage: dbftool index FILE.mdx|FILE.ndx [--keys TAG]\n"
    "\n"
    "  show the index file's variant, dates and tags (expression, key type and\n"
    "  length, unique mode, order, root page, tree depth, key count)\n"
    "  --keys TAG   list the keys of TAG in order with their record numbers\n"
    "               (any name for a single-index file)\n";

const char* UniqueName(dbf::IndexUniqueType mode) {
  switch (mode) {
    case dbf::iuUnique:
      return "unique";
    case dbf::iuDistinct:
      return "distinct";
    default:
      return "normal";
  }
}

std::string PrintableKey(dbf::IndexFile& index, const uint8_t* key) {
  char buf[40];
  if (index.KeyType() != 'C') {
    const double value =
        index.IsMdx() ? dbf::MdxKeyValue(key) : std::bit_cast<double>(dbf::GetLE64(key));
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
  }
  int n = index.KeyLength();
  while (n > 0 && key[n - 1] == ' ') --n;
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (key[i] >= 0x20 && key[i] < 0x7F && key[i] != '\\') {
      text += char(key[i]);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", key[i]);
      text += buf;
    }
  }
  return text;
}

void PrintDate(const char* label, const uint8_t* date) {
  std::printf("%s: %04d-%02d-%02d\n", label, 1900 + date[0], date[1], date[2]);
}

void ShowFile(dbf::IndexFile& index) {
  if (index.IsMdx()) {
    std::printf("Variant: %s MDX\n",
                index.IndexVersion() == dbf::xBaseVII ? "dBASE 7" : "dBASE IV");
    PrintDate("Created", index.Header() + 1);
    PrintDate("Last update", index.Header() + 44);
    const dbf::Collation& collation = index.CurrentCollation();
    std::printf("Language driver: %d%s%s%s\n", index.Header()[31], *collation.name ? " (" : "",
                collation.name, *collation.name ? ")" : "");
  } else {
    std::printf("Variant: single index (NDX)\n");
  }
  std::printf("Tags: %d\n", index.TagCount());
  for (int i = 0; i < index.TagCount(); ++i) {
    index.SelectTagIndex(i);
    const dbf::TagTreeInfo tree = index.WalkTag([](const uint8_t*, int32_t) {});
    std::printf("\nTag %s\n", index.TagName().c_str());
    std::printf("  Expression: %s\n", index.Expression().c_str());
    std::printf("  Key: %s, %d bytes\n", index.KeyType() == 'C' ? "character" : "numeric",
                index.KeyLength());
    std::printf("  Unique: %s\n", UniqueName(index.UniqueMode()));
    std::printf("  Descending: %s\n", index.Descending() ? "yes" : "no");
    std::printf("  Root page: %d\n", int(index.RootPage()));
    std::printf("  Depth: %d\n", tree.depth);
    std::printf("  Keys: %lld\n", static_cast<long long>(tree.key_count));
  }
}

}  // namespace

int IndexCommand(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--keys") == 0)) {
    std::fputs(kIndexUsage, stderr);
    return 2;
  }
  const char* path = argv[2];
  try {
    dbf::IndexFile index;
    index.SetFileName(path);
    index.SetMode(dbf::pfReadOnly);
    index.Open();
    if (argc == 3) {
      ShowFile(index);
    } else {
      if (!index.SelectTag(argv[4])) {
        std::fprintf(stderr, "dbftool: %s: no tag named \"%s\"\n", path, argv[4]);
        return 1;
      }
      index.WalkTag([&](const uint8_t* key, int32_t record) {
        std::printf("%s\t%d\n", PrintableKey(index, key).c_str(), int(record));
      });
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbftool: %s: %s\n", path, e.what());
    return 1;
  }
  return 0;
}
