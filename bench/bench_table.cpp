// The table engine against what a user could pick instead, on the recipe
// collection: the same work done on the file's bytes by hand (the floor), and
// SQLite holding the same rows, loaded in the same run.
//
//   title search   TITREMAJ contains a fragment; hits counted, their NUM summed
//   full scan      every field and every memo text of every record
//   locate         by NUM, numbers drawn from the table (through the NUM tag of
//                  the production index), against the raw scan and SQLite with
//                  and without an index on NUM
//   locate by scan by TITREMIN, which no tag serves: allocations per record read
//   filtered scan  a filter that accepts nothing, so every record is evaluated
//   text path      TITREMAJ through AsString against the view and the raw scan
//   bare read      the title search against a bare read() of the file
//   tag walk       every record in NUM order through the NUM tag against
//                  SQLite's ORDER BY num over its index
//
// Figures are medians of process CPU time, the ways of doing one work timed
// in turns; a ratio is the median of the turns' ratios. Heap allocations are
// counted over one run of the engine's scans and given per record.
//
// Usage: bench_table [--records N] [--runs R]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_collection.h"
#include "bench/bench_sqlite.h"
#include "db/db_util.h"
#include "dbf/dbf.h"
#include "dbf/table/dbf_memo.h"

namespace {

constexpr const char* kFields[] = {"NUM", "TITREMIN", "TITREMAJ", "CAT_MIN", "CAT_MAJ", "RECETTE"};
constexpr int kFieldCount = 6;
constexpr int kMemoField = 5;

// The layout of the table file, as the raw readers need it.
struct Layout {
  int header_length = 0;
  int record_length = 0;
  int64_t records = 0;
  int offset[kFieldCount] = {};
  int size[kFieldCount] = {};
  int memo_block_size = 0;
};

// Trims with the engine's routine, so that both sides do the same work.
std::string_view TrimRight(const char* p, int n) {
  return dbf::TrimFieldBlanks(reinterpret_cast<const uint8_t*>(p), n, true);
}

std::string_view Trim(const char* p, int n) {
  return dbf::TrimFieldBlanks(reinterpret_cast<const uint8_t*>(p), n, false);
}

// The digits of a trimmed number field (0 for any other text).
int64_t ParseNumber(std::string_view s) {
  int64_t v = 0;
  return db::ParsePlainDigits(s, &v) ? v : 0;
}

// Reads a file front to back in 64 KiB pieces, handing each whole record to
// `visit` until it returns false.
class RawTable {
 public:
  RawTable(const std::string& dir, const Layout& layout)
      : layout_(layout), buffer_(size_t(1) << 16) {
    dbf_ = ::open((dir + "/recettebase.dbf").c_str(), O_RDONLY);
    dbt_ = ::open((dir + "/recettebase.dbt").c_str(), O_RDONLY);
  }
  ~RawTable() {
    ::close(dbf_);
    ::close(dbt_);
  }

  template <typename Visit>
  void Scan(Visit visit) {
    const int64_t length = layout_.record_length;
    const int64_t per_piece = int64_t(buffer_.size()) / length;
    for (int64_t first = 0; first < layout_.records; first += per_piece) {
      const int64_t count = std::min(per_piece, layout_.records - first);
      const ssize_t got = ::pread(dbf_, buffer_.data(), size_t(count * length),
                                  layout_.header_length + first * length);
      for (int64_t i = 0; i < count && (i + 1) * length <= got; ++i) {
        const char* record = buffer_.data() + i * length;
        if (record[0] == '*') continue;
        if (!visit(record)) return;
      }
    }
  }

  std::string_view FieldBytes(const char* record, int field) const {
    return TrimRight(record + layout_.offset[field], layout_.size[field]);
  }

  // The memo text of `record` into `text`, read through a 64 KiB window of
  // the memo file (memos of consecutive records follow each other).
  void ReadMemo(const char* record, std::string* text) {
    text->clear();
    const int64_t block = ParseNumber(Trim(record + layout_.offset[kMemoField], 10));
    if (block <= 0) return;
    const int64_t pos = block * layout_.memo_block_size;
    const char* head = Peek(8, pos);
    if (head == nullptr) return;
    uint32_t total;
    std::memcpy(&total, head + 4, 4);
    const int64_t length = total >= 8 ? total - 8 : 0;
    if (const char* bytes = Peek(length, pos + 8)) {
      text->assign(bytes, size_t(length));
    } else {
      text->resize(size_t(length));
      text->resize(
          size_t(std::max<ssize_t>(::pread(dbt_, text->data(), text->size(), pos + 8), 0)));
    }
  }

