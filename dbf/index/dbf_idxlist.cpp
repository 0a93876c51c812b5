// The table file's list of open index files: the production index that opens
// with the table, separate index files, and the tags that are created, removed
// and rebuilt through the table. The table file itself reaches these files
// only through MaintainedIndex.
#include <cctype>
#include <cstdio>

#include "db/db_util.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_fileswitch.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_dbffile.h"

namespace dbf {

namespace {

// Fills every tag of `file`, laid out empty, from the records of `table`.
void FillTags(IndexFile& file, DbfFile& table) {
  for (int i = 0; i < file.TagCount(); ++i) {
    // FillTag works on the selected tag, so the selection has to come first.
    file.SelectTagIndex(i);
    file.FillTag(table);
  }
}

}  // namespace

// Returns the index already open, whatever create says, or null when the file refuses to open. The
// list owns the file and the returned pointer is borrowed. If Open throws, the list is unchanged.
IndexFile* DbfFile::OpenProductionIndex(bool create) {
  if (production_ != nullptr) return production_;
  auto file = std::make_unique<IndexFile>(this);
  file->SetFileName(ProductionIndexFileName());
  PagedFileMode mode = Mode();
  if (create) mode = NeedLocks() ? pfReadWriteCreate : pfExclusiveCreate;
  file->SetMode(mode);
  file->SetUnchanging(Unchanging());
  file->Open();
  if (file->Refused()) return nullptr;
  IndexFile* raw = file.get();
  // Goes to the front, while AddIndexFile appends, so the production index comes first in every
  // walk over the list.
  indexes_.insert(indexes_.begin(), std::make_unique<IndexMaintenance>(std::move(file)));
  production_ = raw;
  return raw;
}

// Takes ownership but does not open the file; the callers here open it beforehand.
void DbfFile::AddIndexFile(std::unique_ptr<IndexFile> file) {
  indexes_.push_back(std::make_unique<IndexMaintenance>(std::move(file)));
}

// Destroys the IndexFile, so the caller's pointer is dead afterwards. A file that is not in the
// list is ignored.
void DbfFile::CloseIndexFile(IndexFile* file) {
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    if (&static_cast<IndexMaintenance&>(**it).File() != file) continue;
    if (file == production_) production_ = nullptr;
    indexes_.erase(it);
    return;
  }
}

// The production index is found by the name of one of its tags, any other file by its whole stored
// file name.
IndexFile* DbfFile::IndexByName(const std::string& name) const {
  for (IndexFile* file : IndexFiles()) {
    if (file == production_) {
      if (!HasFileExtension(name) && file->TagIndexOf(name) >= 0) return file;
    } else if (db::SameText(file->FileName(), name)) {
      return file;
    }
  }
  return nullptr;
}

IndexFile* DbfFile::OpenIndexFile(const std::string& path) {
  auto file = std::make_unique<IndexFile>(this);
  file->SetFileName(path);
  file->SetMode(Mode());
  file->SetUnchanging(Unchanging());
  file->Open();
  if (file->Refused()) return nullptr;
  IndexFile* raw = file.get();
  AddIndexFile(std::move(file));
  return raw;
}

