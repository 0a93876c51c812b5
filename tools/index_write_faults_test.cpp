// A table with three tags changed by a process whose file-size limit lands in
// the middle of the writes of an append, a split, an edit and a delete: the
// failing change raises the exact write error, and afterwards the table and
// every tag hold exactly the changes before it, as `dbftool verify` sees them.
// A limit inside a write cuts it short: the first bytes land, the rest not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_str.h"
#include "dbf/io/dbf_stream_testutil.h"
#include "dbf/table/dbf_dbffile.h"
#include "tools/dbftool_testutil.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string name;
  int num;
  std::string wide;
  bool deleted = false;
};

constexpr int kFillerSize = 200;  // two of them: the table file outgrows the index file

// Notes every write: which file, where, how long.
struct Write {
  bool index;
  int64_t pos, len;
};

class RecordingStream : public testutil::ForwardingStream {
 public:
  RecordingStream(std::unique_ptr<Stream> inner, bool index, std::vector<Write>* log)
      : ForwardingStream(std::move(inner)), index_(index), log_(log) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    log_->push_back({index_, pos, len});
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  bool index_;
  std::vector<Write>* log_;
};

class IndexWriteFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idxfaults_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<DbfFile> Open(PagedFileMode mode) {
    auto f = std::make_unique<DbfFile>();
    f->SetFileName(dir_ + "t.dbf");
    f->SetMode(mode);
    f->Open();
    return f;
  }

  static std::vector<uint8_t> Image(DbfFile& f, const Row& row) {
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    f.InitRecord(r.data());
    char text[96];
    std::snprintf(text, sizeof text, "%-10s%9d%-60s", row.name.c_str(), row.num, row.wide.c_str());
    std::memcpy(r.data() + 1, text, 79);
    std::memset(r.data() + 80, 'f', 2 * kFillerSize);
    if (row.deleted) r[0] = '*';
    return r;
  }

  std::string dir_;
};

