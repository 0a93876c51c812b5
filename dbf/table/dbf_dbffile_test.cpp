/*
 * Checks the DBF table file by working on real files in a temporary folder and comparing the bytes
 * on disk with the documented layout. A typical test creates a table, closes it, reads it back
 * raw, patches a few header or record bytes, writes it out again and reopens it to see what the
 * open reports, repairs or refuses. Field definitions passed to a creation come back updated, so
 * later checks can compare against them. A table must be closed before its bytes are read or
 * replaced, which is why many tests end an inner block or call Close() first. The memory test
 * keeps its two streams in place of files.
 */
#include "dbf/table/dbf_dbffile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as an empty vector, so a size assertion should come before
// indexing into the result.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file: truncation matters because the new bytes may be fewer than the old
// ones, and a leftover tail would count as record data.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The test framework builds a new fixture for each test, so tests share no files and may reuse
// names such as "t.dbf". Tables local to a test body are destroyed before TearDown() removes the
// folder.
class DbfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/dbffile_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Leaves a new, empty, closed table at `path`. The variant must be set before Open(), and
  // FinishCreate() must follow it because that is what writes the header and descriptors. `defs`
  // is changed on the way: names become upper case and offsets are filled in.
  void Create(const std::string& path, XBaseVersion v, DbfFieldDefs& defs) {
    DbfFile f;
    f.SetFileName(path);
    f.SetMode(pfExclusiveCreate);
    f.SetDbfVersion(v);
    f.Open();
    f.FinishCreate(defs, DefaultMemoBlockSize(v));
    f.Close();
  }

  // Opens `path`; the caller checks what it needs.
  std::unique_ptr<DbfFile> Open(const std::string& path, PagedFileMode mode = pfExclusiveOpen) {
    // Opens exclusively unless told otherwise. The table stays open as long as the returned
    // pointer lives, so a caller that wants the bytes on disk lets go of it or closes it first.
    auto f = std::make_unique<DbfFile>();
    f->SetFileName(path);
    f->SetMode(mode);
    f->Open();
    return f;
  }

  // Gives the message of a failed read-only open, or an empty string when the open succeeds. An
  // exception outside the EDatabaseError family is not caught here and fails the test.
  std::string OpenError(const std::string& path) {
    try {
      Open(path, pfReadOnly);
    } catch (const db::EDatabaseError& e) {
      return e.what();
    }
    return "";
  }

  std::string dir_;
};

// Record length 23: the deletion flag, 10 and 2 characters, and a memo reference that takes 10
// when no length is given.
DbfFieldDefs NotesFields() {
  DbfFieldDefs defs(xBaseIV);
  defs.Add("numero", db::ftString, 10);
  defs.Add("notation", db::ftString, 2);
  defs.Add("comment", db::ftMemo);
  return defs;
}

// Record length 147: 1 for the deletion flag, then 4 + 100 + 30 + 10 + 2. The auto-increment field
// comes first, so its counter sits in the first descriptor.
DbfFieldDefs PersonalFields() {
  DbfFieldDefs defs(xBaseVII);
  defs.Add("num", db::ftAutoInc);
  defs.Add("titre", db::ftString, 100);
  defs.Add("auteur", db::ftString, 30);
  defs.Add("recette", db::ftMemo);
  defs.Add("categorie", db::ftString, 2);
  return defs;
}

// Header bytes 1 to 3 hold the local date as years since 1900, month and day. tm_year already
// counts from 1900, while tm_mon starts at 0 and needs the 1 added.
void ExpectToday(const Bytes& file) {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  EXPECT_EQ(file[1], t.tm_year);
  EXPECT_EQ(file[2], t.tm_mon + 1);
  EXPECT_EQ(file[3], t.tm_mday);
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}
// Copies `n` bytes from `pos`. Nothing clips the range, so pos + n must not exceed the size of
// `b`.
Bytes Slice(const Bytes& b, size_t pos, size_t n) {
  return Bytes(b.begin() + long(pos), b.begin() + long(pos + n));
}

TEST_F(DbfFileTest, CreatesTheNotesTableByteForByte) {
  DbfFieldDefs defs = NotesFields();
  Create(Path("mesnotes.dbf"), xBaseIV, defs);
  const Bytes file = ReadFile(Path("mesnotes.dbf"));
  // 130 bytes: a 32-byte main header, three 32-byte descriptors, the terminator, and the
  // end-of-file marker, as there are no records yet. The stored header length of 129 leaves the
  // marker out.
  ASSERT_EQ(file.size(), 130u);
  EXPECT_EQ(file[0], 0x8B);
  ExpectToday(file);
  EXPECT_EQ(GetLE32(&file[4]), 0u);
  EXPECT_EQ(GetLE16(&file[8]), 129);
  EXPECT_EQ(GetLE16(&file[10]), 23);
  // The run of zeros covers bytes 12 to 28, so it also shows that the production index flag at 28
  // is off in a new table.
  EXPECT_EQ(Slice(file, 12, 17), Zeros(17));
  // Create() sets no language identifier, so this is the default that creation picks for the
  // variant.
  EXPECT_EQ(file[29], 0x58);
  EXPECT_EQ(Slice(file, 30, 2), Zeros(2));
  struct Desc {
    const char* name;
    char letter;
    int length;
  };
  const Desc want[] = {{"NUMERO", 'C', 10}, {"NOTATION", 'C', 2}, {"COMMENT", 'M', 10}};
  for (int i = 0; i < 3; ++i) {
    Bytes d = Slice(file, 32 + 32 * size_t(i), 32);
    // The name is compared over its full 11 bytes, padding included, so stray bytes behind a short
    // name would be caught.
    Bytes name(11, 0);
    std::memcpy(name.data(), want[i].name, std::strlen(want[i].name));
    EXPECT_EQ(Slice(d, 0, 11), name);
    EXPECT_EQ(d[11], want[i].letter);
    // The four bytes after the type letter stay zero for this variant; FoxPro tables store the
    // field's record offset there, as the check in CreatesEveryLevel shows.
    EXPECT_EQ(Slice(d, 12, 4), Zeros(4));
    EXPECT_EQ(d[16], want[i].length);
    EXPECT_EQ(Slice(d, 17, 15), Zeros(15));
  }
  EXPECT_EQ(file[128], 0x0D);
  EXPECT_EQ(file[129], 0x1A);
  // The memo file comes with it; the definitions given were updated.
  EXPECT_EQ(ReadFile(Path("mesnotes.dbt")).size(), 512u);
  EXPECT_EQ(defs[0].FieldName(), "NUMERO");
  // Offset 0 is the deletion flag, so the fields start at 1, 11 and 13.
  EXPECT_EQ(defs[2].Offset(), 13);
}

