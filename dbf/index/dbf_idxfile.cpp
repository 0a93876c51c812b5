/*
 * Manages the structure of an index file: the file header, the tag table, the tag headers and the
 * handing out of blocks. Open takes the sizes from the file name, then either lays out a new file
 * or reads the tags it finds, giving each a header buffer, a layout, a comparator and a root page
 * object. Work on a tree, such as AllocateBlock, ReinitTag and WalkTag, goes to the selected tag,
 * so a tag has to be selected first and the loops here move selected_ as they go. The tags_ vector
 * and the tag table share one order, and an index into one is an index into the other. In shared
 * use the header on disk is the truth and is re-read under the header lock; in exclusive use
 * changes may wait in memory for Flush.
 */
#include "dbf/index/dbf_idxfile.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "dbf/expr/dbf_prssupp.h"
#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

constexpr int kMdxHeaderSize = 2048;
constexpr int kNdxHeaderSize = 512;
// Blocks that may be allocated but not yet written.
constexpr int kAllocationSlack = 4 * kMaxTreeDepth;

std::string UpperAscii(std::string s) {
  UpperCaseText(s.data(), s.size());
  return s;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The index file's name without directory and extension; the extension is cut
// at its first occurrence ("my.table.mdx" gives "my.table").
std::string StemOf(const std::string& path) {
  std::string name = BaseName(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return name;
  // Searching from the left matters when the extension occurs twice: "a.mdx.mdx" gives "a".
  return name.substr(0, name.find(name.substr(dot)));
}

}  // namespace

// Tag-table entries.

int32_t IndexTag::HeaderPage() const {
  // A result of 0 is a page inside the file header, which CheckNodePage refuses.
  return available_ >= 4 ? int32_t(GetLE32(entry_)) : 0;
}

std::string IndexTag::TagName() const {
  std::string name;
  // The name ends at the variant's length, at the end of the header or at the first zero, so a
  // name without a terminator is cut instead of read past the header.
  for (int k = 0; k < NameLength() && 4 + k < available_ && entry_[4 + k] != 0; ++k)
    name += char(entry_[4 + k]);
  return name;
}

void IndexTag::SetHeaderPage(int32_t page) {
  if (available_ >= 4) PutLE32(entry_, uint32_t(page));
}

void IndexTag::SetTagName(const std::string& name) {
  const std::string upper = UpperAscii(name.substr(0, size_t(NameLength())));
  // The loop runs one step past the name length, which writes the terminator and clears what a
  // longer earlier name left behind.
  for (int k = 0; k <= NameLength(); ++k)
    SetByte(4 + k, k < int(upper.size()) ? uint8_t(upper[size_t(k)]) : 0);
}

// The file.

IndexFile::IndexFile(const DbfFile* table) : table_(table) {}

IndexFile::~IndexFile() {
  // Close has to run here, while the tags and their page objects still exist; in the base class's
  // destructor they would already be gone.
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from here; Close() is the checked way.
  }
}

void IndexFile::Configure() {
  const std::string name = BaseName(FileName());
  const size_t dot = name.find_last_of('.');
  // The extension is compared with its dot and in upper case, so "a.Mdx" is an MDX file, while "a"
  // and "mdx" are NDX files.
  mdx_ = dot != std::string::npos && UpperAscii(name.substr(dot)) == ".MDX";
  block_size_ = mdx_ ? 1024 : 512;
  page_header_ = mdx_ ? 8 : 4;
  entry_header_ = mdx_ ? 4 : 8;
  // Block numbers count 512-byte pages from the start of the file, header included. The first
  // block after the header is therefore page 4 in an MDX file (2048 / 512) and page 1 in an NDX
  // file, and consecutive MDX blocks are two numbers apart.
  SetHeaderOffset(0);
  SetUnitsStartAfterHeader(false);
  SetHeaderSize(mdx_ ? kMdxHeaderSize : kNdxHeaderSize);
  SetRecordSize(block_size_);
  SetPageSize(kIndexPageSize);
}