// NUM (numeric), NAME (distinct) and WIDE (descending, 15 keys to a node);
// 62 records leave one free slot in the root leaves of NUM and NAME.
TEST_F(IndexWriteFaultsTest, AFileSizeLimitMidWriteLosesNothingCommitted) {
  std::vector<Row> base;
  for (int i = 0; i < 62; ++i)
    base.push_back({"R" + std::to_string(100 + i), i * 3, "W" + std::to_string(i % 20)});
  {
    auto f = std::make_unique<DbfFile>();
    f->SetFileName(dir_ + "t.dbf");
    f->SetMode(pfExclusiveCreate);
    f->SetDbfVersion(xBaseIV);
    f->Open();
    DbfFieldDefs defs(xBaseIV);
    defs.Add("NAME", db::ftString, 10);
    defs.Add("NUM", db::ftInteger, 9);
    defs.Add("WIDE", db::ftString, 60);
    defs.Add("FILLER1", db::ftString, kFillerSize);
    defs.Add("FILLER2", db::ftString, kFillerSize);
    f->FinishCreate(defs, 512);
    f->CreateIndexTag("NUM", "NUM", {});
    f->CreateIndexTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
    f->CreateIndexTag("WIDE", "WIDE", {db::ixDescending});
    for (const Row& r : base) f->AppendRecord(Image(*f, r).data());
  }
  for (const char* ext : {"dbf", "mdx"}) fs::copy_file(dir_ + "t." + ext, dir_ + "p." + ext);

  using Op = std::function<void(DbfFile&, std::vector<Row>&)>;
  auto append = [](Row r) {
    return Op([r](DbfFile& f, std::vector<Row>& rows) {
      f.AppendRecord(Image(f, r).data());
      rows.push_back(r);
    });
  };
  auto edit = [](int64_t n, Row r) {
    return Op([n, r](DbfFile& f, std::vector<Row>& rows) {
      std::vector<uint8_t> buf(size_t(f.RecordLength()));
      f.BeginEdit(n, buf.data());
      try {
        f.WriteChangedRecord(n, Image(f, r).data());
      } catch (...) {
        f.EndEdit(n);
        throw;
      }
      rows[size_t(n - 1)] = r;
    });
  };
  auto remove = [](int64_t n) {
    return Op([n](DbfFile& f, std::vector<Row>& rows) {
      std::vector<uint8_t> buf(size_t(f.RecordLength()));
      f.MarkDeleted(n, buf.data());
      rows[size_t(n - 1)].deleted = true;
    });
  };
  // Records 58 and 60 lie past every index block: their writes can fail
  // after the index steps succeeded.
  const std::vector<Op> ops = {
      append({"A001", -5, "ZZ"}),   // fills the root leaves
      append({"A002", 500, "AA"}),  // splits them: a new root above
      edit(60, {"B060", 999, "MM"}), edit(5, {"B005", 998, "MN"}), remove(58), remove(7),
      append({"A003", 7, "QQ"}),
  };
  auto restore = [&] {
    for (const char* ext : {"dbf", "mdx"})
      fs::copy_file(dir_ + "p." + ext, dir_ + "t." + ext, fs::copy_options::overwrite_existing);
  };

  // A run without a limit: the writes of each change, and the state after it.
  std::vector<std::vector<Write>> writes;
  std::vector<std::vector<Row>> states{base};
  {
    restore();
    std::vector<Write> log;
    PagedFile::SetStreamWrapper([&log](std::unique_ptr<Stream> s, const std::string& name) {
      const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".mdx") == 0;
      return std::make_unique<RecordingStream>(std::move(s), index, &log);
    });
    auto f = Open(pfReadWriteOpen);
    for (const Op& op : ops) {
      log.clear();
      std::vector<Row> rows = states.back();
      op(*f, rows);
      writes.push_back(log);
      states.push_back(rows);
    }
    f.reset();
    PagedFile::SetStreamWrapper(nullptr);
  }

  std::set<std::string> messages;
  // Runs the changes in a child whose file-size limit is set before change
  // `first`; checks what it reports and what it leaves.
  auto run = [&](size_t first, int64_t limit) {
    // The change that must fail, and how: the first write past the limit.
    size_t failing = ops.size();
    std::string expected;
    for (size_t i = first; i < ops.size() && expected.empty(); ++i)
      for (const Write& w : writes[i])
        if (w.pos + w.len > limit) {
          failing = i;
          expected = w.index ? str::kWriteIndexError : str::kWriteError;
          break;
        }
    messages.insert(expected);

    restore();
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      std::string report;
      try {
        auto f = Open(pfReadWriteOpen);
        std::vector<Row> rows = base;
        size_t done = 0;
        for (; done < first; ++done) ops[done](*f, rows);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {rlim_t(limit), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        try {
          for (; done < ops.size(); ++done) ops[done](*f, rows);
        } catch (const EDbfWriteError& e) {
          report = e.what();
        }
        report = std::to_string(done) + "|" + report;
      } catch (const std::exception& e) {
        report = "x|" + std::string(e.what());
      }
      (void)!write(pipe_fds[1], report.data(), report.size());
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) report.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // A journal write over the limit fails the change before the write it
    // protects: the table's or an index file's, whose message is raised.
    const bool journal_first = expected == str::kWriteError && failing < ops.size() &&
                               report == std::to_string(failing) + "|" + str::kWriteIndexError;
    if (!journal_first) {
      EXPECT_EQ(report, std::to_string(failing) + "|" + expected);
    }

    const dbftool_test::Result verify = dbftool_test::Run("verify " + dir_ + "t.dbf 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    // The records as they were after the last change that succeeded, and the
    // distinct tag holding each live one.
    const std::vector<Row>& rows = states[failing];
    auto f = Open(pfReadOnly);
    ASSERT_EQ(f->RecordCount(), int64_t(rows.size()));
    std::vector<uint8_t> r(size_t(f->RecordLength()));
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(f->ReadRecord(int64_t(i) + 1, r.data()), f->RecordLength());
      EXPECT_EQ(r, Image(*f, rows[i])) << "record " << i + 1;
    }
    IndexFile& index = *f->ProductionIndex();
    ASSERT_TRUE(index.SelectTag("NAME"));
    EXPECT_EQ(index.WalkTag([](const uint8_t*, int32_t) {}).key_count,
              std::count_if(rows.begin(), rows.end(), [](const Row& row) { return !row.deleted; }));
  };

  // Each change in turn meets a limit in the middle of one of its writes, or
  // at its start; the changes before it ran without one.
  for (size_t first = 0; first < ops.size(); ++first) {
    std::set<int64_t> limits;
    for (const Write& w : writes[first]) {
      limits.insert(w.pos + w.len / 2);
      limits.insert(w.pos);
    }
    for (const int64_t limit : limits) {
      SCOPED_TRACE("change " + std::to_string(first) + ", limit " + std::to_string(limit));
      run(first, limit);
    }
  }
  // Both messages were met: index writes and table writes failed.
  EXPECT_EQ(messages, (std::set<std::string>{str::kWriteError, str::kWriteIndexError}));
}

}  // namespace
}  // namespace dbf
