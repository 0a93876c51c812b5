/*
 * Moves a cursor through a tag's tree by combining a remembered entry (key_, rec_) with entry
 * numbers stored in page objects that belong to the index file. Since those page objects can be
 * repositioned by others, operations that need the tree select the tag, take the header lock and
 * then use Sync or a fresh descent before trusting leaf_. Descents return a leaf that may stand
 * just outside its entries; Settle and SettleBack carry it to a real entry or to null. Take then
 * checks the range and records the new position, including the path that ReloadPath later retries.
 */
#include "dbf/index/dbf_idxcur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbf/index/dbf_idxfile.h"

namespace dbf {

namespace {

// Child slots of a node: its keys, plus the trailing child of an inner node.
int Slots(const IndexPage& page) {
  return page.NumEntries() + (page.IsInnerNode() ? 1 : 0);
}

// Moves a leaf position that stands past its entries onto the next entry.
IndexPage* Settle(IndexPage* leaf) {
  while (leaf != nullptr && leaf->EntryNo() >= leaf->NumEntries()) leaf = NextLeaf(leaf);
  return leaf;
}

IndexPage* SettleBack(IndexPage* leaf) {
  while (leaf != nullptr && leaf->EntryNo() < 0) leaf = PrevLeaf(leaf);
  return leaf;
}

}  // namespace

IndexCursor::IndexCursor(DbfFile* table, IndexFile* index, int tag)
    : DbfCursor(table), index_(index), tag_(tag) {
  // The tag is selected first so that the key length asked for next is that of this tag.
  Select();
  key_.assign(size_t(std::max(index_->KeyLength(), 1)), 0);
}

void IndexCursor::Select() {
  if (index_->SelectedTag() != tag_) index_->SelectTagIndex(tag_);
}

bool IndexCursor::AboveHigh(const uint8_t* key) const {
  const KeyRange& r = index_->Range();
  return r.active && index_->Comparator()(key, r.high.data()) > 0;
}

bool IndexCursor::BelowLow(const uint8_t* key) const {
  const KeyRange& r = index_->Range();
  return r.active && index_->Comparator()(key, r.low.data()) < 0;
}

bool IndexCursor::Fresh() const {
  // The epoch test excludes 0 because read_epoch_ starts at 0; equality alone would make a cursor
  // that has read nothing look fresh.
  return !index_->NeedLocks() || (index_->LockEpoch() != 0 && index_->LockEpoch() == read_epoch_);
}

IndexPage* IndexCursor::LoadRoot() {
  if (!Fresh()) {
    index_->RefreshSelected();
    // Remembering the epoch lets later calls under the same lock skip the refresh.
    read_epoch_ = index_->LockEpoch();
  } else if (index_->Root().PageNo() != index_->RootPage()) {
    index_->Root().Load(index_->RootPage());
  }
  return &index_->Root();
}

IndexPage* IndexCursor::Seek(const uint8_t* key, bool after_equal) {
  return Seek(key, after_equal, index_->Comparator());
}

IndexPage* IndexCursor::Seek(const uint8_t* key, bool after_equal, const KeyComparator& cmp) {
  IndexPage* p = LoadRoot();
  for (;;) {
    // The entry number is set before going down because it selects the child. At the leaf it may
    // equal NumEntries(), so callers pass the result through Settle or StepBack.
    p->SetEntryNo(KeyPosition(*p, cmp, key, after_equal));
    if (!p->IsInnerNode()) return p;
    p = p->Lower();
  }
}

IndexPage* IndexCursor::SeekEdge(bool last) {
  IndexPage* p = LoadRoot();
  while (p->IsInnerNode()) {
    // In an inner node, entry NumEntries() is the trailing child, hence no minus one as in the
    // leaf below.
    p->SetEntryNo(last ? p->NumEntries() : 0);
    p = p->Lower();
  }
  p->SetEntryNo(last ? p->NumEntries() - 1 : 0);
  return last ? SettleBack(p) : Settle(p);
}

IndexPage* IndexCursor::StepForward(IndexPage* leaf) {
  leaf->SetEntryNo(std::min(leaf->EntryNo() + 1, leaf->NumEntries()));
  return Settle(leaf);
}

IndexPage* IndexCursor::StepBack(IndexPage* leaf) {
  // Stops at -1, the mark SettleBack looks for. After a Seek this yields the last entry below the
  // key: among 10, 20, 30 a seek for 20 gives entry 1 and the step back gives 10.
  leaf->SetEntryNo(std::max(leaf->EntryNo() - 1, -1));
  return SettleBack(leaf);
}

bool IndexCursor::Take(IndexPage* leaf, bool forward) {
  // Only the bound in the direction of travel is tested; callers must not arrive from beyond the
  // opposite one.
  if (leaf == nullptr || (forward ? AboveHigh(leaf->Key()) : BelowLow(leaf->Key()))) {
    state_ = forward ? kAfter : kBefore;
    leaf_ = nullptr;
    return false;
  }
  std::memcpy(key_.data(), leaf->Key(), key_.size());
  rec_ = leaf->RecordNumber();
  leaf_ = leaf;
  state_ = kOn;
  path_.clear();
  // Collected from leaf to root and then reversed, so that path_[0] belongs to the root.
  for (const IndexPage* p = leaf; p != nullptr; p = p->Upper()) path_.push_back(p->EntryNo());
  std::reverse(path_.begin(), path_.end());
  return true;
}

bool IndexCursor::ReloadPath() {
  if (path_.empty()) return false;
  try {
    IndexPage* p = LoadRoot();
    for (size_t d = 0; d + 1 < path_.size(); ++d) {
      // An entry number equal to NumEntries() is accepted here, as it names the trailing child.
      if (!p->IsInnerNode() || path_[d] > p->NumEntries()) return false;
      p->SetEntryNo(path_[d]);
      p = p->Lower();
    }
    const int e = path_.back();
    // The saved path is only a guess: the entry must match in both record number and key bytes, or
    // Sync searches by key.
    if (p->IsInnerNode() || e >= p->NumEntries() || p->RecordAt(e) != rec_ ||
        std::memcmp(p->KeyAt(e), key_.data(), key_.size()) != 0)
      return false;
    p->SetEntryNo(e);
    leaf_ = p;
    return true;
  } catch (const EIndexCorrupt&) {
    // A path through pages that have changed meanwhile: found again by key.
    return false;
  }
}

bool IndexCursor::PathHolds() const {
  if (leaf_ == nullptr) return false;
  const IndexPage* p = &index_->Root();
  if (p->PageNo() != index_->RootPage()) return false;
  while (p->IsInnerNode()) {
    const int e = p->EntryNo();
    const IndexPage* lower = p->Lower();
    // A child object holding another page than the one its parent's entry names means the chain
    // was moved elsewhere.
    if (e < 0 || e > p->NumEntries() || lower == nullptr || lower->PageNo() != p->ChildAt(e))
      return false;
    p = lower;
  }
  const int e = p->EntryNo();
  return p == leaf_ && e >= 0 && e < p->NumEntries() && p->RecordAt(e) == rec_ &&
         std::memcmp(p->KeyAt(e), key_.data(), key_.size()) == 0;
}

bool IndexCursor::Sync() {
  if (state_ != kOn) return false;
  if (Fresh() ? PathHolds() : ReloadPath()) return true;
  const KeyComparator& cmp = index_->Comparator();
  // Many records can share a key, so the search starts at the first equal entry and walks the
  // duplicates until the record number matches. With records 3, 7 and 9 under one key and rec_ 7,
  // the second is taken.
  IndexPage* leaf = Settle(Seek(key_.data(), false));
  while (leaf != nullptr && cmp(key_.data(), leaf->Key()) == 0) {
    if (leaf->RecordNumber() == rec_ && !AboveHigh(leaf->Key()) && !BelowLow(leaf->Key())) {
      leaf_ = leaf;
      return true;
    }
    leaf = StepForward(leaf);
  }
  // key_ is kept, as the next move starts from it.
  state_ = kBetween;
  leaf_ = nullptr;
  return false;
}

// Only the state changes; the tree is first read by the following move. Next then yields the first
// entry in range, while Prev returns false.
void IndexCursor::First() {
  state_ = kBefore;
  leaf_ = nullptr;
}

void IndexCursor::Last() {
  state_ = kAfter;
  leaf_ = nullptr;
}

bool IndexCursor::OnRecord() {
  if (state_ != kOn) return false;
  Select();
  IndexHeaderLock lock(*index_);
  if (!Sync()) return false;
  // An entry that a new range leaves out: the cursor stands at its key.
  if (!AboveHigh(key_.data()) && !BelowLow(key_.data())) return true;
  state_ = kBetween;
  leaf_ = nullptr;
  return false;
}

IndexPage* IndexCursor::FirstFrom(const uint8_t* key) {
  const KeyRange& range = index_->Range();
  // A start below the range is raised to its low bound, so the result cannot precede it.
  if (key == nullptr || BelowLow(key)) {
    if (!range.active) return SeekEdge(false);
    key = range.low.data();
  }
  return Settle(Seek(key, false));
}

IndexPage* IndexCursor::LastBefore(const uint8_t* key) {
  const KeyRange& range = index_->Range();
  if (key == nullptr || AboveHigh(key)) {
    if (!range.active) return SeekEdge(true);
    // Seeking past entries equal to the high bound and stepping back includes them; the seek at
    // the end of this method excludes the key itself.
    return StepBack(Seek(range.high.data(), true));
  }
  return StepBack(Seek(key, false));
}

bool IndexCursor::Move(bool forward) {
  if (state_ == (forward ? kAfter : kBefore)) return false;
  Select();
  IndexHeaderLock lock(*index_);
  IndexPage* leaf = nullptr;
  // A failed Sync has already changed the state to kBetween, so the other branch continues from
  // the old key.
  if (state_ == kOn && Sync()) {
    const int32_t left = rec_;
    leaf = leaf_;
    // Neighbouring entries of the same record are passed over, so a move reaches another record or
    // the end.
    do {
      leaf = forward ? StepForward(leaf) : StepBack(leaf);
    } while (leaf != nullptr && leaf->RecordNumber() == left);
  } else {
    // From an end of the range, or from between entries at the key.
    const uint8_t* from = state_ == kBetween ? key_.data() : nullptr;
    leaf = forward ? FirstFrom(from) : LastBefore(from);
  }
  return Take(leaf, forward);
}

void IndexCursor::SetPhysicalRecNo(int64_t rec_no) {
  if (state_ == kOn && rec_ == rec_no && OnRecord()) return;
  DbfFile& table = static_cast<DbfFile&>(*File());
  if (rec_no < 1 || rec_no > table.RecordCount() || index_->KeyLength() == 0) return;
  record_.resize(size_t(table.RecordLength()));
  // Returning before key_ is written keeps the old position when the record cannot be read in
  // full.
  if (table.ReadRecord(rec_no, record_.data()) < table.RecordLength()) return;
  Select();
  index_->Key().FromRecord(record_.data(), key_.data());
  rec_ = int32_t(rec_no);
  // Provisional: Sync works only from kOn, and either confirms the entry or turns the state to
  // kBetween.
  state_ = kOn;
  leaf_ = nullptr;
  IndexHeaderLock lock(*index_);
  Sync();
}

// Sequential numbers: each level spreads the span of its parent entry evenly
// over its child slots, so that numbers grow with the position and stay
// within the count.
int64_t IndexCursor::SequentialRecordCount() {
  Select();
  IndexHeaderLock lock(*index_);
  IndexPage* root = LoadRoot();
  if (!root->IsInnerNode()) return root->NumEntries();
  int depth = 1;
  for (IndexPage* p = root; p->IsInnerNode(); p = p->Lower(), ++depth)
    if (p->EntryNo() < 0) p->SetEntryNo(0);
  // With max_keys 10 the fill is 6, so a root with 4 slots over two more levels counts 4 * 6 * 6 =
  // 144.
  const int fill = std::max(1, index_->Layout().max_keys * 2 / 3);
  double span = Slots(*root);
  for (int d = 1; d < depth; ++d) span *= fill;
  // Capped below kAfterEnd, so that value stays reserved for the position after the last entry.
  return int64_t(std::min(span, double(kAfterEnd - 1)));
}

int64_t IndexCursor::SequentialRecNo() {
  if (state_ == kBefore) return 0;
  if (state_ == kAfter) return kAfterEnd;
  // Counting comes before Sync because it descends through the same page objects.
  const int64_t count = SequentialRecordCount();
  Select();
  IndexHeaderLock lock(*index_);
  IndexPage* leaf = Sync() ? leaf_ : Settle(Seek(key_.data(), false));
  if (leaf == nullptr) return kAfterEnd;
  std::vector<const IndexPage*> path;
  for (const IndexPage* p = leaf; p != nullptr; p = p->Upper()) path.push_back(p);
  double span = double(count);
  double seq = 1;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // With count 144, entry 2 of 4 root slots adds 72, entry 1 of 6 adds 6 and leaf entry 3 of 6
    // adds 3, giving 1 + 81 = 82.
    const double share = span / std::max(Slots(**it), 1);
    seq += std::floor(std::max((*it)->EntryNo(), 0) * share);
    span = share;
  }
  return std::clamp<int64_t>(int64_t(seq), 1, std::max<int64_t>(count, 1));
}

