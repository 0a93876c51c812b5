// Cursors over a table file.
//
// A cursor holds a position among the records of a table and moves it one
// record at a time. DbfCursor is the common base: the table component drives
// whichever cursor is current (physical order here; an index order elsewhere)
// through it. Positions are physical record numbers (1-based); moving before
// the first record or past the last leaves the cursor on a crack (0, or the
// record count + 1) and reports failure.
#pragma once

#include <cstdint>

#include "dbf/io/dbf_pgfile.h"

namespace dbf {

class PhysicalCursor;

class DbfCursor {
 public:
  explicit DbfCursor(PagedFile* file) : file_(file) {}
  virtual ~DbfCursor() = default;
  DbfCursor(const DbfCursor&) = delete;
  DbfCursor& operator=(const DbfCursor&) = delete;

  // Move to the next / previous record; false when there is none.
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  // Move before the first / after the last record.
  virtual void First() = 0;
  virtual void Last() = 0;
  // Whether the cursor stands on a record (not on a crack).
  virtual bool OnRecord() = 0;

  virtual int64_t PhysicalRecNo() const = 0;
  virtual void SetPhysicalRecNo(int64_t rec_no) = 0;
  // Position and count in the cursor's own order (1-based).
  virtual int64_t SequentialRecNo() = 0;
  virtual void SetSequentialRecNo(int64_t rec_no) = 0;
  virtual int64_t SequentialRecordCount() = 0;

  // Reads the current record into `buffer` and returns the bytes read.
  // `forward` tells that the cursor has just moved forward: a cursor whose
  // forward moves walk the file in order reads ahead then.
  virtual int ReadRecord(void* buffer, bool forward) {
    (void)forward;
    return file_->ReadRecord(PhysicalRecNo(), buffer);
  }

  PagedFile* File() const { return file_; }

  // This cursor as the physical-order cursor, or null when it walks another
  // order: the table's record loop then steps it without virtual calls.
  PhysicalCursor* AsPhysical() const { return physical_; }

 protected:
  PhysicalCursor* physical_ = nullptr;  // set by PhysicalCursor only

 private:
  PagedFile* file_;
};

// Physical order: the position is the record number itself. The record count
// comes from the file length; it is asked again (refreshed from the file in
// shared mode) whenever a move reaches the last count known, so that records
// appended by other processes become reachable.
class PhysicalCursor final : public DbfCursor {
 public:
  explicit PhysicalCursor(PagedFile* file) : DbfCursor(file) { physical_ = this; }

  // The step inside the known count is inline; reaching it asks the file.
  bool Next() override {
    if (pos_ >= 0 && pos_ < known_count_) {
      ++pos_;
      return true;
    }
    return NextPastKnownCount();
  }
  bool Prev() override;
  // A new traversal forgets what was read ahead for the previous one.
  void First() override {
    File()->DropReadAhead();
    pos_ = 0;
  }
  void Last() override {
    File()->DropReadAhead();
    pos_ = Count() + 1;
  }
  bool OnRecord() override;

  int64_t PhysicalRecNo() const override { return pos_; }
  void SetPhysicalRecNo(int64_t rec_no) override {
    if (rec_no > known_count_ + 1) rec_no = ClampToCount(rec_no);
    pos_ = rec_no < 0 ? 0 : rec_no;
  }
  int64_t SequentialRecNo() override { return pos_; }
  void SetSequentialRecNo(int64_t rec_no) override { SetPhysicalRecNo(rec_no); }
  int64_t SequentialRecordCount() override { return Count(); }
  // A forward move is a step of a sequential walk: read through the window.
  int ReadRecord(void* buffer, bool forward) override {
    return forward ? File()->ReadRecordAhead(pos_, buffer) : File()->ReadRecord(pos_, buffer);
  }

 private:
  // Capped at the highest record number, should the file grow past it.
  int64_t Count();
  bool NextPastKnownCount();
  int64_t ClampToCount(int64_t rec_no);

  int64_t pos_ = 0;
  int64_t known_count_ = 0;
};

}  // namespace dbf