  // Resets the memo window, as a new scan does.
  void DropMemoWindow() { window_len_ = 0; }

 private:
  // The `len` bytes at `pos` in the window, refilled from `pos` when it does
  // not hold them; null when they do not fit in it or the file ends first.
  const char* Peek(int64_t len, int64_t pos) {
    if (len > int64_t(window_.size())) return nullptr;
    if (pos < window_pos_ || pos + len > window_pos_ + window_len_) {
      window_pos_ = pos;
      window_len_ = std::max<ssize_t>(::pread(dbt_, window_.data(), window_.size(), pos), 0);
      if (len > window_len_) return nullptr;
    }
    return window_.data() + (pos - window_pos_);
  }

  Layout layout_;
  int dbf_ = -1;
  int dbt_ = -1;
  std::vector<char> buffer_;
  std::vector<char> window_ = std::vector<char>(size_t(1) << 16);
  int64_t window_pos_ = 0;
  int64_t window_len_ = 0;
};

// The engine's median time against the raw way's (job 1) and SQLite's (job
// 2, when timed), each ratio the median of the turns' ratios.
template <size_t N>
void Print(const char* work, const bench::Turns<N>& turns, const char* sqlite_note) {
  std::printf("%-26s engine %9.2f ms | raw %9.2f ms  ratio %6.2f", work, turns.Median(0) * 1e3,
              turns.Median(1) * 1e3, turns.Ratio(0, 1));
  if constexpr (N > 2)
    std::printf(" | sqlite%s %9.2f ms  ratio %7.2f", sqlite_note, turns.Median(2) * 1e3,
                turns.Ratio(0, 2));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: bench_table [--records N] [--runs R]\n");
    return 2;
  }
  const std::string dir = bench::CollectionDirectory(options);
  if (dir.empty()) return 1;
  const int runs = options.runs;

  dbf::DbfTable t;
  bench::OpenCollection(t, dir);
  db::Field* fields[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) fields[i] = &t.FieldByName(kFields[i]);
  db::Field& num = *fields[0];
  db::Field& titremaj = *fields[2];

  Layout layout;
  {
    dbf::DbfFile& file = *t.GetDbfFile();
    layout.header_length = file.HeaderLength();
    layout.record_length = file.RecordLength();
    layout.records = file.RecordCount();
    for (int i = 0; i < kFieldCount; ++i) {
      const dbf::DbfFieldDef* def = file.GetFieldDefByName(kFields[i]);
      layout.offset[i] = def->Offset();
      layout.size[i] = def->Size();
    }
    layout.memo_block_size = file.Memo()->BlockSize();
  }
  RawTable raw(dir, layout);

