// Tree maintenance of an index tag: search, insertion with top-down splitting,
// deletion without merging, and the record-level changes over every tag.
//
// Invariants kept here: the key stored with a child in an inner node is the
// highest key of the child's subtree (the trailing child has no key); the
// bytes after the last entry of a node (after the trailing entry of an inner
// node) are zero, so that an MDX leaf's first unused slot never looks like a
// child pointer. In shared use every change runs under the file-header lock
// and re-reads the tag, so changes by several processes are serialised.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "db/db_numtext.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

// Zeroes the node from entry `slot` to the end of the block.
void ClearFrom(IndexPage& page, int slot) {
  const NodeLayout& l = page.Layout();
  const int offset = l.page_header + slot * l.record_length;
  if (offset < l.block_size) std::memset(page.Buffer() + offset, 0, size_t(l.block_size - offset));
  page.MarkModified();
}

void PutKey(IndexPage& page, int i, const uint8_t* key) {
  std::memcpy(page.EntryAt(i) + page.Layout().entry_header, key, size_t(page.Layout().key_length));
  page.MarkModified();
}

// Moves entries [from, from + count) by `by` slots (+1 or -1).
void ShiftEntries(IndexPage& page, int from, int count, int by) {
  if (count <= 0) return;
  const int rl = page.Layout().record_length;
  std::memmove(page.EntryAt(from + by), page.EntryAt(from), size_t(count) * size_t(rl));
  page.MarkModified();
}

// The page's highest key changed to `key`: the ancestors that store it learn it.
void PropagateHighKey(IndexPage* page, const uint8_t* key) {
  for (IndexPage* up = page->Upper(); up != nullptr; page = up, up = up->Upper()) {
    const int j = up->EntryNo();
    if (j < up->NumEntries()) {
      PutKey(*up, j, key);
      return;
    }
  }
}

}  // namespace

void IndexFile::BeginChange() {
  if (change_depth_++ > 0) return;
  LockHeader();
  journal_.clear();
  header_before_.clear();
}

void IndexFile::EndChange() {
  if (change_depth_ > 1) {
    --change_depth_;
    return;
  }
  // Write failures are flagged on the file (WriteError), never thrown; a
  // change that could not be written whole is taken back whole.
  if (NeedLocks()) {
    Flush();
    if (WriteError()) RollBackChange();
  }
  change_depth_ = 0;
  journal_.clear();
  header_before_.clear();
  UnlockHeader();
}

void IndexFile::WriteRecord(int64_t n, const void* buf) {
  if (change_depth_ > 0 && NeedLocks()) {
    const bool kept = std::any_of(journal_.begin(), journal_.end(),
                                  [n](const auto& entry) { return entry.first == n; });
    if (!kept) {
      std::vector<uint8_t> before(static_cast<size_t>(block_size_));
      const int64_t got = ReadBlock(before.data(), block_size_, UnitPosition(n));
      before.resize(size_t(std::max<int64_t>(got, 0)));
      journal_.emplace_back(n, std::move(before));
    }
  }
  PagedFile::WriteRecord(n, buf);
}

void IndexFile::WriteHeader() {
  if (change_depth_ > 0 && NeedLocks() && header_before_.empty()) {
    header_before_.resize(size_t(HeaderSize()));
    const int64_t got = ReadBlock(header_before_.data(), HeaderSize(), 0);
    if (got < HeaderSize()) header_before_.clear();
  }
  PagedFile::WriteHeader();
}

void IndexFile::RollBackChange() {
  // Blocks past the old end stay as they are: the restored counters hand
  // them out again.
  for (const auto& [n, before] : journal_)
    if (!before.empty()) WriteBlock(before.data(), int64_t(before.size()), UnitPosition(n));
  if (!header_before_.empty()) {
    std::copy(header_before_.begin(), header_before_.end(), Header());
    PagedFile::WriteHeader();
  }
  for (auto& tag : tags_) {
    if (mdx_) ReadRecord(tag->header_page, tag->header);
    if (tag->root) tag->root->Clear();
  }
}

IndexPage* IndexFile::Descend(const uint8_t* key, bool after_equal, bool split_full) {
  const NodeLayout& l = Layout();
  for (int restarts = 0;; ++restarts) {
    if (restarts > 4 * kMaxTreeDepth) Corrupt("the tree cannot make room for a key");
    if (NeedLocks())
      RefreshSelected();
    else
      Root().Load(RootPage());
    IndexPage* page = &Root();
    for (;;) {
      const bool inner = page->IsInnerNode();
      const int e = KeyPosition(*page, Comparator(), key, after_equal);
      if (split_full && page->NumEntries() >= (inner ? l.max_keys - 1 : l.max_keys)) {
        Split(page, e);
        break;
      }
      page->SetEntryNo(e);
      if (!inner) return page;
      page = page->Lower();
    }
  }
}