// An exception raised once the paged file is open closes it again and drops the tags before it
// goes on to the caller, so a failed opening does not leave a half-read file active.
void IndexFile::Open() {
  if (Active()) return;
  refused_ = false;
  changes_disabled_ = false;
  selected_ = -1;
  tags_.clear();
  // A count left over from an earlier opening would make LockHeader take the lock for held and
  // skip the real one.
  header_lock_count_ = 0;
  if (table_ != nullptr) {
    table_lang_id_ = table_->LanguageId();
    table_version_ = table_->DbfVersion();
  }
  Configure();
  PagedFile::Open();
  try {
    // In shared use the header, the tag headers and the pages read at opening
    // are read under the header lock: other processes change them under it.
    IndexHeaderLock lock(*this);
    ReadHeader();
    const bool fresh = WasCreated();
    if (!mdx_) {
      version_ = xBaseIII;
    } else if (fresh) {
      version_ = table_version_ == xBaseVII ? xBaseVII : xBaseIV;
    } else {
      version_ = Header()[0] == 3 ? xBaseVII : xBaseIV;
    }
    if (version_ == xBaseVII) {
      entry_accessor_ = std::make_unique<Mdx7Tag>();
    } else {
      entry_accessor_ = std::make_unique<Mdx4Tag>();
    }
    // These are the values for a new file; for an existing MDX file ReadTags replaces them with
    // the stride stored in its header.
    stride_ = version_ == xBaseVII ? 44 : 32;
    table_offset_ = 512 + stride_;
    // The single NDX tag has to exist before the branches below, because both LayOutAnew and
    // ReadTags work on tags_[0]. Its header is the file header itself, so clearing that clears the
    // tag too.
    if (!mdx_) tags_.push_back(NewTag());
    collation_ = &ByteOrderCollation();
    if (fresh) {
      std::memset(Header(), 0, size_t(HeaderSize()));
      LayOutAnew();
    } else {
      if (mdx_) {
        // The choice weighs the table's language driver against the one in byte 31 of the file. It
        // must come before ReadTags, which builds the comparators from collation_.
        const CollationChoice choice =
            ChooseIndexCollation(table_lang_id_, Header()[31], on_locale_error_);
        if (choice.error != leNone && choice.solution == lsNotOpen) {
          refused_ = true;
          tags_.clear();
          PagedFile::Close();
          return;
        }
        changes_disabled_ = choice.error != leNone && choice.solution == lsNoEdit;
        collation_ = choice.collation;
      }
      ReadTags();
    }
  } catch (...) {
    tags_.clear();
    PagedFile::Close();
    throw;
  }
  update_selected_only_ = !mdx_ || TagCount() < 2;
  // An MDX file opens with no tag selected, and Selected() asserts until the caller picks one.
  if (!mdx_) selected_ = 0;
}

std::unique_ptr<IndexFile::Tag> IndexFile::NewTag() {
  auto tag = std::make_unique<Tag>();
  if (mdx_) {
    tag->own_header.assign(size_t(block_size_), 0);
    // An MDX tag owns a copy of its header block, while an NDX tag points into the file header, so
    // that writing one is writing the other.
    tag->header = tag->own_header.data();
  } else {
    tag->header = Header();
  }
  // The geometry of an empty key until the header gives one.
  const int record_length = (entry_header_ + 3) & ~3;
  // With no key an MDX record takes 4 bytes and 254 fit a node (1016 / 4); an NDX record takes 8
  // bytes and 63 fit (508 / 8).
  tag->layout =
      NodeLayout{block_size_, page_header_,  entry_header_,
                 0,           record_length, (block_size_ - page_header_) / record_length};
  return tag;
}

void IndexFile::ReadTags() {
  if (!mdx_) {
    LoadTag(*tags_[0], BaseName(FileName()));
    return;
  }
  const uint8_t* h = Header();
  stride_ = h[26];
  // This also stops a stride of 0, by which TagLimit would divide.
  if (stride_ < 16) Corrupt(Format("tag table entries of %d bytes", stride_));
  table_offset_ = 512 + stride_;
  const int count = GetLE16(h + 28);
  // With a stride of 32, 47 tags end exactly at 2048 (544 + 47 * 32) and pass; 48 are refused.
  // Past this check the entries read below lie inside the header.
  if (table_offset_ + count * stride_ > kMdxHeaderSize)
    Corrupt(Format("%d tags do not fit the tag table", count));
  for (int i = 0; i < count; ++i) {
    auto tag = NewTag();
    tag->header_page = Entry(i).HeaderPage();
    CheckNodePage(tag->header_page);
    ReadRecord(tag->header_page, tag->header);
    tags_.push_back(std::move(tag));
    LoadTag(*tags_.back(), Entry(i).TagName());
  }
}

void IndexFile::LoadTag(Tag& tag, const std::string& name) {
  PrepareTag(tag, name);
  tag.root->Load(int32_t(GetLE32(tag.header)));
  // Goes down the left edge of the tree, leaving the inner pages on the way at their first child.
  for (IndexPage* p = tag.root.get(); p->IsInnerNode(); p = p->Lower()) p->SetEntryNo(0);
}

