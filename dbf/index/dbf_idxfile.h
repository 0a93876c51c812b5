// Index files: the MDX multiple-index file and the single-index (NDX) file.
//
// The kind follows the file name: extension ".mdx" in any letter case is an
// MDX file, anything else an NDX file. Everything is little-endian and
// addressed in 512-byte pages; a block (one node or one tag header) is 1024
// bytes (2 pages) in an MDX file and 512 bytes in an NDX file.
//
// MDX file header (2048 bytes, pages 0-3):
//    0 version: 2 dBASE IV variant, 3 dBASE VII variant
//    1 creation date (year - 1900, month, day)   4 base name, 15 bytes
//   20 word 2 (pages per block)  22 word 1024 (block bytes)  24 production flag 1
//   25 48 (tag capacity as written)   26 tag-table entry size (stride)
//   28 word tags in use   31 language driver identifier of the collation
//   32 int32 next free page (4 in a new file)   44 last update date   529 1
//   512 + stride: the tag table, one entry per tag, `stride` bytes apart.
// Tag-table entry: int32 header page; name (dBASE IV: 10 characters at 4,
// terminator at 14; dBASE VII: 32 characters at 4, terminator at 36); then key
// format, two forward threads, one backward thread, reserved 2, key type
// (dBASE IV at 15-20, dBASE VII at 37-42). dBASE IV files use stride 32, so 47
// entries fill bytes 544-2047. A dBASE VII entry needs 43 bytes: files made
// here use stride 44 (entries start at 556) and hold at most 33 tags; files
// with stride 32 are still read (only the header page and the name are read
// back, and never past the header).
//
// Tag header (an MDX block at the tag's header page; in an NDX file the file
// header itself):
//    0 int32 root page   4 int32 page counter (NDX: next free page)
//    8 flags: 0x08 descending, 0x10 character key, 0x40 unique, 0x60 distinct
//    9 key type 'C', 'N' (any other is numeric)   10 word 0 (MDX) / 0x5800 (NDX)
//   12 word key length   14 word keys per node   16 word 1 for NDX numeric keys
//   18 word key record length   20 word 2   23 '!' distinct, 1 unique
// An NDX file is this engine's own when byte 9 is 'C' or 'N' and the word at
// 10 is 0x5800. Other dBASE-family programs keep zero or a 32-bit key count
// at 8-11 (no flags, no key type letter there): their key type is the word
// at 16 (0 character, else numeric) and their unique flag byte 23. Such a
// file keeps its layout: the count, when not zero, follows every added and
// removed key, and no other byte the engine does not own is rewritten.
//   24 key expression, zero-terminated, at most 219 characters   246 1
// Derived sizes: record length = (key length + entry header + 3) & ~3, keys
// per node = (block - page header) / record length. A stored header whose
// sizes do not fit a node (or a numeric key of the wrong length) gets its key
// length capped at 100 (numeric: 12 or 8) and the sizes derived again.
//
// The engine's own marks: bytes 48-71 of the MDX file header, which the
// format leaves unused, are written only in files this engine laid out, and
// recognised by the signature at 48:
//   48 "Mijotin2"   56 flags: 1 changes kept back in memory (a transaction
//   is live), 2 stamp set   60 int32 the table's record count and 64 int64
//   the table file's length, as the last commit left them.
// Files without the signature (other software's, older ones) are never given
// these bytes and are trusted as they are.
//
// Blocks are handed out from the next-free-page counter (MDX) or the tag's
// page counter (NDX) and never reused; a counter below the end of the file is
// not trusted (the block goes at the end). Laying a file out anew cuts it
// back to its header first. A new file with one tag has its tag header at
// page 4 and the root at page 6.
//
// Shared use: the file header is locked as page 0 while blocks are allocated
// and re-read; page objects lock their pages; the selected tag's header and
// root are re-read before each search (RefreshSelected). Exclusive use takes
// no locks and writes at Flush.
//
// An IndexFile works on its own: the table (a DbfFile) is needed only to
// compile key expressions and build keys, and gives the collation's language
// driver. Without one, tags can be listed and walked but not created.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_options.h"
#include "dbf/index/dbf_collate.h"
#include "dbf/index/dbf_idxkey.h"
#include "dbf/index/dbf_idxpage.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_pgfile.h"
#include "dbf/table/dbf_dbffile.h"

