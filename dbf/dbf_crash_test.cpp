// Changes survive a process killed at any of its writes, and writes that fail.
//
// A level-4 table with a memo and three tags (character NAME, numeric NUM,
// distinct CODE) runs a fixed workload of appends, key-moving edits, memo
// edits, deletes, recalls and refused changes. A child process is killed at
// its K-th write (some writes torn in half first), for every K, in shared and
// in exclusive use; afterwards the table opens with every committed change,
// the change in flight wholly there or wholly absent, each tag holding
// exactly the records' keys, and 60 more changes behave. The same workload
// meets EIO and ENOSPC at every write, once or from then on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_journal.h"
#include "dbf/io/dbf_str.h"
#include "dbf/io/dbf_stream_testutil.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

struct Rec {
  std::string name;
  int num = 0;
  std::string code;
  std::string note;
  bool deleted = false;
  bool operator==(const Rec&) const = default;
};
using State = std::vector<Rec>;  // record n at n - 1

enum class Kind { kAppend, kEdit, kDelete, kRecall };
struct Op {
  Kind kind;
  int rec = 0;      // kEdit, kDelete, kRecall
  Rec values = {};  // kAppend, kEdit
};

// Whether the distinct tag refuses `op` on `s`.
bool Refused(const State& s, const Op& op) {
  auto held_by_other = [&](const std::string& code, int self) {
    for (size_t i = 0; i < s.size(); ++i)
      if (int(i) + 1 != self && !s[i].deleted && s[i].code == code) return true;
    return false;
  };
  switch (op.kind) {
    case Kind::kAppend:
      return held_by_other(op.values.code, 0);
    case Kind::kEdit:
      return !s[size_t(op.rec - 1)].deleted && held_by_other(op.values.code, op.rec);
    case Kind::kDelete:
      return false;
    case Kind::kRecall:
      return s[size_t(op.rec - 1)].deleted && held_by_other(s[size_t(op.rec - 1)].code, op.rec);
  }
  return false;
}

void Apply(State& s, const Op& op) {
  if (Refused(s, op)) return;
  switch (op.kind) {
    case Kind::kAppend:
      s.push_back(op.values);
      break;
    case Kind::kEdit: {
      const bool deleted = s[size_t(op.rec - 1)].deleted;
      s[size_t(op.rec - 1)] = op.values;
      s[size_t(op.rec - 1)].deleted = deleted;
      break;
    }
    case Kind::kDelete:
      s[size_t(op.rec - 1)].deleted = true;
      break;
    case Kind::kRecall:
      s[size_t(op.rec - 1)].deleted = false;
      break;
  }
}

void SetFields(DbfTable& t, const Rec& r) {
  t.FieldByName("NAME").SetAsString(r.name);
  t.FieldByName("NUM").SetAsInteger(r.num);
  t.FieldByName("CODE").SetAsString(r.code);
  t.FieldByName("NOTE").SetAsString(r.note);
}

// Runs `op` on the table; true when it was refused with the key violation.
// Any other error is passed on.
bool RunOp(DbfTable& t, const Op& op) {
  try {
    switch (op.kind) {
      case Kind::kAppend:
        t.Append();
        SetFields(t, op.values);
        t.Post();
        break;
      case Kind::kEdit:
        t.SetRecNo(op.rec);
        t.Edit();
        SetFields(t, op.values);
        t.Post();
        break;
      case Kind::kDelete:
        t.SetRecNo(op.rec);
        t.Delete();
        break;
      case Kind::kRecall: {
        std::vector<uint8_t> buf(size_t(t.GetDbfFile()->RecordLength()));
        t.GetDbfFile()->Recall(op.rec, buf.data());
        t.Refresh();
        break;
      }
    }
  } catch (const EDbfKeyViolation&) {
    if (t.State() == db::dsInsert || t.State() == db::dsEdit) t.Cancel();
    return true;
  } catch (...) {
    if (t.State() == db::dsInsert || t.State() == db::dsEdit) t.Cancel();
    throw;
  }
  return false;
}

std::string Num(int i, const char* prefix) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%03d", prefix, i);
  return b;
}

Rec BaseRec(int i) {
  return {Num(i * 2, "N"), i * 10, Num(i, "C"),
          i % 3 == 0 ? std::string() : std::string(40 + 37 * i, char('a' + i % 26))};
}

