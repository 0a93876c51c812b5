/*
 * Moves index nodes between file blocks and one buffer per tree level, and walks the tree through
 * those buffers. Making an entry of an inner node current loads its child into the object below,
 * so the current entries from the root down form the path to a leaf. NextLeaf and PrevLeaf step
 * along that path, so the levels above the leaf must still have their entries current.
 */
#include "dbf/index/dbf_idxpage.h"

#include <algorithm>
#include <cassert>

#include "dbf/io/dbf_common.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxkey.h"

namespace dbf {

IndexPage::IndexPage(IndexFile& file, const NodeLayout& layout, IndexPage* upper)
    : file_(&file),
      layout_(&layout),
      upper_(upper),
      buffer_(size_t(layout.block_size), 0),
      level_(upper == nullptr ? 0 : upper->level_ + 1) {}

IndexPage::~IndexPage() = default;

void IndexPage::Check(int32_t page) const {
  file_->CheckNodePage(page);
  if (level_ >= file_->MaxDepth()) file_->Corrupt("the tree is deeper than the file allows");
  for (const IndexPage* p = upper_; p != nullptr; p = p->upper_)
    if (p->page_no_ == page) file_->Corrupt(Format("page %d points back up the tree", int(page)));
}

void IndexPage::Load(int32_t page) {
  // In shared use the block is read again even when the number matches, since another process may
  // have changed it.
  if (page == page_no_ && !file_->NeedLocks()) {
    entry_no_ = -1;
    return;
  }
  WriteBack();
  Check(page);
  // While the number is -1, a read or count check that throws leaves nothing to write back and no
  // match for the shortcut above.
  page_no_ = -1;
  entry_no_ = -1;
  std::fill(buffer_.begin(), buffer_.end(), 0);
  file_->ReadRecord(page, buffer_.data());
  const int n = NumEntries();
  // If max_keys is 10, a leaf may hold 10 entries but an inner node only 9, as its trailing child
  // takes the tenth slot.
  const bool fits = n <= layout_->max_keys && (!IsInnerNode() || n + 1 <= layout_->max_keys);
  if (!fits) {
    std::fill(buffer_.begin(), buffer_.end(), 0);
    file_->Corrupt(Format("page %d holds %d entries, more than fit", int(page), n));
  }
  page_no_ = page;
}

// Unwritten changes are dropped, so a rollback can restore the blocks and have them read afresh.
void IndexPage::Clear() {
  lower_.reset();
  std::fill(buffer_.begin(), buffer_.end(), 0);
  page_no_ = -1;
  entry_no_ = -1;
  modified_ = false;
}

void IndexPage::SetEntryNo(int e) {
  assert(e >= -1 && e <= NumEntries());
  entry_no_ = e;
  if (e < 0 || !IsInnerNode()) return;
  if (!lower_) lower_ = MakeLower();
  const int32_t child = ChildAt(e);
  if (child == 0) file_->Corrupt(Format("page %d has an entry without a child", int(page_no_)));
  lower_->Load(child);
}

void IndexPage::WriteBack() {
  if (!modified_ || page_no_ <= 0) return;
  file_->WriteRecord(page_no_, buffer_.data());
  modified_ = false;
}

void IndexPage::Flush() {
  WriteBack();
  if (lower_) lower_->Flush();
}

void IndexPage::Lock() {
  if (lock_count_++ == 0 && file_->NeedLocks() && page_no_ > 0) file_->LockPage(page_no_, true);
}

void IndexPage::Unlock() {
  assert(lock_count_ > 0);
  if (--lock_count_ > 0) return;
  if (file_->NeedLocks() && page_no_ > 0) {
    // The write comes before the release, so the next process to lock the page reads the new
    // bytes.
    WriteBack();
    file_->UnlockPage(page_no_);
  }
}

int KeyPosition(const IndexPage& page, const KeyComparator& cmp, const uint8_t* key,
                bool after_equal) {
  int lo = 0;
  int hi = page.NumEntries();
  // With keys 10, 20, 20, 30 and key 20, equality pulls hi down to 1, the first 20; with
  // after_equal it pushes lo up to 3, past both.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = cmp(key, page.KeyAt(mid));
    if (c < 0 || (c == 0 && !after_equal))
      hi = mid;
    else
      lo = mid + 1;
  }
  return hi;
}