// The order of steps matters: the sizes are checked against the key type, the key is loaded with
// the checked length, and the comparator and the root page object are built from the resulting
// layout.
void IndexFile::PrepareTag(Tag& tag, const std::string& name) {
  ReadTagKind(tag);
  SanityCheck(tag);
  const char* text = reinterpret_cast<const char*>(tag.header + 24);
  // The length is bounded because a damaged header may lack the terminating zero; 24 + 219 bytes
  // still lie inside the smaller, 512-byte header.
  const std::string expression(text, strnlen(text, kMaxExpressionLength));
  if (table_ != nullptr) {
    tag.key = std::make_unique<TagKey>(*table_, mdx_);
    tag.key->Load(expression, tag.key_type, tag.layout.key_length);
    // Keys cut shorter than the expression's text would all compare equal
    // past the cut, and a rebuild would lose them: the header is damaged.
    const int need = tag.key->ExpressionTextLength();
    const int have = tag.layout.key_length;
    // An expression giving 20 bytes with a stored key length of 10 is refused here. Numeric keys
    // need no such test, since SanityCheck has already forced their length.
    if (tag.key_type == 'C' && (have == 0 || have < need))
      Corrupt(Format("tag %s: key length %d does not fit its expression %s (%d bytes)",
                     name.c_str(), have, expression.c_str(), need));
  }
  UpdateOrder(tag);
  tag.root = MakePage(tag);
}

void IndexFile::LayOutFrom(IndexFile& source) {
  assert(mdx_ == source.mdx_ && WasCreated());
  // This brings over the tag table and, for an NDX file, its one tag header as well; MDX tag
  // headers are separate blocks and are copied tag by tag below.
  std::memcpy(Header(), source.Header(), size_t(HeaderSize()));
  version_ = source.version_;
  if (version_ == xBaseVII) {
    entry_accessor_ = std::make_unique<Mdx7Tag>();
  } else {
    entry_accessor_ = std::make_unique<Mdx4Tag>();
  }
  stride_ = source.stride_;
  table_offset_ = source.table_offset_;
  tags_.clear();
  for (const auto& old : source.tags_) {
    auto tag = NewTag();
    if (mdx_) std::memcpy(tag->header, old->header, size_t(block_size_));
    tag->header_page = old->header_page;
    PrepareTag(*tag, std::string());  // the source's tags passed their checks
    tags_.push_back(std::move(tag));
  }
  update_selected_only_ = !mdx_ || TagCount() < 2;
  selected_ = mdx_ ? -1 : 0;
  // The header and root pages copied so far are numbers in the source file. LayOutAnew gives the
  // tags blocks in this file and leaves their trees empty.
  LayOutAnew();
}

void IndexFile::ReadTagKind(Tag& tag) {
  const uint8_t* h = tag.header;
  tag.foreign = !mdx_ && !((h[9] == 'C' || h[9] == 'N') && GetLE16(h + 10) == 0x5800);
  if (tag.foreign) {
    tag.key_type = GetLE16(h + 16) == 0 ? 'C' : 'N';
    tag.unique = h[23] != 0 ? iuUnique : iuNormal;
    tag.descending = false;
    // Whether a foreign file counts its keys is decided by a count that is not zero; with zero
    // there, CountKey leaves the bytes alone.
    tag.counts_keys = GetLE32(h + 8) != 0;
    return;
  }
  tag.key_type = char(h[9]);
  const uint8_t flags = h[8];
  // The distinct bit is tested first because distinct is stored as 0x60, which contains the unique
  // bit 0x40; the other order would read it as merely unique.
  tag.unique = (flags & 0x20) ? iuDistinct : (flags & 0x40) ? iuUnique : iuNormal;
  tag.descending = (flags & 0x08) != 0;
  tag.counts_keys = false;
}

void IndexFile::SanityCheck(Tag& tag) {
  const uint8_t* h = tag.header;
  const int key_length = GetLE16(h + 12);
  const int max_keys = GetLE16(h + 14);
  const int record_length = GetLE16(h + 18);
  const bool numeric = tag.key_type != 'C';
  const int numeric_length = mdx_ ? kMdxNumericKeyLength : kNdxNumericKeyLength;
  // Sizes that fit are taken as stored, even where DeriveSizes would choose others, since the
  // nodes on disk were built with them. An MDX key of 20 bytes with records of 24 may have 42 keys
  // (1008 of 1016 bytes) but not 43 (1032). The product is taken in 64 bits so that damaged values
  // cannot overflow it.
  const bool fits = max_keys >= 1 &&
                    int64_t(record_length) * max_keys <= block_size_ - page_header_ &&
                    record_length >= entry_header_ + key_length && key_length <= kMaxKeyLength &&
                    (!numeric || key_length == numeric_length);
  if (fits) {
    tag.layout =
        NodeLayout{block_size_, page_header_, entry_header_, key_length, record_length, max_keys};
  } else {
    DeriveSizes(tag, numeric ? numeric_length : std::min(key_length, kMaxKeyLength));
  }
}