constexpr int kBaseRecords = 45;

// The fixed workload of the child: every kind of change, refusals among them.
std::vector<Op> Workload() {
  std::vector<Op> ops;
  ops.push_back({Kind::kAppend, 0, {"M001", 5, "D001", "first new note"}});
  ops.push_back({Kind::kAppend, 0, {"M002", 6, "C003", "refused: C003 is live"}});
  ops.push_back({Kind::kEdit, 3, {"Z003", 999, "C003", "moved " + std::string(300, 'z')}});
  ops.push_back({Kind::kEdit, 5, {"N010", 50, "C007", "refused: C007 is live"}});
  ops.push_back({Kind::kDelete, 7});
  ops.push_back({Kind::kRecall, 7});
  ops.push_back({Kind::kDelete, 9});
  ops.push_back({Kind::kAppend, 0, {"A000", -4, "C009", "takes the code of record 9"}});
  ops.push_back({Kind::kRecall, 9});  // refused: C009 is held again
  ops.push_back({Kind::kEdit, 2, {"N004", 20, "C002", std::string(700, 'L')}});
  ops.push_back({Kind::kEdit, 4, {"N006", 30, "C004", ""}});
  for (int i = 0; i < 6; ++i)
    ops.push_back({Kind::kAppend, 0, {Num(100 + i, "B"), 1000 - i, Num(i, "E"), Num(i, "note ")}});
  ops.push_back({Kind::kEdit, 10, {"A001", -3, "X010", "key moves to the front"}});
  ops.push_back({Kind::kDelete, 1});
  ops.push_back({Kind::kEdit, 12, {"N024", 120, "C012", std::string(1200, 'q')}});
  ops.push_back({Kind::kAppend, 0, {"M003", 7, "C001", "the code of deleted record 1"}});
  ops.push_back({Kind::kRecall, 1});  // refused
  ops.push_back({Kind::kDelete, 20});
  ops.push_back({Kind::kEdit, 20, {"N999", 9999, "C020", "a deleted record edited"}});
  return ops;
}

// 60 changes drawn from `s` with `seed`: refusals come with them.
std::vector<Op> MoreOps(const State& s0, unsigned seed) {
  std::mt19937 rnd(seed);
  State s = s0;
  std::vector<Op> ops;
  for (int i = 0; i < 60; ++i) {
    const int n = int(s.size());
    const int rec = 1 + int(rnd() % unsigned(n));
    const std::string code = rnd() % 4 == 0 ? s[size_t(rnd() % unsigned(n))].code
                                            : Num(i, "F") + std::to_string(seed % 97);
    Op op;
    switch (rnd() % 4) {
      case 0:
        op = {Kind::kAppend,
              0,
              {Num(int(rnd() % 900), "P"), int(rnd() % 5000) - 100, code, Num(i, "more ")}};
        break;
      case 1:
        op = {Kind::kEdit,
              rec,
              {Num(int(rnd() % 900), "Q"), int(rnd() % 5000),
               rnd() % 2 ? code : s[size_t(rec - 1)].code, std::string(size_t(rnd() % 900), 'e')}};
        break;
      case 2:
        op = {Kind::kDelete, rec};
        break;
      default:
        op = {Kind::kRecall, rec};
        break;
    }
    Apply(s, op);
    ops.push_back(op);
  }
  return ops;
}

// Counts the writes (and truncations) of every file; at write `kill_at` the
// process dies, after writing half of it when `torn`.
class KillingStream : public testutil::ForwardingStream {
 public:
  KillingStream(std::unique_ptr<Stream> inner, int64_t* count, int64_t kill_at, bool torn)
      : ForwardingStream(std::move(inner)), count_(count), kill_at_(kill_at), torn_(torn) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (++*count_ == kill_at_) {
      if (torn_ && len > 1) ForwardingStream::WriteAt(pos, buf, len / 2);
      ::kill(::getpid(), SIGKILL);
    }
    return ForwardingStream::WriteAt(pos, buf, len);
  }
  bool SetSize(int64_t size) override {
    if (++*count_ == kill_at_) ::kill(::getpid(), SIGKILL);
    return ForwardingStream::SetSize(size);
  }

 private:
  int64_t* count_;
  int64_t kill_at_;
  bool torn_;
};