namespace dbf {

// A damaged index file.
class EIndexCorrupt : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

inline constexpr int kMdxTagLimit = 47;   // dBASE IV variant
inline constexpr int kMdx7TagLimit = 33;  // dBASE VII variant, stride 44
inline constexpr int kMaxTreeDepth = 64;  // deeper than any tree of 2^31 keys
inline constexpr int kIndexPageSize = 512;
inline constexpr int kMaxExpressionLength = 219;
// The engine's own area of the MDX file header (see above).
inline constexpr int kOwnAreaOffset = 48;
inline constexpr char kOwnSignature[8] = {'M', 'i', 'j', 'o', 't', 'i', 'n', '2'};
inline constexpr int kOwnFlagsOffset = 56;
inline constexpr int kOwnCountOffset = 60;
inline constexpr int kOwnLengthOffset = 64;
inline constexpr int kOwnAreaSize = 24;
inline constexpr uint8_t kOwnKeptBack = 1;
inline constexpr uint8_t kOwnStamped = 2;

// Accessor of one tag-table entry in the MDX file header.
class IndexTag {
 public:
  virtual ~IndexTag() = default;
  // Points at the entry; `available` bytes of the header follow it.
  void SetEntry(uint8_t* entry, int available) {
    entry_ = entry;
    available_ = available;
  }

  int32_t HeaderPage() const;
  std::string TagName() const;
  uint8_t KeyFormat() const { return Byte(KeyFormatOffset()); }
  uint8_t ForwardThread1() const { return Byte(KeyFormatOffset() + 1); }
  uint8_t ForwardThread2() const { return Byte(KeyFormatOffset() + 2); }
  uint8_t BackwardThread() const { return Byte(KeyFormatOffset() + 3); }
  uint8_t Reserved() const { return Byte(KeyFormatOffset() + 4); }
  uint8_t KeyType() const { return Byte(KeyFormatOffset() + 5); }

  void SetHeaderPage(int32_t page);
  // Upper case, cut to the variant's name length, zero-terminated.
  void SetTagName(const std::string& name);
  void SetKeyFormat(uint8_t v) { SetByte(KeyFormatOffset(), v); }
  void SetForwardThread1(uint8_t v) { SetByte(KeyFormatOffset() + 1, v); }
  void SetForwardThread2(uint8_t v) { SetByte(KeyFormatOffset() + 2, v); }
  void SetBackwardThread(uint8_t v) { SetByte(KeyFormatOffset() + 3, v); }
  void SetReserved(uint8_t v) { SetByte(KeyFormatOffset() + 4, v); }
  void SetKeyType(uint8_t v) { SetByte(KeyFormatOffset() + 5, v); }

  virtual int NameLength() const = 0;  // 10 or 32
  int KeyFormatOffset() const { return 5 + NameLength(); }
  int EntrySize() const { return KeyFormatOffset() + 6; }

 private:
  uint8_t Byte(int offset) const { return offset < available_ ? entry_[offset] : 0; }
  void SetByte(int offset, uint8_t v) {
    if (offset < available_) entry_[offset] = v;
  }

  uint8_t* entry_ = nullptr;
  int available_ = 0;
};

class Mdx4Tag : public IndexTag {
 public:
  int NameLength() const override { return 10; }
};

class Mdx7Tag : public IndexTag {
 public:
  int NameLength() const override { return 32; }
};

// A key range over one tag: the cursors of the tag show only the entries whose
// keys lie in [low, high] (key-length bytes each, compared by the tag's
// comparator). Being kept as keys, the range holds across every change of
// the tree.
struct KeyRange {
  bool active = false;
  std::vector<uint8_t> low;
  std::vector<uint8_t> high;
};

// Figures of one tag's tree, from a walk.
struct TagTreeInfo {
  int depth = 0;          // levels, 1 for a lone root
  int64_t key_count = 0;  // leaf entries
};

class IndexFile : public PagedFile {
 public:
  // `table` may be null (inspection only); it must outlive the index file.
  explicit IndexFile(const DbfFile* table = nullptr);
  ~IndexFile() override;

  // Settings, while closed.
  void SetLocaleErrorHandler(LocaleErrorHandler handler) { on_locale_error_ = std::move(handler); }
  // Language driver of the table (taken from the table when there is one).
  void SetTableLanguageId(uint8_t id) { table_lang_id_ = id; }
  // Level of the table, which picks the variant of a new MDX file.
  void SetTableVersion(XBaseVersion v) { table_version_ = v; }

