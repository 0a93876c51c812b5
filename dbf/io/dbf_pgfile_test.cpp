#include "dbf/io/dbf_pgfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_stream_testutil.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

class PagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pgfile_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Open(PagedFile& f, const std::string& name, PagedFileMode mode) {
    f.SetFileName(Path(name));
    f.SetMode(mode);
    f.Open();
  }
  void WriteFile(const std::string& path, size_t length) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(length, 'x');
  }
  std::string dir_;
};

// Who holds a conflicting lock on the byte range, as seen from another process.
// The descriptor is opened in the child only: closing one in the parent would
// release the parent's locks.
bool RangeLockedElsewhere(const std::string& path, int64_t start, int64_t len) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    _exit(::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status) == 1;
}

TEST_F(PagedFileTest, MissingFileCreatedOnlyWhenAllowed) {
  PagedFile f;
  f.SetFileName(Path("new.dat"));
  f.SetMode(pfReadWriteOpen);
  try {
    f.Open();
    FAIL() << "opened a missing file";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + Path("new.dat") + "\".");
  }
  EXPECT_FALSE(f.Active());
  f.SetAutoCreate(true);
  f.Open();
  EXPECT_TRUE(f.Active());
  EXPECT_EQ(f.Mode(), pfReadWriteCreate);
  EXPECT_TRUE(f.WasCreated());
  EXPECT_TRUE(fs::exists(Path("new.dat")));
  EXPECT_EQ(fs::file_size(Path("new.dat")), 0u);
  f.Close();
  EXPECT_EQ(f.Mode(), pfReadWriteOpen);  // back to the mode asked for
}

TEST_F(PagedFileTest, UnitCountFromLengthIgnoresPartialUnit) {
  for (int extra : {1, 10}) {
    WriteFile(Path("t.dbf"), 129 + 3 * 23 + extra);
    PagedFile f;
    Open(f, "t.dbf", pfReadOnly);
    f.SetHeaderSize(129);
    f.SetRecordSize(23);
    EXPECT_EQ(f.RecordCount(), 3) << extra;
    EXPECT_TRUE(f.IsRecordPresent(3));
    EXPECT_FALSE(f.IsRecordPresent(4));
  }
}

TEST_F(PagedFileTest, UnitsAndHeaderRoundTrip) {
  PagedFile f;
  Open(f, "u.dat", pfExclusiveCreate);
  f.SetHeaderSize(16);
  f.SetRecordSize(4);
  std::memcpy(f.Header(), "HEADER-BYTES-16!", 16);
  f.WriteHeader();  // exclusive: pending until close
  EXPECT_TRUE(f.HeaderModified());
  f.WriteRecord(1, "AAAA");
  f.WriteRecord(3, "CCCC");
  EXPECT_EQ(f.RecordCount(), 3);
  f.Close();
  EXPECT_EQ(fs::file_size(Path("u.dat")), 16u + 12u);

  f.SetMode(pfReadWriteOpen);
  f.Open();
  f.SetHeaderSize(16);
  f.SetRecordSize(4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Header()), 16), "HEADER-BYTES-16!");
  char buf[4];
  EXPECT_EQ(f.ReadRecord(3, buf), 4);
  EXPECT_EQ(std::string(buf, 4), "CCCC");
  EXPECT_EQ(f.ReadRecord(4, buf), 0);
  f.SetRecordCount(1);
  EXPECT_EQ(fs::file_size(Path("u.dat")), 20u);
  EXPECT_FALSE(f.WriteError());
}

TEST_F(PagedFileTest, ShortFileReadsAsZeroFilledHeader) {
  WriteFile(Path("s.dat"), 5);
  PagedFile f;
  Open(f, "s.dat", pfReadOnly);
  f.SetHeaderSize(32);
  EXPECT_EQ(f.Header()[4], 'x');
  EXPECT_EQ(f.Header()[5], 0);
  EXPECT_EQ(f.Header()[31], 0);
  EXPECT_EQ(f.RecordCount(), 0);
}

TEST_F(PagedFileTest, WritesToReadOnlyFileSetTheFlagWithoutThrowing) {
  WriteFile(Path("r.dat"), 64);
  PagedFile f;
  Open(f, "r.dat", pfReadOnly);
  f.SetHeaderSize(32);
  f.SetRecordSize(8);
  EXPECT_NO_THROW(f.WriteHeader());  // shared mode: written at once
  EXPECT_TRUE(f.WriteError());
  f.ResetError();
  EXPECT_NO_THROW(f.WriteRecord(1, "12345678"));
  EXPECT_TRUE(f.WriteError());
}