TEST_F(DbfFileTest, CreatesThePersonalTableByteForByte) {
  DbfFieldDefs defs = PersonalFields();
  Create(Path("mesrecettes.dbf"), xBaseVII, defs);
  const Bytes file = ReadFile(Path("mesrecettes.dbf"));
  // Level 7 uses bigger pieces: 68 for the main header, five descriptors of 48, the terminator and
  // the marker give 68 + 240 + 1 + 1 = 310.
  ASSERT_EQ(file.size(), 310u);
  EXPECT_EQ(file[0], 0x8C);
  EXPECT_EQ(GetLE16(&file[8]), 309);
  EXPECT_EQ(GetLE16(&file[10]), 147);
  EXPECT_EQ(file[29], 0x58);
  // Level 7 also stores the language driver by name, in a zero-padded 32-byte area at offset 32.
  // The four zero bytes checked next complete the 68-byte main header.
  Bytes name(32, 0);
  std::memcpy(name.data(), "DBWINWE0", 8);
  EXPECT_EQ(Slice(file, 32, 32), name);
  EXPECT_EQ(Slice(file, 64, 4), Zeros(4));
  struct Desc {
    const char* name;
    char letter;
    int length;
  };
  const Desc want[] = {{"NUM", '+', 4},
                       {"TITRE", 'C', 100},
                       {"AUTEUR", 'C', 30},
                       {"RECETTE", 'M', 10},
                       {"CATEGORIE", 'C', 2}};
  for (int i = 0; i < 5; ++i) {
    // In a level 7 descriptor the name takes 32 bytes, so the letter moves to offset 32 and the
    // length to 33.
    Bytes d = Slice(file, 68 + 48 * size_t(i), 48);
    Bytes field_name(32, 0);
    std::memcpy(field_name.data(), want[i].name, std::strlen(want[i].name));
    EXPECT_EQ(Slice(d, 0, 32), field_name);
    EXPECT_EQ(d[32], want[i].letter);
    EXPECT_EQ(d[33], want[i].length);
    EXPECT_EQ(Slice(d, 34, 14), Zeros(14));  // next auto-increment value 0
  }
  EXPECT_EQ(file[308], 0x0D);
  EXPECT_EQ(file[309], 0x1A);
}

// Creates one table for each row, checks its bytes, then reopens it and compares with the
// definitions that the creation updated. A field length of 0 leaves the size to the field type.
TEST_F(DbfFileTest, CreatesEveryLevel) {
  struct Case {
    XBaseVersion v;
    std::vector<std::pair<db::FieldType, int>> fields;
    uint8_t version_byte, lang_byte, flags;
    int header_length, record_length;
    XBaseVersion reopened;
    const char* memo_ext;
  };
  // The header lengths are 32 + 32 per field + 1, with 263 more for the Visual FoxPro trailer: two
  // fields give 97 or 360, one gives 65 or 328. The second row reopens as xBaseIV although it was
  // created as xBaseIII: without a memo the version byte is 0x03 and the language byte 0, and an
  // open reads that pair as level 4.
  const Case cases[] = {
      {xBaseIII, {{db::ftString, 10}, {db::ftMemo, 0}}, 0x83, 0, 0, 97, 21, xBaseIII, ".dbt"},
      {xBaseIII, {{db::ftString, 10}}, 0x03, 0, 0, 65, 11, xBaseIV, nullptr},
      {xBaseIV, {{db::ftFloat, 0}, {db::ftDate, 0}}, 0x03, 0x58, 0, 97, 27, xBaseIV, nullptr},
      {xFoxPro, {{db::ftString, 300}, {db::ftMemo, 0}}, 0xF5, 0x03, 0, 97, 311, xFoxPro, ".fpt"},
      {xVisualFoxPro,
       {{db::ftString, 10}, {db::ftBlob, 0}},
       0x30,
       0x03,
       2,
       360,
       15,
       xVisualFoxPro,
       ".fpt"},
      // A type only Visual FoxPro can hold turns a FoxPro table into one.
      {xFoxPro, {{db::ftCurrency, 0}}, 0x30, 0x03, 0, 328, 9, xVisualFoxPro, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string path = Path("t" + std::to_string(n++) + ".dbf");
    DbfFieldDefs defs(c.v);
    // Count() is taken before the field is added, so the names run F0, F1 and so on.
    for (auto [type, length] : c.fields) defs.Add("F" + std::to_string(defs.Count()), type, length);
    Create(path, c.v, defs);
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), size_t(c.header_length + 1));
    EXPECT_EQ(file[0], c.version_byte);
    EXPECT_EQ(file[28], c.flags);
    EXPECT_EQ(file[29], c.lang_byte);
    EXPECT_EQ(GetLE16(&file[8]), c.header_length);
    EXPECT_EQ(GetLE16(&file[10]), c.record_length);
    // The terminator follows the last descriptor directly, even where the Visual FoxPro trailer
    // makes the header longer.
    EXPECT_EQ(file[32 + 32 * c.fields.size()], 0x0D);
    EXPECT_EQ(file.back(), 0x1A);
    if (IsFoxPro(c.v)) {
      // The first field starts at 1, behind the deletion flag.
      EXPECT_EQ(GetLE32(&file[32 + 12]), 1u);  // offset in record
    }
    if (c.memo_ext) {
      EXPECT_TRUE(Exists(ChangeFileExt(path, c.memo_ext)));
    }

    // Reopening relies on the file alone, so matching sizes and types prove that the descriptors
    // carry them. The expected variant can differ from the one asked for, as in the second and
    // last rows.
    auto f = Open(path);
    EXPECT_EQ(f->DbfVersion(), c.reopened);
    ASSERT_EQ(f->FieldDefs().Count(), int(c.fields.size()));
    EXPECT_EQ(f->RecordLength(), c.record_length);
    EXPECT_EQ(f->FieldDefs()[0].Size(), defs[0].Size());
    EXPECT_EQ(f->FieldDefs()[0].FieldType(), defs[0].FieldType());
  }
}

