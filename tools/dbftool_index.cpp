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
#include <vector>

#include "db/db_numtext.h"
#include "db/db_util.h"
#include "dbf/index/dbf_idxfile.h"
#include "tools/dbftool_checks.h"

namespace {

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

// Works on whichever tag is currently selected, since key type and length come from `index`. A
// numeric NDX key is a plain little-endian double, so its 8 bytes are reinterpreted directly,
// while an MDX number has its own encoding and goes through MdxKeyValue.
std::string PrintableKey(dbf::IndexFile& index, const uint8_t* key) {
  if (index.KeyType() != 'C') {
    const double value =
        index.IsMdx() ? dbf::MdxKeyValue(key) : std::bit_cast<double>(dbf::GetLE64(key));
    return db::GeneralText(value, 15);
  }
  // Cut from the end only, so leading and inner blanks survive: "ail" padded to 8 bytes leaves n =
  // 3, and an all-blank key gives an empty text.
  int n = index.KeyLength();
  while (n > 0 && key[n - 1] == ' ') --n;
  std::string text;
  for (int i = 0; i < n; ++i) {
    // The backslash is escaped too, as \x5C, so a key that really contains the characters \x01
    // can't be mistaken for an escaped byte.
    if (key[i] >= 0x20 && key[i] < 0x7F && key[i] != '\\') {
      text += char(key[i]);
    } else {
      text += "\\x" + db::HexText(key[i], 2, true);
    }
  }
  return text;
}

// `date` points at three bytes: years since 1900, month, day. The bytes 124, 3, 9 print
// 2024-03-09; nothing is range-checked, so zeros print 1900-00-00.
void PrintDate(const char* label, const uint8_t* date) {
  db::Print(stdout, "%s: %04d-%02d-%02d\n", label, 1900 + date[0], date[1], date[2]);
}

// Selects each tag in turn, because the getters below describe the selected tag; the last tag
// stays selected on return.
void ShowFile(dbf::IndexFile& index) {
  if (index.IsMdx()) {
    db::Print(stdout, "Variant: %s MDX\n",
              index.IndexVersion() == dbf::xBaseVII ? "dBASE 7" : "dBASE IV");
    PrintDate("Created", index.Header() + 1);
    PrintDate("Last update", index.Header() + 44);
    const dbf::Collation& collation = index.CurrentCollation();
    db::Print(stdout, "Language driver: %d%s%s%s\n", index.Header()[31],
              *collation.name ? " (" : "", collation.name, *collation.name ? ")" : "");
  } else {
    db::Print(stdout, "Variant: single index (NDX)\n");
  }
  db::Print(stdout, "Tags: %d\n", index.TagCount());
  for (int i = 0; i < index.TagCount(); ++i) {
    index.SelectTagIndex(i);
    // The visitor ignores the keys: the walk is made for the depth and key count it returns. It
    // runs before the tag's first line is printed, so a damaged tree that throws leaves no
    // half-described tag in the output.
    const dbf::TagTreeInfo tree = index.WalkTag([](const uint8_t*, int32_t) {});
    db::Print(stdout, "\nTag %s\n", index.TagName().c_str());
    db::Print(stdout, "  Expression: %s\n", index.Expression().c_str());
    db::Print(stdout, "  Key: %s, %d bytes\n", index.KeyType() == 'C' ? "character" : "numeric",
              index.KeyLength());
    if (!index.IsMdx()) {
      // Where the key type was read: this engine's signature, or the layout
      // of other dBASE-family programs (a key count in place of the flags).
      const uint8_t* h = index.TagHeader();
      if (index.ForeignNdx())
        db::Print(
            stdout, "  Stored as: other software's layout, key type word %u at 16, %s\n",
            unsigned(dbf::GetLE16(h + 16)),
            index.StoredKeyCount() > 0
                ? db::Format("key count %lld at 8", static_cast<long long>(index.StoredKeyCount()))
                      .c_str()
                : "no key count at 8");
      else
        db::Print(stdout, "  Stored as: this engine's layout, key type '%c' at 9\n", char(h[9]));
    }
    db::Print(stdout, "  Unique: %s\n", UniqueName(index.UniqueMode()));
    db::Print(stdout, "  Descending: %s\n", index.Descending() ? "yes" : "no");
    db::Print(stdout, "  Root page: %d\n", int(index.RootPage()));
    db::Print(stdout, "  Depth: %d\n", tree.depth);
    db::Print(stdout, "  Keys: %lld\n", static_cast<long long>(tree.key_count));
  }
}

}  // namespace