TEST_F(PagedFileTest, MemoryStreamOutlivesClose) {
  PagedFile f;
  f.SetMode(pfMemoryOpen);  // no stream yet: becomes a creating open
  f.Open();
  EXPECT_EQ(f.Mode(), pfMemoryCreate);
  EXPECT_FALSE(f.NeedLocks());
  f.SetRecordSize(3);
  f.SetHeaderSize(0);
  f.SetUnitsStartAfterHeader(false);
  f.WriteRecord(2, "abc");
  f.Close();
  auto mem = f.GetMemoryStream();
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->Size(), 9);
  f.SetMode(pfMemoryOpen);
  f.Open();
  char buf[3];
  EXPECT_EQ(f.ReadRecord(2, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(PagedFileTest, ReadAheadWindowFollowsWritesAndDrops) {
  WriteFile(Path("a.dat"), 0);
  PagedFile f;
  Open(f, "a.dat", pfReadWriteOpen);
  f.SetHeaderSize(4);
  f.SetRecordSize(2);
  f.SetReadAhead(8);  // four units
  for (int n = 1; n <= 6; ++n) f.WriteRecord(n, std::to_string(10 + n).c_str());
  char buf[2];
  auto unit = [&](int64_t n) {
    int got = f.ReadRecordAhead(n, buf);
    return got == 2 ? std::string(buf, 2) : "#" + std::to_string(got);
  };
  EXPECT_EQ(unit(1), "11");
  // Another writer changes unit 2 behind the window: a scan in progress keeps
  // what it read ahead; the file itself and a new traversal see the change.
  {
    std::fstream other(Path("a.dat"), std::ios::in | std::ios::out | std::ios::binary);
    other.seekp(4 + 2);
    other.write("XX", 2);
  }
  EXPECT_EQ(unit(2), "12");
  EXPECT_EQ(f.ReadRecord(2, buf), 2);
  EXPECT_EQ(std::string(buf, 2), "XX");
  f.DropReadAhead();
  EXPECT_EQ(unit(2), "XX");
  // A write through the file forgets the window.
  f.WriteRecord(3, "YY");
  EXPECT_EQ(unit(3), "YY");
  // Units beyond the window and beyond the end of the file.
  EXPECT_EQ(unit(6), "16");
  EXPECT_EQ(unit(7), "#0");
  f.WriteRecord(7, "17");
  EXPECT_EQ(unit(7), "17");
}

// An unchanging open serves units read forward with gaps from its window:
// every read gives the unit's bytes whatever the order, gaps and the end of
// the file (a last unit cut short, units past it).
TEST_F(PagedFileTest, UnchangingReadsInAnyOrder) {
  constexpr int kHeader = 32;
  for (const auto& [size, units] : {std::pair{100, 2000}, std::pair{40000, 12}}) {
    SCOPED_TRACE(size);
    auto unit_text = [size = size](int64_t n) {
      std::string text(size_t(size), '\0');
      for (int i = 0; i < size; ++i) text[size_t(i)] = char('a' + (n * 31 + i) % 26);
      return text;
    };
    {
      std::ofstream out(Path("u.dat"), std::ios::binary);
      out << std::string(kHeader, 'h');
      for (int n = 1; n <= units; ++n) out << unit_text(n);
      out << unit_text(units + 1).substr(0, 40);  // a last unit cut short
    }
    PagedFile f;
    f.SetUnchanging(true);
    Open(f, "u.dat", pfReadOnly);
    f.SetHeaderSize(kHeader);
    f.SetRecordSize(size);
    f.SetReadAhead(256 * 1024);
    std::vector<int64_t> order;
    for (int64_t n = 1; n <= units; n += 7) order.push_back(n);     // near one another
    for (int64_t n = 3; n <= units; n += 200) order.push_back(n);   // far apart
    for (int64_t n = units + 2; n > 0; n -= 5) order.push_back(n);  // backward
    for (int64_t n = 1; n <= units + 2; ++n) order.push_back(n);    // one after another
    order.insert(order.end(), {units - 1, units, units + 1, units + 2, 5, 6});
    std::string buf(size_t(size), '\0');
    for (int64_t n : order) {
      const int got = f.ReadRecord(n, buf.data());
      const std::string want = n <= units       ? unit_text(n)
                               : n == units + 1 ? unit_text(n).substr(0, 40)
                                                : "";
      EXPECT_EQ(buf.substr(0, size_t(std::max(got, 0))), want) << "unit " << n;
    }
  }
}

TEST_F(PagedFileTest, LockOffsetsVirtualAndReal) {
  WriteFile(Path("l.dbf"), 100);
  struct Case {
    bool virtual_locks;
    int64_t unit;
    int64_t start, length;
  } cases[] = {
      {true, 5, 2147483642, 1},
      {true, 0, 2147483647, 1},
      {false, 2, 20 + 8, 8},  // header 20, record 8: unit 2 at 28
      {false, 0, 0, 8},
  };
  for (const Case& c : cases) {
    PagedFile f;
    f.SetFileName(Path("l.dbf"));
    f.SetMode(pfReadWriteOpen);
    f.SetVirtualLocks(c.virtual_locks);
    f.Open();
    f.SetHeaderSize(20);
    f.SetRecordSize(8);
    ASSERT_TRUE(f.LockPage(c.unit, false));
    EXPECT_TRUE(RangeLockedElsewhere(Path("l.dbf"), c.start, c.length)) << c.unit;
    int64_t outside = c.start > 0 ? c.start - 1 : c.start + c.length;
    EXPECT_FALSE(RangeLockedElsewhere(Path("l.dbf"), outside, 1)) << c.unit;
    f.UnlockPage(c.unit);
    EXPECT_FALSE(RangeLockedElsewhere(Path("l.dbf"), c.start, c.length)) << c.unit;
  }
}

TEST_F(PagedFileTest, WholeFileLockMakesUnitLocksFree) {
  WriteFile(Path("w.dbf"), 100);
  PagedFile f;
  Open(f, "w.dbf", pfReadWriteOpen);
  f.SetRecordSize(10);
  ASSERT_TRUE(f.LockAllPages(false));
  EXPECT_TRUE(f.FileLocked());
  EXPECT_TRUE(RangeLockedElsewhere(Path("w.dbf"), 1147483647, 1));
  EXPECT_TRUE(RangeLockedElsewhere(Path("w.dbf"), 2147483647, 1));
  EXPECT_TRUE(f.LockPage(3, false));
  f.UnlockAllPages();
  EXPECT_FALSE(RangeLockedElsewhere(Path("w.dbf"), 1147483647, 1));
}

// Two processes contend for a unit lock and for the header lock.
TEST_F(PagedFileTest, TwoProcessesContendForLocks) {
  WriteFile(Path("c.dbf"), 100);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    PagedFile f;
    Open(f, "c.dbf", pfReadWriteOpen);
    f.SetRecordSize(10);
    bool ok = f.LockPage(4, false) && f.LockPage(0, false);
    char c = ok ? 'L' : 'F';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);  // the parent's waiting lock was refused once
    f.UnlockPage(0);
    f.UnlockPage(4);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  // The parent's stream tells the child when a header lock attempt is refused,
  // so the child lets go only while the parent is waiting.
  bool waiting = false;
  PagedFile::SetStreamWrapper([&](std::unique_ptr<Stream> s, const std::string&) {
    struct TellsRefusal : testutil::ForwardingStream {
      TellsRefusal(std::unique_ptr<Stream> s, bool& waiting, int fd)
          : ForwardingStream(std::move(s)), waiting_(waiting), fd_(fd) {}
      int Lock(short type, int64_t offset, int64_t length) override {
        const int err = ForwardingStream::Lock(type, offset, length);
        if (err != 0 && waiting_) {
          waiting_ = false;
          (void)!write(fd_, "g", 1);
        }
        return err;
      }
      bool& waiting_;
      int fd_;
    };
    return std::make_unique<TellsRefusal>(std::move(s), waiting, to_child[1]);
  });
  PagedFile f;
  Open(f, "c.dbf", pfReadWriteOpen);
  PagedFile::SetStreamWrapper(nullptr);
  f.SetRecordSize(10);
  EXPECT_FALSE(f.LockPage(4, false));  // held by the child
  EXPECT_TRUE(f.LockPage(5, false));   // a different unit is free
  waiting = true;
  EXPECT_TRUE(f.LockPage(0, true));  // waits until the child lets go
  EXPECT_FALSE(waiting);             // it did wait
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(f.LockPage(4, false));
}

TEST_F(PagedFileTest, ExclusiveOpenRefusedWhileSharedElsewhere) {
  WriteFile(Path("e.dbf"), 64);
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    PagedFile f;
    Open(f, "e.dbf", pfReadWriteOpen);
    char c = 'o';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  PagedFile f;
  f.SetFileName(Path("e.dbf"));
  f.SetMode(pfExclusiveOpen);
  EXPECT_THROW(f.Open(), EFileOpenError);

  // A shared file asked to become exclusive quietly stays shared.
  PagedFile g;
  Open(g, "e.dbf", pfReadWriteOpen);
  g.TryExclusive();
  EXPECT_TRUE(g.Active());
  EXPECT_EQ(g.Mode(), pfReadWriteOpen);
  EXPECT_TRUE(g.NeedLocks());

  (void)!write(to_child[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  g.TryExclusive();
  EXPECT_EQ(g.Mode(), pfExclusiveOpen);
  EXPECT_FALSE(g.NeedLocks());
  g.EndExclusive();
  EXPECT_EQ(g.Mode(), pfReadWriteOpen);
  EXPECT_TRUE(g.NeedLocks());
}

// Two objects on one file in one process exclude each other as two processes
// do, and closing one leaves the other's locks in place.
TEST_F(PagedFileTest, TwoObjectsInOneProcessExcludeEachOther) {
  WriteFile(Path("two.dbf"), 100);
  PagedFile a, b;
  Open(a, "two.dbf", pfReadWriteOpen);
  Open(b, "two.dbf", pfReadWriteOpen);
  a.SetRecordSize(10);
  b.SetRecordSize(10);
  ASSERT_TRUE(a.LockPage(4, false));
  EXPECT_FALSE(b.LockPage(4, false));
  EXPECT_TRUE(b.LockPage(5, false));
  b.SetLockTimeout(30);
  ASSERT_TRUE(a.LockPage(0, false));
  try {
    b.LockPage(0, true);
    ADD_FAILURE() << "the header lock was taken twice";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("the header"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(Path("two.dbf")), std::string::npos) << e.what();
  }
  b.Close();
  EXPECT_TRUE(RangeLockedElsewhere(Path("two.dbf"), PagedFile::kMaxLockOffset - 4, 1));
  EXPECT_FALSE(RangeLockedElsewhere(Path("two.dbf"), PagedFile::kMaxLockOffset - 5, 1));
  Open(b, "two.dbf", pfReadWriteOpen);
  b.SetRecordSize(10);
  EXPECT_FALSE(b.LockPage(4, false));
  a.UnlockPage(4);
  EXPECT_TRUE(b.LockPage(4, false));
}

// A stream that fails as told: locks with one errno, reads with another.
class FailingStream : public Stream {
 public:
  FailingStream(std::unique_ptr<Stream> inner, int lock_errno, int read_errno)
      : inner_(std::move(inner)), lock_errno_(lock_errno), read_errno_(read_errno) {}
  int64_t ReadAt(int64_t pos, void* buf, int64_t len) override {
    if (read_errno_ == 0) return inner_->ReadAt(pos, buf, len);
    errno = read_errno_;
    return kStreamError;
  }
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    return inner_->WriteAt(pos, buf, len);
  }
  int64_t Size() override { return inner_->Size(); }
  bool SetSize(int64_t size) override { return inner_->SetSize(size); }
  int Lock(short type, int64_t offset, int64_t length) override {
    // The share byte of the open goes through; the unit locks fail.
    if (offset == PagedFile::kShareByte || lock_errno_ == 0)
      return inner_->Lock(type, offset, length);
    return lock_errno_;
  }

 private:
  std::unique_ptr<Stream> inner_;
  int lock_errno_, read_errno_;
};

// A lock call that fails for another reason than a holder, and a failed
// read, raise an error naming the file and the errno at once: never an endless
// retry, never an end of file.
TEST_F(PagedFileTest, LockAndReadFailuresRaiseAtOnce) {
  WriteFile(Path("f.dbf"), 100);
  struct Case {
    int lock_errno, read_errno;
    const char* expected;
  } cases[] = {{ENOLCK, 0, "(errno 37)"}, {EINVAL, 0, "(errno 22)"}, {0, EIO, "(errno 5)"}};
  for (const Case& c : cases) {
    PagedFile::SetStreamWrapper([&c](std::unique_ptr<Stream> s, const std::string&) {
      return std::make_unique<FailingStream>(std::move(s), c.lock_errno, c.read_errno);
    });
    PagedFile f;
    Open(f, "f.dbf", pfReadWriteOpen);
    PagedFile::SetStreamWrapper(nullptr);
    f.SetRecordSize(10);
    f.SetLockTimeout(60 * 60 * 1000);  // a retry would hang the test
    char buf[10];
    try {
      if (c.lock_errno != 0)
        f.LockPage(3, true);
      else
        f.ReadRecord(1, buf);
      ADD_FAILURE() << c.expected << ": nothing raised";
    } catch (const EDbfError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
      EXPECT_NE(what.find(Path("f.dbf")), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace dbf