// Fails write `fail_at` (and every later one when `from_then_on`) with
// `error`: EIO writes nothing, ENOSPC writes half first.
class FailingStream : public testutil::ForwardingStream {
 public:
  FailingStream(std::unique_ptr<Stream> inner, int64_t* count, int64_t fail_at, bool from_then_on,
                int error)
      : ForwardingStream(std::move(inner)),
        count_(count),
        fail_at_(fail_at),
        from_then_on_(from_then_on),
        error_(error) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (Fails()) {
      int64_t done = 0;
      if (error_ == ENOSPC && len > 1) done = ForwardingStream::WriteAt(pos, buf, len / 2);
      errno = error_;
      return done > 0 ? done : -1;
    }
    return ForwardingStream::WriteAt(pos, buf, len);
  }
  bool SetSize(int64_t size) override {
    if (Fails()) {
      errno = error_;
      return false;
    }
    return ForwardingStream::SetSize(size);
  }
  int Sync() override {
    return *count_ >= fail_at_ && from_then_on_ ? error_ : ForwardingStream::Sync();
  }

 private:
  bool Fails() {
    const int64_t n = ++*count_;
    return n == fail_at_ || (from_then_on_ && n > fail_at_);
  }
  int64_t* count_;
  int64_t fail_at_;
  bool from_then_on_;
  int error_;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of small tables: memory-backed storage where there is one.
    std::string tmpl =
        fs::is_directory("/dev/shm") ? "/dev/shm/dbfcrashXXXXXX" : "/tmp/dbfcrashXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
    fs::create_directory(dir_ + "base");
    DbfTable t;
    t.SetFilePath(dir_ + "base");
    t.SetTableName("t.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("NAME", db::ftString, 12);
    t.FieldDefs().Add("NUM", db::ftInteger, 0);
    t.FieldDefs().Add("CODE", db::ftString, 6);
    t.FieldDefs().Add("NOTE", db::ftMemo, 0);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    t.AddIndex("NAME", "NAME", {});
    t.AddIndex("NUM", "NUM", {});
    t.AddIndex("CODE", "CODE", {db::ixPrimary, db::ixUnique});
    for (int i = 1; i <= kBaseRecords; ++i) {
      t.Append();
      SetFields(t, BaseRec(i));
      t.Post();
      base_.push_back(BaseRec(i));
    }
    t.Close();
  }
  void TearDown() override {
    PagedFile::SetStreamWrapper(nullptr);
    fs::remove_all(dir_);
  }

  void Restore() {
    for (const char* ext : {"dbf", "dbt", "mdx"})
      fs::copy_file(dir_ + "base/t." + ext, dir_ + "t." + ext,
                    fs::copy_options::overwrite_existing);
    fs::remove(dir_ + "t.dbf" + Journal::kSuffix);
  }

  void OpenTable(DbfTable& t, bool exclusive) {
    t.SetFilePath(dir_);
    t.SetTableName("t.dbf");
    t.SetExclusive(exclusive);
    t.SetShowDeleted(true);
    t.Open();
  }

  // The records as the table file holds them.
  static State Records(DbfTable& t) {
    State s;
    DbfFile& f = *t.GetDbfFile();
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    auto text = [&](const char* field) {
      const DbfFieldDef& d = *f.GetFieldDefByName(field);
      std::string v(reinterpret_cast<const char*>(r.data() + d.Offset()), size_t(d.Size()));
      while (!v.empty() && v.back() == ' ') v.pop_back();
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      return v;
    };
    for (int64_t n = 1; n <= f.RecordCount(); ++n) {
      EXPECT_EQ(f.ReadRecord(n, r.data()), f.RecordLength());
      Rec rec;
      rec.deleted = r[0] == '*';
      rec.name = text("NAME");
      rec.code = text("CODE");
      const std::string num = text("NUM");
      std::from_chars(num.data(), num.data() + num.size(), rec.num);
      const std::string block = text("NOTE");
      int64_t b = 0;
      std::from_chars(block.data(), block.data() + block.size(), b);
      f.Memo()->ReadMemo(b, &rec.note);
      s.push_back(rec);
    }
    return s;
  }

  // Each tag holds exactly the keys of the records (the distinct tag only
  // those of live records), in order, with a sound tree.
  static void ExpectTagsAgree(DbfTable& t) {
    DbfFile& f = *t.GetDbfFile();
    IndexFile& index = *f.ProductionIndex();
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    for (const char* tag : {"NAME", "NUM", "CODE"}) {
      ASSERT_TRUE(index.SelectTag(tag));
      const int kl = index.KeyLength();
      std::vector<std::pair<std::string, int32_t>> want, got;
      for (int64_t n = 1; n <= f.RecordCount(); ++n) {
        f.ReadRecord(n, r.data());
        if (index.UniqueMode() == iuDistinct && r[0] == '*') continue;
        std::string key(size_t(kl), '\0');
        index.Key().FromRecord(r.data(), reinterpret_cast<uint8_t*>(key.data()));
        want.emplace_back(key, int32_t(n));
      }
      const std::vector<std::string> faults = index.CheckTag([&](const uint8_t* key, int32_t rec) {
        got.emplace_back(std::string(reinterpret_cast<const char*>(key), size_t(kl)), rec);
      });
      EXPECT_TRUE(faults.empty()) << tag << ": " << faults.front();
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << "tag " << tag;
    }
  }

  // Runs `ops` on the open table; the outcomes are the model's.
  static void RunChecked(DbfTable& t, State& s, const std::vector<Op>& ops) {
    for (size_t i = 0; i < ops.size(); ++i) {
      const bool refused = Refused(s, ops[i]);
      ASSERT_EQ(RunOp(t, ops[i]), refused) << "operation " << i;
      Apply(s, ops[i]);
    }
  }

  std::string dir_;
  State base_;
};