// A name with an extension makes a separate index file, any other name a tag in the production
// index. The table must be open and in exclusive use.
void DbfFile::CreateIndexTag(const std::string& name, const std::string& expression,
                             db::IndexOptions options) {
  if (NeedLocks() || !Active()) throw EDbfError(str::kNeedExclusiveAccess);
  IndexFile* file = nullptr;
  bool created = false;
  if (HasFileExtension(name)) {
    const std::string path = IndexPath(name);
    // IndexFiles returns a copy of the list, so closing entries inside the loop is allowed. An
    // open file with this path has to go before the path is created anew.
    for (IndexFile* open : IndexFiles())
      if (open->FileName() == path) CloseIndexFile(open);
    auto fresh = std::make_unique<IndexFile>(this);
    fresh->SetFileName(path);
    fresh->SetMode(pfExclusiveCreate);
    fresh->Open();
    file = fresh.get();
    AddIndexFile(std::move(fresh));
    created = true;
  } else {
    // True only when neither an open index nor a file on disk exists. An existing file is opened
    // with its other tags intact, and the error path must not delete it.
    created = production_ == nullptr && !FileExists(ProductionIndexFileName());
    file = OpenProductionIndex(created);
    if (file == nullptr)
      throw EDbfError(
          Format(str::kIndexCorrupt, ProductionIndexFileName().c_str(), "refused by its collation"),
          ProductionIndexFileName());
    if (file->IsMdx() && file->SelectTag(name)) file->RemoveTag(name);
  }
  bool added = false;
  try {
    std::string upper = expression;
    // The cast matters: toupper is undefined for negative char values, which bytes above 0x7F can
    // be.
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    file->AddTag(name, upper, options);
    added = true;
    file->FillTag(*this);
    file->Flush();
    if (!HasFileExtension(name)) {
      // Marks the table as having a production index; DeleteIndexTag clears it with the last tag.
      SetTableFlags(1);
      // A tag made from the records is of the table as it is now.
      if (file->StampState(RecordCount(), FileSize()) == 0) file->RebuildTags(*this);
      // The stamp covers the whole file, not just the new tag, which is why the other tags are
      // rebuilt first when the old stamp no longer fits.
      file->Stamp(RecordCount(), FileSize());
    }
    if (Durable()) {
      file->Sync();
      Sync();
      // A new file also needs its directory entry on disk to be found after a crash.
      if (created) SyncDirectoryQuietly(file->FileName());
    }
  } catch (...) {
    if (created) {
      // Copied because closing destroys the file object that holds the name.
      const std::string path = file->FileName();
      CloseIndexFile(file);
      std::remove(path.c_str());
    } else if (added && file->IsMdx()) {
      file->RemoveTag(name);
      file->Flush();
    }
    throw;
  }
}

void DbfFile::DeleteIndexTag(const std::string& name) {
  if (NeedLocks() || !Active()) throw EDbfError(str::kNeedExclusiveAccess);
  for (IndexFile* file : IndexFiles()) {
    if (file->IsMdx() && file == production_ && !HasFileExtension(name)) {
      // A tag that is not found is no error: the loop runs out and nothing changes.
      if (!file->SelectTag(name)) continue;
      file->RemoveTag(name);
      file->Flush();
      if (file->TagCount() == 0) {
        const std::string path = file->FileName();
        CloseIndexFile(file);
        std::remove(path.c_str());
        SetTableFlags(0);
      }
      return;
    }
    const std::string& path = file->FileName();
    if (HasFileExtension(name) && path.size() >= name.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0) {
      // path refers into the file object, which the next line destroys, so the name is copied
      // first.
      const std::string gone = path;
      CloseIndexFile(file);
      std::remove(gone.c_str());
      return;
    }
  }
}

void DbfFile::RebuildIndexes() {
  if (NeedLocks() || !Active()) throw EDbfError(str::kNeedExclusiveAccess);
  std::unique_ptr<FileSwitch> files;
  for (IndexFile* file : IndexFiles()) {
    // An index in memory has no file to swap, so it is laid out and filled in place.
    if (file->GetMemoryStream() != nullptr) {
      file->LayOutAnew();
      FillTags(*file, *this);
      file->Flush();
      continue;
    }
    // The new file is built beside the old one and moved over it: a stop at
    // any point leaves the old tags or the new ones.
    if (!files) files = std::make_unique<FileSwitch>(FileName());
    const std::string path = file->FileName();
    {
      // The inner block destroys the new file object before Install moves its file over the old
      // one.
      IndexFile fresh(this);
      fresh.SetFileName(files->NewName(path));
      fresh.SetMode(pfExclusiveCreate);
      fresh.Open();
      fresh.LayOutFrom(*file);
      FillTags(fresh, *this);
      fresh.Flush();
      // Checked before Install, so a failed write throws while the old file is still in place.
      if (fresh.WriteError()) throw EDbfWriteError(str::kWriteIndexError);
    }
    files->Install(path);
    const PagedFileMode mode = file->Mode();
    file->Close();
    // Reopening in create mode would start the file afresh and lose the tags just built. The same
    // object is reopened, so production_ and the list stay valid.
    file->SetMode(mode == pfExclusiveCreate ? pfExclusiveOpen : mode);
    file->Open();
  }
  // The tags are of the table as it is now.
  if (production_ != nullptr) production_->Stamp(RecordCount(), FileSize());
}

// The pointers are borrowed and last until their file is closed. The cast relies on each entry
// being an IndexMaintenance, the type both insertions above create.
std::vector<IndexFile*> DbfFile::IndexFiles() const {
  std::vector<IndexFile*> files;
  for (const auto& index : indexes_)
    files.push_back(&static_cast<IndexMaintenance&>(*index).File());
  return files;
}

}  // namespace dbf