void IndexCursor::SetSequentialRecNo(int64_t rec_no) {
  const int64_t count = SequentialRecordCount();
  Select();
  IndexHeaderLock lock(*index_);
  IndexPage* p = LoadRoot();
  double rest = double(std::clamp<int64_t>(rec_no, 1, std::max<int64_t>(count, 1)) - 1);
  double span = double(count);
  for (;;) {
    const int slots = std::max(Slots(*p), 1);
    const double share = span / slots;
    // Reverses that sum: for 82 the rest is 81, which gives slot 2 (rest 9), slot 1 (rest 3) and
    // leaf entry 3.
    int e = share > 0 ? int(std::clamp(std::floor(rest / share), 0.0, double(slots - 1))) : 0;
    rest -= std::floor(e * share);
    span = share;
    if (!p->IsInnerNode()) {
      p->SetEntryNo(std::min(e, p->NumEntries()));
      break;
    }
    p->SetEntryNo(e);
    p = p->Lower();
  }
  IndexPage* leaf = Settle(p);
  if (leaf == nullptr) leaf = LastBefore(nullptr);
  if (leaf != nullptr && BelowLow(leaf->Key()))
    leaf = FirstFrom(nullptr);
  else if (leaf != nullptr && AboveHigh(leaf->Key()))
    leaf = LastBefore(nullptr);
  // Still out of range after snapping to the nearer end means that the range holds no entries.
  if (leaf == nullptr || BelowLow(leaf->Key()) || AboveHigh(leaf->Key())) {
    state_ = kAfter;
    leaf_ = nullptr;
    return;
  }
  Take(leaf, true);
}