IndexPage* NextLeaf(IndexPage* leaf) {
  IndexPage* p = leaf->Upper();
  while (p != nullptr && p->EntryNo() >= p->NumEntries()) p = p->Upper();
  // The climb only reads, so a null return leaves each level where it was.
  if (p == nullptr) return nullptr;
  p->SetEntryNo(p->EntryNo() + 1);
  IndexPage* q = p->Lower();
  while (q->IsInnerNode()) {
    q->SetEntryNo(0);
    q = q->Lower();
  }
  q->SetEntryNo(0);
  return q;
}

IndexPage* PrevLeaf(IndexPage* leaf) {
  IndexPage* p = leaf->Upper();
  while (p != nullptr && p->EntryNo() <= 0) p = p->Upper();
  if (p == nullptr) return nullptr;
  p->SetEntryNo(p->EntryNo() - 1);
  IndexPage* q = p->Lower();
  while (q->IsInnerNode()) {
    q->SetEntryNo(q->NumEntries());
    q = q->Lower();
  }
  // An empty leaf gets -1, no current entry.
  q->SetEntryNo(q->NumEntries() - 1);
  return q;
}

// MDX: int32 count (low word read); entry = int32 record or child, then the key.
int MdxPage::NumEntries() const {
  return GetLE16(Buffer());
}
void MdxPage::SetNumEntries(int n) {
  PutLE32(Buffer(), uint32_t(n));
  MarkModified();
}
bool MdxPage::IsInnerNode() const {
  const int n = NumEntries();
  // A full leaf has no slot n, so the count is tested first. In a leaf with room, slot n must be
  // zero or the node reads as inner.
  return n < Layout().max_keys && GetLE32(EntryAt(n)) != 0;
}
int32_t MdxPage::ChildAt(int i) const {
  return int32_t(GetLE32(EntryAt(i)));
}
int32_t MdxPage::RecordAt(int i) const {
  return int32_t(GetLE32(EntryAt(i)));
}
void MdxPage::SetEntryAt(int i, int32_t child, int32_t record) {
  // One field serves both: callers pass child 0 in a leaf, record 0 in an inner node.
  PutLE32(EntryAt(i), uint32_t(child != 0 ? child : record));
  MarkModified();
}
std::unique_ptr<IndexPage> MdxPage::MakeLower() {
  return std::make_unique<MdxPage>(File(), Layout(), this);
}

// NDX: int32 count; entry = int32 child, int32 record, then the key.
int NdxPage::NumEntries() const {
  const int32_t n = int32_t(GetLE32(Buffer()));
  return n < 0 ? Layout().max_keys + 1 : n;  // a negative count fails the load check
}
void NdxPage::SetNumEntries(int n) {
  PutLE32(Buffer(), uint32_t(n));
  MarkModified();
}
bool NdxPage::IsInnerNode() const {
  // This also holds with a count of 0, when entry 0 is the trailing child.
  return GetLE32(EntryAt(0)) != 0;
}
int32_t NdxPage::ChildAt(int i) const {
  return int32_t(GetLE32(EntryAt(i)));
}
int32_t NdxPage::RecordAt(int i) const {
  return int32_t(GetLE32(EntryAt(i) + 4));
}
void NdxPage::SetEntryAt(int i, int32_t child, int32_t record) {
  PutLE32(EntryAt(i), uint32_t(child));
  PutLE32(EntryAt(i) + 4, uint32_t(record));
  MarkModified();
}
std::unique_ptr<IndexPage> NdxPage::MakeLower() {
  return std::make_unique<NdxPage>(File(), Layout(), this);
}

}  // namespace dbf
