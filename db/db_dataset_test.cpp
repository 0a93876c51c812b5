// The dataset layer, driven through a small in-memory dataset: rows of an
// integer and a text, a deleted flag, and a physical-order cursor.
#include "db/db_dataset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/db_datasource.h"
#include "db/db_error.h"
#include "db/db_util.h"

namespace db {
namespace {

// Deleting sets the flag and leaves the row in the vector, so row numbers held in buffers and
// bookmarks keep their meaning.
struct Row {
  int64_t qty;
  std::string name;
  bool deleted = false;
};

// Buffer: int32 row number (1-based), int64 qty, 1 byte has-qty, 31 bytes name.
class MemDataSet : public DataSet {
 public:
  std::vector<Row> rows;
  // The storage cursor: 0 is before the first row, 1 to n is on a row, n + 1 is after the last.
  // Row `pos` is therefore rows[pos - 1].
  int pos = 0;

  int RecNo() override { return IsEmpty() ? 0 : Rec(ActiveBuffer()); }
  void SetRecNo(int rec_no) override {
    // Resync settles on the next available row, or else the previous one, when this one is
    // deleted.
    pos = rec_no;
    Resync();
  }
  int RecordCount() override { return int(rows.size()); }
  bool LocateRecord(const std::string& key_fields, std::span<const Value> values,
                    LocateOptions) override {
    CheckBrowseMode();
    Field& f = FieldByName(key_fields);
    // The scan touches only `pos` and `rows`, never the active buffer, so restoring `pos` is
    // enough to keep the current record after a miss.
    int keep = pos;
    for (pos = 1; pos <= int(rows.size()); ++pos) {
      if (rows[size_t(pos) - 1].deleted) continue;
      Value v =
          f.FieldNo() == 1 ? Value(rows[size_t(pos) - 1].qty) : Value(rows[size_t(pos) - 1].name);
      if (Value::Equal(v, values[0])) {
        // `pos` is on the match, so the gmCurrent fetch in Resync loads it.
        Resync();
        return true;
      }
    }
    pos = keep;
    return false;
  }
  // A bookmark is the four bytes of a row number, and its length is the only test.
  bool BookmarkValid(const Bookmark& b) override { return b.size() == 4; }
  bool GetFieldValue(const Field& field, Value* value) override {
    const uint8_t* b = ActiveBuffer();
    if (field.FieldNo() == 1) {
      // A zero has-qty byte means null, whatever the eight quantity bytes hold.
      if (!b[12]) return false;
      int64_t q;
      std::memcpy(&q, b + 4, 8);
      if (value) *value = Value(q);
      return true;
    }
    std::string s(reinterpret_cast<const char*>(b + 13));
    // `value` may be null when the caller only wants to know whether the field has one.
    if (value) *value = Value(s);
    // An empty name counts as null.
    return !s.empty();
  }
  std::string GetBlobText(const Field&) override { return {}; }

 protected:
  bool InternalOpen() override {
    // Definitions from an earlier opening would otherwise be there twice.
    FieldDefs().Clear();
    FieldDefs().Add("QTY", ftLargeint);
    FieldDefs().Add("NAME", ftString, 30);
    pos = 0;
    return true;
  }
  void InternalClose() override {}
  // 4 bytes of row number, 8 of quantity, 1 flag and 31 of name.
  int RecordBufferSize() const override { return 44; }
  GetResult GetRecord(uint8_t* buffer, GetMode mode) override {
    int n = int(rows.size());
    // Steps until an available row turns up. With row 2 of 3 deleted, gmNext from 1 passes 2 and
    // stops at 3.
    for (;;) {
      if (mode == gmNext) ++pos;
      if (mode == gmPrior) --pos;
      if (pos < 1) {
        // Parking just outside the rows lets a fetch in the other direction reach the end row:
        // from n + 1, gmPrior lands on n.
        pos = 0;
        return grBOF;
      }
      if (pos > n) {
        pos = n + 1;
        return grEOF;
      }
      if (!rows[size_t(pos) - 1].deleted) break;
      // gmCurrent does not step, so without this a deleted row would loop forever.
      if (mode == gmCurrent) return grError;
    }
    Fill(buffer, pos);
    return grOK;
  }
  void InternalFirst() override { pos = 0; }
  void InternalLast() override { pos = int(rows.size()) + 1; }
  void InternalSetToRecord(const uint8_t* buffer) override { pos = Rec(buffer); }
  void InternalInitRecord(uint8_t* buffer) override { std::memset(buffer, 0, 44); }
  // Starts the edit from the stored row; Edit has already placed `pos` on it.
  void InternalEdit() override { Fill(ActiveBuffer(), pos); }
  void InternalPost() override {
    const uint8_t* b = ActiveBuffer();
    Row r;
    std::memcpy(&r.qty, b + 4, 8);
    r.name = reinterpret_cast<const char*>(b + 13);
    if (State() == dsInsert) {
      rows.push_back(r);
      // The cursor must end on the new row, because Resync after posting reads the current one.
      // Until then the buffer still has row number 0.
      pos = int(rows.size());
    } else {
      rows[size_t(pos) - 1] = r;
    }
  }
  void InternalCancel() override {}
  void InternalDelete() override { rows[size_t(pos) - 1].deleted = true; }
  Bookmark BookmarkOf(const uint8_t* buffer) const override { return Bookmark(buffer, buffer + 4); }
  void InternalGotoBookmark(const Bookmark& b) override { pos = Rec(b.data()); }
  void InternalSetFieldValue(Field& field, const Value& value) override {
    uint8_t* b = ActiveBuffer();
    if (field.FieldNo() == 1) {
      int64_t q = 0;
      // A value that does not convert to an integer leaves the flag at 0, so the field becomes
      // null.
      b[12] = value.ToInteger(&q);
      std::memcpy(b + 4, &q, 8);
    } else {
      // At most 30 bytes are kept, so the 31st stays zero and ends the string. Clearing the span
      // first removes the tail of a longer old name.
      std::string s = value.AsText().substr(0, 30);
      std::memset(b + 13, 0, 31);
      std::memcpy(b + 13, s.data(), s.size());
    }
  }
  void InternalSetBlobText(Field&, const std::string&) override {}

