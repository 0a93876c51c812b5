// IndexCursor: walks the entries of one index tag in key order.
//
// The cursor's position is kept as the key and record number of the entry it
// stands on (or a state before the first / after the last entry, or between
// entries, just before the first entry not below a key). The tag's page
// objects carry the tree path to that entry; before each move the cursor
// checks that the path still leads to its entry (another cursor, a search or
// a change of the tree may have moved it) and otherwise finds the entry again
// by key and record number. In shared use every move holds the index file's
// header lock (which every change takes), re-reads the tag header and root
// and the path to its entry (found again by key when the path has changed),
// so changes by other processes are seen and never met half done. An entry that has gone leaves the
// cursor between entries where it was: the next move yields the entry that took its place.
//
// The tag's key range (IndexFile::Range) bounds every move and search:
// first, last, next and previous never leave [low, high].
//
// Sequential numbers are an approximation for scroll bars: 1 + the sum over
// the tree levels of (entry number x weight of the level), where the weight
// of a level is the number of leaf entries one of its entries is assumed to
// cover (nodes two-thirds full). A tag whose root is a leaf gets exact
// numbers. Setting a sequential number descends by the same weights.
#pragma once

#include <cstdint>
#include <vector>

#include "db/db_options.h"
#include "dbf/table/dbf_cursor.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/index/dbf_idxkey.h"

namespace dbf {

class IndexFile;
class IndexPage;

class IndexCursor : public DbfCursor {
 public:
  // The cursor walks tag `tag` of `index`; `table` is the index's table.
  IndexCursor(DbfFile* table, IndexFile* index, int tag);

  IndexFile& Index() const { return *index_; }
  int Tag() const { return tag_; }

  bool Next() override { return Move(true); }
  bool Prev() override { return Move(false); }
  void First() override;
  void Last() override;
  bool OnRecord() override;

  // The record of the current entry; -1 when the cursor stands on no entry.
  int64_t PhysicalRecNo() const override { return state_ == kOn ? rec_ : -1; }
  // Goes to the entry of record `rec_no` (its key read from the record);
  // nothing happens for a number outside the table. A record that the tag
  // does not hold (or holds outside the range) leaves the cursor between
  // entries at its key.
  void SetPhysicalRecNo(int64_t rec_no) override;
  // 0 before the first entry, kAfterEnd after the last.
  int64_t SequentialRecNo() override;
  void SetSequentialRecNo(int64_t rec_no) override;
  int64_t SequentialRecordCount() override;
  static constexpr int64_t kAfterEnd = 0x7FFFFFFF;

  // Positions on the first entry that satisfies `type` against `key`
  // (key-length bytes): equal to it, not below it, or above it. When none
  // does, the position stays and false is returned. A `prefix` above 0
  // compares only the first `prefix` bytes of character keys.
  bool SearchKey(const uint8_t* key, db::SearchKeyType type, int prefix = 0);
  // The key of the current entry (valid while OnRecord()).
  const uint8_t* CurrentKey() const { return key_.data(); }

  // The tag's key range (key-length bytes each); clearing shows all entries.
  void SetRange(const uint8_t* low, const uint8_t* high);
  void CancelRange();

 private:
  enum State { kBefore, kOn, kBetween, kAfter };

  void Select();
  // Whether the page objects still lead to the current entry.
  bool PathHolds() const;
  // Shared use: reads the tree again along the path to the current entry;
  // false when that path no longer leads to it.
  bool ReloadPath();
  // Makes the page objects lead to the current entry; when the entry has
  // gone, the cursor stands between entries at its key (false).
  bool Sync();
  // Positions the page objects on the first entry not below `key` (above it
  // when `after_equal`); returns the leaf, null when no entry follows.
  IndexPage* Seek(const uint8_t* key, bool after_equal);
  IndexPage* Seek(const uint8_t* key, bool after_equal, const KeyComparator& cmp);
  IndexPage* SeekEdge(bool last);
  // The first entry in range not below `key`; the last entry in range below
  // it. A null key: the first / last entry in range.
  IndexPage* FirstFrom(const uint8_t* key);
  IndexPage* LastBefore(const uint8_t* key);
  bool Move(bool forward);
  IndexPage* StepForward(IndexPage* leaf);
  IndexPage* StepBack(IndexPage* leaf);
  IndexPage* LoadRoot();
  // Whether the page objects show the tree as it is: always in exclusive
  // use; in shared use when they were read under the header lock still held.
  bool Fresh() const;
  // Takes the leaf's current entry as the position, when it lies in range.
  bool Take(IndexPage* leaf, bool forward);
  bool AboveHigh(const uint8_t* key) const;
  bool BelowLow(const uint8_t* key) const;

  IndexFile* index_;
  int tag_;
  State state_ = kBefore;
  std::vector<uint8_t> key_;
  int32_t rec_ = 0;
  IndexPage* leaf_ = nullptr;
  std::vector<int> path_;        // entry numbers from the root down to the current entry
  std::vector<uint8_t> record_;  // a record read to build its key
  uint64_t read_epoch_ = 0;      // the lock epoch of the last refresh
};

}  // namespace dbf