void IndexFile::Split(IndexPage* page, int e) {
  Tag& tag = Selected();
  IndexPage* parent = page->Upper();
  if (parent == nullptr) {
    // A new root above the old one, its only child.
    auto root = MakePage(tag);
    root->SetPageNo(AllocateBlock());
    root->SetNumEntries(0);
    root->SetEntryAt(0, page->PageNo(), 0);
    root->Flush();
    PutLE32(tag.header, uint32_t(root->PageNo()));
    WriteTagHeader();
    tag.root->Flush();
    tag.root->Load(root->PageNo());
    tag.root->SetEntryNo(0);
    parent = tag.root.get();
    page = parent->Lower();
  }
  const bool inner = page->IsInnerNode();
  const int n = page->NumEntries();
  int left = n / 2 + (inner && n % 2 != 0 ? 1 : 0);
  int right = n - left;
  if (left < right && left < e) {
    ++left;
    --right;
  } else if (right < left && e < left) {
    --left;
    ++right;
  }
  auto sibling = MakePage(tag);
  sibling->SetPageNo(AllocateBlock());
  const int moved = inner ? right + 1 : right;
  std::memcpy(sibling->EntryAt(0), page->EntryAt(left),
              size_t(moved) * size_t(Layout().record_length));
  sibling->SetNumEntries(right);
  sibling->Flush();

  key_b_.assign(page->KeyAt(left - 1), page->KeyAt(left - 1) + Layout().key_length);
  page->SetNumEntries(inner ? left - 1 : left);
  ClearFrom(*page, left);

  // The parent: a new entry for the lower half before the one that pointed
  // to the page, which keeps the old high key and now leads to the sibling.
  const int j = parent->EntryNo();
  const int pn = parent->NumEntries();
  ShiftEntries(*parent, j, pn + 1 - j, 1);
  parent->SetEntryAt(j, page->PageNo(), 0);
  PutKey(*parent, j, key_b_.data());
  parent->SetEntryAt(j + 1, sibling->PageNo(), 0);
  parent->SetNumEntries(pn + 1);
  // Top-down splitting: the parent had room, both halves hold entries, and
  // the parent's new entry leads to the lower half.
  assert(pn + 1 <= Layout().max_keys - 1);
  assert(left > 0 && right >= 0 && left + right == n);
  assert(parent->ChildAt(j) == page->PageNo() && parent->ChildAt(j + 1) == sibling->PageNo());
}

IndexPage* IndexFile::FindExact(const uint8_t* key, int32_t record) {
  IndexPage* leaf = Descend(key, false, false);
  for (int64_t steps = 0;; ++steps) {
    const int e = leaf->EntryNo();
    if (e >= leaf->NumEntries()) {
      leaf = NextLeaf(leaf);
      if (leaf == nullptr) return nullptr;
      continue;
    }
    if (Comparator()(key, leaf->KeyAt(e)) != 0) return nullptr;
    if (leaf->RecordAt(e) == record) return leaf;
    leaf->SetEntryNo(e + 1);
  }
}

bool IndexFile::FindEntry(const uint8_t* key, int32_t record) {
  BeginChange();
  const bool found = FindExact(key, record) != nullptr;
  EndChange();
  return found;
}

bool IndexFile::InsertKey(const uint8_t* key, int32_t record) {
  ChangeScope scope(*this);
  const IndexUniqueType mode = UniqueMode();
  IndexPage* leaf = Descend(key, mode == iuNormal, true);
  const int e = leaf->EntryNo();
  const int n = leaf->NumEntries();
  if (mode != iuNormal && e < n && Comparator()(key, leaf->KeyAt(e)) == 0) {
    if (mode == iuUnique) return true;
    NoteKeyViolation(key, leaf->RecordAt(e));
    return false;
  }
  ShiftEntries(*leaf, e, n - e, 1);
  leaf->SetEntryAt(e, 0, record);
  PutKey(*leaf, e, key);
  leaf->SetNumEntries(n + 1);
  ClearFrom(*leaf, n + 1);
  // The descent split every full node on the way, and the binary search
  // placed the key between neighbours it compared with.
  assert(n + 1 <= Layout().max_keys);
  assert(e == 0 || Comparator()(leaf->KeyAt(e - 1), key) <= 0);
  assert(e == n || Comparator()(key, leaf->KeyAt(e + 1)) <= 0);
  if (e == n) PropagateHighKey(leaf, key);
  CountKey(1);
  return true;
}

