// The full-text search of the collection through its word index, next to
// SQLite FTS5 (tokenizer unicode61 remove_diacritics 2) over the same titles
// and texts, in the same run, at 10,600, 100,000 and 1,000,000 recipes.
//
// Both answer the same queries (every word, AND). Ours ranks its results
// (title matches first, then places); FTS5 is timed ranked (ORDER BY rank)
// and as a bare match. Printed per query: the times and the ratios of ours to
// both (target: at most 2). Where both rules match the same words (no
// plural, -aux or hyphenated form of a query word in the texts, no ligature),
// the result sets must be identical: "same" or "DIFFERENT"; elsewhere
// "rules differ" and the two counts, and the ratio compares different work.
//
// The collections above the sample size are made once by mkbase in
// /tmp/mijotin-bench-N/, their word index and FTS5 database beside them (the
// sample's FTS5 database in /tmp/mijotin-bench-sample-fts5.db).
//
// Usage: bench_fulltext [--records N] [--runs R]   (default: the three sizes)
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_collection.h"
#include "bench/bench_sqlite.h"
#include "recipes/fulltext.h"
#include "recipes/wordindex.h"

namespace {

const char* const kQueries[] = {"muscade",       "aneth",          "poire",  "beurre sucre",
                                "cannelle miel", "gratin fromage", "safran", "chocolat noir",
                                "oeuf",          "carotte",        "four"};

// The FTS5 database of the collection's titles and texts, rowid = record.
void MakeFts(const std::string& path, dbf::DbfTable& base) {
  bench::Sqlite db(path);
  db.Exec(
      "CREATE VIRTUAL TABLE fts USING fts5(titre, recette, "
      "tokenize='unicode61 remove_diacritics 2'); BEGIN;");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO fts(rowid, titre, recette) VALUES (?, ?, ?)");
  db::Field& title = base.FieldByName("TITREMIN");
  db::Field& text = base.FieldByName("RECETTE");
  std::string t, body;
  for (base.First(); !base.Eof(); base.Next()) {
    t = title.AsString();
    base.ReadBlobText(text, &body);
    sqlite3_bind_int64(insert, 1, base.PhysicalRecNo());
    sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, body.data(), int(body.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT; INSERT INTO fts(fts) VALUES('optimize');");
}

std::vector<int64_t> FtsRows(sqlite3_stmt* s, const std::string& query) {
  std::vector<int64_t> rows;
  sqlite3_bind_text(s, 1, query.data(), int(query.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  return rows;
}

// Whether FTS5's rule finds the same words as ours for every word of `query`.
bool RulesCoincide(const wordindex::WordIndex& index, const fulltext::Query& query) {
  for (const fulltext::Query::Word& w : query.Words()) {
    if (!w.simple || w.folded.find("oe") != std::string::npos ||
        w.folded.find("ae") != std::string::npos || index.Postings("-" + w.folded) > 0)
      return false;
    for (const std::string& v : fulltext::Variants(w.folded))
      if (v != w.folded && index.Postings(v) > 0) return false;
  }
  return true;
}

int RunSize(const bench::Options& o) {
  const std::string dir = bench::CollectionDirectory(o);
  if (dir.empty()) return 1;
  dbf::DbfTable base;
  bench::OpenCollection(base, dir);
  const std::string index_path = dir + "/" + wordindex::kFileName;
  std::string refusal;
  std::unique_ptr<wordindex::WordIndex> index =
      wordindex::WordIndex::TryOpen(index_path, base, &refusal);
  if (!index) {
    std::fprintf(stderr, "writing %s ...\n", index_path.c_str());
    wordindex::Write(index_path, base);
    index = wordindex::WordIndex::Open(index_path, base);
  }
  // Beside a collection of the benchmark's own; the sample's is kept apart.
  const std::string fts_path =
      o.records != 0 ? dir + "/fts5.db" : std::string("/tmp/mijotin-bench-sample-fts5.db");
  if (!std::filesystem::exists(fts_path)) {
    std::fprintf(stderr, "writing %s ...\n", fts_path.c_str());
    MakeFts(fts_path + ".making", base);
    std::filesystem::rename(fts_path + ".making", fts_path);
  }
  bench::Sqlite fts(fts_path);
  sqlite3_stmt* ranked = fts.Prepare("SELECT rowid FROM fts WHERE fts MATCH ? ORDER BY rank");
  sqlite3_stmt* bare = fts.Prepare("SELECT rowid FROM fts WHERE fts MATCH ?");

  std::printf("\n%d recipes (%s)\n", base.RecordCount(), dir.c_str());
  std::printf("%-16s %8s %10s %10s %10s %7s %7s  %s\n", "query", "hits", "ours ms", "fts5 ms",
              "bare ms", "ratio", "/bare", "result sets");
  std::vector<double> ratios, bare_ratios;  // where the rules coincide
  for (const char* typed : kQueries) {
    const fulltext::Query query(typed);
    std::vector<fulltext::Match> ours;
    std::vector<int64_t> theirs;
    const bench::Turns<3> turns = bench::TimeInTurns(
        o.runs, [&] { ours = index->Search(query, base); },
        [&] { theirs = FtsRows(ranked, typed); }, [&] { FtsRows(bare, typed); });
    std::vector<int64_t> a;
    for (const fulltext::Match& m : ours) a.push_back(m.record);
    std::sort(a.begin(), a.end());
    std::sort(theirs.begin(), theirs.end());
    const bool coincide = RulesCoincide(*index, query);
    const char* verdict = !coincide ? "rules differ" : a == theirs ? "same" : "DIFFERENT";
    const double ratio = turns.Ratio(0, 1);
    if (coincide) {
      ratios.push_back(ratio);
      bare_ratios.push_back(turns.Ratio(0, 2));
    }
    std::printf("%-16s %8zu %10.3f %10.3f %10.3f %7.2f %7.2f  %s (fts5 %zu)\n", typed, ours.size(),
                turns.Median(0) * 1e3, turns.Median(1) * 1e3, turns.Median(2) * 1e3, ratio,
                turns.Ratio(0, 2), verdict, theirs.size());
  }
  // Where the rules differ FTS5 finds other recipes (none for "oeuf": the
  // texts write œuf, which it keeps as its own letter), so its time is not
  // the same work.
  std::printf(
      "largest ratio where the rules coincide: ours / fts5 %.2f, ours / bare match %.2f (target "
      "<= 2)\n",
      *std::max_element(ratios.begin(), ratios.end()),
      *std::max_element(bare_ratios.begin(), bare_ratios.end()));
  sqlite3_finalize(ranked);
  sqlite3_finalize(bare);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::Options o;
  o.runs = 5;
  if (!bench::ParseOptions(argc, argv, &o)) {
    std::fputs("usage: bench_fulltext [--records N] [--runs R]\n", stderr);
    return 2;
  }
  if (o.records != 0) return RunSize(o);
  for (const int records : {0, 100000, 1000000}) {
    o.records = records;
    if (RunSize(o) != 0) return 1;
  }
  return 0;
}
