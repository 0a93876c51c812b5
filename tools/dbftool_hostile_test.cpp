// dbftool on hand-made hostile tables: every case ends with a clear message or
// a sensible result, within bounded time and memory, and leaves the files as
// they were. Each run is a child process limited in CPU time and (outside
// AddressSanitizer builds, whose shadow memory needs a large address space) to
// 256 MB of address space, so that the huge cases, sparse files of gigabytes,
// prove that nothing is read or allocated in proportion to their size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dbftool_testutil.h"

namespace {

constexpr bool kLimitAddressSpace = !dbftool_test::kAddressSanitizer;
constexpr rlim_t kAddressSpace = rlim_t(256) << 20;
// A child that uses up this time is ended by a signal, so an endless loop shows up as a failed
// signal check instead of a hanging test.
constexpr rlim_t kCpuSeconds = 60;

using Bytes = std::string;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care must test for existence themselves.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a child process opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void PutLE16(Bytes* b, size_t pos, uint16_t v) {
  (*b)[pos] = char(v & 0xFF);
  (*b)[pos + 1] = char(v >> 8);
}

// Overwrites four bytes in place, lowest first, and does not grow the string: 0x7FFFFFFF becomes
// FF FF FF 7F. The caller must make sure that pos + 3 is inside the string.
void PutLE32(Bytes* b, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[pos + size_t(i)] = char(v >> (8 * i));
}

// A level-4 table: NOM C8 and TEXTE M10; three records, the third deleted,
// whose memos are in blocks 1 and 2 of a .dbt with 512-byte blocks.
constexpr size_t kHeaderLength = 32 + 2 * 32 + 1;
// The deletion mark, then the two fields: 19 bytes. The record literals in Table() must keep this
// width, or every later record is read from the wrong place.
constexpr size_t kRecordLength = 1 + 8 + 10;

// Builds the header of 97 bytes, three records of 19 and the end mark, 155 bytes in all. The cases
// patch it at fixed offsets: record count at 4, header length at 8, record length at 10.
Bytes Table() {
  Bytes h(32, '\0');
  h[0] = char(0x8B);
  h[1] = 124;
  h[2] = 6;
  h[3] = 1;
  PutLE32(&h, 4, 3);
  PutLE16(&h, 8, kHeaderLength);
  PutLE16(&h, 10, kRecordLength);
  // The name starts the descriptor, the type letter is at 11 and the length at 16. The length is
  // stored in a single byte, and what is not set stays zero.
  auto descriptor = [](const char* name, char letter, int length) {
    Bytes d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = letter;
    d[16] = char(length);
    return d;
  };
  // The memo fields hold block numbers as ten digits. The third record leaves its field blank, so
  // it has no memo, and its leading asterisk marks it as deleted.
  return h + descriptor("NOM", 'C', 8) + descriptor("TEXTE", 'M', 10) + "\x0D" +
         " Tarte   0000000001" + " Soupe   0000000002" + "*Flan              " + "\x1A";
}

Bytes Memo() {
  Bytes m(512, '\0');
  // Blocks 1 and 2 are taken, so 3 is the next free one, which is also where the file of three
  // blocks ends.
  PutLE32(&m, 0, 3);
  PutLE16(&m, 20, 512);
  for (const char* text : {"Hello", "Bye"}) {
    // The explicit size keeps the zero byte that ends the marker; without it the literal would
    // stop after three bytes.
    Bytes block = Bytes("\xFF\xFF\x08\x00", 4) + Bytes(4, '\0') + text;
    // The stored length includes the block header of 8 bytes: 13 for "Hello", 11 for "Bye".
    PutLE32(&block, 4, uint32_t(8 + std::strlen(text)));
    block.resize(512, ' ');
    m += block;
  }
  return m;
}

struct Outcome {
  int status = -1;  // exit code; -1 when the child ended on a signal
  int signal = 0;
  std::string out, err;
};

// Runs dbftool COMMAND PATH in a limited child process.
Outcome Dbftool(const std::string& command, const std::string& path, const std::string& dir) {
  // Each run overwrites these two files, so the outcome has to be read before the next command
  // starts. Going through files also means that a child with much output cannot block on a full
  // pipe.
  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    // The limits are set in the child only, and they stay in force across execl, so they bind
    // dbftool and not the test program.
    struct rlimit cpu = {kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (kLimitAddressSpace) {
      struct rlimit as = {kAddressSpace, kAddressSpace};
      setrlimit(RLIMIT_AS, &as);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execl(DBFTOOL_PATH, DBFTOOL_PATH, command.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. No case expects 127, so a missing program shows as a wrong
    // status; _exit keeps the forked copy from running the test program's exit handlers and
    // flushing its buffers again.
    _exit(127);
  }
  int status = 0;
  // Waiting first ensures that the output files are complete when they are read below.
  waitpid(pid, &status, 0);
  Outcome r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

// What one command must give: its exit status and a text its output (standard
// output or error) contains.
struct Expect {
  int status;
  const char* text;
};

// `change` edits the bytes in memory before they are written, and `after_write` then works on the
// finished files. The three Expect members belong to the commands info, dump and verify, which run
// in that order on the same files.
struct Case {
  const char* what;
  // Changes the table file bytes, the memo file bytes, or (for sparse files)
  // the files written in `dir`.
  std::function<void(Bytes& table, Bytes& memo)> change;
  std::function<void(const std::string& table_path, const std::string& memo_path)> after_write;
  Expect info, dump, verify;
  // Also switches off the comparison of contents before and after, which would load the whole file
  // into the test's own memory.
  bool huge;  // sparse files of gigabytes
};

// 2147483648 is 2^31, one more than a signed 32-bit record number can hold.
const char kTooManyRecords[] =
    "Invalid DBF file. The file length gives 2147483648 records; at most 2147483647 are possible.";
// 67108864 is kMemoReadLimit, 64 MiB. This is the wording of dump, which puts "Memo at block N"
// before the problem; verify names the record and field instead, so its cases spell out their own
// text.
const char kMemoTooLarge[] = "Memo at block 1 is larger than 67108864 bytes; it is not read.";
const char kNoTerminator[] = "Memo at block 1 has no 1A 1A terminator within 67108864 bytes.";

// Extending with truncate leaves a hole that reads as zeros, so gigabytes of length take hardly
// any disk space where the file system supports sparse files. A failed assertion leaves only this
// function; the case still goes on.
void Grow(const std::string& path, int64_t length) {
  ASSERT_EQ(truncate(path.c_str(), off_t(length)), 0) << path;
}

std::vector<Case> Cases() {
  auto none = [](Bytes&, Bytes&) {};
  auto no_files = [](const std::string&, const std::string&) {};
  return {
      {"intact",
       none,
       no_files,
       {0, "Records: 3"},
       {0, ",Soupe,Bye\r\n*,Flan,\r\n"},
       {0, ""},
       false},
      {"stored count 2^31-1 with three records",
       [](Bytes& t, Bytes&) { PutLE32(&t, 4, 0x7FFFFFFF); },
       no_files,
       {0, "Records: 3"},
       {0, "*,Flan,"},
       {1, "stored record count 2147483647, the file holds 3 records"},
       false},
      {"header length beyond the file",
       [](Bytes& t, Bytes&) { PutLE16(&t, 8, 4000); },
       no_files,
       {0, "Records: 0"},
       {0, "DELETED,NOM,TEXTE\r\n"},
       {1, "stored record count 3, the file holds 0 records"},
       false},
      {"record length 1",
       [](Bytes& t, Bytes&) { PutLE16(&t, 10, 1); },
       no_files,
       {1, "Invalid DBF file. Invalid field definition."},
       {1, "Invalid DBF file. Invalid field definition."},
       {1, "Invalid DBF file. Invalid field definition."},
       false},
      {"record length 0",
       [](Bytes& t, Bytes&) { PutLE16(&t, 10, 0); },
       no_files,
       {0, "Empty table"},
       {0, "DELETED\r\n"},
       {1, "bytes after the last record"},
       false},
      {"no descriptor terminator",
       [](Bytes& t, Bytes&) { t[kHeaderLength - 1] = 0; },
       no_files,
       {0, "Fields: 2"},
       {0, ",Tarte,Hello\r\n"},
       {0, ""},
       false},
      {"unknown version byte",
       [](Bytes& t, Bytes&) { t[0] = 0; },
       no_files,
       {1, "Invalid DBF file."},
       {1, "Invalid DBF file."},
       {1, "Invalid DBF file."},
       false},
      {"memo block far beyond the file",
       [](Bytes& t, Bytes&) { t.replace(kHeaderLength + 9, 10, "2000000000"); },
       no_files,
       {0, "Records: 3"},
       {0, ",Tarte,\r\n"},
       {1, "record 1, field TEXTE: memo block 2000000000 is beyond the memo file"},
       false},
      {"memo block size 0",
       [](Bytes&, Bytes& m) { PutLE16(&m, 20, 0); },
       no_files,
       {0, "Records: 3"},
       {0, ",Tarte,Hello\r\n"},
       {0, ""},
       false},
      {"memo block size 1",
       [](Bytes&, Bytes& m) { PutLE16(&m, 20, 1); },
       no_files,
       {1, "Invalid memo file. Invalid block size: 1."},
       {1, "Invalid memo file. Invalid block size: 1."},
       {1, "Invalid memo file. Invalid block size: 1."},
       false},
      {"memo block size 65535",
       [](Bytes&, Bytes& m) { PutLE16(&m, 20, 65535); },
       no_files,
       {0, "Records: 3"},
       {0, ",Tarte,\r\n"},
       {1, "memo block 1 is beyond the memo file"},
       false},
      {"memo file missing",
       none,
       [](const std::string&, const std::string& memo) { unlink(memo.c_str()); },
       {0, "Records: 3"},
       {0, ",Tarte,\r\n"},
       {1, "memo block 1 is beyond the memo file"},
       false},
      {"2046 fields all named A",
       [](Bytes& t, Bytes&) {
         Bytes d(32, '\0');
         d[0] = 'A';
         d[11] = 'C';
         d[16] = 1;
         Bytes h = t.substr(0, 32);
         // Gives 65505, which still fits the 16-bit field; one more descriptor would need 65537
         // and wrap around.
         PutLE16(&h, 8, uint16_t(32 + 2046 * 32 + 1));
         // One byte for the deletion mark and one for each of the 2046 fields.
         PutLE16(&h, 10, 2047);
         PutLE32(&h, 4, 1);
         for (int i = 0; i < 2046; ++i) h += d;
         t = h + "\x0D" + " " + Bytes(2046, 'x') + "\x1A";
         t[0] = 0x03;
       },
       no_files,
       {0, "Fields: 2046"},
       {0, ",A2045,A2046\r\n"},
       {0, ""},
       false},
      {"more records than record numbers",
       none,
       [](const std::string& table, const std::string&) {
         // The length is chosen so that (length - 97) / 19 is exactly 2^31 records, about 40 GB.
         // The 64-bit casts are needed because 2^31 does not fit an int.
         Grow(table, int64_t(kHeaderLength) + int64_t(kRecordLength) * (int64_t(1) << 31));
       },
       {1, kTooManyRecords},
       {1, kTooManyRecords},
       {1, kTooManyRecords},
       true},
      {"memo length running to the end of a 4 GiB file",
       [](Bytes&, Bytes& m) { PutLE32(&m, 512 + 4, 0xFFFFFFFF); },
       [](const std::string&, const std::string& memo) { Grow(memo, int64_t(4) << 30); },
       {0, "Records: 3"},
       {1, kMemoTooLarge},
       {1, "record 1, field TEXTE: memo block 1 is larger than 67108864 bytes; it is not read"},
       true},
      {"dBASE III memo without terminator in a 4 GiB file",
       [](Bytes& t, Bytes& m) {
         t[0] = char(0x83);
         // Replaces the 8 bytes of the block header with text of the same length, so the block
         // starts directly with data and nothing after it moves. Neither the rest of the file nor
         // the zeros added by Grow contain 1A 1A.
         m.replace(512, 8, "no end..");
       },
       [](const std::string&, const std::string& memo) { Grow(memo, int64_t(4) << 30); },
       {0, "Records: 3"},
       {1, kNoTerminator},
       {1, "record 1, field TEXTE: memo block 1 has no 1A 1A terminator within 67108864 bytes"},
       true},
  };
}

class DbftoolHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp puts the generated name in place of the X's.
    char tmpl[] = "/tmp/dbftool_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  std::string dir_;
};

TEST_F(DbftoolHostileTest, EveryCaseEndsCleanly) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    if (c.huge && !kLimitAddressSpace) continue;  // unbounded under AddressSanitizer
    const std::string table = dir_ + "/t.dbf", memo = dir_ + "/t.dbt";
    Bytes table_bytes = Table(), memo_bytes = Memo();
    c.change(table_bytes, memo_bytes);
    WriteFile(table, table_bytes);
    WriteFile(memo, memo_bytes);
    // Has to follow both writes: it grows or deletes the files they have just created.
    c.after_write(table, memo);
    // Taken after `after_write`, so it is false for the missing memo file; the check after the
    // commands then also catches a memo file that dbftool created.
    const bool had_memo = access(memo.c_str(), F_OK) == 0;
    const Bytes table_before = c.huge ? "" : ReadFile(table);
    const Bytes memo_before = c.huge || !had_memo ? "" : ReadFile(memo);

    const std::pair<const char*, Expect> commands[] = {
        {"info", c.info}, {"dump", c.dump}, {"verify", c.verify}};
    // The files are not rewritten between commands, so a change made by any of the three is found
    // by the comparison after the loop, though not which command made it.
    for (const auto& [command, expect] : commands) {
      SCOPED_TRACE(command);
      const Outcome r = Dbftool(command, table, dir_);
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.status, expect.status) << r.out << r.err;
      // The two outputs are joined because the expected text is an error message in some cases and
      // normal output in others.
      EXPECT_NE((r.out + r.err).find(expect.text), std::string::npos) << r.out << r.err;
      // An error names the file and says why.
      if (!r.err.empty()) {
        // rfind with position 0 can match only at the very start, so this tests for the prefix.
        EXPECT_EQ(r.err.rfind("dbftool: " + table + ": ", 0), 0u) << r.err;
      }
    }
    EXPECT_EQ(access(memo.c_str(), F_OK) == 0, had_memo);
    if (!c.huge) {
      EXPECT_EQ(ReadFile(table), table_before);
      if (had_memo) {
        EXPECT_EQ(ReadFile(memo), memo_before);
      }
    }
    // All cases share one directory and the same file names, so each must leave it without a table
    // or memo. Where the case itself deleted the memo file, the second unlink fails without
    // effect.
    unlink(table.c_str());
    unlink(memo.c_str());
  }
}

}  // namespace
