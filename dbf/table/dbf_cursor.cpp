/*
 * Moves and checks a record position against a cached count. Where the cached count does not
 * settle the answer, Count asks the file again and renews the cache, so positions are then clamped
 * to the file's current length.
 */
#include "dbf/table/dbf_cursor.h"

#include <algorithm>

#include "dbf/io/dbf_common.h"

namespace dbf {

int64_t PhysicalCursor::Count() {
  return known_count_ = std::min(File()->RecordCount(), kMaxRecordCount);
}

bool PhysicalCursor::NextPastKnownCount() {
  int64_t count = Count();
  pos_ = std::min(pos_ + 1, count + 1);
  return pos_ <= count;
}

bool PhysicalCursor::Prev() {
  // With a known count of 10, position 11 steps back to 10 without asking the file; position 12
  // recounts first.
  if (pos_ > 1 && pos_ <= known_count_ + 1) {
    --pos_;
    return true;
  }
  int64_t count = Count();
  pos_ = std::max<int64_t>(std::min(pos_, count + 1) - 1, 0);
  return pos_ >= 1;
}

bool PhysicalCursor::OnRecord() {
  return pos_ >= 1 && (pos_ <= known_count_ || pos_ <= Count());
}

int64_t PhysicalCursor::ClampToCount(int64_t rec_no) {
  return std::min(rec_no, Count() + 1);
}

}  // namespace dbf