// An empty `keys_tag` selects the description, otherwise the key listing. An unknown tag and an
// exception both end in status 1; status 2 does not come from here.
int IndexCommand(const std::string& path, const std::string& keys_tag) {
  try {
    dbf::IndexFile index;
    index.SetFileName(path);
    index.SetMode(dbf::pfReadOnly);
    index.Open();
    if (keys_tag.empty()) {
      ShowFile(index);
    } else {
      if (!index.SelectTag(keys_tag)) {
        std::fprintf(stderr, "dbftool: %s: no tag named \"%s\"\n", path.c_str(), keys_tag.c_str());
        return 1;
      }
      // Keys are printed as the walk reaches them, so damage found midway can leave earlier keys
      // on stdout before the error.
      index.WalkTag([&](const uint8_t* key, int32_t record) {
        db::Print(stdout, "%s\t%d\n", PrintableKey(index, key).c_str(), int(record));
      });
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    // Flushed before writing to stderr so that, when both streams go to one place, the message
    // follows the output that preceded it.
    std::fflush(stdout);
    std::fprintf(stderr, "dbftool: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}

// --- verify and reindex --------------------------------------------------------

int VerifyTag(dbf::DbfFile& table, dbf::IndexFile* index) {
  int problems = 0;
  const int64_t records = table.RecordCount();
  std::vector<uint8_t> record(size_t(table.RecordLength()));
  // A single-index file is labelled by its file name, an MDX tag by its own name.
  const std::string tag = index->IsMdx() ? index->TagName() : index->FileName();
  auto report = [&](const std::string& text) {
    db::Print(stdout, "index %s: %s\n", tag.c_str(), text.c_str());
    ++problems;
  };
  const int kl = index->KeyLength();
  const dbf::IndexUniqueType mode = index->UniqueMode();
  // One slot more than there are records, so the 1-based record number is the subscript; slot 0
  // stays unused.
  std::vector<int> held(size_t(records + 1), 0);
  std::vector<uint8_t> built(static_cast<size_t>(kl));
  std::vector<uint8_t> previous;
  // Shared by the key checks and the missing-record loop: together they print at most 20 lines per
  // tag. Only report() raises `problems`, so the result counts printed lines; the faults returned
  // by CheckTag are not limited.
  int listed = 0;
  const auto faults = index->CheckTag([&](const uint8_t* key, int32_t rec) {
    auto note = [&](const std::string& text) {
      if (listed++ < 20) report(text);
    };
    // Must come first, because `rec` is about to index `held` and to be read from the table. With
    // 300 records, 0 and 301 both stop here.
    if (rec < 1 || rec > records) {
      note(dbf::Format("record %d is not in the table", int(rec)));
      return;
    }
    if (++held[size_t(rec)] > 1) note(dbf::Format("record %d is held twice", int(rec)));
    if (table.ReadRecord(rec, record.data()) == table.RecordLength()) {
      // Rebuilds the key from the record as it is now and compares raw bytes, so an index left
      // behind by a changed record shows up. A record that can't be read in full skips this check.
      index->Key().FromRecord(record.data(), built.data());
      if (std::memcmp(built.data(), key, size_t(kl)) != 0)
        note(dbf::Format("record %d: the key differs from the record's", int(rec)));
      if (mode == dbf::iuDistinct && record[0] == '*')
        note(dbf::Format("record %d is marked deleted", int(rec)));
    }
    // Comparing with the previous entry is enough, because keys in order put equal ones side by
    // side. The tag's own comparator decides equality, not the bytes.
    if (mode != dbf::iuNormal && !previous.empty() &&
        index->Comparator()(previous.data(), key) == 0)
      note(dbf::Format("record %d: a second entry with the same key", int(rec)));
    previous.assign(key, key + kl);
  });
  for (const std::string& f : faults) report(f);
  // Only a normal tag must hold every record. The other modes leave records out by design, such as
  // repeated keys, so an absent record proves nothing there.
  if (mode == dbf::iuNormal)
    for (int64_t n = 1; n <= records; ++n)
      if (held[size_t(n)] == 0 && listed++ < 20)
        report(dbf::Format("record %lld is missing", static_cast<long long>(n)));
  return problems;
}

// Each tag is selected before its two checks, since both work on the selected tag. The page check
// takes the file as a whole and so runs once, after its tags.
int VerifyIndexes(dbf::DbfFile& table) {
  int problems = 0;
  for (dbf::IndexFile* index : table.IndexFiles()) {
    for (int t = 0; t < index->TagCount(); ++t) {
      index->SelectTagIndex(t);
      problems += VerifyTag(table, index);
      problems += dbftool::CheckTagKeySet(
          table, *index, index->IsMdx() ? index->TagName() : index->FileName());
    }
    problems += dbftool::CheckIndexPages(*index);
  }
  return problems;
}

// The table is opened exclusively before the rebuild. An exception skips the OK line and gives
// status 1, so that line appears only after RebuildIndexes has returned.
int ReindexCommand(const std::string& path) {
  try {
    dbf::DbfFile table;
    table.SetFileName(path);
    table.SetMode(dbf::pfExclusiveOpen);
    table.Open();
    table.RebuildIndexes();
    int tags = 0;
    for (dbf::IndexFile* index : table.IndexFiles()) tags += index->TagCount();
    db::Print(stdout, "OK: %d tags rebuilt over %lld records\n", tags,
              static_cast<long long>(table.RecordCount()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbftool: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
