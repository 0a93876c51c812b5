// Index node pages.
//
// A node is one block of an index file: 1024 bytes in an MDX file, 512 in an
// NDX file. It holds a count and entries `record_length` bytes apart, each an
// entry header followed by the key bytes:
//   MDX: count (int32, read as its low word) and 4 unused bytes; entry header
//        = int32 record number in a leaf, child page number in an inner node.
//   NDX: count (int32); entry header = int32 child page number (0 in a leaf)
//        and int32 record number (0 in an inner node).
// An inner node with n keys has n + 1 children: entry n is a trailing entry of
// which only the child page number counts. The key stored with a child is the
// highest key of its subtree. An MDX node is inner when n is below the maximum
// keys and entry n has a non-zero child; an NDX node when entry 0 has a child.
//
// One IndexPage object stands for one tree level of a tag: the root object
// owns the object of the level below, created when an inner node first makes a
// child current. Loading a page is checked: the block lies inside the file and
// after the file header, the count fits the node, an inner node leaves room
// for its trailing entry, no page repeats one of its ancestors and the depth
// stays within the number of blocks in the file. A failed check raises
// EIndexCorrupt naming the file; nothing past a node buffer is ever read.
//
// A page object writes its block back when it is modified and it moves to
// another page, the file is flushed, or (shared use) its lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dbf {

class IndexFile;

// Geometry of one tag's nodes.
struct NodeLayout {
  int block_size = 0;    // bytes per node
  int page_header = 0;   // bytes before entry 0
  int entry_header = 0;  // bytes before the key within an entry
  int key_length = 0;
  int record_length = 0;  // entry stride
  int max_keys = 0;       // entries that fit a node
};

class IndexPage {
 public:
  IndexPage(IndexFile& file, const NodeLayout& layout, IndexPage* upper);
  virtual ~IndexPage();
  IndexPage(const IndexPage&) = delete;
  IndexPage& operator=(const IndexPage&) = delete;

  // Layout-dependent operations, MdxPage and NdxPage.
  uint8_t* EntryAt(int i) {
    return buffer_.data() + layout_->page_header + i * layout_->record_length;
  }
  const uint8_t* EntryAt(int i) const {
    return buffer_.data() + layout_->page_header + i * layout_->record_length;
  }
  const uint8_t* KeyAt(int i) const { return EntryAt(i) + layout_->entry_header; }
  virtual int NumEntries() const = 0;
  virtual void SetNumEntries(int n) = 0;
  void IncNumEntries() { SetNumEntries(NumEntries() + 1); }
  virtual bool IsInnerNode() const = 0;
  virtual int32_t ChildAt(int i) const = 0;
  virtual int32_t RecordAt(int i) const = 0;
  // Child page in an inner node (record 0), record number in a leaf (child
  // 0); an NDX entry stores both fields.
  virtual void SetEntryAt(int i, int32_t child, int32_t record) = 0;

  // The current entry.
  int EntryNo() const { return entry_no_; }
  // Makes entry e current (-1: none); in an inner node loads its child into
  // the level below.
  void SetEntryNo(int e);
  const uint8_t* Key() const { return KeyAt(entry_no_); }
  int32_t ChildPage() const { return ChildAt(entry_no_); }
  int32_t RecordNumber() const { return RecordAt(entry_no_); }
  void SetEntry(int32_t child, int32_t record) { SetEntryAt(entry_no_, child, record); }

  // Reads page `page` (checked) and makes no entry current. The page
  // written before when it was modified.
  void Load(int32_t page);
  // An empty node not yet on disk: zero buffer, no page, no lower levels.
  void Clear();
  // Takes page `page` as this object's block without reading (a new node).
  void SetPageNo(int32_t page) { page_no_ = page; }
  int32_t PageNo() const { return page_no_; }

  IndexPage* Lower() const { return lower_.get(); }
  IndexPage* Upper() const { return upper_; }
  int Level() const { return level_; }  // 0 at the root

  void MarkModified() { modified_ = true; }
  bool Modified() const { return modified_; }
  // Writes the block when modified, and the levels below.
  void Flush();
  // Nesting page lock (only shared use locks the file).
  void Lock();
  void Unlock();

  uint8_t* Buffer() { return buffer_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }
  const NodeLayout& Layout() const { return *layout_; }
  IndexFile& File() const { return *file_; }

 protected:
  virtual std::unique_ptr<IndexPage> MakeLower() = 0;

 private:
  void WriteBack();
  void Check(int32_t page) const;

  IndexFile* file_;
  const NodeLayout* layout_;
  IndexPage* upper_;
  std::unique_ptr<IndexPage> lower_;
  std::vector<uint8_t> buffer_;
  int level_;
  int entry_no_ = -1;
  int32_t page_no_ = -1;
  int lock_count_ = 0;
  bool modified_ = false;
};

class KeyComparator;

// Tree walking over the page objects of one tag.
//
// The first entry of `page` not below `key` (above it when `after_equal`): in
// a leaf 0 .. NumEntries() (past its end when every key is below), in an inner
// node the entry whose child holds that key, the trailing one included.
int KeyPosition(const IndexPage& page, const KeyComparator& cmp, const uint8_t* key,
                bool after_equal);
// The leaf after / before `leaf` on its level, with its first / last entry
// current (the levels above follow); null at the end / start of the tree.
IndexPage* NextLeaf(IndexPage* leaf);
IndexPage* PrevLeaf(IndexPage* leaf);

class MdxPage : public IndexPage {
 public:
  using IndexPage::IndexPage;
  int NumEntries() const override;
  void SetNumEntries(int n) override;
  bool IsInnerNode() const override;
  int32_t ChildAt(int i) const override;
  int32_t RecordAt(int i) const override;
  void SetEntryAt(int i, int32_t child, int32_t record) override;

 protected:
  std::unique_ptr<IndexPage> MakeLower() override;
};

class NdxPage : public IndexPage {
 public:
  using IndexPage::IndexPage;
  int NumEntries() const override;
  void SetNumEntries(int n) override;
  bool IsInnerNode() const override;
  int32_t ChildAt(int i) const override;
  int32_t RecordAt(int i) const override;
  void SetEntryAt(int i, int32_t child, int32_t record) override;

 protected:
  std::unique_ptr<IndexPage> MakeLower() override;
};

}  // namespace dbf
