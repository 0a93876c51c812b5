// Index maintenance: a bulk load of 100,000 records into a table with three
// tags (numeric, 60-byte character, descending) in exclusive use, and 10,000
// single appends in shared use, each next to the same work on the table
// without tags and to SQLite doing it in the same run; then the fill of a new
// tag over the sample collection, in records per second.
//
// SQLite holds a table with the same columns and three indexes (NUM, TITRE,
// DATEV DESC) and gets the same rows, the title padded to its 60 bytes as the
// table stores it. The bulk load is one transaction; each single append is an
// INSERT in its own transaction (autocommit). SQLite runs with
// journal_mode=WAL and synchronous=OFF: like the engine, every committed change
// is in the operating system's hands when the call returns (a crashed process
// loses nothing committed) and neither side calls fsync, so neither pays for
// surviving a power cut. Times are wall-clock, open and close included.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "dbf/table/dbf_dbffile.h"

namespace {

namespace fs = std::filesystem;

// Row i of the work: NUM, TITRE (60 bytes, blank-padded), DATEV.
struct Row {
  int num;
  char titre[61];
  int datev;
};

Row MakeRow(int i) {
  Row r;
  r.num = (i * 7919) % 1000003;
  std::snprintf(r.titre, sizeof r.titre, "%-60s",
                ("Recette numero " + std::to_string(i * 31 % 99991)).c_str());
  r.datev = i % 3650;
  return r;
}

void Create(const std::string& path, bool tags) {
  fs::remove(path);
  fs::remove(dbf::ChangeFileExt(path, ".mdx"));
  dbf::DbfFile f;
  f.SetFileName(path);
  f.SetMode(dbf::pfExclusiveCreate);
  f.SetDbfVersion(dbf::xBaseIV);
  f.Open();
  dbf::DbfFieldDefs defs(dbf::xBaseIV);
  defs.Add("NUM", db::ftInteger, 9);
  defs.Add("TITRE", db::ftString, 60);
  defs.Add("DATEV", db::ftInteger, 9);
  f.FinishCreate(defs, 512);
  if (tags) {
    f.CreateIndexTag("NUM", "NUM", {});
    f.CreateIndexTag("TITRE", "TITRE", {});
    f.CreateIndexTag("DATEV", "DATEV", {db::ixDescending});
  }
}

double Load(const std::string& path, dbf::PagedFileMode mode, int count) {
  const auto start = bench::Clock::now();
  dbf::DbfFile f;
  f.SetFileName(path);
  f.SetMode(mode);
  f.Open();
  // The bulk load in exclusive use is one transaction; shared use commits
  // each append.
  const bool bulk = mode == dbf::pfExclusiveOpen;
  if (bulk) f.StartTransaction();
  std::vector<uint8_t> r(size_t(f.RecordLength()));
  for (int i = 0; i < count; ++i) {
    const Row row = MakeRow(i);
    f.InitRecord(r.data());
    char text[80];
    std::snprintf(text, sizeof text, "%9d%s%9d", row.num, row.titre, row.datev);
    std::memcpy(r.data() + 1, text, 78);
    f.AppendRecord(r.data());
  }
  if (bulk) f.CommitTransaction();
  f.Close();
  return bench::Seconds(start);
}

bool Check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return true;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return false;
}

// The same rows into SQLite: one transaction for all (`bulk`) or one per row.
double SqliteLoad(const std::string& path, bool bulk, int count) {
  fs::remove(path);
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  bool ok = Check(db, sqlite3_exec(db,
                                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                                   "CREATE TABLE t(num INTEGER, titre TEXT, datev INTEGER);"
                                   "CREATE INDEX t_num ON t(num);"
                                   "CREATE INDEX t_titre ON t(titre);"
                                   "CREATE INDEX t_datev ON t(datev DESC);",
                                   nullptr, nullptr, nullptr));
  sqlite3_close(db);
  db = nullptr;
  const auto start = bench::Clock::now();
  sqlite3_open(path.c_str(), &db);
  ok = ok && Check(db, sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr));
  if (bulk) ok = ok && Check(db, sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr));
  sqlite3_stmt* insert = nullptr;
  ok = ok &&
       Check(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2, ?3)", -1, &insert, nullptr));
  for (int i = 0; ok && i < count; ++i) {
    const Row row = MakeRow(i);
    sqlite3_bind_int(insert, 1, row.num);
    sqlite3_bind_text(insert, 2, row.titre, 60, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.datev);
    ok = Check(db, sqlite3_step(insert));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (bulk) ok = ok && Check(db, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  const double seconds = bench::Seconds(start);
  return ok ? seconds : -1;
}

void Print(const char* work, double plain, double tags, double sqlite) {
  std::printf("%s\n  no tags %.3f s | three tags %.3f s | SQLite, three indexes %.3f s\n", work,
              plain, tags, sqlite);
  std::printf("  ratio three tags / no tags %.2f | ratio three tags / SQLite %.2f\n", tags / plain,
              tags / sqlite);
}

// Creates a tag on the title over a copy of the sample collection.
void TagCreation(const std::string& dir) {
  const std::string sample = MIJOTIN_BINARY_DIR "/app/recettebase";
  if (!fs::exists(sample + ".dbf")) {
    std::printf("tag creation: no sample collection in %s/app (build it first)\n",
                MIJOTIN_BINARY_DIR);
    return;
  }
  for (const char* ext : {".dbf", ".dbt", ".mdx"})
    if (fs::exists(sample + ext)) fs::copy_file(sample + ext, dir + "/recettebase" + ext);
  dbf::DbfFile f;
  f.SetFileName(dir + "/recettebase.dbf");
  f.SetMode(dbf::pfExclusiveOpen);
  f.Open();
  const auto start = bench::Clock::now();
  f.CreateIndexTag("BENCHTITRE", "TITREMAJ", {});
  const double fill = bench::Seconds(start);
  std::printf("tag creation on TITREMAJ over the sample collection, %lld records: %.0f records/s\n",
              static_cast<long long>(f.RecordCount()), double(f.RecordCount()) / fill);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_idxmaint_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string plain = dir + "/plain.dbf", indexed = dir + "/indexed.dbf";
  const std::string peer = dir + "/peer.db";
  std::printf("wall-clock; SQLite in WAL mode with synchronous=OFF (neither side calls fsync)\n");

  Create(plain, false);
  Create(indexed, true);
  const double bulk_plain = Load(plain, dbf::pfExclusiveOpen, 100000);
  const double bulk_tags = Load(indexed, dbf::pfExclusiveOpen, 100000);
  const double bulk_sqlite = SqliteLoad(peer, true, 100000);
  Print("bulk load, 100000 records, exclusive (SQLite: one transaction)", bulk_plain, bulk_tags,
        bulk_sqlite);

  Create(plain, false);
  Create(indexed, true);
  const double shared_plain = Load(plain, dbf::pfReadWriteOpen, 10000);
  const double shared_tags = Load(indexed, dbf::pfReadWriteOpen, 10000);
  const double shared_sqlite = SqliteLoad(peer, false, 10000);
  Print("single appends, 10000 records, shared (SQLite: one transaction per row)", shared_plain,
        shared_tags, shared_sqlite);

  TagCreation(dir);
  fs::remove_all(dir);
  return 0;
}
