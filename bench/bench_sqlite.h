// The SQLite peer of the benchmarks that compare the engine with it: one
// database file, journal and syncing off (the rows are loaded in the run and
// thrown away), errors printed rather than raised.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace bench {

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::fprintf(stderr, "sqlite open\n");
    Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      sqlite3_free(error);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace bench