// Forks a child that runs `body` on the table with its K-th write killing it;
// returns false when the child ran to the end (exit 0).
bool KillChild(const std::string& dir, bool exclusive, int64_t k,
               const std::function<void(DbfTable&)>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int64_t count = 0;
    PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string&) {
      return std::make_unique<KillingStream>(std::move(s), &count, k, k % 2 == 1);
    });
    int code = 0;
    try {
      DbfTable t;
      t.SetFilePath(dir);
      t.SetTableName("t.dbf");
      t.SetExclusive(exclusive);
      t.SetShowDeleted(true);
      t.Open();
      body(t);
      t.Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "kill point " << k;
    return false;
  }
  return true;
}

// One kill point: the child runs the workload, telling through a pipe how
// many changes it finished, and dies at write `k`; false when it ran to the end.
bool KillRun(const std::string& dir, bool exclusive, int64_t k, const std::vector<Op>& ops,
             int* completed) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const bool killed = KillChild(dir, exclusive, k, [&](DbfTable& t) {
    ::close(fds[0]);
    for (size_t i = 0; i < ops.size(); ++i) {
      RunOp(t, ops[i]);
      const uint8_t done = uint8_t(i + 1);
      (void)!::write(fds[1], &done, 1);
    }
  });
  ::close(fds[1]);
  uint8_t b;
  *completed = 0;
  while (::read(fds[0], &b, 1) == 1) *completed = b;
  ::close(fds[0]);
  return killed;
}

TEST_F(CrashTest, KilledAtEveryWriteEachChangeIsWholeOrAbsent) {
  const std::vector<Op> ops = Workload();
  std::vector<State> states{base_};
  for (const Op& op : ops) {
    states.push_back(states.back());
    Apply(states.back(), op);
  }
  for (const bool exclusive : {false, true}) {
    int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", killed at write " +
                   std::to_string(k));
      Restore();
      int completed = 0;
      if (!KillRun(dir_, exclusive, k, ops, &completed)) break;
      DbfTable t;
      OpenTable(t, exclusive);
      EXPECT_FALSE(Journal::IsHot(dir_ + "t.dbf" + Journal::kSuffix));
      State s = Records(t);
      const bool before = s == states[size_t(completed)];
      const bool after =
          size_t(completed) + 1 < states.size() && s == states[size_t(completed) + 1];
      ASSERT_TRUE(before || after) << completed << " changes done";
      ExpectTagsAgree(t);
      if (HasFailure()) return;
      RunChecked(t, s, MoreOps(s, unsigned(k)));
      EXPECT_EQ(Records(t), s);
      ExpectTagsAgree(t);
      t.Close();
      if (HasFailure()) return;
    }
    EXPECT_GT(k, int64_t(ops.size()));
    std::fprintf(stderr, "%s: %lld kill points\n", exclusive ? "exclusive" : "shared",
                 static_cast<long long>(k - 1));
  }
}