TEST(DbfVersionTest, RecognisesTheVariant) {
  struct Case {
    uint8_t b, lang;
    XBaseVersion v;
  };
  // The version byte alone does not settle 0x83: with language byte 0 it is level 3, with 0x58
  // level 4. The language byte at offset 29 must therefore be filled in before the call.
  const Case cases[] = {
      {0x03, 0, xBaseIV},       {0x83, 0, xBaseIII},      {0x83, 0x58, xBaseIV},
      {0x8B, 0, xBaseIV},       {0x43, 0, xBaseIII},      {0x04, 0, xBaseVII},
      {0x8C, 0, xBaseVII},      {0x30, 0, xVisualFoxPro}, {0x31, 0, xVisualFoxPro},
      {0x32, 0, xVisualFoxPro}, {0xF5, 0, xFoxPro},       {0xFB, 0, xFoxPro},
      {0x02, 0, xFoxPro},       {0x05, 0, xFoxPro},
  };
  for (const Case& c : cases) {
    uint8_t h[32] = {};
    h[0] = c.b;
    h[29] = c.lang;
    // The cast makes the byte print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(RecogniseVersion(h), c.v) << std::hex << int(c.b);
  }
  for (uint8_t b : {0x00, 0x01, 0x06, 0x07, 0x8E}) {
    uint8_t h[32] = {};
    h[0] = b;
    try {
      RecogniseVersion(h);
      ADD_FAILURE() << "accepted " << std::hex << int(b);
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Invalid DBF file.");
    }
  }
}

// Levels without a variant of their own, here 5 and 0, fall back to xBaseIV.
TEST(DbfVersionTest, LevelsMapToVariants) {
  const std::pair<int, XBaseVersion> cases[] = {{3, xBaseIII}, {4, xBaseIV},        {7, xBaseVII},
                                                {25, xFoxPro}, {30, xVisualFoxPro}, {5, xBaseIV},
                                                {0, xBaseIV}};
  for (auto [level, v] : cases) EXPECT_EQ(VersionFromLevel(level), v) << level;
}

// Only the last path component decides the letter case: "BASE.DBF" gives ".DBT" even in a
// lower-case folder, while "Mixed.DBF" gives ".dbt". A dot in a folder name is no extension, so
// "/d.x/noext" gets one appended, and of several dots in a file name only the last counts.
TEST(DbfVersionTest, CompanionFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/mesnotes.dbf", "/d/mesnotes.dbt"},
      {"/d/BASE.DBF", "/d/BASE.DBT"},
      {"/lower/case/dir/BASE.DBF", "/lower/case/dir/BASE.DBT"},
      {"/D/Mixed.DBF", "/D/Mixed.dbt"},
      {"/d.x/noext", "/d.x/noext.dbt"},
      {"a.tar.dbf", "a.tar.dbt"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ChangeFileExt(in, ".dbt"), out);
}

// The open rewrites the header only when the memo mark is wrong; a read-only
// open never does.
TEST_F(DbfFileTest, OpenRewritesOnlyAWrongMemoMark) {
  struct Case {
    bool memo;
    uint8_t stored, want;
  };
  // The memo mark is the top bit: 0x03 with a memo field becomes 0x83, and 0x83 without one goes
  // back to 0x03. 0x8B already carries the bit and must stay as it is.
  const Case cases[] = {{true, 0x03, 0x83}, {false, 0x83, 0x03}, {true, 0x8B, 0x8B}};
  for (const Case& c : cases) {
    DbfFieldDefs defs(xBaseIV);
    defs.Add("a", db::ftString, 4);
    if (c.memo) defs.Add("m", db::ftMemo);
    const std::string path = Path("mark.dbf");
    Create(path, xBaseIV, defs);
    Bytes file = ReadFile(path);
    file[0] = c.stored;
    // An old date (year 90, month 1, day 2) works as a tracer: a header write stamps today's date,
    // so the three bytes show whether one took place.
    file[1] = 90;
    file[2] = 1;
    file[3] = 2;
    WriteFile(path, file);
    // A read-only open changes nothing and raises nothing.
    auto ro = Open(path, pfReadOnly);
    ro->Close();
    EXPECT_EQ(ReadFile(path), file);
    Open(path, pfReadWriteOpen)->Close();
    const Bytes after = ReadFile(path);
    EXPECT_EQ(after[0], c.want);
    // With the right mark the whole file must be identical, old date included. Otherwise the
    // rewrite must have put in today's date.
    if (c.stored == c.want)
      EXPECT_EQ(after, file);
    else
      ExpectToday(after);
  }
}

