// dbftool pack: drops the deleted records and the memo blocks no record uses.
//
// The table is opened exclusively. The live records go to a new table file
// (the header copied, the record count set), their memos, block for block as
// stored, to a new memo file, and the production index is laid out anew over
// the new table; all three are built in the switch directory beside the
// table, synced, and moved over the old files in one switch (dbf_fileswitch.h):
// a stop at any point leaves the old three files or the new three.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_fileswitch.h"
#include "tools/dbftool.h"

namespace dbftool {

namespace {

constexpr int64_t kCopyChunk = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new file written in order (the switch removes it unless committed).
class NewFile {
 public:
  explicit NewFile(std::string name) : name_(std::move(name)) {
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot create " + name_);
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int64_t Size() const { return size_; }
  void Write(const void* data, int64_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
      const ssize_t n = ::write(fd_, p, size_t(length));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot write " + name_);
      p += n;
      length -= n;
      size_ += n;
    }
  }
  void WriteAt(const void* data, int64_t length, int64_t pos) {
    if (::pwrite(fd_, data, size_t(length), pos) != length) Fail("cannot write " + name_);
  }
  void Close() {
    if (::close(fd_) != 0) Fail("cannot close " + name_);
    fd_ = -1;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// Copies the blocks of one memo to the end of the new memo file and returns
// its new first block.
int64_t CopyMemo(dbf::MemoFile& memo, int64_t block, const MemoExtent& extent, NewFile& out) {
  const int block_size = memo.BlockSize();
  const int64_t first = out.Size() / block_size;
  const int64_t length = extent.blocks * block_size;
  std::vector<char> buf(size_t(std::min(length, kCopyChunk)));
  const char filler = dbf::IsFoxPro(memo.DbfVersion()) ? 0 : ' ';
  for (int64_t done = 0; done < length;) {
    const int64_t want = std::min<int64_t>(kCopyChunk, length - done);
    const int64_t got =
        std::max<int64_t>(memo.ReadBlock(buf.data(), want, block * block_size + done), 0);
    std::fill(buf.begin() + got, buf.begin() + want, filler);  // a last block cut by the file end
    out.Write(buf.data(), want);
    done += want;
  }
  return first;
}

// Lays the production index out anew beside the new table `new_path` and
// fills its tags from the new table's records.
void BuildIndex(dbf::IndexFile& old_index, const std::string& new_path,
                const std::string& index_path) {
  dbf::DbfFile packed;
  packed.SetFileName(new_path);
  packed.SetMode(dbf::pfExclusiveOpen);
  packed.SetOnIndexMissing([] { return false; });  // it is being built
  packed.Open();
  dbf::IndexFile fresh(&packed);
  fresh.SetFileName(index_path);
  fresh.SetMode(dbf::pfExclusiveCreate);
  fresh.Open();
  fresh.LayOutFrom(old_index);
  for (int i = 0; i < fresh.TagCount(); ++i) {
    fresh.SelectTagIndex(i);
    fresh.FillTag(packed);
  }
  // The tags are of the packed table: its count and length, not the old
  // table's that the copied header holds.
  fresh.Stamp(packed.RecordCount(), packed.FileSize());
  fresh.Flush();
  if (fresh.WriteError()) Fail("cannot write " + index_path);
}

}  // namespace

int Pack(const std::string& path) {
  // A full disk or a file size limit shows as a write error, not a signal.
  ::signal(SIGXFSZ, SIG_IGN);

  dbf::DbfFile file;
  file.SetFileName(path);
  file.SetMode(dbf::pfExclusiveOpen);
  file.Open();
  if (file.HeaderLength() == 0) return 0;
  const int header_length = file.HeaderLength();
  const int record_length = file.RecordLength();
  dbf::MemoFile* memo = file.Memo();
  if (memo && memo->BlockSize() <= 0)
    memo = nullptr;  // a Visual FoxPro table without its memo file
  const std::string memo_name = memo ? memo->FileName() : "";

  dbf::IndexFile* index = file.ProductionIndex();
  if (index == nullptr && !dbf::IsFoxPro(file.DbfVersion()) && file.TableFlags() != 0 &&
      dbf::FileExists(file.ProductionIndexFileName()))
    throw std::runtime_error("the production index " + file.ProductionIndexFileName() +
                             " cannot be opened with the table; it would be left over the "
                             "packed records");

  dbf::FileSwitch files(path);
  NewFile table_out(files.NewName(path));
  std::unique_ptr<NewFile> memo_out;
  if (memo) {
    memo_out = std::make_unique<NewFile>(files.NewName(memo_name));
    std::vector<uint8_t> head(dbf::kMemoHeaderSize, 0);
    memo->ReadBlock(head.data(), dbf::kMemoHeaderSize, 0);
    memo_out->Write(head.data(), dbf::kMemoHeaderSize);
    const int block_size = memo->BlockSize();
    const int64_t pad = (block_size - dbf::kMemoHeaderSize % block_size) % block_size;
    const std::vector<uint8_t> zeros(size_t(pad), 0);
    memo_out->Write(zeros.data(), pad);
  }
  std::vector<uint8_t> header(static_cast<size_t>(header_length));
  std::memcpy(header.data(), file.Header(), header.size());
  table_out.Write(header.data(), header_length);

  const dbf::DbfFieldDefs& defs = file.FieldDefs();
  std::vector<uint8_t> record(static_cast<size_t>(record_length));
  const int64_t records = file.RecordCount();
  uint32_t kept = 0;
  for (int64_t n = 1; n <= records; ++n) {
    if (file.ReadRecord(n, record.data()) != record_length)
      throw std::runtime_error(
          dbf::Format("record %lld cannot be read", static_cast<long long>(n)));
    if (record[0] == '*') continue;
    for (const dbf::DbfFieldDef& f : defs) {
      dbf::FieldValue value;
      if (!f.IsBlob() || !memo || !file.GetFieldData(f, db::ftInteger, record.data(), &value))
        continue;
      const int64_t block = std::get<int64_t>(value);
      const MemoExtent extent = block > 0 ? WalkMemo(*memo, block) : MemoExtent{};
      if (extent.blocks == 0) {
        file.SetFieldData(f, db::ftInteger, nullptr, record.data());
        continue;
      }
      const dbf::FieldValue moved = CopyMemo(*memo, block, extent, *memo_out);
      file.SetFieldData(f, db::ftInteger, &moved, record.data());
    }
    table_out.Write(record.data(), record_length);
    ++kept;
  }
  const uint8_t eof = 0x1A;
  table_out.Write(&eof, 1);
  // Header: today's date and the new record count.
  const time_t now = std::time(nullptr);
  struct tm today;
  localtime_r(&now, &today);
  header[1] = uint8_t(today.tm_year);
  header[2] = uint8_t(today.tm_mon + 1);
  header[3] = uint8_t(today.tm_mday);
  dbf::PutLE32(header.data() + 4, kept);
  table_out.WriteAt(header.data(), 32, 0);
  if (memo_out) {
    uint8_t next[4];
    const int64_t free_block = memo_out->Size() / memo->BlockSize();
    if (dbf::IsFoxPro(memo->DbfVersion()))
      dbf::PutBE32(next, uint32_t(free_block));
    else
      dbf::PutLE32(next, uint32_t(free_block));
    memo_out->WriteAt(next, 4, 0);
    memo_out->Close();
  }
  table_out.Close();
  if (index != nullptr) BuildIndex(*index, files.NewName(path), files.NewName(index->FileName()));
  // Synced, then switched while the old table is still held.
  files.Commit();
  return 0;
}

}  // namespace dbftool