TEST_F(CrashTest, FailingWritesAreRaisedAndLeaveTheTableWhole) {
  const std::vector<Op> ops = Workload();
  for (const bool exclusive : {false, true}) {
    for (const int error : {EIO, ENOSPC}) {
      for (const bool from_then_on : {false, true}) {
        for (int64_t k = 1;; ++k) {
          SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", " +
                       (error == EIO ? "EIO" : "ENOSPC") + (from_then_on ? " from" : " at") +
                       " write " + std::to_string(k));
          Restore();
          int64_t count = 0;
          PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string&) {
            return std::make_unique<FailingStream>(std::move(s), &count, k, from_then_on, error);
          });
          State s = base_;
          int failures = 0;
          {
            DbfTable t;
            OpenTable(t, exclusive);
            for (const Op& op : ops) {
              const bool refused = Refused(s, op);
              try {
                EXPECT_EQ(RunOp(t, op), refused);
                Apply(s, op);
              } catch (const EDbfError&) {
                ++failures;  // a failed change is absent
              }
            }
            try {
              t.Close();
            } catch (const EDbfError&) {
              ++failures;
            }
          }
          PagedFile::SetStreamWrapper(nullptr);
          const bool reached = count >= k;
          if (!reached) break;
          EXPECT_GT(failures, 0) << "the failure was raised";
          DbfTable t;
          OpenTable(t, exclusive);
          EXPECT_EQ(Records(t), s);
          ExpectTagsAgree(t);
          t.Close();
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A transaction of many appends killed at any of its writes: afterwards none
// of it is there, and the table and its tags are as before it began.
TEST_F(CrashTest, ATransactionKilledAtAnyWriteLeavesNoneOfIt) {
  std::vector<Op> appends;
  for (int i = 0; i < 70; ++i)
    appends.push_back(
        {Kind::kAppend, 0, {Num(500 + i, "T"), 3 * i - 50, Num(i, "T"), Num(i, "t ")}});
  State all = base_;
  for (const Op& op : appends) Apply(all, op);
  for (const bool exclusive : {false, true}) {
    int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", killed at write " +
                   std::to_string(k));
      Restore();
      const bool killed = KillChild(dir_, exclusive, k, [&](DbfTable& t) {
        t.StartTransaction();
        for (const Op& op : appends) RunOp(t, op);
        t.Commit();
      });
      DbfTable t;
      OpenTable(t, exclusive);
      ASSERT_EQ(Records(t), killed ? base_ : all);
      ExpectTagsAgree(t);
      if (HasFailure() || !killed) break;
    }
    EXPECT_GT(k, 100);
  }
}

// Rollback undoes the transaction; a refused change inside it is taken back
// alone and the transaction goes on.
TEST_F(CrashTest, RollbackUndoesTheTransactionAndARefusalOnlyItself) {
  Restore();
  for (const bool exclusive : {false, true}) {
    DbfTable t;
    OpenTable(t, exclusive);
    State s = base_;
    t.StartTransaction();
    RunChecked(t, s,
               {{Kind::kAppend, 0, {"R1", 1, "R001", "x"}},
                {Kind::kAppend, 0, {"R2", 2, "R001", "refused"}},
                {Kind::kEdit, 3, {"R3", 3, "R003", std::string(800, 'r')}},
                {Kind::kDelete, 4}});
    EXPECT_EQ(Records(t), s);
    t.Rollback();
    EXPECT_FALSE(t.InTransaction());
    EXPECT_EQ(Records(t), base_);
    ExpectTagsAgree(t);
    t.StartTransaction();
    RunChecked(t, s = base_, {{Kind::kAppend, 0, {"R1", 1, "R001", "kept"}}});
    t.Commit();
    t.Close();
    OpenTable(t, exclusive);
    EXPECT_EQ(Records(t), s);
    ExpectTagsAgree(t);
    t.Close();
    Restore();
  }
}