TEST_F(DbfFileTest, RecordCountFollowsTheFileLength) {
  DbfFieldDefs defs = NotesFields();
  const std::string path = Path("count.dbf");
  Create(path, xBaseIV, defs);
  {
    auto f = Open(path);
    std::vector<uint8_t> record(23);
    for (int n = 1; n <= 3; ++n) {
      f->InitRecord(record.data());
      const FieldValue v = std::to_string(n);
      f->SetFieldData(f->FieldDefs()[0], db::ftString, &v, record.data());
      EXPECT_EQ(f->AppendRecord(record.data()), n);
    }
  }
  Bytes file = ReadFile(path);
  // 129 header bytes, three records of 23 and the marker, 199 in all.
  ASSERT_EQ(file.size(), 129u + 3 * 23 + 1);
  EXPECT_EQ(GetLE32(&file[4]), 3u);
  EXPECT_EQ(file.back(), 0x1A);
  // A stored count of 7 and a trailing partial record.
  PutLE32(&file[4], 7);
  // The marker is overwritten and nine bytes are added, so ten bytes of a 23-byte fourth record
  // follow the third. The data area is then 79 bytes long, and 79 / 23 gives 3 whole records,
  // against the 7 in the header.
  file.back() = 'x';
  file.insert(file.end(), 9, 'y');
  WriteFile(path, file);
  {
    // Read-only: the count comes from the file length, and neither the file
    // nor the header in memory changes.
    auto ro = Open(path, pfReadOnly);
    EXPECT_EQ(ro->RecordCount(), 3);
    // The header in memory keeps the wrong 7 while RecordCount() says 3, so code that needs the
    // count should not take it from the header bytes.
    EXPECT_EQ(GetLE32(ro->Header() + 4), 7u);
    EXPECT_EQ(Bytes(ro->Header(), ro->Header() + 4), Bytes(file.begin(), file.begin() + 4));
  }
  EXPECT_EQ(ReadFile(path), file);
  {
    auto f = Open(path);
    EXPECT_EQ(f->RecordCount(), 3);
    std::vector<uint8_t> record(23);
    EXPECT_EQ(f->ReadRecord(3, record.data()), 23);
    FieldValue v;
    ASSERT_TRUE(f->GetFieldData(*f->GetFieldDefByName("Numero"), db::ftString, record.data(), &v));
    EXPECT_EQ(v, FieldValue(std::string("3")));
    // Reading past the last record does not raise; it returns fewer bytes than a record holds, and
    // callers have to check for that.
    EXPECT_LT(f->ReadRecord(4, record.data()), 23);
  }
  // Opened for writing, the cut record's bytes go to a file beside the
  // table, which keeps its whole records.
  const Bytes after = ReadFile(path);
  // The file is back to 199 bytes: the cut bytes are gone, the count is 3 and the marker stands
  // right behind the third record again.
  EXPECT_EQ(after.size(), 129u + 3 * 23 + 1);
  EXPECT_EQ(GetLE32(&after[4]), 3u);
  EXPECT_EQ(after[129 + 3 * 23], 0x1A);
  Bytes cut(1, 'x');
  cut.insert(cut.end(), 9, 'y');
  // The saved file holds just the ten loose bytes, in order.
  EXPECT_EQ(ReadFile(path + ".cut-1"), cut);
}

// A level-4 table written by hand: descriptors of (name, letter, length).
Bytes HandMadeTable(const std::vector<std::tuple<std::string, char, int>>& fields,
                    int header_length = 0, int record_length = 0) {
  // Builds the header and descriptors only; callers append the records, and no end-of-file marker
  // is written. The two optional lengths replace the computed ones when not 0, which lets a test
  // store values that disagree with the fields.
  Bytes b(32, 0);
  b[0] = 0x03;
  b[29] = 0x58;
  // Starts at 1 for the deletion flag.
  int rl = 1;
  for (auto& [name, letter, length] : fields) {
    Bytes d(32, 0);
    std::memcpy(d.data(), name.data(), std::min<size_t>(name.size(), 11));
    d[11] = uint8_t(letter);
    d[16] = uint8_t(length);
    b.insert(b.end(), d.begin(), d.end());
    rl += length;
  }
  b.push_back(0x0D);
  const int hl = header_length ? header_length : int(b.size());
  // A header length beyond the descriptors pads with zeros after the terminator, like a table with
  // room for more fields.
  b.resize(size_t(hl), 0);
  PutLE16(&b[8], uint16_t(hl));
  PutLE16(&b[10], uint16_t(record_length ? record_length : rl));
  return b;
}