 private:
  static int Rec(const uint8_t* b) {
    int32_t r;
    std::memcpy(&r, b, 4);
    return r;
  }
  void Fill(uint8_t* b, int n) {
    std::memset(b, 0, 44);
    int32_t r = n;
    std::memcpy(b, &r, 4);
    const Row& row = rows[size_t(n) - 1];
    std::memcpy(b + 4, &row.qty, 8);
    // Stored rows always have a quantity: a row inserted without one reads back as 0.
    b[12] = 1;
    std::memcpy(b + 13, row.name.data(), std::min<size_t>(row.name.size(), 30));
  }
};

// Records every notification it gets.
class RecordingLink : public DataLink {
 public:
  std::vector<std::string> events;

 protected:
  // The link's own state is asked at the moment of the call, so the entry tells what a view would
  // see.
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
  void RecordChanged(Field* f) override {
    events.push_back(f ? "field:" + f->FieldName() : "record");
  }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int d) override { events.push_back("scrolled:" + std::to_string(d)); }
  void UpdateData() override { events.push_back("update"); }
};

// Leaves the dataset at Eof with the last record current, which the first test relies on.
std::vector<std::string> Names(MemDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("name").AsString());
  return out;
}

// The caller owns the result; a DataSet cannot be copied, so it is handed over by pointer.
MemDataSet* Make(std::vector<Row> rows) {
  auto* ds = new MemDataSet;
  ds->rows = std::move(rows);
  ds->Open();
  return ds;
}

TEST(DataSetTest, WalksForwardAndBackwardSkippingUnavailableRecords) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b", true}, {3, "c"}}));
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(ds->Eof());
  // The walk's Next calls cleared Bof.
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "c");  // Eof keeps the last record

  ds->Last();
  EXPECT_TRUE(ds->Eof());
  // Steps from "c" over the deleted "b" to "a".
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("qty").AsInteger(), 1);
  // Nothing lies before row 1, so Bof is set and the row stays current.
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
}

TEST(DataSetTest, EmptyDatasetHasBofAndEof) {
  std::unique_ptr<MemDataSet> ds(Make({}));
  EXPECT_TRUE(ds->IsEmpty());
  // Next returns at once because Eof is set, and Prior because Bof is, so neither clears a flag.
  ds->Next();
  ds->Prior();
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

TEST(DataSetTest, EditPostAndCancel) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}}));
  ds->Next();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  // Changes the buffer only; the row changes in Post.
  ds->FieldByName("name").SetAsString("bb");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->rows[1].name, "bb");
  EXPECT_EQ(ds->RecNo(), 2);

  ds->Edit();
  ds->FieldByName("name").SetAsString("zz");
  // Reads row 2 again, which brings "bb" back over the unposted "zz".
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("name").AsString(), "bb");
  EXPECT_EQ(ds->rows[1].name, "bb");
}