void IndexFile::DeriveSizes(Tag& tag, int key_length) {
  // Records are rounded up to a multiple of 4. An MDX key of 10 bytes gives (10 + 4 + 3) & ~3 = 16
  // and 1016 / 16 = 63 keys; an NDX key of 8 bytes gives 16 and 508 / 16 = 31.
  const int record_length = (key_length + entry_header_ + 3) & ~3;
  const int max_keys = (block_size_ - page_header_) / record_length;
  PutLE16(tag.header + 12, uint16_t(key_length));
  PutLE16(tag.header + 14, uint16_t(max_keys));
  PutLE16(tag.header + 18, uint16_t(record_length));
  tag.layout =
      NodeLayout{block_size_, page_header_, entry_header_, key_length, record_length, max_keys};
}

// The comparator is built from the key type, key length, direction and collation, so this has to
// run again after a change to one of them.
void IndexFile::UpdateOrder(Tag& tag) {
  tag.comparator =
      KeyComparator::For(tag.key_type, mdx_, tag.layout.key_length, tag.descending, *collation_);
}

std::unique_ptr<IndexPage> IndexFile::MakePage(Tag& tag) {
  if (mdx_) return std::make_unique<MdxPage>(*this, tag.layout, nullptr);
  return std::make_unique<NdxPage>(*this, tag.layout, nullptr);
}

void IndexFile::Close() {
  if (!Active()) return;
  // Writing comes first because clearing the tags destroys the page objects that hold unwritten
  // changes. If it throws, the file stays open.
  Flush();
  tags_.clear();
  selected_ = -1;
  PagedFile::Close();
}

void IndexFile::Flush() {
  if (!Active()) return;
  for (auto& tag : tags_) {
    // A tag without a block of its own yet has header page 0, and writing it would overwrite the
    // file header.
    if (mdx_ && tag->modified && tag->header_page > 0) {
      WriteRecord(tag->header_page, tag->header);
      tag->modified = false;
    }
    if (tag->root) tag->root->Flush();
  }
  FlushHeader();
}

int IndexFile::TagLimit() const {
  if (!mdx_) return 1;
  // With stride 32 this is (2048 - 544) / 32 = 47, with stride 44 it is (2048 - 556) / 44 = 33.
  return (kMdxHeaderSize - table_offset_) / stride_;
}

int IndexFile::TagCount() const {
  return int(tags_.size());
}

// One accessor serves the whole table and is pointed anew at each call, so a reference kept from
// an earlier call then shows the later entry.
IndexTag& IndexFile::Entry(int i) {
  const int offset = table_offset_ + i * stride_;
  entry_accessor_->SetEntry(Header() + offset, HeaderSize() - offset);
  return *entry_accessor_;
}

std::vector<std::string> IndexFile::TagNames() const {
  std::vector<std::string> names;
  if (!mdx_) {
    if (!tags_.empty()) names.push_back(BaseName(FileName()));
    return names;
  }
  for (int i = 0; i < TagCount(); ++i) names.push_back(Entry(i).TagName());
  return names;
}

int IndexFile::TagIndexOf(const std::string& name) const {
  if (!mdx_) return tags_.empty() ? -1 : 0;
  for (int i = 0; i < TagCount(); ++i)
    if (CompareNames(Entry(i).TagName(), name) == 0) return i;
  return -1;
}

bool IndexFile::SelectTag(const std::string& name) {
  const int i = TagIndexOf(name);
  if (i < 0) return false;
  selected_ = i;
  return true;
}

void IndexFile::SelectTagIndex(int i) {
  assert(i >= 0 && i < TagCount());
  selected_ = i;
}

IndexFile::Tag& IndexFile::Selected() {
  assert(selected_ >= 0 && selected_ < TagCount());
  return *tags_[size_t(selected_)];
}

const IndexFile::Tag& IndexFile::Selected() const {
  assert(selected_ >= 0 && selected_ < TagCount());
  return *tags_[size_t(selected_)];
}

std::string IndexFile::TagName() const {
  return mdx_ ? Entry(selected_).TagName() : BaseName(FileName());
}

std::string IndexFile::Expression() const {
  return std::string(ExpressionView());
}

// The view points into the tag's header buffer: it is valid as long as the tag is and shows later
// changes of the header. Expression() returns a copy.
std::string_view IndexFile::ExpressionView() const {
  const char* text = reinterpret_cast<const char*>(Selected().header + 24);
  return std::string_view(text, strnlen(text, kMaxExpressionLength));
}

char IndexFile::KeyType() const {
  return Selected().key_type;
}

IndexUniqueType IndexFile::UniqueMode() const {
  return Selected().unique;
}

bool IndexFile::Descending() const {
  return Selected().descending;
}

int64_t IndexFile::StoredKeyCount() const {
  return Selected().foreign ? int64_t(GetLE32(Selected().header + 8)) : -1;
}

void IndexFile::CountKey(int delta) {
  Tag& tag = Selected();
  if (!tag.counts_keys) return;
  PutLE32(tag.header + 8, uint32_t(int64_t(GetLE32(tag.header + 8)) + delta));
  WriteTagHeader();
}

int32_t IndexFile::RootPage() const {
  return int32_t(GetLE32(Selected().header));
}