bool IndexCursor::SearchKey(const uint8_t* key, db::SearchKeyType type, int prefix) {
  Select();
  IndexHeaderLock lock(*index_);
  const KeyComparator& whole = index_->Comparator();
  // A prefix of a character key orders the entries as the whole key does.
  const KeyComparator cmp =
      prefix > 0 && whole.kind() == KeyComparator::kCharacter
          ? KeyComparator(KeyComparator::kCharacter, std::min(prefix, whole.length()),
                          whole.descending(), &whole.collation())
          : whole;
  IndexPage* leaf = BelowLow(key) ? FirstFrom(nullptr) : Settle(Seek(key, false, cmp));
  if (leaf != nullptr && AboveHigh(leaf->Key())) leaf = nullptr;
  // Negative when the entry lies above the key. No entry counts as 1, which fails all three search
  // types.
  const int c = leaf == nullptr ? 1 : cmp(key, leaf->Key());
  bool found = type == db::stEqual ? c == 0 : type == db::stGreaterEqual ? c <= 0 : c < 0;
  // Under a prefix several entries can equal the key: with AB1, AB2, AC1 and prefix AB, the search
  // for a greater one must pass two entries to reach AC1.
  if (type == db::stGreater && c == 0) {
    while (leaf != nullptr && cmp(key, leaf->Key()) == 0) leaf = StepForward(leaf);
    found = leaf != nullptr && !AboveHigh(leaf->Key());
  }
  // A failed search leaves the position as it was: the page objects are
  // brought back by the next move.
  if (!found) {
    // key_ and rec_ are untouched, and a null leaf_ makes PathHolds fail, so Sync finds the old
    // entry again.
    leaf_ = nullptr;
    return false;
  }
  return Take(leaf, true);
}

void IndexCursor::SetRange(const uint8_t* low, const uint8_t* high) {
  Select();
  KeyRange& r = index_->Range();
  // The cursor itself does not move; an entry now outside the bounds is noticed by OnRecord or the
  // next move.
  r.low.assign(low, low + index_->KeyLength());
  r.high.assign(high, high + index_->KeyLength());
  r.active = true;
}

void IndexCursor::CancelRange() {
  Select();
  index_->Range() = KeyRange();
}

}  // namespace dbf