  // Opens or creates the file (mode and name as set on the paged file). When
  // the collation check answers "do not open", the file is closed again and
  // Refused() is true.
  void Open() override;
  void Close() override;
  void Flush();
  // In shared use, the blocks and the header a change overwrites are kept
  // until it ends, and written back when one of its writes failed.
  void WriteRecord(int64_t n, const void* buf) override;
  void WriteHeader() override;
  bool Refused() const { return refused_; }

  bool IsMdx() const { return mdx_; }
  XBaseVersion IndexVersion() const { return version_; }  // xBaseIII for NDX
  const Collation& CurrentCollation() const { return *collation_; }
  bool ChangesDisabled() const { return changes_disabled_; }
  bool UpdateSelectedOnly() const { return update_selected_only_; }
  int BlockSize() const { return block_size_; }
  int TagLimit() const;
  int TagStride() const { return stride_; }

  // Tags.
  int TagCount() const;
  std::vector<std::string> TagNames() const;
  // Selects the tag of that name (letter case ignored); false leaves the
  // selection unchanged. An NDX file's one tag answers to any name.
  bool SelectTag(const std::string& name);
  // The number of the tag of that name (letter case ignored), or -1.
  int TagIndexOf(const std::string& name) const;
  void SelectTagIndex(int i);
  int SelectedTag() const { return selected_; }

  // The selected tag.
  std::string TagName() const;
  std::string Expression() const;
  std::string_view ExpressionView() const;
  char KeyType() const;
  int KeyLength() const { return Selected().layout.key_length; }
  const NodeLayout& Layout() const { return Selected().layout; }
  IndexUniqueType UniqueMode() const;
  bool Descending() const;
  int32_t RootPage() const;
  int32_t HeaderPage() const { return Selected().header_page; }
  uint8_t* TagHeader() { return Selected().header; }
  IndexPage& Root() { return *Selected().root; }
  // The key definition; raises EDbfError when the file has no table.
  TagKey& Key();
  const KeyComparator& Comparator() const { return Selected().comparator; }
  // The selected tag's key range. Each tag keeps its own: selecting another
  // tag of the file and coming back finds the range as it was.
  KeyRange& Range() { return Selected().range; }

  // Adds a tag with an empty tree and makes it selected; returns its number.
  // Raises EDbfError for an expression that cannot be a key or a full tag
  // table. (Filling it from the table is the caller's.)
  int AddTag(const std::string& name, const std::string& expression, db::IndexOptions options);
  // Removes a tag of an MDX file; its blocks are not reclaimed.
  void RemoveTag(const std::string& name);

  // File-format operations of the selected tag.
  int32_t AllocateBlock();
  void WriteTagHeader();
  void ReinitTag();
  // Lays the file out anew: a new header, every tag an empty tree.
  void LayOutAnew();
  // Lays this newly created file out with the tags of `source` (a file of
  // the same kind), each with its header bytes and an empty tree, to be
  // filled: a rebuild that leaves `source` as it is.
  void LayOutFrom(IndexFile& source);
  // Shared use: re-reads the selected tag's header and root.
  void RefreshSelected();
  // Drops every page and header kept in memory, written or not, and reads
  // the headers again (the file was rolled back under this object).
  void Reload();

  // The engine's marks (MDX files it laid out; no-ops on any other file).
  bool OwnsMarks() const;
  // Set before the first change kept back in memory, cleared by Stamp.
  void SetKeptBack(bool on);
  // The table's record count and file length at a commit; clears the
  // kept-back mark. Written at once.
  void Stamp(int64_t count, int64_t length);
  // 1 when the stamp matches, 0 when it does not or changes were kept back
  // by a writer that is gone, -1 without a stamp.
  int StampState(int64_t count, int64_t length) const;
  // Every tag laid out anew from the table's records.
  void RebuildTags(DbfFile& table);
  void LockHeader();
  void UnlockHeader();
  // Shared use: a number that changes each time the header lock is taken
  // anew, 0 while it is not held. What was read under one holding stays
  // true until it ends: every change takes the lock.
  uint64_t LockEpoch() const { return header_lock_count_ > 0 ? lock_epoch_ : 0; }

  // Visits every leaf entry of the selected tag in order; checks that no page
  // is reached twice and that all leaves are equally deep.
  TagTreeInfo WalkTag(const std::function<void(const uint8_t* key, int32_t record)>& visit);

