// What a commit costs: appends and edits of a table with a memo and three
// tags (character, numeric, distinct), each change its own commit, on a
// durable table and on one without syncs, beside the same work in SQLite with
// synchronous=FULL (its rollback journal, one transaction per statement).
//
//   bench_commit [directory]   (default /tmp; give one on the disk to measure)
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_timing.h"
#include "db/db_util.h"
#include "dbf/dbf.h"

namespace {

namespace fs = std::filesystem;

// Each run builds its data from nothing in a directory of its own and divides the elapsed time of
// 300 one-by-one changes by their number. Engine and Sqlite replay the same values in the same
// order, so a change in one loop needs the same change in the other. Creation and indexing finish
// before the clock starts, and closing comes after it is read. main repeats the three variants in
// turn, keeps the lowest figure of each and prints the ratios to SQLite.
constexpr int kAppends = 200;
constexpr int kEdits = 100;

std::string Code(int i) {
  // Starting at 100000 keeps every code seven characters long, K100000 to K100199, which fits the
  // ten of CODE, and all are distinct, as its unique tag requires.
  return "K" + std::to_string(100000 + i);
}

// Seconds per commit of the engine.
double Engine(const std::string& dir, bool durable) {
  const std::string name = durable ? "durable.dbf" : "plain.dbf";
  // main calls this once per turn in the same directory, so the files of the turn before have to
  // go first; removing a file that does not exist is no error. Dropping four characters turns
  // durable.dbf into durable, to which each extension is added.
  for (const char* ext : {".dbf", ".dbt", ".mdx"})
    fs::remove(dir + name.substr(0, name.size() - 4) + ext);
  dbf::DbfTable t;
  t.SetFilePath(dir);
  t.SetTableName(name);
  t.FieldDefs().Add("NAME", db::ftString, 20);
  t.FieldDefs().Add("NUM", db::ftInteger, 0);
  t.FieldDefs().Add("CODE", db::ftString, 10);
  t.FieldDefs().Add("NOTE", db::ftMemo, 0);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  t.AddIndex("NAME", "NAME", {});
  t.AddIndex("NUM", "NUM", {});
  t.AddIndex("CODE", "CODE", {db::ixPrimary, db::ixUnique});
  t.Close();
  // The tags are built with the table held exclusively; the timed work runs after reopening it
  // with that off and with the durability under test, both set before Open.
  t.SetExclusive(false);
  t.SetDurable(durable);
  t.Open();
  const bench::Clock::time_point start = bench::Clock::now();
  for (int i = 0; i < kAppends; ++i) {
    t.Append();
    // The multipliers scatter the keys, so that they do not arrive in sorted order: names run 0,
    // 37, 74, 10 and repeat after 101 appends, while the 200 numbers stay distinct.
    t.FieldByName("NAME").SetAsString("name " + std::to_string((i * 37) % 101));
    t.FieldByName("NUM").SetAsInteger(i * 7 % 503);
    t.FieldByName("CODE").SetAsString(Code(i));
    t.FieldByName("NOTE").SetAsString("a comment of a few words " + std::to_string(i));
    t.Post();
  }
  for (int i = 0; i < kEdits; ++i) {
    // Record numbers start at 1. As 13 and 200 share no factor, the 100 edits reach 100 different
    // records: 1, 14, 27, and after wrapping at i = 16, record 9.
    t.SetRecNo(1 + (i * 13) % kAppends);
    t.Edit();
    // Appended numbers stay below 503, so a value from 1000 up changes the NUM key at every edit.
    t.FieldByName("NUM").SetAsInteger(1000 + i);
    t.FieldByName("NOTE").SetAsString("changed " + std::to_string(i));
    t.Post();
  }
  const double seconds = bench::Seconds(start);
  t.Close();
  return seconds / (kAppends + kEdits);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  // A failure is reported and the run goes on. SQLite allocates the message, hence sqlite3_free.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
  }
}

// Seconds per commit of SQLite, synchronous=FULL.
double Sqlite(const std::string& dir) {
  const std::string path = dir + "commit.sqlite";
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  // UNIQUE makes SQLite keep an index on code by itself; with the two created here that gives
  // three, matching the three tags of the engine's table.
  Exec(db,
       "CREATE TABLE t(name TEXT, num INTEGER, code TEXT UNIQUE, note TEXT);"
       "CREATE INDEX t_name ON t(name); CREATE INDEX t_num ON t(num);");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET num = ?, note = ? WHERE rowid = ?", -1, &update, nullptr);
  const bench::Clock::time_point start = bench::Clock::now();
  for (int i = 0; i < kAppends; ++i) {
    const std::string name = "name " + std::to_string((i * 37) % 101);
    const std::string code = Code(i);
    const std::string note = "a comment of a few words " + std::to_string(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, i * 7 % 503);
    sqlite3_bind_text(insert, 3, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, note.c_str(), -1, SQLITE_TRANSIENT);
    // No transaction is opened by hand, so each completed step commits on its own, like one Post.
    if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "sqlite insert\n");
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  for (int i = 0; i < kEdits; ++i) {
    const std::string note = "changed " + std::to_string(i);
    sqlite3_bind_int(update, 1, 1000 + i);
    sqlite3_bind_text(update, 2, note.c_str(), -1, SQLITE_TRANSIENT);
    // Rowids of a fresh table count up from 1 in insertion order, so this picks the same record as
    // SetRecNo does in Engine.
    sqlite3_bind_int(update, 3, 1 + (i * 13) % kAppends);
    if (sqlite3_step(update) != SQLITE_DONE) std::fprintf(stderr, "sqlite update\n");
    sqlite3_reset(update);
  }
  const double seconds = bench::Seconds(start);
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(insert);
  sqlite3_finalize(update);
  sqlite3_close(db);
  fs::remove(path);
  return seconds / (kAppends + kEdits);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  // File names are appended directly to the directory, so it has to end in a slash.
  if (dir.back() != '/') dir += '/';
  // The process id keeps simultaneous runs apart and confines the final remove_all to this run's
  // own subdirectory.
  dir += "bench_commit_" + std::to_string(::getpid()) + "/";
  fs::create_directories(dir);
  // Turns in alternation; the best of each.
  double durable = 1e9, plain = 1e9, sqlite = 1e9;
  for (int turn = 0; turn < 3; ++turn) {
    // The minimum drops turns slowed by other load; 1e9 seconds is merely a start that any real
    // timing undercuts.
    durable = std::min(durable, Engine(dir, true));
    sqlite = std::min(sqlite, Sqlite(dir));
    plain = std::min(plain, Engine(dir, false));
  }
  fs::remove_all(dir);
  db::Print(stdout, "%d appends and %d edits, one commit each, in %s\n", kAppends, kEdits,
            argc > 1 ? argv[1] : "/tmp");
  db::Print(stdout, "durable commit:                 %8.3f ms\n", durable * 1e3);
  db::Print(stdout, "SQLite, synchronous=FULL:       %8.3f ms\n", sqlite * 1e3);
  db::Print(stdout, "ratio durable / SQLite:         %8.2f\n", durable / sqlite);
  db::Print(stdout, "commit without syncs:           %8.3f ms  (ratio to SQLite %.2f)\n",
            plain * 1e3, plain / sqlite);
  return 0;
}