TEST_F(DbfFileTest, DescriptorsAsStoredOnDisk) {
  // The stored header length is 193, room for five descriptors, while the terminator comes after
  // the second at byte 96. The reader must stop there and still look for the records at 193.
  const std::string path = Path("hand.dbf");
  // Room for five descriptors, two present: the terminator ends the list.
  Bytes file = HandMadeTable({{"titre", 'c', 5}, {"Num", 'N', 10}}, 32 + 5 * 32 + 1);
  // One 16-byte record: a blank deletion flag, five characters for the first field and ten for the
  // right-aligned number.
  const char* record = " Tarte        42";
  file.insert(file.end(), record, record + 16);
  WriteFile(path, file);
  auto f = Open(path);
  ASSERT_EQ(f->FieldDefs().Count(), 2);
  // The descriptor holds "titre" and the letter 'c'; both are read in upper case, and lookups by
  // name ignore case as well.
  EXPECT_EQ(f->FieldDefs()[0].FieldName(), "TITRE");
  EXPECT_EQ(f->FieldDefs()[0].NativeType(), 'C');
  EXPECT_EQ(f->FieldDefs()[1].FieldType(), db::ftLargeint);
  EXPECT_EQ(f->FieldIndex("num"), 1);
  EXPECT_EQ(f->GetFieldDefByName("TiTrE"), &f->FieldDefs()[0]);
  EXPECT_EQ(f->GetFieldDefByName("other"), nullptr);
  // There is no end-of-file marker here, and the count is still 1: 16 bytes after the header
  // divided by a record length of 16.
  EXPECT_EQ(f->RecordCount(), 1);
  std::vector<uint8_t> buf(16);
  ASSERT_EQ(f->ReadRecord(1, buf.data()), 16);
  FieldValue v;
  ASSERT_TRUE(f->GetFieldData(f->FieldDefs()[1], db::ftLargeint, buf.data(), &v));
  EXPECT_EQ(v, FieldValue(int64_t(42)));
}

// Every row must fail with exactly its message, since callers show that text. The opens are
// read-only, so the damaged file is not altered by the attempt.
TEST_F(DbfFileTest, BadFilesGiveClearErrors) {
  struct Case {
    Bytes bytes;
    const char* message;
  };
  Bytes no_descriptors = HandMadeTable({});
  // A header length of 65 has room for one descriptor, but the terminator already stands at byte
  // 32. The list therefore ends with no fields, and the field count message appears.
  PutLE16(&no_descriptors[8], 65);
  no_descriptors.resize(65, 0);
  Bytes truncated = HandMadeTable({{"A", 'C', 10}});
  // The main header is intact and announces 65 bytes, but the descriptors are cut off; they must
  // be reported and not read beyond the end of the file.
  truncated.resize(32);
  // The row with record length 5 fails because its single field needs 11 bytes with the deletion
  // flag. The rows before it use an unknown type letter and an empty name.
  const Case cases[] = {
      {{}, "Invalid DBF file."},
      {Bytes(100, 0x8E), "Invalid DBF file."},
      {truncated, "Invalid DBF file. Invalid field definition."},
      {HandMadeTable({{"A", 'X', 10}}), "Invalid DBF file. Invalid field definition."},
      {HandMadeTable({{"", 'C', 10}}), "Invalid DBF file. Invalid field definition."},
      {HandMadeTable({{"A", 'C', 10}}, 0, 5), "Invalid DBF file. Invalid field definition."},
      {no_descriptors, "Invalid field count: 0 (must be between 1 and 4095)."},
  };
  for (const Case& c : cases) {
    WriteFile(Path("bad.dbf"), c.bytes);
    EXPECT_EQ(OpenError(Path("bad.dbf")), c.message);
  }
  EXPECT_EQ(OpenError(Path("missing.dbf")),
            "Open: file not found: \"" + Path("missing.dbf") + "\".");
}

// Record numbers are 32-bit: a file long enough for more records is refused
// at open rather than walked with numbers that wrap. The files are sparse.
TEST_F(DbfFileTest, MoreRecordsThanRecordNumbersIsRefused) {
  const Bytes head = HandMadeTable({{"A", 'C', 1}});  // header 65, record length 2
  struct Case {
    int64_t records;
    bool opens;
  } cases[] = {{kMaxRecordCount, true}, {kMaxRecordCount + 1, false}};
  for (const Case& c : cases) {
    const std::string path = Path("huge.dbf");
    WriteFile(path, head);
    // truncate() extends the file with a hole, so about 4 GB of length takes hardly any disk
    // space. With 2-byte records the two lengths are 65 + 2 * 2147483647 and one record more.
    ASSERT_EQ(truncate(path.c_str(), off_t(head.size() + 2 * c.records)), 0);
    if (c.opens) {
      EXPECT_EQ(Open(path, pfReadOnly)->RecordCount(), kMaxRecordCount);
    } else {
      EXPECT_EQ(OpenError(path),
                "Invalid DBF file. The file length gives 2147483648 records; at most "
                "2147483647 are possible.");
    }
  }
}

// A read-only open creates no file: a missing memo file reads as empty memos,
// and the table file keeps its bytes.
TEST_F(DbfFileTest, ReadOnlyOpenWithoutItsMemoFile) {
  // Runs for each variant because the memo file's extension depends on it; the path is reused, and
  // Create() makes the table anew each time.
  for (XBaseVersion v : {xBaseIII, xBaseIV, xBaseVII, xFoxPro, xVisualFoxPro}) {
    SCOPED_TRACE(int(v));
    DbfFieldDefs defs(v);
    defs.Add("a", db::ftString, 4);
    defs.Add("m", db::ftMemo);
    const std::string path = Path("nomemo.dbf");
    Create(path, v, defs);
    const std::string memo_path = ChangeFileExt(path, MemoFileExtension(v));
    ASSERT_EQ(unlink(memo_path.c_str()), 0);
    Bytes file = ReadFile(path);
    // One record the stored count does not know of: still nothing is rewritten.
    file.insert(file.end(), GetLE16(&file[10]), ' ');
    // The blanks come after the marker byte, so the data area is one record length plus 1: one
    // whole record by length, with a stored count of 0. A writing open would have to correct this.
    WriteFile(path, file);

    auto f = Open(path, pfReadOnly);
    ASSERT_NE(f->Memo(), nullptr);
    // Starts non-empty to show that reading a missing memo clears the string and does not leave
    // the old text in it.
    std::string text = "stale";
    f->Memo()->ReadMemo(1, &text);
    EXPECT_EQ(text, "");
    f->Close();
    EXPECT_FALSE(Exists(memo_path));
    EXPECT_EQ(ReadFile(path), file);
  }
}

