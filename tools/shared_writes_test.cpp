// Tables written by several processes at once, and by a process that dies at
// any of its writes: afterwards the table reads back exactly what was
// committed, `dbftool verify` finds nothing and an independent reader agrees.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_pgfile.h"
#include "dbf/io/dbf_stream_testutil.h"

namespace dbf {
namespace {

struct Row {
  std::string numero, texte, comment;
  bool deleted = false;
  bool operator==(const Row&) const = default;
};

std::string RunStatus(const std::string& command, int* status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

class SharedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/shared_writes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  std::string Table() const { return dir_ + "notes.dbf"; }

  void Create() {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("notes.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("NUMERO", db::ftString, 10);
    t.FieldDefs().Add("TEXTE", db::ftString, 20);
    t.FieldDefs().Add("COMMENT", db::ftMemo);
    t.CreateTable();
  }

  static void Open(DbfTable& t, const std::string& dir, bool read_only = false) {
    t.SetFilePath(dir);
    t.SetTableName("notes.dbf");
    t.SetReadOnly(read_only);
    t.SetShowDeleted(true);
    t.Open();
  }

  static void Put(DbfTable& t, const Row& r) {
    t.FieldByName("NUMERO").SetAsString(r.numero);
    t.FieldByName("TEXTE").SetAsString(r.texte);
    t.FieldByName("COMMENT").SetAsString(r.comment);
  }

  // Every record in physical order, as our engine reads it.
  std::vector<Row> ReadAll() {
    DbfTable t;
    Open(t, dir_, true);
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back({t.FieldByName("NUMERO").AsString(), t.FieldByName("TEXTE").AsString(),
                      t.FieldByName("COMMENT").AsString(), t.IsDeleted()});
    return rows;
  }

  // The file ends with the end-of-file marker right after the record count
  // stored in the header, and dbftool verify finds nothing.
  void ExpectSound(size_t records) {
    std::ifstream in(Table(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 32u);
    const uint32_t count = GetLE32(bytes.data() + 4);
    const size_t end = GetLE16(bytes.data() + 8) + size_t(count) * GetLE16(bytes.data() + 10);
    EXPECT_EQ(count, records);
    EXPECT_EQ(bytes.size(), end + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    int status = 0;
    const std::string out = RunStatus(std::string(DBFTOOL_PATH) + " verify " + Table(), &status);
    EXPECT_EQ(status, 0) << out;
  }

  std::string dir_;
};

// Four processes append 2,000 records each to one table with a memo field,
// and edit (text and memo, shorter and longer) and delete their own records
// in between.
TEST_F(SharedWritesTest, FourProcessesShareOneTable) {
  Create();
  constexpr int kWriters = 4, kAppends = 2000;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        DbfTable t;
        Open(t, dir_);
        std::map<int, Row> mine;  // record number -> what it must hold
        std::vector<int> live;
        for (int i = 0; i < kAppends; ++i) {
          Row r{std::to_string(w) + "-" + std::to_string(i), "t" + std::to_string(i),
                "memo " + std::to_string(w) + "/" + std::to_string(i)};
          t.Append();
          Put(t, r);
          t.Post();
          const int n = t.RecNo();
          mine[n] = r;
          live.push_back(n);
          if (i % 3 == 1) {  // edit an earlier record of ours: text and memo
            const int m = live[size_t(i * 7919) % live.size()];
            Row& e = mine[m];
            e.texte = "e" + std::to_string(i);
            e.comment = i % 2 ? std::string(size_t(600 + i % 500), char('a' + w)) : "s" + e.numero;
            t.SetRecNo(m);
            t.Edit();
            Put(t, e);
            t.Post();
          }
          if (i % 5 == 4) {  // delete one
            const size_t k = size_t(i * 104729) % live.size();
            const int m = live[k];
            t.SetRecNo(m);
            t.Delete();
            mine[m].deleted = true;
            live.erase(live.begin() + long(k));
          }
        }
        std::ofstream out(dir_ + "expected" + std::to_string(w));
        for (const auto& [n, r] : mine)
          out << n << '\t' << r.numero << '\t' << r.texte << '\t' << r.comment << '\t' << r.deleted
              << '\n';
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", w, e.what());
        code = 1;
      }
      _exit(code);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<int, Row> expected;
  for (int w = 0; w < kWriters; ++w) {
    std::ifstream in(dir_ + "expected" + std::to_string(w));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string n, deleted;
      Row r;
      std::getline(fields, n, '\t');
      std::getline(fields, r.numero, '\t');
      std::getline(fields, r.texte, '\t');
      std::getline(fields, r.comment, '\t');
      std::getline(fields, deleted, '\t');
      r.deleted = deleted == "1";
      ASSERT_TRUE(expected.emplace(std::stoi(n), r).second) << "record " << n << " given twice";
    }
  }
  const std::vector<Row> rows = ReadAll();
  ASSERT_EQ(rows.size(), size_t(kWriters * kAppends));
  ASSERT_EQ(expected.size(), rows.size());
  int mismatches = 0;
  for (const auto& [n, r] : expected)
    if (!(rows[size_t(n - 1)] == r) && ++mismatches <= 5)
      ADD_FAILURE() << "record " << n << " holds " << rows[size_t(n - 1)].numero << " "
                    << rows[size_t(n - 1)].texte << " deleted " << rows[size_t(n - 1)].deleted
                    << ", expected " << r.numero << " " << r.texte << " deleted " << r.deleted;
  EXPECT_EQ(mismatches, 0);
  ExpectSound(rows.size());

  // An independent reader sees the same live and deleted records, texts and
  // memos. It takes the length word of a memo block for the data length,
  // where it counts the 8-byte block head too, and so reads up to 8 bytes past
  // each text: a memo it reads must start with ours and be at most 8 longer.
  int status = 0;
  const std::string out = RunStatus(
      "/usr/bin/python3 -c 'import dbfread, glob, sys\n"
      "want = {}\n"
      "for name in glob.glob(sys.argv[2] + \"expected*\"):\n"
      "    for line in open(name):\n"
      "        n, numero, texte, comment, deleted = line.rstrip(\"\\n\").split(\"\\t\")\n"
      "        want[numero] = (texte, comment)\n"
      "t = dbfread.DBF(sys.argv[1], load=True)\n"
      "def same(r):\n"
      "    texte, comment = want[r[\"NUMERO\"]]\n"
      "    memo = r[\"COMMENT\"] or \"\"\n"
      "    return r[\"TEXTE\"] == texte and memo.startswith(comment) and "
      "len(memo) <= len(comment) + 8\n"
      "print(len(t.records), len(t.deleted), sum(not same(r) for r in t.records))' " +
          Table() + " " + dir_,
      &status);
  ASSERT_EQ(status, 0) << out;
  size_t live = 0, deleted = 0;
  for (const auto& [n, r] : expected) (r.deleted ? deleted : live) += 1;
  EXPECT_EQ(out, std::to_string(live) + " " + std::to_string(deleted) + " 0\n");
}

// Passes every write through, and kills the process just before its K-th.
class KillingStream : public testutil::ForwardingStream {
 public:
  KillingStream(std::unique_ptr<Stream> inner, int* writes, int kill_at)
      : ForwardingStream(std::move(inner)), writes_(writes), kill_at_(kill_at) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (++*writes_ == kill_at_) raise(SIGKILL);
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  int* writes_;
  int kill_at_;
};

// A child runs a fixed sequence of appends, edits (memos growing and
// shrinking) and deletes and is killed at its K-th write, for every K. After
// each kill the table reopens, verify is clean, and it holds the state after
// the operations that completed, or after the one in flight too: never
// anything in between.
TEST_F(SharedWritesTest, KilledAtAnyWriteLosesNothingCommitted) {
  using Op = std::function<void(DbfTable&, std::vector<Row>&)>;
  const auto append = [](Row r) {
    return Op([r](DbfTable& t, std::vector<Row>& rows) {
      t.Append();
      Put(t, r);
      t.Post();
      rows.push_back(r);
    });
  };
  const auto edit = [](int n, std::string texte, std::string comment) {
    return Op([=](DbfTable& t, std::vector<Row>& rows) {
      Row& r = rows[size_t(n - 1)];
      r.texte = texte;
      r.comment = comment;
      t.SetRecNo(n);
      t.Edit();
      Put(t, r);
      t.Post();
    });
  };
  const auto remove = [](int n) {
    return Op([n](DbfTable& t, std::vector<Row>& rows) {
      t.SetRecNo(n);
      t.Delete();
      rows[size_t(n - 1)].deleted = true;
    });
  };
  const std::vector<Op> ops = {
      append({"1", "un", "premier"}),
      append({"2", "deux", std::string(700, 'd')}),
      edit(1, "un bis", std::string(1500, 'g')),  // the memo grows
      edit(2, "deux bis", "court"),               // and shrinks
      remove(1),
      append({"3", "trois", ""}),
      edit(3, "trois bis", "enfin"),
  };
  // The state after each prefix of the sequence.
  std::vector<std::vector<Row>> states(1);
  {
    Create();
    std::vector<Row> rows;
    DbfTable t;
    Open(t, dir_);
    for (const Op& op : ops) {
      op(t, rows);
      states.push_back(rows);
    }
    t.Close();
    ASSERT_EQ(ReadAll(), states.back());
  }

  for (int k = 1;; ++k) {
    ASSERT_EQ(system(("rm -f " + dir_ + "notes.*").c_str()), 0);
    Create();
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(done[0]);
      int writes = 0;
      PagedFile::SetStreamWrapper([&writes, k](std::unique_ptr<Stream> s, const std::string&) {
        return std::make_unique<KillingStream>(std::move(s), &writes, k);
      });
      DbfTable t;
      Open(t, dir_);
      std::vector<Row> rows;
      for (const Op& op : ops) {
        op(t, rows);
        (void)!write(done[1], "+", 1);
      }
      _exit(0);
    }
    close(done[1]);
    int completed = 0;
    char c;
    while (read(done[0], &c, 1) == 1) ++completed;
    close(done[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ASSERT_EQ(completed, int(ops.size()));
      ASSERT_GT(k, 10) << "too few writes: the sweep tested nothing";
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "K=" << k;
    {
      DbfTable reopen;  // a writable open repairs what the kill left in the header
      Open(reopen, dir_);
    }
    const std::vector<Row> rows = ReadAll();
    const bool before = rows == states[size_t(completed)];
    const bool after =
        size_t(completed) + 1 < states.size() && rows == states[size_t(completed) + 1];
    EXPECT_TRUE(before || after) << "killed at write " << k << " after " << completed
                                 << " operations: " << rows.size() << " records";
    ExpectSound(rows.size());
  }
}

}  // namespace
}  // namespace dbf