TagKey& IndexFile::Key() {
  Tag& tag = Selected();
  if (!tag.key) throw EDbfError(Format(str::kIndexNeedsTable, FileName().c_str()));
  return *tag.key;
}

void IndexFile::LockHeader() {
  if (header_lock_count_ > 0) {
    ++header_lock_count_;
    return;
  }
  // The page is locked before the count is raised, so a lock that fails with an exception leaves
  // the count at 0.
  if (NeedLocks()) LockPage(0, true);
  header_lock_count_ = 1;
  // Nested calls return earlier, so one outermost holding keeps one epoch number.
  ++lock_epoch_;
}

void IndexFile::UnlockHeader() {
  assert(header_lock_count_ > 0);
  if (--header_lock_count_ == 0 && NeedLocks()) UnlockPage(0);
}

// Returns the first page of a new block for the selected tag and moves the counters past it. The
// block itself is not written here; the caller does that.
int32_t IndexFile::AllocateBlock() {
  IndexHeaderLock lock(*this);
  // Another process may have moved the counter since the header was last read; a stale one would
  // hand out the same block twice.
  if (NeedLocks()) ReadHeader();
  Tag& tag = Selected();
  const int pages = block_size_ / kIndexPageSize;
  const int first = HeaderSize() / kIndexPageSize;
  // An MDX file has one counter for the whole file, an NDX file the one in its single tag header.
  uint8_t* counter = mdx_ ? Header() + 32 : tag.header + 4;
  const int32_t stored = int32_t(GetLE32(counter));
  if (stored < first || stored > INT32_MAX - pages)
    Corrupt(Format("next free page %d", int(stored)));
  // Allocated blocks are written soon after, so the counter stays near the end
  // of the file; one far beyond it is damage, not a place to write.
  const int64_t slack = kAllocationSlack * pages;
  // Rounded up, so a partly filled last page counts as used: 3000 bytes make 6 pages. The slack
  // above is 256 blocks, which is 512 pages in an MDX file.
  const int64_t end = (FileSize() + kIndexPageSize - 1) / kIndexPageSize;
  if (stored > end + slack)
    Corrupt(Format("next free page %d lies beyond the end of the file", int(stored)));
  // Nothing below the file's end is free: a counter left behind there (by a
  // stop before the header was written, or by damage) would hand out a page
  // in use. In exclusive use the counter runs ahead of the file, whose
  // blocks are written at the next flush.
  if (end > INT32_MAX - pages) Corrupt(Format("the file ends at page %lld", (long long)end));
  // With a counter of 10 and a file of 12 pages the block goes to page 12; with a counter of 14 it
  // goes to page 14.
  const int32_t result = std::max(stored, int32_t(end));
  if (mdx_) {
    PutLE32(counter, uint32_t(result + pages));
    WriteHeader();
  }
  // In an NDX file this is the allocation counter itself; in an MDX file it is a figure of the
  // tag's own, kept beside the file's counter.
  PutLE32(tag.header + 4, GetLE32(tag.header + 4) + uint32_t(pages));
  WriteTagHeader();
  return result;
}

void IndexFile::WriteTagHeader() {
  Tag& tag = Selected();
  if (!mdx_) {
    WriteHeader();
  } else if (NeedLocks()) {
    WriteRecord(tag.header_page, tag.header);
  } else {
    // In exclusive use the block is written by the next Flush, which looks at this mark.
    tag.modified = true;
  }
}

// Gives the selected tag an empty tree with a new root block. Unless the file was cut back before,
// as LayOutAnew does, the old tree's blocks stay in the file unused, because AllocateBlock goes no
// lower than the file's end.
void IndexFile::ReinitTag() {
  Flush();
  IndexHeaderLock lock(*this);
  Tag& tag = Selected();
  PutLE32(tag.header + 4, uint32_t(HeaderSize() / kIndexPageSize));
  if (tag.counts_keys) PutLE32(tag.header + 8, 0);  // counted again as the tree fills
  if (!tag.root) tag.root = MakePage(tag);
  tag.root->Clear();
  const int32_t root = AllocateBlock();
  tag.root->SetPageNo(root);
  PutLE32(tag.header, uint32_t(root));
  WriteTagHeader();
  // An empty root has to reach the disk as well, since the tag header now points at its page.
  tag.root->MarkModified();
  tag.root->Flush();
}

void IndexFile::WriteHeaderDates(bool creation) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  uint8_t* h = Header();
  // The year is stored as years since 1900, so 2024 gives 124; the month is raised by one because
  // tm_mon starts at 0.
  const uint8_t date[3] = {uint8_t(local.tm_year), uint8_t(local.tm_mon + 1),
                           uint8_t(local.tm_mday)};
  if (creation) std::memcpy(h + 1, date, 3);
  std::memcpy(h + 44, date, 3);
}