bool IndexFile::DeleteKey(const uint8_t* key, int32_t record) {
  ChangeScope scope(*this);
  IndexPage* leaf = FindExact(key, record);
  if (leaf == nullptr) return false;
  RemoveEntry(leaf);
  CountKey(-1);
  return true;
}

void IndexFile::RemoveEntry(IndexPage* leaf) {
  const int e = leaf->EntryNo();
  const int n = leaf->NumEntries();
  ShiftEntries(*leaf, e + 1, n - 1 - e, -1);
  leaf->SetNumEntries(n - 1);
  ClearFrom(*leaf, n - 1);
  if (n - 1 == 0)
    Unlink(leaf);
  else if (e == n - 1)
    PropagateHighKey(leaf, leaf->KeyAt(n - 2));
}

void IndexFile::Unlink(IndexPage* page) {
  IndexPage* a = page->Upper();
  while (a != nullptr && a->NumEntries() == 0) a = a->Upper();
  if (a == nullptr) return;  // every ancestor holds this page alone: it stays
  const int j = a->EntryNo();
  const int n = a->NumEntries();
  if (j < n) {
    ShiftEntries(*a, j + 1, n - j, -1);
    a->SetNumEntries(n - 1);
    ClearFrom(*a, n);
  } else {
    // The trailing child goes: the entry before it becomes the trailing one
    // and its key the node's highest.
    key_b_.assign(a->KeyAt(n - 1), a->KeyAt(n - 1) + Layout().key_length);
    a->SetNumEntries(n - 1);
    ClearFrom(*a, n);
    a->SetEntryNo(n - 1);
    PropagateHighKey(a, key_b_.data());
  }
}

void IndexFile::NoteKeyViolation(const uint8_t* key, int32_t holder) {
  if (!key_violation_.empty()) return;
  std::string text;
  if (KeyType() == 'C') {
    text.assign(reinterpret_cast<const char*>(key), size_t(KeyLength()));
    while (!text.empty() && uint8_t(text.back()) <= ' ') text.pop_back();
  } else {
    double v = 0;
    if (mdx_)
      v = MdxKeyValue(key);
    else
      std::memcpy(&v, key, sizeof v);
    text = db::GeneralText(v, 15);
  }
  const std::string name = mdx_ ? TagName() : FileName();
  key_violation_ = Format(str::kKeyViolation, name.c_str(), int(holder), text.c_str());
}

std::vector<std::string> IndexFile::CheckTag(
    const std::function<void(const uint8_t* key, int32_t record)>& visit) {
  std::vector<std::string> faults;
  std::vector<uint8_t> last;
  const KeyComparator& cmp = Comparator();
  const int kl = KeyLength();
  try {
    WalkTag([&](const uint8_t* key, int32_t record) {
      if (!last.empty() && cmp(last.data(), key) > 0 && faults.size() < 20)
        faults.push_back(Format("keys out of order before record %d", int(record)));
      last.assign(key, key + kl);
      if (visit) visit(key, record);
    });
    // The stored high keys, level by level from the root.
    std::function<void(IndexPage&)> check = [&](IndexPage& page) {
      if (!page.IsInnerNode()) {
        const int n = page.NumEntries();
        if (n > 0) last.assign(page.KeyAt(n - 1), page.KeyAt(n - 1) + kl);
        return;
      }
      const int n = page.NumEntries();
      for (int e = 0; e <= n; ++e) {
        page.SetEntryNo(e);
        last.clear();
        check(*page.Lower());
        if (e < n && !last.empty() && cmp(page.KeyAt(e), last.data()) != 0 && faults.size() < 20)
          faults.push_back(Format("page %d entry %d does not hold its child's highest key",
                                  int(page.PageNo()), e));
      }
    };
    Root().Load(RootPage());
    check(Root());
  } catch (const EIndexCorrupt& e) {
    faults.push_back(e.what());
  }
  return faults;
}

// --- Record changes over the tags --------------------------------------------

bool IndexFile::ApplyToTag(KeyChange change, int64_t rec_no, const uint8_t* record,
                           bool delete_recall) {
  if (KeyLength() == 0) return true;
  const bool distinct = UniqueMode() == iuDistinct;
  if (delete_recall && !distinct) return true;
  key_a_.resize(size_t(KeyLength()));
  Key().FromRecord(record, key_a_.data());
  if (change == KeyChange::kDelete) {
    DeleteKey(key_a_.data(), int32_t(rec_no));
    return true;
  }
  if (!delete_recall && distinct && record[0] == '*') return true;
  return InsertKey(key_a_.data(), int32_t(rec_no));
}