TEST_F(DbfFileTest, ZeroLengthsOpenAsAnEmptyTable) {
  Bytes file = HandMadeTable({{"A", 'C', 10}});
  // A record length of 0 is accepted as a table without fields or records instead of raising.
  // HeaderLength() then reports 0 too, although the file still stores 65.
  PutLE16(&file[10], 0);
  WriteFile(Path("empty.dbf"), file);
  auto f = Open(Path("empty.dbf"));
  EXPECT_EQ(f->RecordCount(), 0);
  EXPECT_EQ(f->FieldDefs().Count(), 0);
  EXPECT_EQ(f->HeaderLength(), 0);
}

TEST_F(DbfFileTest, GarbageNeverCrashes) {
  // The fixed seed gives the same 300 files on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const uint8_t versions[] = {0x03, 0x83, 0x8B, 0x04, 0x8C, 0x30, 0xF5, 0x02};
  for (int round = 0; round < 300; ++round) {
    Bytes b(rng() % 700);
    for (auto& x : b) x = uint8_t(rng());
    // Random bytes alone would mostly fail on the version byte. A known version, modest lengths
    // and known type letters at the places of 32-byte descriptors let more rounds reach the field
    // and record code.
    if (b.size() > 32) {
      b[0] = versions[rng() % 8];
      PutLE16(&b[8], uint16_t(rng() % 450));
      PutLE16(&b[10], uint16_t(rng() % 80));
      for (size_t i = 32 + 11; i + 32 < b.size(); i += 32) b[i] = "CNLDM+IO@TY0"[rng() % 12];
    }
    WriteFile(Path("junk.dbf"), b);
    try {
      auto f = Open(Path("junk.dbf"), pfReadOnly);
      // The extra byte keeps the buffer non-empty when the record length is 0.
      std::vector<uint8_t> record(size_t(f->RecordLength()) + 1);
      for (int64_t n = 1; n <= f->RecordCount(); ++n) {
        f->ReadRecord(n, record.data());
        // Each field is decoded as its own type and as text. The results do not matter: the test
        // fails only on a crash or on an exception that is not an EDatabaseError.
        for (const DbfFieldDef& fd : f->FieldDefs()) {
          FieldValue v;
          f->GetFieldData(fd, fd.FieldType(), record.data(), &v);
          f->GetFieldData(fd, db::ftString, record.data(), &v);
        }
      }
    } catch (const db::EDatabaseError&) {
    }
  }
}

// Byte 28 says that the table has a production index. When that file is missing the link is
// dropped by default or when the handler answers true, and kept when it answers false; an existing
// file keeps it without asking.
TEST_F(DbfFileTest, MissingProductionIndex) {
  struct Case {
    bool has_event, answer, index_exists;
    uint8_t flag_after;
  };
  const Case cases[] = {
      {false, false, false, 0},
      {true, true, false, 0},
      {true, false, false, 1},
      {false, false, true, 1},
  };
  for (const Case& c : cases) {
    DbfFieldDefs defs = NotesFields();
    const std::string path = Path("idx.dbf");
    Create(path, xBaseIV, defs);
    Bytes file = ReadFile(path);
    file[28] = 1;
    WriteFile(path, file);
    if (c.index_exists) {
      // This object ends with its block, so the new index file is released before the table opens
      // it.
      IndexFile empty;  // an MDX file without tags
      empty.SetFileName(Path("idx.mdx"));
      empty.SetMode(pfExclusiveCreate);
      empty.Open();
    } else
      unlink(Path("idx.mdx").c_str());
    {
      DbfFile f;
      f.SetFileName(path);
      f.SetMode(pfExclusiveOpen);
      // The handler has to be in place before Open(), which is when it is asked; the Open() helper
      // leaves no room for that.
      if (c.has_event) f.SetOnIndexMissing([&c] { return c.answer; });
      f.Open();
    }
    EXPECT_EQ(ReadFile(path)[28], c.flag_after);
  }
}

TEST_F(DbfFileTest, AutoIncrementStartsAtZeroAndIsShared) {
  DbfFieldDefs defs = PersonalFields();
  const std::string path = Path("perso.dbf");
  Create(path, xBaseVII, defs);
  // Appends a record with 99 in the auto-increment field. The append must ignore that value and
  // put the next counter value into the caller's buffer, which is read back and returned.
  auto next_value = [](DbfFile& f, int64_t n) {
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    f.InitRecord(record.data());
    const FieldValue given = int64_t(99);
    f.SetFieldData(f.FieldDefs()[0], db::ftAutoInc, &given, record.data());
    EXPECT_EQ(f.AppendRecord(record.data()), n);
    FieldValue v;
    EXPECT_TRUE(f.GetFieldData(f.FieldDefs()[0], db::ftAutoInc, record.data(), &v));
    return std::get<int64_t>(v);
  };
  {
    auto f = Open(path);
    ASSERT_TRUE(f->HasAutoInc());
    EXPECT_EQ(next_value(*f, 1), 0);
    EXPECT_EQ(next_value(*f, 2), 1);
  }
  // The first descriptor starts at 68 and keeps its counter at offset 42. It holds the next value
  // to give out, so after 0 and 1 it is 2.
  EXPECT_EQ(GetLE32(&ReadFile(path)[68 + 42]), 2u);
  // Two shared openers take the counter from the file each time.
  auto a = Open(path, pfReadWriteOpen);
  auto b = Open(path, pfReadWriteOpen);
  EXPECT_EQ(a->FieldDefs()[0].AutoIncNext(), 2u);
  EXPECT_EQ(next_value(*a, 3), 2);
  // `b` was opened before `a` added record 3, yet it gives 3 and not 2 again: a counter kept in
  // memory would hand out duplicates.
  EXPECT_EQ(next_value(*b, 4), 3);
  EXPECT_EQ(next_value(*a, 5), 4);
  EXPECT_EQ(GetLE32(&ReadFile(path)[68 + 42]), 5u);
}