TEST(DataSetTest, AppendPostsAtTheEndAndCancelRestoresTheCurrentRecord) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}}));
  ds->Append();
  // The new record starts as zeros, so its has-qty byte says null.
  EXPECT_TRUE(ds->FieldByName("qty").IsNull());
  ds->FieldByName("name").SetAsString("new");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("name").AsString(), "a");
  EXPECT_EQ(ds->rows.size(), 2u);
  // Cancel also put the storage cursor back on row 1; otherwise this would not reach "b".
  ds->Next();
  EXPECT_EQ(ds->FieldByName("name").AsString(), "b");

  ds->Append();
  ds->FieldByName("qty").SetAsString("7");
  ds->Post();
  // The insert began on row 2 and ends on the row pushed at the end.
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_EQ(ds->FieldByName("qty").AsString(), "7");
}

TEST(DataSetTest, EditOnEmptyAppendsAndCancelLeavesItEmpty) {
  std::unique_ptr<MemDataSet> ds(Make({}));
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  // Both saved flags were set before the insert, so restoring them makes the dataset empty again.
  ds->Cancel();
  EXPECT_TRUE(ds->IsEmpty());
  ds->Edit();
  ds->FieldByName("name").SetAsString("x");
  // Resync finds the new row and clears both flags.
  ds->Post();
  EXPECT_FALSE(ds->IsEmpty());
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"x"}));
}

TEST(DataSetTest, DeleteMovesToANeighbour) {
  struct Case {
    int delete_at;
    std::string then_current;  // empty: dataset empty
  };
  // Deleting row 1 moves on to row 2. Deleting row 3 finds nothing after it, so the search turns
  // back to row 2.
  const Case cases[] = {{1, "b"}, {3, "b"}};
  for (const Case& c : cases) {
    std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}, {3, "c"}}));
    ds->SetRecNo(c.delete_at);
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("name").AsString(), c.then_current) << c.delete_at;
  }
  std::unique_ptr<MemDataSet> one(Make({{1, "a"}}));
  // No neighbour in either direction: Resync sets both flags.
  one->Delete();
  EXPECT_TRUE(one->IsEmpty());
}

TEST(DataSetTest, MovingWhileEditingPostsFirst) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}}));
  ds->Edit();
  ds->FieldByName("name").SetAsString("A");
  // Next goes through CheckBrowseMode, which posts the edit before the cursor moves.
  ds->Next();
  EXPECT_EQ(ds->rows[0].name, "A");
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSetTest, FieldErrors) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}}));
  try {
    ds->FieldByName("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message repeats the name as it was asked for.
    EXPECT_STREQ(e.what(), "Field 'nope' not found");
  }
  try {
    ds->FieldByName("name").SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds->Edit();
  // The refused text leaves the dataset in edit mode, so the next assignment still works.
  EXPECT_THROW(ds->FieldByName("qty").SetAsString("12a"), EDatabaseError);
  // Blank text clears a number instead of raising.
  ds->FieldByName("qty").SetAsString(" ");
  EXPECT_TRUE(ds->FieldByName("qty").IsNull());
}

TEST(DataSetTest, PersistentFieldsAreBoundByNameAtOpen) {
  MemDataSet ds;
  ds.rows = {{5, "a"}};
  // "Name" binds to the definition "NAME". Adding one field turns the default fields off, so QTY
  // gets none and the count is 1.
  Field& name = ds.AddField("Name", ftString, 30);
  name.SetDisplayWidth(60);
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(name.AsString(), "a");
  EXPECT_EQ(name.DisplayWidth(), 60);
  ds.Close();

  MemDataSet bad;
  bad.AddField("MISSING", ftString, 3);
  // The binding fails after the storage has opened; Open closes it again before the error gets
  // out.
  EXPECT_THROW(bad.Open(), EDatabaseError);
  EXPECT_FALSE(bad.Active());
}

TEST(DataSetTest, BookmarksReturnToTheirRecord) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}, {3, "c"}}));
  ds->Next();
  Bookmark b = ds->GetBookmark();
  ds->Last();
  ds->GotoBookmark(b);
  EXPECT_EQ(ds->FieldByName("name").AsString(), "b");
  // Two bytes fail the length test before the cursor moves, so "b" stays current.
  EXPECT_THROW(ds->GotoBookmark(Bookmark{1, 2}), EDatabaseError);
  EXPECT_EQ(ds->FieldByName("name").AsString(), "b");
  EXPECT_FALSE(ds->Locate("name", Value("zz"), {}));
  EXPECT_EQ(ds->FieldByName("name").AsString(), "b");
}