void IndexFile::LayOutAnew() {
  Flush();
  // The old blocks go: allocation starts again right after the file header
  // instead of after them.
  SetRecordCount(HeaderSize() / kIndexPageSize);
  const int previous = selected_;
  if (!mdx_) {
    selected_ = 0;
    ReinitTag();
    SetRecordCount(GetLE32(Header() + 4));
    return;
  }
  uint8_t* h = Header();
  // dBASE VII entries move to this engine's stride when they all fit.
  const int count = TagCount();
  const int new_stride = version_ == xBaseVII ? 44 : 32;
  // Up to 33 entries fit at stride 44 ((2048 - 512 - 44) / 44). A dBASE VII file with stride 32
  // and more tags than that keeps its stride.
  if (new_stride != stride_ && count <= (kMdxHeaderSize - 512 - new_stride) / new_stride) {
    std::vector<uint8_t> entries;
    for (int i = 0; i < count; ++i) {
      const uint8_t* e = h + table_offset_ + i * stride_;
      // Going from 32 to 44 bytes, an entry is copied whole and padded with 12 zeros; going to a
      // smaller stride it is cut.
      entries.insert(entries.end(), e, e + std::min(stride_, new_stride));
      entries.resize(size_t(new_stride) * size_t(i + 1), 0);
    }
    std::memset(h + 512, 0, size_t(kMdxHeaderSize - 512));
    stride_ = new_stride;
    table_offset_ = 512 + stride_;
    std::memcpy(h + table_offset_, entries.data(), entries.size());
  }
  h[0] = version_ == xBaseVII ? 3 : 2;
  WriteHeaderDates(true);
  // The name field holds 15 bytes and is cleared first, so a shorter name is followed by zeros and
  // one of 15 characters has no terminator within it.
  const std::string stem = StemOf(FileName()).substr(0, 15);
  std::memset(h + 4, 0, 15);
  std::memcpy(h + 4, stem.data(), stem.size());
  PutLE16(h + 20, uint16_t(block_size_ / kIndexPageSize));
  PutLE16(h + 22, uint16_t(block_size_));
  h[24] = 1;
  h[25] = 48;
  h[26] = uint8_t(stride_);
  h[30] = 0;
  h[31] = table_lang_id_;
  // Set before the loop below, whose AllocateBlock calls start from it; the old value would place
  // the blocks as if the cut-off ones were still there.
  PutLE32(h + 32, uint32_t(kMdxHeaderSize / kIndexPageSize));
  h[529] = 1;
  if (WasCreated()) std::memcpy(h + kOwnAreaOffset, kOwnSignature, sizeof kOwnSignature);
  collation_ = LookupCollation(table_lang_id_);
  // The header has to be on disk before the first AllocateBlock, which in shared use reads it back
  // and would lose changes made only in memory. The same holds for the write inside the loop.
  PagedFile::WriteHeader();
  for (int i = 0; i < count; ++i) {
    selected_ = i;
    Tag& tag = *tags_[size_t(i)];
    tag.header_page = AllocateBlock();
    Entry(i).SetHeaderPage(tag.header_page);
    PagedFile::WriteHeader();
    tag.modified = true;
    // The collation may have changed just above, and the comparator was built with the old one.
    UpdateOrder(tag);
  }
  // Roots follow in a second pass, so the tag headers come first: in exclusive use two tags get
  // headers at pages 4 and 6 and roots at 8 and 10.
  for (int i = 0; i < count; ++i) {
    selected_ = i;
    if (tags_[size_t(i)]->root) ReinitTag();
  }
  selected_ = previous;
  SetRecordCount(GetLE32(h + 32));
}