// Two writers share the table; one is killed in the middle of its changes
// while the other goes on: the survivor rolls the dead one's change back and
// every one of its own changes is there.
TEST_F(CrashTest, TheSurvivorOfTwoWritersRecoversTheJournalAndGoesOn) {
  const std::vector<Op> ops = Workload();
  for (const int64_t k : {40, 77, 131, 190}) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    Restore();
    const pid_t pid = ::fork();
    if (pid == 0) {
      int64_t count = 0;
      PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string&) {
        return std::make_unique<KillingStream>(std::move(s), &count, k, false);
      });
      try {
        DbfTable t;
        OpenTable(t, false);
        for (;;)
          for (const Op& op : ops) RunOp(t, op);
      } catch (...) {
      }
      ::_exit(3);
    }
    DbfTable t;
    OpenTable(t, false);
    std::vector<std::string> mine;
    for (int i = 0; i < 150; ++i) {
      const Op op{Kind::kAppend, 0, {Num(i, "S"), 7 * i, Num(i, "S"), Num(i, "survivor ")}};
      ASSERT_FALSE(RunOp(t, op));
      mine.push_back(op.values.code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the other writer was killed";
    // Its last change is taken back at the survivor's next one.
    ASSERT_FALSE(RunOp(t, {Kind::kAppend, 0, {"LAST", 1, "LAST", ""}}));
    EXPECT_FALSE(Journal::IsHot(dir_ + "t.dbf" + Journal::kSuffix));
    const State s = Records(t);
    for (const std::string& code : mine)
      EXPECT_EQ(std::count_if(s.begin(), s.end(), [&](const Rec& r) { return r.code == code; }), 1)
          << code;
    ExpectTagsAgree(t);
    t.Close();
    if (HasFailure()) return;
  }
}

// A disk that fails under a change and under its rollback: the failure is
// raised, the table then refuses every change, even with the disk back,
// until it is reopened, which plays the journal back.
TEST_F(CrashTest, AChangeThatCannotBeTakenBackStopsTheTableUntilReopened) {
  class SickDisk : public testutil::ForwardingStream {
   public:
    SickDisk(std::unique_ptr<Stream> inner, const bool* sick)
        : ForwardingStream(std::move(inner)), sick_(sick) {}
    int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
      if (!*sick_ || pos == 0) return ForwardingStream::WriteAt(pos, buf, len);
      errno = EIO;
      return -1;
    }
    bool SetSize(int64_t size) override { return !*sick_ && ForwardingStream::SetSize(size); }

   private:
    const bool* sick_;
  };
  for (const bool exclusive : {false, true}) {
    Restore();
    bool sick = false;
    PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string&) {
      return std::make_unique<SickDisk>(std::move(s), &sick);
    });
    State s = base_;
    DbfTable t;
    OpenTable(t, exclusive);
    const Op first{Kind::kAppend, 0, {"S1", 1, "S001", "stored"}};
    ASSERT_FALSE(RunOp(t, first));
    Apply(s, first);
    // The journal's first entry (at 0) goes through; the change's writes and
    // its rollback fail.
    sick = true;
    EXPECT_THROW(RunOp(t, {Kind::kEdit, 2, {"S2", 2, "C002", "lost"}}), EDbfWriteError);
    sick = false;
    try {
      RunOp(t, {Kind::kAppend, 0, {"S3", 3, "S003", "refused"}});
      ADD_FAILURE() << "a change was accepted";
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), Format(str::kTableNeedsReopen, (dir_ + "t.dbf").c_str()));
    }
    t.Close();
    PagedFile::SetStreamWrapper(nullptr);
    OpenTable(t, exclusive);
    EXPECT_EQ(Records(t), s);
    ExpectTagsAgree(t);
    RunChecked(t, s, {{Kind::kAppend, 0, {"S3", 3, "S003", "now stored"}}});
    t.Close();
  }
}

// The stamp in the production index tells an older copy of it put back: a
// writer rebuilds the tags, a read-only open reads the table without them;
// both say so.
TEST_F(CrashTest, AStaleIndexIsRebuiltOrLeftOutAndReported) {
  Restore();
  fs::copy_file(dir_ + "t.mdx", dir_ + "old.mdx");
  {
    DbfTable t;
    OpenTable(t, false);
    State s = base_;
    RunChecked(t, s, MoreOps(s, 7));
  }
  fs::copy_file(dir_ + "old.mdx", dir_ + "t.mdx", fs::copy_options::overwrite_existing);
  for (const bool read_only : {true, false}) {
    std::vector<std::string> said;
    DbfTable t;
    t.OnRepair = [&](const std::string& m) { said.push_back(m); };
    t.SetReadOnly(read_only);
    OpenTable(t, false);
    ASSERT_EQ(said.size(), 1u);
    const std::string mdx = dir_ + "t.mdx";
    EXPECT_EQ(said[0], Format(read_only ? str::kIndexStale : str::kIndexRebuilt, mdx.c_str()));
    EXPECT_EQ(t.GetDbfFile()->ProductionIndex() == nullptr, read_only);
    if (!read_only) ExpectTagsAgree(t);
  }
}