TEST_F(DbfFileTest, LevelSevenFieldProperties) {
  DbfFieldDefs defs = PersonalFields();
  const std::string path = Path("props.dbf");
  Create(path, xBaseVII, defs);
  Bytes file = ReadFile(path);
  // The property area belongs to the header and must follow the terminator directly, so the marker
  // has to go first.
  file.pop_back();  // end-of-file marker
  // 16 bytes of area header, two 15-byte property descriptors (to 46) and the five bytes of the
  // default text make 51. The third announced descriptor would run from 46 to 61.
  Bytes area(51, 0);
  PutLE16(&area[0], 3);   // property descriptors
  PutLE16(&area[2], 16);  // first one
  // Field numbers in this area start at 1, so 2 means fields[1]. Data offsets count from the start
  // of the area, not of the file.
  auto prop = [&area](int i, int field, int kind, int offset, int length) {
    uint8_t* p = &area[16 + 15 * size_t(i)];
    PutLE16(p + 2, uint16_t(field));
    p[4] = uint8_t(kind);
    PutLE16(p + 11, uint16_t(offset));
    PutLE16(p + 13, uint16_t(length));
  };
  prop(0, 2, 4, 46, 5);  // TITRE defaults to "Tarte"
  prop(1, 3, 1, 0, 0);   // AUTEUR required
  // The third descriptor lies outside the area and is ignored.
  std::memcpy(&area[46], "Tarte", 5);
  file.insert(file.end(), area.begin(), area.end());
  // The stored header length grows from 309 to 360, which is how the open learns that there is an
  // area behind the terminator.
  PutLE16(&file[8], uint16_t(file.size()));
  WriteFile(path, file);

  auto f = Open(path);
  const DbfFieldDefs& fields = f->FieldDefs();
  ASSERT_TRUE(fields[1].HasDefault());
  EXPECT_EQ(fields[1].DefaultBuf(), "Tarte");
  EXPECT_TRUE(fields[2].Required());
  EXPECT_FALSE(fields[0].HasDefault());
  FieldValue v;
  // The default reaches new records through the initial record image. The auto-increment field has
  // no value there, as it gets one only when the record is appended.
  ASSERT_TRUE(f->GetFieldData(fields[1], db::ftString, f->DefaultRecord().data(), &v));
  EXPECT_EQ(v, FieldValue(std::string("Tarte")));
  EXPECT_FALSE(f->GetFieldData(fields[0], db::ftAutoInc, f->DefaultRecord().data(), &v));
}

TEST_F(DbfFileTest, VisualFoxProNullFlags) {
  DbfFieldDefs defs(xVisualFoxPro);
  defs.Add("n", db::ftInteger).SetNullable(true);
  // This field is set up by its native letter, without a field type, and is not nullable; it still
  // needs a bit in the flags field for its variable length.
  DbfFieldDef& var = defs.Add();
  var.SetFieldName("v");
  var.SetNativeType('V');
  var.SetSize(10);
  defs.Add("c", db::ftString, 3).SetNullable(true);
  const std::string path = Path("vfp.dbf");
  Create(path, xVisualFoxPro, defs);
  const Bytes file = ReadFile(path);
  // Four descriptors are counted although three fields were given: the creation adds the
  // "_NULLFLAGS" field at the end by itself.
  EXPECT_EQ(GetLE16(&file[8]), 32 + 4 * 32 + 1 + 263);
  EXPECT_EQ(file[32 + 18], 2);
  EXPECT_EQ(Slice(file, 32 + 3 * 32, 11),
            (Bytes{'_', 'N', 'U', 'L', 'L', 'F', 'L', 'A', 'G', 'S', 0}));
  EXPECT_EQ(file[32 + 3 * 32 + 11], '0');
  EXPECT_EQ(file[32 + 3 * 32 + 18], 5);

  auto f = Open(path);
  const DbfFieldDefs& fields = f->FieldDefs();
  ASSERT_EQ(fields.Count(), 4);
  // Null bits and variable-length bits are numbered in one sequence in field order: 0 for "n", 1
  // for "v", 2 for "c". Reordering fields would change what the stored bits mean.
  EXPECT_EQ(fields[0].NullPosition(), 0);
  EXPECT_EQ(fields[1].VarLengthPosition(), 1);
  EXPECT_EQ(fields[2].NullPosition(), 2);
  EXPECT_EQ(f->NullFlagsIndex(), 3);
  EXPECT_TRUE(fields[3].IsSystemField());
  std::vector<uint8_t> record(size_t(f->RecordLength()));
  f->InitRecord(record.data());
  FieldValue v = int64_t(5);
  // Nullable fields start out null. Passing no output asks only whether there is a value.
  EXPECT_FALSE(f->GetFieldData(fields[0], db::ftInteger, record.data(), nullptr));
  // Storing a value must also clear the field's null bit, or the read that follows would still
  // report null. Field "c" staying null shows that the neighbouring bits are left alone.
  f->SetFieldData(fields[0], db::ftInteger, &v, record.data());
  ASSERT_TRUE(f->GetFieldData(fields[0], db::ftInteger, record.data(), &v));
  EXPECT_EQ(v, FieldValue(int64_t(5)));
  EXPECT_FALSE(f->GetFieldData(fields[2], db::ftString, record.data(), nullptr));
}