  // Tree maintenance of the selected tag (dbf_idxtree.cpp). Keys are
  // key-length bytes; entries with equal keys keep their insertion order.
  //
  // Adds (key, record) under the tag's unique mode: a unique tag already
  // holding the key is left as it is; a distinct tag refuses it (false) and
  // keeps the key-violation message pending.
  bool InsertKey(const uint8_t* key, int32_t record);
  // Removes the entry holding exactly this key and record number; false when
  // there is none. Pages are never merged; an emptied page is unlinked from
  // its parent unless every ancestor holds that page alone.
  bool DeleteKey(const uint8_t* key, int32_t record);
  // Whether the tag holds exactly this key and record number.
  bool FindEntry(const uint8_t* key, int32_t record);
  // An NDX file written by other software (no signature of this engine):
  // bytes 8-11 then hold zero or the number of keys, kept current here.
  bool ForeignNdx() const { return Selected().foreign; }
  int64_t StoredKeyCount() const;  // the count at 8-11 of a foreign NDX, else -1

  // Record changes, applied to every tag in tag-table order. A refusal undoes
  // the tags already done, in reverse order, and restores the selection.
  // Records marked deleted are not held by distinct tags.
  bool InsertRecord(int64_t rec_no, const uint8_t* record);
  void DeleteRecord(int64_t rec_no, const uint8_t* record);
  bool UpdateRecord(int64_t rec_no, const uint8_t* prev, const uint8_t* record);
  void RecordDeleted(int64_t rec_no, const uint8_t* record);
  bool RecordRecalled(int64_t rec_no, const uint8_t* record);
  // Fills the selected tag (this tag only) from the table's records in
  // physical order; a key that a unique or distinct tag already holds is
  // skipped and its key-violation message discarded.
  void FillTag(DbfFile& table);
  // Checks the selected tag's tree: keys in order under the tag's collation,
  // the key stored with each child equal to the highest key beneath it, leaves
  // equally deep, no page reached twice. Returns the faults found (empty when
  // sound); `visit` sees every leaf entry in order.
  std::vector<std::string> CheckTag(
      const std::function<void(const uint8_t* key, int32_t record)>& visit = nullptr);
  // The key-violation message of the first refusal since it was cleared.
  const std::string& PendingKeyViolation() const { return key_violation_; }
  void ClearKeyViolation() { key_violation_.clear(); }

  // Used by the page objects.
  void CheckNodePage(int32_t page);
  int MaxDepth() const;  // levels a tree of this file can have
  [[noreturn]] void Corrupt(const std::string& what) const;

 private:
  struct Tag {
    std::vector<uint8_t> own_header;  // MDX; NDX uses the file header
    uint8_t* header = nullptr;
    int32_t header_page = 0;
    NodeLayout layout;
    std::unique_ptr<TagKey> key;
    KeyComparator comparator;
    std::unique_ptr<IndexPage> root;
    bool modified = false;
    KeyRange range;
    // What the header says, read by ReadTagKind.
    char key_type = 'C';
    IndexUniqueType unique = iuNormal;
    bool descending = false;
    bool foreign = false;      // an NDX file without this engine's signature
    bool counts_keys = false;  // foreign, with a key count at bytes 8-11
  };

  Tag& Selected();
  const Tag& Selected() const;
  IndexTag& Entry(int i);
  const IndexTag& Entry(int i) const { return const_cast<IndexFile*>(this)->Entry(i); }
  void Configure();
  std::unique_ptr<Tag> NewTag();
  void ReadTags();
  void LoadTag(Tag& tag, const std::string& name);
  // The tag's kind, sizes, key and order from its header, and a root page
  // object; `name` names the tag in errors.
  void PrepareTag(Tag& tag, const std::string& name);
  void ReadTagKind(Tag& tag);
  void SanityCheck(Tag& tag);
  void DeriveSizes(Tag& tag, int key_length);
  void UpdateOrder(Tag& tag);
  std::unique_ptr<IndexPage> MakePage(Tag& tag);
  void WriteHeaderDates(bool creation);
  // Tree maintenance (dbf_idxtree.cpp).
  enum class KeyChange { kInsert, kDelete };
  void BeginChange();
  void EndChange();
  class ChangeScope {
   public:
    explicit ChangeScope(IndexFile& file) : file_(file) { file_.BeginChange(); }
    ~ChangeScope() { file_.EndChange(); }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