  // SQLite: a titles-only table and a table of the whole rows, same rows.
  char tmpl[] = "/tmp/bench_tableXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string sqlite_dir = tmpl;
  std::vector<int64_t> numbers;
  double load_seconds = 0;
  {
    const double start = bench::CpuSeconds();
    bench::Sqlite db(sqlite_dir + "/peer.db");
    db.Exec(
        "CREATE TABLE titles(num INTEGER, titremaj TEXT);"
        "CREATE TABLE recettes(num INTEGER, titremin TEXT, titremaj TEXT, cat_min TEXT,"
        " cat_maj TEXT, recette TEXT); BEGIN;");
    sqlite3_stmt* title = db.Prepare("INSERT INTO titles VALUES(?1, ?2)");
    sqlite3_stmt* row = db.Prepare("INSERT INTO recettes VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    std::string buffers[kFieldCount];
    for (t.First(); !t.Eof(); t.Next()) {
      const int64_t n = num.AsInteger();
      numbers.push_back(n);
      sqlite3_bind_int64(title, 1, n);
      const std::string_view tm = titremaj.AsStringView(&buffers[2]);
      sqlite3_bind_text(title, 2, tm.data(), int(tm.size()), SQLITE_STATIC);
      sqlite3_step(title);
      sqlite3_reset(title);
      sqlite3_bind_int64(row, 1, n);
      for (int i = 1; i < kFieldCount; ++i) {
        const std::string_view v = fields[i]->AsStringView(&buffers[i]);
        sqlite3_bind_text(row, i + 1, v.data(), int(v.size()), SQLITE_STATIC);
      }
      sqlite3_step(row);
      sqlite3_reset(row);
    }
    sqlite3_finalize(title);
    sqlite3_finalize(row);
    db.Exec("COMMIT;");
    load_seconds = bench::CpuSeconds() - start;
  }
  bench::Sqlite db(sqlite_dir + "/peer.db");
  std::printf("%zu records; SQLite loaded in %.2f s CPU; median of %d runs, CPU time\n",
              numbers.size(), load_seconds, runs);

  // --- Title search ---
  for (const char* fragment : {"ANETH", "TARTE"}) {
    const std::string_view pattern = fragment;
    int64_t engine_hits = 0, raw_hits = 0, sqlite_hits = 0, sum = 0;
    std::string buffer;
    auto engine_search = [&] {
      engine_hits = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        if (titremaj.AsStringView(&buffer).find(pattern) == std::string_view::npos) continue;
        ++engine_hits;
        sum += num.AsInteger();
      }
    };
    const size_t before = bench::AllocationCount();
    engine_search();
    const size_t allocations = bench::AllocationCount() - before;
    auto raw_search = [&] {
      raw_hits = 0;
      raw.Scan([&](const char* record) {
        if (raw.FieldBytes(record, 2).find(pattern) != std::string_view::npos) {
          ++raw_hits;
          sum += ParseNumber(Trim(record + layout.offset[0], layout.size[0]));
        }
        return true;
      });
    };
    sqlite3_stmt* q = db.Prepare("SELECT num FROM titles WHERE instr(titremaj, ?1) > 0");
    auto sqlite_search = [&] {
      sqlite_hits = 0;
      sqlite3_bind_text(q, 1, fragment, -1, SQLITE_STATIC);
      while (sqlite3_step(q) == SQLITE_ROW) {
        ++sqlite_hits;
        sum += sqlite3_column_int64(q, 0);
      }
      sqlite3_reset(q);
    };
    const auto turns = bench::TimeInTurns(runs, engine_search, raw_search, sqlite_search);
    sqlite3_finalize(q);
    const std::string work = std::string("title search ") + fragment;
    Print(work.c_str(), turns, " instr");
    std::printf(
        "%26s %lld hits (raw %lld, sqlite %lld); %.3f allocations per record; checksum %lld\n", "",
        static_cast<long long>(engine_hits), static_cast<long long>(raw_hits),
        static_cast<long long>(sqlite_hits), double(allocations) / double(numbers.size()),
        static_cast<long long>(sum));
  }

  // --- The text path: TITREMAJ read through AsString, against the view and
  // the raw scan of the same bytes ---
  {
    size_t string_bytes = 0, view_bytes = 0, raw_bytes = 0;
    std::string buffer;
    auto through_string = [&] {
      string_bytes = 0;
      for (t.First(); !t.Eof(); t.Next()) string_bytes += titremaj.AsString().size();
    };
    auto through_view = [&] {
      view_bytes = 0;
      for (t.First(); !t.Eof(); t.Next()) view_bytes += titremaj.AsStringView(&buffer).size();
    };
    auto raw_read = [&] {
      raw_bytes = 0;
      raw.Scan([&](const char* record) {
        raw_bytes += raw.FieldBytes(record, 2).size();
        return true;
      });
    };
    through_string();
    const size_t before = bench::AllocationCount();
    through_string();
    const size_t allocations = bench::AllocationCount() - before;
    const auto turns = bench::TimeInTurns(runs, through_string, through_view, raw_read);
    std::printf(
        "%-26s AsString %9.2f ms | view %9.2f ms  ratio %6.2f | raw %9.2f ms  ratio %6.2f\n",
        "text path", turns.Median(0) * 1e3, turns.Median(1) * 1e3, turns.Ratio(0, 1),
        turns.Median(2) * 1e3, turns.Ratio(0, 2));
    std::printf("%26s %zu bytes (view %zu, raw %zu); %.3f allocations per record\n", "",
                string_bytes, view_bytes, raw_bytes, double(allocations) / double(numbers.size()));
  }

