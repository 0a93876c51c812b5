// The table file's list of open index files: the production index that opens
// with the table, separate index files, and the tags that are created, removed
// and rebuilt through the table. The table file itself reaches these files
// only through MaintainedIndex.
#include <cctype>
#include <cstdio>

#include "db/db_util.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_dbffile.h"

namespace dbf {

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
  indexes_.insert(indexes_.begin(), std::make_unique<IndexMaintenance>(std::move(file)));
  production_ = raw;
  return raw;
}

void DbfFile::AddIndexFile(std::unique_ptr<IndexFile> file) {
  indexes_.push_back(std::make_unique<IndexMaintenance>(std::move(file)));
}

void DbfFile::CloseIndexFile(IndexFile* file) {
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    if (&static_cast<IndexMaintenance&>(**it).File() != file) continue;
    if (file == production_) production_ = nullptr;
    indexes_.erase(it);
    return;
  }
}

std::vector<std::string> DbfFile::IndexNames() const {
  std::vector<std::string> names;
  for (IndexFile* file : IndexFiles()) {
    if (file == production_) {
      const std::vector<std::string> tags = file->TagNames();
      names.insert(names.end(), tags.begin(), tags.end());
    } else {
      names.push_back(file->FileName());
    }
  }
  return names;
}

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

void DbfFile::CreateIndexTag(const std::string& name, const std::string& expression,
                             db::IndexOptions options) {
  if (NeedLocks() || !Active()) throw EDbfError(str::kNeedExclusiveAccess);
  IndexFile* file = nullptr;
  bool created = false;
  if (HasFileExtension(name)) {
    const std::string path = IndexPath(name);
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
    created = production_ == nullptr && !FileExists(ProductionIndexFileName());
    file = OpenProductionIndex(created);
    if (file == nullptr)
      throw EDbfError(Format(str::kIndexCorrupt, ProductionIndexFileName().c_str(),
                             "refused by its collation"));
    if (file->IsMdx() && file->SelectTag(name)) file->RemoveTag(name);
  }
  bool added = false;
  try {
    std::string upper = expression;
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    file->AddTag(name, upper, options);
    added = true;
    file->FillTag(*this);
    file->Flush();
    if (!HasFileExtension(name)) {
      SetTableFlags(1);
      // A tag made from the records is of the table as it is now.
      if (file->StampState(RecordCount(), FileSize()) == 0) file->RebuildTags(*this);
      file->Stamp(RecordCount(), FileSize());
    }
    if (Durable()) {
      file->Sync();
      Sync();
      if (created) SyncDirectoryOf(file->FileName());
    }
  } catch (...) {
    if (created) {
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
      const std::string gone = path;
      CloseIndexFile(file);
      std::remove(gone.c_str());
      return;
    }
  }
}

void DbfFile::RebuildIndexes() {
  if (NeedLocks() || !Active()) throw EDbfError(str::kNeedExclusiveAccess);
  for (IndexFile* file : IndexFiles()) {
    for (int i = 0; i < file->TagCount(); ++i) {
      file->SelectTagIndex(i);
      file->ReinitTag();
      file->FillTag(*this);
    }
    file->Flush();
  }
  // The tags are of the table as it is now.
  if (production_ != nullptr) production_->Stamp(RecordCount(), FileSize());
}

std::vector<IndexFile*> DbfFile::IndexFiles() const {
  std::vector<IndexFile*> files;
  for (const auto& index : indexes_)
    files.push_back(&static_cast<IndexMaintenance&>(*index).File());
  return files;
}

}  // namespace dbf
