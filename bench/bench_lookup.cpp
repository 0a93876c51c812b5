// Point lookups: 100,000 locates by NUM through the table's NUM tag against
// SQLite's indexed SELECT ... WHERE num = ? on the same rows, loaded in the
// same run.
//
// The NUM tag is made in the run on a copy of the collection (AddIndex), so
// the figure does not depend on the shipped index. Each engine locate makes
// the record current and reads its TITREMAJ; each SQLite query fetches
// titremaj of the row (the ratio asked for), and, as a second figure, only
// the rowid (answered from the index alone). The engine runs on the table
// opened exclusively, shared for reading (every move then re-reads the tag's
// header and root and takes the index file's read lock), and, as the window
// opens the installed collection, read-only and unchanging (no locks, no
// re-reads).
//
// Figures are medians of process CPU time; heap allocations are counted over
// one round of engine locates.
//
// Usage: bench_lookup [--records N] [--runs R]
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_collection.h"
#include "bench/bench_sqlite.h"
#include "dbf/dbf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLookups = 100000;

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: bench_lookup [--records N] [--runs R]\n");
    return 2;
  }
  const std::string dir = bench::CollectionDirectory(options);
  if (dir.empty()) return 1;
  const int runs = options.runs;

  char tmpl[] = "/tmp/bench_lookupXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string work = tmpl;
  fs::copy_file(dir + "/recettebase.dbf", work + "/recettebase.dbf");
  fs::copy_file(dir + "/recettebase.dbt", work + "/recettebase.dbt");

  // The copy gets its NUM tag; the numbers and titles go to SQLite.
  std::vector<int64_t> numbers;
  double tag_seconds = 0;
  {
    const double start = bench::CpuSeconds();
    dbf::DbfTable t;
    t.SetFilePath(work + "/");
    t.SetTableName("recettebase.dbf");
    t.SetExclusive(true);
    t.Open();
    t.AddIndex("NUM", "NUM", {});
    tag_seconds = bench::CpuSeconds() - start;
    bench::Sqlite db(work + "/peer.db");
    db.Exec("CREATE TABLE recettes(num INTEGER, titremaj TEXT); BEGIN;");
    sqlite3_stmt* row = db.Prepare("INSERT INTO recettes VALUES(?1, ?2)");
    db::Field& num = t.FieldByName("NUM");
    db::Field& titremaj = t.FieldByName("TITREMAJ");
    std::string buffer;
    for (t.First(); !t.Eof(); t.Next()) {
      const int64_t n = num.AsInteger();
      numbers.push_back(n);
      const std::string_view title = titremaj.AsStringView(&buffer);
      sqlite3_bind_int64(row, 1, n);
      sqlite3_bind_text(row, 2, title.data(), int(title.size()), SQLITE_STATIC);
      sqlite3_step(row);
      sqlite3_reset(row);
    }
    sqlite3_finalize(row);
    db.Exec("COMMIT; CREATE INDEX recettes_num ON recettes(num);");
  }
  if (numbers.empty()) return 1;
  std::mt19937 random(23);
  std::vector<db::Value> keys;
  std::vector<int64_t> wanted;
  for (int i = 0; i < kLookups; ++i) {
    wanted.push_back(numbers[random() % numbers.size()]);
    keys.emplace_back(wanted.back());
  }
  std::printf("%zu records; NUM tag made in %.2f s CPU; %d random lookups; median of %d runs\n",
              numbers.size(), tag_seconds, kLookups, runs);

  // SQLite, the row fetched and the index alone.
  bench::Sqlite db(work + "/peer.db");
  size_t sqlite_bytes = 0;
  auto sqlite_lookups = [&](const char* sql) {
    sqlite3_stmt* q = db.Prepare(sql);
    const double seconds = bench::Median(runs, [&] {
      for (int64_t n : wanted) {
        sqlite3_bind_int64(q, 1, n);
        if (sqlite3_step(q) == SQLITE_ROW) sqlite_bytes += size_t(sqlite3_column_bytes(q, 0));
        sqlite3_reset(q);
      }
    });
    sqlite3_finalize(q);
    return seconds;
  };
  const double sqlite_row = sqlite_lookups("SELECT titremaj FROM recettes WHERE num = ?1");
  const double sqlite_index = sqlite_lookups("SELECT rowid FROM recettes WHERE num = ?1");

  struct Opening {
    const char* name;
    bool exclusive;
    bool unchanging;
  };
  for (const Opening& opening : {Opening{"locate NUM, exclusive", true, false},
                                 Opening{"locate NUM, read-only", false, false},
                                 Opening{"locate NUM, unchanging", false, true}}) {
    dbf::DbfTable t;
    t.SetFilePath(work + "/");
    t.SetTableName("recettebase.dbf");
    t.SetExclusive(opening.exclusive);
    t.SetReadOnly(!opening.exclusive);
    t.SetUnchanging(opening.unchanging);
    t.Open();
    db::Field& titremaj = t.FieldByName("TITREMAJ");
    std::string buffer;
    int found = 0;
    size_t bytes = 0;
    auto locates = [&] {
      found = 0;
      for (const db::Value& key : keys) {
        if (!t.Locate("NUM", key, {})) continue;
        ++found;
        bytes += titremaj.AsStringView(&buffer).size();
      }
    };
    locates();  // warms the buffers
    const size_t before = bench::AllocationCount();
    locates();
    const size_t allocations = bench::AllocationCount() - before;
    const double engine = bench::Median(runs, locates);
    std::printf(
        "%-22s engine %8.2f ms (%.2f us each) | sqlite row %8.2f ms  ratio %5.2f | sqlite index "
        "%8.2f ms  ratio %5.2f; %d found, %.2f allocations per locate\n",
        opening.name, engine * 1e3, engine * 1e6 / kLookups, sqlite_row * 1e3, engine / sqlite_row,
        sqlite_index * 1e3, engine / sqlite_index, found, double(allocations) / kLookups);
  }
  fs::remove_all(work);
  std::printf("peak RSS %ld KiB\n", bench::PeakRssKb());
  return 0;
}