TEST(DataLinkTest, HeldViewsGetOneRefreshOnRelease) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}}));
  DataSource src(ds.get());
  RecordingLink link;
  link.SetDataSource(&src);
  EXPECT_EQ(link.events, (std::vector<std::string>{"active"}));
  link.events.clear();

  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Edit();
  ds->FieldByName("name").SetAsString("x");
  ds->Post();
  ds->EnableControls();
  // The first release only lowers the counter from 2 to 1.
  EXPECT_TRUE(link.events.empty());
  ds->EnableControls();
  // Edit and Post changed the state during the hold, so a state update goes out as well. It leaves
  // no entry, as the dataset is back in browse state.
  EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
}

TEST(DataLinkTest, NotificationsFollowTheDataset) {
  std::unique_ptr<MemDataSet> ds(Make({{1, "a"}, {2, "b"}}));
  DataSource src(ds.get());
  RecordingLink link;
  link.SetDataSource(&src);
  link.events.clear();

  ds->Next();
  ds->Edit();
  ds->FieldByName("name").SetAsString("x");
  ds->Post();
  // Next gives the scroll; Edit gives "editing" and "record"; the assignment gives the field
  // entry. Post asks for updates, returns to browsing and then refreshes through Resync.
  EXPECT_EQ(link.events, (std::vector<std::string>{"scrolled:1", "editing", "record", "field:NAME",
                                                   "update", "browsing", "changed"}));
  link.events.clear();
  src.SetEnabled(false);
  ds->First();
  ds->Close();
  // Disabling, moving and closing together leave one entry: First adds no "changed" while the
  // source is disabled.
  EXPECT_EQ(link.events, (std::vector<std::string>{"inactive"}));
}

TEST(DataLinkTest, EitherSideMayGoFirst) {
  RecordingLink link;
  {
    std::unique_ptr<MemDataSet> ds(Make({{1, "a"}}));
    DataSource src(ds.get());
    link.SetDataSource(&src);
    // The dataset goes before its source here, and at the end of the block the source goes before
    // the link.
    ds.reset();
    EXPECT_EQ(src.GetDataSet(), nullptr);
  }
  EXPECT_EQ(link.GetDataSource(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(OptionsTest, IndexOptionNumbersMapToMembers) {
  EXPECT_EQ(IndexOptions::FromBits(3), (IndexOptions{ixPrimary, ixUnique}));
  // 9 is 1 + 8, primary and case-insensitive. The members are bit flags, so any combination has
  // its own number.
  EXPECT_EQ(IndexOptions::FromBits(9), (IndexOptions{ixPrimary, ixCaseInsensitive}));
  EXPECT_EQ(IndexOptions::FromBits(8), (IndexOptions{ixCaseInsensitive}));
  EXPECT_EQ((IndexOptions{ixDescending, ixExpression}).Bits(), 20u);
  EXPECT_EQ((LocateOptions{loCaseInsensitive, loPartialKey}).Bits(), 3u);
}

TEST(ValueTest, EqualityOfVariantValues) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(int64_t(123)), Value("123"), true},
      {Value(int64_t(123)), Value(" 0123 "), true},
      {Value(int64_t(123)), Value("12a"), false},
      {Value(int64_t(12)), Value("12.0"), true},
      {Value(1.5), Value("1.5"), true},
      {Value("abc"), Value("ABC"), false},
      {Value("abc"), Value("abc"), true},
      {Value(true), Value("True"), true},
      {Value(), Value(""), false},
      {Value(), Value(), true},
      {Value::DateTime(EncodeDate(2024, 2, 29)), Value("2024-02-29"), true},
  };
  // Both orders are tried because equality must be symmetric. Numbers match text by value, so 12
  // equals "12.0", while text against text is case-sensitive and null differs from an empty
  // string.
  for (const Case& c : cases) {
    EXPECT_EQ(Value::Equal(c.a, c.b), c.equal) << c.a.AsText() << " vs " << c.b.AsText();
    EXPECT_EQ(Value::Equal(c.b, c.a), c.equal) << c.b.AsText() << " vs " << c.a.AsText();
  }
}

TEST(ValueTest, TextForms) {
  EXPECT_EQ(Value(int64_t(-42)).AsText(), "-42");
  EXPECT_EQ(Value(0.1).AsText(), "0.1");
  EXPECT_EQ(Value(false).AsText(), "False");
  // Dates count days from 1899-12-30, with the time as a fraction: 0.5 is noon. A whole number
  // prints without a time.
  EXPECT_EQ(Value::DateTime(0).AsText(), "1899-12-30");
  EXPECT_EQ(Value::DateTime(EncodeDate(2001, 2, 3) + 0.5).AsText(), "2001-02-03 12:00:00");
  double d;
  EXPECT_TRUE(ParseDateTime("2001-02-03 04:05", &d));
  // 2023 is not a leap year, so the day does not exist.
  EXPECT_FALSE(ParseDateTime("2023-02-29", &d));
}

}  // namespace
}  // namespace db