   private:
    IndexFile& file_;
  };
  IndexPage* Descend(const uint8_t* key, bool after_equal, bool split_full);
  IndexPage* FindExact(const uint8_t* key, int32_t record);
  void Split(IndexPage* page, int e);
  void RemoveEntry(IndexPage* leaf);
  void Unlink(IndexPage* page);
  bool ApplyToTag(KeyChange change, int64_t rec_no, const uint8_t* record, bool delete_recall);
  // What UpdateTag changed in the selected tag, so that it can be undone
  // exactly: a unique tag may have held neither key.
  struct TagUpdate {
    std::vector<uint8_t> old_key, new_key;
    bool removed_old = false;
    bool added_new = false;
  };
  bool UpdateTag(int64_t rec_no, const uint8_t* prev, const uint8_t* record, TagUpdate* done);
  void UndoTagUpdate(int64_t rec_no, const TagUpdate& done);
  void NoteKeyViolation(const uint8_t* key, int32_t holder);
  void CountKey(int delta);

  const DbfFile* table_;
  LocaleErrorHandler on_locale_error_;
  uint8_t table_lang_id_ = 0;
  XBaseVersion table_version_ = xBaseIV;
  bool mdx_ = true;
  XBaseVersion version_ = xBaseIV;
  int block_size_ = 1024;
  int page_header_ = 8;
  int entry_header_ = 4;
  int stride_ = 32;
  int table_offset_ = 544;
  std::vector<std::unique_ptr<Tag>> tags_;
  int selected_ = -1;
  std::unique_ptr<IndexTag> entry_accessor_;
  const Collation* collation_ = &ByteOrderCollation();
  bool refused_ = false;
  bool changes_disabled_ = false;
  bool update_selected_only_ = true;
  int header_lock_count_ = 0;
  uint64_t lock_epoch_ = 0;
  int change_depth_ = 0;
  // Before-images of the current change (shared use): block -> bytes.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> journal_;
  std::vector<uint8_t> header_before_;
  void RollBackChange();
  // Runs one record change over the tags under the change scope, keeping the
  // selection; false when refused or when a write failed.
  bool RunChange(const std::function<bool()>& body);
  // Inserts the record's keys tag by tag, undoing the earlier tags on a refusal.
  bool InsertOverTags(int64_t rec_no, const uint8_t* record, bool delete_recall);
  std::string key_violation_;
  std::vector<uint8_t> key_a_, key_b_;
};

// Holds an index file's header lock for a scope (nesting).
class IndexHeaderLock {
 public:
  explicit IndexHeaderLock(IndexFile& file) : file_(file) { file_.LockHeader(); }
  ~IndexHeaderLock() { file_.UnlockHeader(); }
  IndexHeaderLock(const IndexHeaderLock&) = delete;
  IndexHeaderLock& operator=(const IndexHeaderLock&) = delete;

 private:
  IndexFile& file_;
};

// An index file as the table file maintains it.
class IndexMaintenance : public MaintainedIndex {
 public:
  explicit IndexMaintenance(std::unique_ptr<IndexFile> file) : file_(std::move(file)) {}
  IndexFile& File() { return *file_; }
  bool Insert(int64_t rec_no, const uint8_t* record) override {
    return file_->InsertRecord(rec_no, record);
  }
  void Delete(int64_t rec_no, const uint8_t* record) override {
    file_->DeleteRecord(rec_no, record);
  }
  bool Update(int64_t rec_no, const uint8_t* prev, const uint8_t* record) override {
    return file_->UpdateRecord(rec_no, prev, record);
  }
  void RecordDeleted(int64_t rec_no, const uint8_t* record) override {
    file_->RecordDeleted(rec_no, record);
  }
  bool RecordRecalled(int64_t rec_no, const uint8_t* record) override {
    return file_->RecordRecalled(rec_no, record);
  }
  std::string KeyViolation() const override { return file_->PendingKeyViolation(); }
  bool WriteError() const override { return file_->WriteError(); }
  int WriteErrno() const override { return file_->WriteErrno(); }
  const std::string& FileName() const override { return file_->FileName(); }
  void ResetError() override {
    file_->ResetError();
    file_->ClearKeyViolation();
  }
  void Flush() override { file_->Flush(); }
  void TryExclusive() override { file_->TryExclusive(); }
  void EndExclusive() override { file_->EndExclusive(); }
  PagedFile& Paged() override { return *file_; }
  void Reload() override { file_->Reload(); }
  void SetKeptBack(bool on) override { file_->SetKeptBack(on); }
  void Stamp(int64_t count, int64_t length) override { file_->Stamp(count, length); }
  int StampState(int64_t count, int64_t length) override {
    return file_->StampState(count, length);
  }
  void RebuildTags(DbfFile& table) override { file_->RebuildTags(table); }

 private:
  std::unique_ptr<IndexFile> file_;
};

}  // namespace dbf