bool IndexFile::UpdateTag(int64_t rec_no, const uint8_t* prev, const uint8_t* record,
                          TagUpdate* done) {
  *done = TagUpdate();
  if (KeyLength() == 0) return true;
  std::vector<uint8_t>& old_key = done->old_key;
  std::vector<uint8_t>& new_key = done->new_key;
  old_key.resize(static_cast<size_t>(KeyLength()));
  new_key.resize(static_cast<size_t>(KeyLength()));
  Key().FromRecord(prev, old_key.data());
  Key().FromRecord(record, new_key.data());
  if (old_key == new_key) return true;
  const bool distinct = UniqueMode() == iuDistinct;
  done->removed_old = DeleteKey(old_key.data(), int32_t(rec_no));
  if (distinct && record[0] == '*') return true;
  if (InsertKey(new_key.data(), int32_t(rec_no))) {
    // A unique tag that already holds the key leaves it out.
    done->added_new = FindEntry(new_key.data(), int32_t(rec_no));
    return true;
  }
  if (done->removed_old) InsertKey(old_key.data(), int32_t(rec_no));
  done->removed_old = false;
  return false;
}

void IndexFile::UndoTagUpdate(int64_t rec_no, const TagUpdate& done) {
  if (done.added_new) DeleteKey(done.new_key.data(), int32_t(rec_no));
  if (done.removed_old) InsertKey(done.old_key.data(), int32_t(rec_no));
}

namespace {

// Restores the selected tag when it goes out of scope.
class KeepSelection {
 public:
  explicit KeepSelection(IndexFile& file) : file_(file), selected_(file.SelectedTag()) {}
  ~KeepSelection() {
    if (selected_ >= 0 && selected_ < file_.TagCount()) file_.SelectTagIndex(selected_);
  }

 private:
  IndexFile& file_;
  int selected_;
};

}  // namespace

void IndexFile::FillTag(DbfFile& table) {
  ChangeScope scope(*this);
  const int64_t count = table.RecordCount();
  std::vector<uint8_t> record(size_t(table.RecordLength()));
  for (int64_t n = 1; n <= count; ++n) {
    if (table.ReadRecord(n, record.data()) < table.RecordLength()) continue;
    ApplyToTag(KeyChange::kInsert, n, record.data(), false);
  }
  key_violation_.clear();
}

bool IndexFile::RunChange(const std::function<bool()>& body) {
  if (changes_disabled_) return true;
  KeepSelection keep(*this);
  try {
    ChangeScope scope(*this);
    return body();
  } catch (const EDbfError&) {
    // A page that a failed write left out reads as damage; the change is
    // taken back and the write error reported instead.
    if (!WriteError()) throw;
    return false;
  }
}

bool IndexFile::InsertOverTags(int64_t rec_no, const uint8_t* record, bool delete_recall) {
  return RunChange([&] {
    for (int i = 0; i < TagCount(); ++i) {
      SelectTagIndex(i);
      if (ApplyToTag(KeyChange::kInsert, rec_no, record, delete_recall)) continue;
      for (int k = i; k-- > 0;) {
        SelectTagIndex(k);
        ApplyToTag(KeyChange::kDelete, rec_no, record, delete_recall);
      }
      return false;
    }
    return true;
  });
}

bool IndexFile::InsertRecord(int64_t rec_no, const uint8_t* record) {
  return InsertOverTags(rec_no, record, false);
}

void IndexFile::DeleteRecord(int64_t rec_no, const uint8_t* record) {
  RunChange([&] {
    for (int i = 0; i < TagCount(); ++i) {
      SelectTagIndex(i);
      ApplyToTag(KeyChange::kDelete, rec_no, record, false);
    }
    return true;
  });
}

bool IndexFile::UpdateRecord(int64_t rec_no, const uint8_t* prev, const uint8_t* record) {
  return RunChange([&] {
    std::vector<TagUpdate> done(static_cast<size_t>(TagCount()));
    for (int i = 0; i < TagCount(); ++i) {
      SelectTagIndex(i);
      if (UpdateTag(rec_no, prev, record, &done[size_t(i)])) continue;
      for (int k = i; k-- > 0;) {
        SelectTagIndex(k);
        UndoTagUpdate(rec_no, done[size_t(k)]);
      }
      return false;
    }
    return true;
  });
}

void IndexFile::RecordDeleted(int64_t rec_no, const uint8_t* record) {
  RunChange([&] {
    for (int i = 0; i < TagCount(); ++i) {
      SelectTagIndex(i);
      ApplyToTag(KeyChange::kDelete, rec_no, record, true);
    }
    return true;
  });
}

bool IndexFile::RecordRecalled(int64_t rec_no, const uint8_t* record) {
  return InsertOverTags(rec_no, record, true);
}

}  // namespace dbf