int IndexFile::AddTag(const std::string& name, const std::string& expression,
                      db::IndexOptions options) {
  if (table_ == nullptr) throw EDbfError(Format(str::kIndexNeedsTable, FileName().c_str()));
  const std::string text = UpperAscii(expression);
  if (text.size() > size_t(kMaxExpressionLength))
    throw EDbfError(Format(str::kIndexExpressionTooLong, text.c_str()));
  auto key = std::make_unique<TagKey>(*table_, mdx_);
  // Compiling comes before the file is touched, so an expression that cannot be a key raises its
  // error with the tags unchanged.
  key->Compile(text);
  int index = 0;
  if (mdx_) {
    if (TagCount() >= TagLimit()) throw EDbfError(str::kTooManyIndexes);
    index = TagCount();
    tags_.push_back(NewTag());
    IndexTag& entry = Entry(index);
    std::memset(Header() + table_offset_ + index * stride_, 0, size_t(stride_));
    entry.SetTagName(name);
    entry.SetKeyFormat(options.Has(db::ixExpression) ? 0 : 0x10);
    entry.SetReserved(2);
    entry.SetKeyType(uint8_t(key->KeyType()));
    PutLE16(Header() + 28, uint16_t(index + 1));
    selected_ = index;
    tags_.back()->header_page = AllocateBlock();
    Entry(index).SetHeaderPage(tags_.back()->header_page);
    PagedFile::WriteHeader();
  } else {
    // The file's one tag starts again: its old tree goes with the pages after
    // the header.
    std::memset(Header(), 0, size_t(HeaderSize()));
    Flush();
    SetRecordCount(HeaderSize() / kIndexPageSize);
    selected_ = 0;
  }
  Tag& tag = Selected();
  uint8_t* h = tag.header;
  // A descending unique character key gets 0x10 + 0x08 + 0x40 = 0x58. When both options are given,
  // primary wins over unique.
  uint8_t flags = key->Numeric() ? 0 : 0x10;
  if (options.Has(db::ixDescending)) flags |= 0x08;
  if (options.Has(db::ixPrimary)) {
    flags |= 0x60;
    h[23] = '!';
  } else if (options.Has(db::ixUnique)) {
    flags |= 0x40;
    h[23] = 1;
  }
  h[8] = flags;
  h[9] = uint8_t(key->KeyType());
  PutLE16(h + 10, mdx_ ? 0 : 0x5800);
  PutLE16(h + 16, !mdx_ && key->Numeric() ? 1 : 0);
  PutLE16(h + 20, 2);
  DeriveSizes(tag, key->KeyLength());
  // Clears 220 bytes, the 219 characters an expression may have and its terminator.
  std::memset(h + 24, 0, 220);
  std::memcpy(h + 24, text.data(), text.size());
  h[246] = 1;
  // This must come before ReinitTag. If the NDX file was a foreign one with a key count, a
  // counts_keys still set would make ReinitTag zero bytes 8-11 and wipe the flags and key type
  // just written.
  ReadTagKind(tag);
  ReinitTag();
  tag.key = std::move(key);
  UpdateOrder(tag);
  update_selected_only_ = !mdx_ || TagCount() < 2;
  return index;
}

void IndexFile::RemoveTag(const std::string& name) {
  if (!mdx_) {
    const std::string path = FileName();
    Close();
    std::remove(path.c_str());
    return;
  }
  int p = -1;
  for (int i = 0; i < TagCount() && p < 0; ++i)
    if (CompareNames(Entry(i).TagName(), name) == 0) p = i;
  if (p < 0) return;
  const int count = TagCount();
  uint8_t* table = Header() + table_offset_;
  // Closes the gap so that the table and tags_ keep the same order. Removing entry 1 of 3 moves
  // one entry down and clears the third.
  std::memmove(table + p * stride_, table + (p + 1) * stride_, size_t((count - 1 - p) * stride_));
  std::memset(table + (count - 1) * stride_, 0, size_t(stride_));
  tags_.erase(tags_.begin() + p);
  PutLE16(Header() + 28, uint16_t(count - 1));
  PagedFile::WriteHeader();
  // Removing the selected tag leaves none selected; removing an earlier one shifts the number, so
  // 3 becomes 2 and the same tag stays selected.
  if (selected_ == p) {
    selected_ = -1;
  } else if (selected_ > p) {
    --selected_;
  }
  update_selected_only_ = TagCount() < 2;
}

void IndexFile::RefreshSelected() {
  // In exclusive use memory may be ahead of the disk, and reading the header back would lose
  // changes that wait for Flush.
  if (!NeedLocks()) return;
  Tag& tag = Selected();
  if (mdx_) {
    ReadRecord(tag.header_page, tag.header);
  } else {
    ReadHeader();
  }
  ReadTagKind(tag);
  SanityCheck(tag);
  UpdateOrder(tag);
  tag.root->Load(RootPage());
}

void IndexFile::Reload() {
  if (!Active()) return;
  // These before-images belong to the state that was rolled back; written back later, they would
  // overwrite the restored file.
  journal_.clear();
  header_before_.clear();
  ReloadHeader();
  for (size_t i = 0; i < tags_.size(); ++i) {
    Tag& tag = *tags_[i];
    if (tag.root) tag.root->Clear();
    tag.modified = false;
    if (mdx_) {
      tag.header_page = Entry(int(i)).HeaderPage();
      CheckNodePage(tag.header_page);
      ReadRecord(tag.header_page, tag.header);
    }
    SanityCheck(tag);
    UpdateOrder(tag);
  }
}

bool IndexFile::OwnsMarks() const {
  return Active() && mdx_ && HeaderSize() >= kOwnAreaOffset + kOwnAreaSize &&
         std::memcmp(Header() + kOwnAreaOffset, kOwnSignature, sizeof kOwnSignature) == 0;
}