// A writer that died with pages kept back and no journal left to undo them
// (someone removed it): the mark in the index makes the next opener rebuild.
TEST_F(CrashTest, ChangesKeptBackWithoutAJournalMakeTheNextOpenRebuild) {
  Restore();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DbfTable t;
    OpenTable(t, true);
    t.StartTransaction();
    for (int i = 0; i < 30; ++i)
      RunOp(t, {Kind::kAppend, 0, {Num(i, "K"), i, Num(i, "K"), "kept back"}});
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::remove(dir_ + "t.dbf" + Journal::kSuffix));
  std::vector<std::string> said;
  DbfTable t;
  t.OnRepair = [&](const std::string& m) { said.push_back(m); };
  OpenTable(t, true);
  EXPECT_EQ(said, std::vector<std::string>{Format(str::kIndexRebuilt, (dir_ + "t.mdx").c_str())});
  EXPECT_EQ(t.RecordCount(), kBaseRecords + 30);
  ExpectTagsAgree(t);
}

// Notes every write, truncation and sync, with the file's name.
class LoggingStream : public testutil::ForwardingStream {
 public:
  struct Event {
    std::string file;
    char what;  // 'w' write, 't' truncation, 's' sync
  };
  LoggingStream(std::unique_ptr<Stream> inner, std::string file, std::vector<Event>* log)
      : ForwardingStream(std::move(inner)), file_(std::move(file)), log_(log) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    log_->push_back({file_, 'w'});
    return ForwardingStream::WriteAt(pos, buf, len);
  }
  bool SetSize(int64_t size) override {
    log_->push_back({file_, 't'});
    return ForwardingStream::SetSize(size);
  }
  int Sync() override {
    log_->push_back({file_, 's'});
    return ForwardingStream::Sync();
  }

 private:
  std::string file_;
  std::vector<Event>* log_;
};

// A durable commit syncs the journal before each write it protects, then
// every file written, and only then removes the journal.
TEST_F(CrashTest, DurableCommitsSyncTheJournalThenTheFilesThenClearIt) {
  std::vector<LoggingStream::Event> log;
  PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string& name) {
    return std::make_unique<LoggingStream>(std::move(s), fs::path(name).filename().string(), &log);
  });
  const std::string journal = std::string("t.dbf") + Journal::kSuffix;
  for (const bool exclusive : {false, true}) {
    Restore();
    DbfTable t;
    t.SetDurable(true);
    OpenTable(t, exclusive);
    for (const Op& op :
         {Op{Kind::kAppend, 0, {"D100", 77, "DUR1", std::string(900, 'd')}},
          Op{Kind::kEdit, 2, {"D002", -1, "C002", "shorter"}}, Op{Kind::kDelete, 5}}) {
      log.clear();
      ASSERT_FALSE(RunOp(t, op));
      EXPECT_FALSE(fs::exists(dir_ + journal));
      // Each write of a table file follows a sync of the journal that came
      // after the journal's last write.
      bool journal_synced = false;
      std::map<std::string, bool> synced;  // table files written: synced since
      size_t last_file_sync = 0;
      for (size_t i = 0; i < log.size(); ++i) {
        const LoggingStream::Event& e = log[i];
        if (e.file == journal) {
          if (e.what == 's') journal_synced = true;
          if (e.what == 'w') journal_synced = false;
          continue;
        }
        if (e.what == 's') {
          synced[e.file] = true;
          last_file_sync = i;
          continue;
        }
        EXPECT_TRUE(journal_synced) << "write " << i << " of " << e.file;
        synced[e.file] = false;
      }
      EXPECT_GE(synced.size(), 2u);
      for (const auto& [file, done] : synced) EXPECT_TRUE(done) << file << " synced";
      // Nothing after the files' syncs: the journal goes then.
      EXPECT_EQ(last_file_sync + 1, log.size());
    }
    t.Close();
  }
}

}  // namespace
}  // namespace dbf