  // --- The title scan against the floor: a bare read() of the table file in
  // 128 KiB pieces ---
  {
    int64_t hits = 0;
    size_t bytes = 0;
    std::string buffer;
    auto engine_scan = [&] {
      hits = 0;
      for (t.First(); !t.Eof(); t.Next())
        hits += titremaj.AsStringView(&buffer).find("TARTE") != std::string_view::npos;
    };
    std::vector<char> piece(size_t(128) << 10);
    const std::string table_file = dir + "/recettebase.dbf";
    auto bare_read = [&] {
      bytes = 0;
      const int fd = ::open(table_file.c_str(), O_RDONLY);
      for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) bytes += size_t(n);
      ::close(fd);
    };
    const auto turns = bench::TimeInTurns(runs, engine_scan, bare_read);
    std::printf("%-26s engine %9.2f ms | read() 128 KiB %9.2f ms  ratio %6.2f\n",
                "title scan vs bare read", turns.Median(0) * 1e3, turns.Median(1) * 1e3,
                turns.Ratio(0, 1));
    std::printf("%26s %lld hits; %zu bytes read\n", "", static_cast<long long>(hits), bytes);
  }

  // --- Full scan, every field and memo ---
  {
    size_t engine_bytes = 0, raw_bytes = 0, sqlite_bytes = 0;
    std::string buffers[kFieldCount];
    auto engine_scan = [&] {
      engine_bytes = 0;
      for (t.First(); !t.Eof(); t.Next())
        for (int i = 0; i < kFieldCount; ++i)
          engine_bytes += fields[i]->AsStringView(&buffers[i]).size();
    };
    engine_scan();  // the buffers reach their size
    const size_t before = bench::AllocationCount();
    engine_scan();
    const size_t allocations = bench::AllocationCount() - before;
    std::string memo;
    auto raw_scan = [&] {
      raw_bytes = 0;
      raw.DropMemoWindow();
      raw.Scan([&](const char* record) {
        raw_bytes += Trim(record + layout.offset[0], layout.size[0]).size();
        for (int i = 1; i < kMemoField; ++i) raw_bytes += raw.FieldBytes(record, i).size();
        raw.ReadMemo(record, &memo);
        raw_bytes += memo.size();
        return true;
      });
    };
    sqlite3_stmt* q =
        db.Prepare("SELECT num, titremin, titremaj, cat_min, cat_maj, recette FROM recettes");
    auto sqlite_scan = [&] {
      sqlite_bytes = 0;
      while (sqlite3_step(q) == SQLITE_ROW)
        for (int i = 0; i < kFieldCount; ++i) {
          sqlite3_column_text(q, i);
          sqlite_bytes += size_t(sqlite3_column_bytes(q, i));
        }
      sqlite3_reset(q);
    };
    const auto turns = bench::TimeInTurns(runs, engine_scan, raw_scan, sqlite_scan);
    sqlite3_finalize(q);
    Print("full scan with memos", turns, "      ");
    std::printf("%26s %zu bytes (raw %zu, sqlite %zu); %.3f allocations per record\n", "",
                engine_bytes, raw_bytes, sqlite_bytes,
                double(allocations) / double(numbers.size()));
  }

  // --- Locate by NUM ---
  {
    // 1,000 at the sample size; fewer on larger tables, whose scans are longer.
    const int count = int(std::clamp<int64_t>(20000000 / int64_t(numbers.size()), 10, 1000));
    std::mt19937 random(17);
    std::vector<int64_t> wanted;
    for (int i = 0; i < count; ++i) wanted.push_back(numbers[random() % numbers.size()]);
    const db::LocateOptions options{db::loCaseInsensitive, db::loPartialKey};
    int found = 0;
    std::vector<std::string> keys;
    for (int64_t n : wanted) keys.push_back(std::to_string(n));
    int64_t records_read = 0;
    auto engine_locate = [&] {
      found = 0;
      for (const std::string& key : keys) found += t.Locate("NUM", db::Value(key), options);
    };
    const size_t before = bench::AllocationCount();
    engine_locate();
    const size_t allocations = bench::AllocationCount() - before;
    for (const std::string& key : keys) {
      t.Locate("NUM", db::Value(key), options);
      records_read += t.RecNo();
    }
    const auto sqlite_locates = [&](sqlite3_stmt* q) {
      for (int64_t n : wanted) {
        sqlite3_bind_int64(q, 1, n);
        sqlite3_step(q);
        sqlite3_reset(q);
      }
    };
    sqlite3_stmt* scan_q = db.Prepare("SELECT rowid FROM titles WHERE num = ?1");
    const auto turns = bench::TimeInTurns(
        runs, engine_locate,
        [&] {
          for (int64_t n : wanted)
            raw.Scan([&](const char* record) {
              return ParseNumber(Trim(record + layout.offset[0], layout.size[0])) != n;
            });
        },
        [&] { sqlite_locates(scan_q); });
    sqlite3_finalize(scan_q);
    db.Exec("CREATE INDEX recettes_num ON recettes(num);");
    sqlite3_stmt* indexed_q = db.Prepare("SELECT rowid FROM recettes WHERE num = ?1");
    const double sqlite_indexed = bench::Median(runs, [&] { sqlite_locates(indexed_q); });
    sqlite3_finalize(indexed_q);
    const std::string work = "locate NUM x" + std::to_string(count);
    Print(work.c_str(), turns, " scan");
    std::printf(
        "%26s sqlite indexed %9.3f ms  ratio %7.1f; %d found; %.1f allocations per locate,"
        " %.5f per record read\n",
        "", sqlite_indexed * 1e3, turns.Median(0) / sqlite_indexed, found,
        double(allocations) / count, double(allocations) / double(records_read));
  }

  // --- Ordered walk: every record in NUM order through the NUM tag, its NUM
  // and TITREMAJ read, against SQLite's ORDER BY over its index on num ---
  // The table is opened as the window opens the collection: read-only and
  // unchanging (a shared reader re-reads the tag at every step).
  dbf::DbfTable walked;
  walked.SetUnchanging(true);
  bench::OpenCollection(walked, dir);
  if (walked.GetDbfFile()->ProductionIndex() != nullptr) {
    int64_t engine_sum = 0, sqlite_sum = 0;
    size_t engine_bytes = 0, sqlite_bytes = 0;
    std::string buffer;
    db::Field& walked_num = walked.FieldByName("NUM");
    db::Field& walked_title = walked.FieldByName("TITREMAJ");
    auto engine_walk = [&] {
      engine_sum = 0;
      engine_bytes = 0;
      for (walked.First(); !walked.Eof(); walked.Next()) {
        engine_sum += walked_num.AsInteger();
        engine_bytes += walked_title.AsStringView(&buffer).size();
      }
    };
    sqlite3_stmt* q = db.Prepare("SELECT num, titremaj FROM recettes ORDER BY num");
    auto sqlite_walk = [&] {
      sqlite_sum = 0;
      sqlite_bytes = 0;
      while (sqlite3_step(q) == SQLITE_ROW) {
        sqlite_sum += sqlite3_column_int64(q, 0);
        sqlite_bytes += size_t(sqlite3_column_bytes(q, 1));
      }
      sqlite3_reset(q);
    };
    walked.SetIndexName("NUM");
    const auto turns = bench::TimeInTurns(runs, engine_walk, sqlite_walk);
    sqlite3_finalize(q);
    std::printf("%-26s engine %9.2f ms | sqlite ORDER BY %9.2f ms  ratio %6.2f\n", "NUM tag walk",
                turns.Median(0) * 1e3, turns.Median(1) * 1e3, turns.Ratio(0, 1));
    std::printf("%26s checksum %lld (sqlite %lld), %zu title bytes (sqlite %zu)\n", "",
                static_cast<long long>(engine_sum), static_cast<long long>(sqlite_sum),
                engine_bytes, sqlite_bytes);
  }

  // --- Locate by scan ---
  {
    db::Field& titremin = t.FieldByName("TITREMIN");
    std::vector<std::string> titles;
    std::mt19937 random(19);
    for (int i = 0; i < 20; ++i) {
      t.SetRecNo(int(1 + random() % numbers.size()));
      titles.push_back(titremin.AsString());
    }
    const db::LocateOptions options{db::loCaseInsensitive};
    int found = 0;
    int64_t records_read = 0;
    auto locate = [&] {
      found = 0;
      records_read = 0;
      for (const std::string& title : titles) {
        found += t.Locate("TITREMIN", db::Value(title), options);
        records_read += t.RecNo();
      }
    };
    locate();  // the key buffers reach their size
    const size_t before = bench::AllocationCount();
    locate();
    const size_t allocations = bench::AllocationCount() - before;
    const double engine = bench::Median(runs, locate);
    std::printf(
        "%-26s engine %9.2f ms; %d found; %.1f allocations per locate, %.5f per record read\n",
        "locate TITREMIN x20 (scan)", engine * 1e3, found, double(allocations) / 20.0,
        double(allocations) / double(records_read));
  }

  // --- Filtered scan ---
  {
    t.SetFilter("NUM = -1 AND TITREMAJ = 'ANETH*'");
    t.SetFiltered(true);
    const size_t before = bench::AllocationCount();
    t.First();
    const size_t allocations = bench::AllocationCount() - before;
    const double engine = bench::Median(runs, [&] { t.First(); });
    t.SetFiltered(false);
    std::printf("%-26s engine %9.2f ms; %.3f allocations per record\n", "filtered scan",
                engine * 1e3, double(allocations) / double(numbers.size()));
  }

  std::filesystem::remove_all(sqlite_dir);
  std::printf("peak RSS %ld KiB\n", bench::PeakRssKb());
  return 0;
}