namespace {

// Applies `change` to the engine's area of the header as it is on disk and
// writes those bytes alone.
template <typename Change>
void WriteOwnArea(IndexFile& file, Change change) {
  IndexHeaderLock lock(file);
  if (file.NeedLocks()) file.ReadHeader();
  // Asked again because the header has just been re-read and may no longer carry the signature.
  if (!file.OwnsMarks()) return;
  change(file.Header());
  file.WriteBlock(file.Header() + kOwnAreaOffset, kOwnAreaSize, kOwnAreaOffset);
}

}  // namespace

void IndexFile::SetKeptBack(bool on) {
  if (!OwnsMarks()) return;
  WriteOwnArea(*this, [on](uint8_t* h) {
    h[kOwnFlagsOffset] = on ? uint8_t(h[kOwnFlagsOffset] | kOwnKeptBack)
                            : uint8_t(h[kOwnFlagsOffset] & ~kOwnKeptBack);
  });
}

void IndexFile::Stamp(int64_t count, int64_t length) {
  // Tags that were not maintained are of no table state.
  if (!OwnsMarks() || changes_disabled_) return;
  WriteOwnArea(*this, [&](uint8_t* h) {
    // The flags are assigned, not combined, which is what clears the kept-back mark.
    h[kOwnFlagsOffset] = kOwnStamped;
    PutLE32(h + kOwnCountOffset, uint32_t(count));
    PutLE64(h + kOwnLengthOffset, uint64_t(length));
  });
}

int IndexFile::StampState(int64_t count, int64_t length) const {
  if (!OwnsMarks()) return -1;
  const uint8_t* h = Header();
  // Tested before the stamp, because SetKeptBack leaves the stamped flag standing: with both set,
  // the old stamp must not count as a match.
  if (h[kOwnFlagsOffset] & kOwnKeptBack) return 0;
  if (!(h[kOwnFlagsOffset] & kOwnStamped)) return -1;
  return int64_t(GetLE32(h + kOwnCountOffset)) == count &&
                 int64_t(GetLE64(h + kOwnLengthOffset)) == length
             ? 1
             : 0;
}

// Ends with the last tag selected, whichever was selected before.
void IndexFile::RebuildTags(DbfFile& table) {
  for (int i = 0; i < TagCount(); ++i) {
    SelectTagIndex(i);
    ReinitTag();
    FillTag(table);
  }
  Flush();
}

int IndexFile::MaxDepth() const {
  // Each level of a tree takes at least one block, so the number of blocks bounds the depth: an
  // MDX file of 10240 bytes has 8 blocks and allows 8 levels.
  const int64_t blocks = (CachedSize() - HeaderSize()) / block_size_;
  return int(std::clamp<int64_t>(blocks, 1, kMaxTreeDepth));
}

void IndexFile::CheckNodePage(int32_t page) {
  const int first = HeaderSize() / kIndexPageSize;
  if (page < first) Corrupt(Format("page %d lies in the file header", int(page)));
  const int64_t end = (int64_t(page) + block_size_ / kIndexPageSize) * kIndexPageSize;
  // The whole block must lie in the file: MDX page 6 needs 4096 bytes. The real file size is asked
  // for only when the cached one is too small, as the file may have grown since.
  if (end > CachedSize() && end > FileSize())
    Corrupt(Format("page %d lies outside the file", int(page)));
}

void IndexFile::Corrupt(const std::string& what) const {
  throw EIndexCorrupt(Format(str::kIndexCorrupt, FileName().c_str(), what.c_str()), FileName());
}

// Visits entries while it checks, so a fault found late raises EIndexCorrupt after `visit` has
// already seen the entries before it.
TagTreeInfo IndexFile::WalkTag(
    const std::function<void(const uint8_t* key, int32_t record)>& visit) {
  Tag& tag = Selected();
  tag.root->Load(RootPage());
  TagTreeInfo info;
  std::unordered_set<int32_t> seen;
  int leaf_depth = -1;
  std::function<void(IndexPage&)> walk = [&](IndexPage& page) {
    // Without this check a damaged link back to an earlier page could send the walk round in a
    // loop.
    if (!seen.insert(page.PageNo()).second)
      Corrupt(Format("page %d is reached twice", int(page.PageNo())));
    const int n = page.NumEntries();
    if (page.IsInnerNode()) {
      // An inner page with n entries has n + 1 children, so e runs up to and including n.
      for (int e = 0; e <= n; ++e) {
        page.SetEntryNo(e);
        walk(*page.Lower());
      }
      return;
    }
    if (leaf_depth < 0) {
      // The first leaf reached sets the depth that the later ones are compared with.
      leaf_depth = page.Level() + 1;
    } else if (leaf_depth != page.Level() + 1) {
      Corrupt("leaves at different depths");
    }
    for (int e = 0; e < n; ++e) {
      visit(page.KeyAt(e), page.RecordAt(e));
      ++info.key_count;
    }
  };
  walk(*tag.root);
  info.depth = leaf_depth;
  return info;
}

}  // namespace dbf