TEST_F(DbfFileTest, ExclusiveSwitchTakesTheMemoAlong) {
  DbfFieldDefs defs = NotesFields();
  Create(Path("ex.dbf"), xBaseIV, defs);
  auto f = Open(Path("ex.dbf"), pfReadWriteOpen);
  // The address is compared after the switch: callers may hold pointers to definitions, so
  // switching modes must not rebuild the list.
  const DbfFieldDef* numero = &f->FieldDefs()[0];
  f->TryExclusive();
  EXPECT_EQ(f->Mode(), pfExclusiveOpen);
  EXPECT_EQ(f->Memo()->Mode(), pfExclusiveOpen);
  EXPECT_EQ(&f->FieldDefs()[0], numero);  // definitions survive the switch
  f->EndExclusive();
  EXPECT_EQ(f->Mode(), pfReadWriteOpen);
  EXPECT_EQ(f->Memo()->Mode(), pfReadWriteOpen);
}

TEST_F(DbfFileTest, MemoryTablesReopenFromTheirStreams) {
  // The streams are shared, so the contents outlive the first table object, which is destroyed at
  // the end of the inner block.
  std::shared_ptr<MemoryStream> table, memo;
  {
    DbfFile f;
    f.SetMode(pfMemoryCreate);
    f.Open();
    DbfFieldDefs defs = NotesFields();
    f.FinishCreate(defs, kDbaseMemoBlockSize);
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    f.InitRecord(record.data());
    int64_t block = 0;
    // The memo is written first because this sets `block` to the number that the record then has
    // to store in its memo field.
    f.Memo()->WriteMemo(&block, "en mémoire");
    const FieldValue v = block;
    f.SetFieldData(f.FieldDefs()[2], db::ftInteger, &v, record.data());
    f.AppendRecord(record.data());
    table = f.GetMemoryStream();
    memo = f.MemoStream();
  }
  DbfFile f;
  f.SetMode(pfMemoryOpen);
  // Both streams must be handed over before Open(), since the memo file is opened together with
  // the table.
  f.SetStream(table);
  f.SetMemoStream(memo);
  f.Open();
  ASSERT_EQ(f.RecordCount(), 1);
  std::vector<uint8_t> record(size_t(f.RecordLength()));
  f.ReadRecord(1, record.data());
  FieldValue v;
  ASSERT_TRUE(f.GetFieldData(f.FieldDefs()[2], db::ftInteger, record.data(), &v));
  std::string text;
  f.Memo()->ReadMemo(std::get<int64_t>(v), &text);
  EXPECT_EQ(text, "en mémoire");
}

// The field is recognised by name although it was given in lower case. Of its 16 characters 8 are
// left for the user name; the other 8 are taken by the counter, time and date.
TEST_F(DbfFileTest, LockFieldIsNoted) {
  DbfFieldDefs defs(xBaseIV);
  defs.Add("a", db::ftString, 4);
  defs.Add("_dbaselock", db::ftString, 16);
  Create(Path("lock.dbf"), xBaseIV, defs);
  auto f = Open(Path("lock.dbf"));
  EXPECT_EQ(f->LockFieldIndex(), 1);
  EXPECT_EQ(f->LockUserLength(), 8);
}

// The memo form follows the memo file: version byte 0x83 announces dBASE III
// memos whatever the language byte makes of the variant, 0x8B dBASE IV ones,
// and a version byte without the memo mark leaves it to the memo header.
TEST_F(DbfFileTest, MemoFormFollowsTheMemoFile) {
  // `memo_mark` goes into byte 16 of the memo file's header. It decides only for version byte
  // 0x03, where 3 means level 3 and 0 level 4. In the third row the mark is 0 and the table is
  // level 4, but 0x83 still makes the memos level 3.
  struct Case {
    uint8_t version, language, memo_mark;
    XBaseVersion table, memo;
  } cases[] = {
      {0x83, 0x00, 3, xBaseIII, xBaseIII}, {0x83, 0x03, 3, xBaseIV, xBaseIII},
      {0x83, 0x58, 0, xBaseIV, xBaseIII},  {0x8B, 0x58, 0, xBaseIV, xBaseIV},
      {0x03, 0x58, 3, xBaseIV, xBaseIII},  {0x03, 0x58, 0, xBaseIV, xBaseIV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.version) << " " << int(c.language) << " "
                                    << int(c.memo_mark));
    const std::string path = Path("t.dbf");
    ::unlink(path.c_str());
    ::unlink(Path("t.dbt").c_str());
    // Each case starts as the same xBaseIV table with its memo file; only the three bytes are
    // patched afterwards, so a difference in the result comes from them.
    DbfFieldDefs defs = NotesFields();
    Create(path, xBaseIV, defs);
    Bytes table = ReadFile(path);
    table[0] = c.version;
    table[29] = c.language;
    WriteFile(path, table);
    Bytes memo = ReadFile(Path("t.dbt"));
    memo[16] = c.memo_mark;
    WriteFile(Path("t.dbt"), memo);
    auto f = Open(path);
    EXPECT_EQ(f->DbfVersion(), c.table);
    ASSERT_NE(f->Memo(), nullptr);
    EXPECT_EQ(f->Memo()->DbfVersion(), c.memo);
    // A memo written now takes that form.
    int64_t block = 0;
    f->Memo()->WriteMemo(&block, "texte");
    f->Close();
    const Bytes after = ReadFile(Path("t.dbt"));
    // The new memo file was 512 bytes long, so the first memo starts at 512. A level 4 block opens
    // with a header that begins FF FF, whereas a level 3 memo starts with its text.
    const bool dbase4_block = after[512] == 0xFF && after[513] == 0xFF;
    EXPECT_EQ(dbase4_block, c.memo == xBaseIV);
  }
}

}  // namespace
}  // namespace dbf
