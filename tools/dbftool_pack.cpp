// dbftool pack: drops the deleted records and the memo blocks no record uses.
//
// The table is opened exclusively. The live records go to a new table file
// (the header copied, the record count set), their memos, block for block as
// stored, to a new memo file; both are synced, then moved over the old files.
// The old files are kept under a second name until both moves are done and put
// back if one fails, so a failure at any point leaves them whole.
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

#include "dbf/io/dbf_common.h"
#include "tools/dbftool.h"

namespace dbftool {

namespace {

constexpr int64_t kCopyChunk = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new file written in order; removed unless committed.
class NewFile {
 public:
  explicit NewFile(std::string name) : name_(std::move(name)) {
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot create " + name_);
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::string& Name() const { return name_; }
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
  void Sync() {
    if (::fsync(fd_) != 0) Fail("cannot sync " + name_);
    if (::close(fd_) != 0) Fail("cannot close " + name_);
    fd_ = -1;
  }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool kept_ = false;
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

// The directory of `path`, synced so that the renames are on disk.
void SyncDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

  NewFile table_out(path + ".pack-new");
  std::unique_ptr<NewFile> memo_out;
  if (memo) {
    memo_out = std::make_unique<NewFile>(memo_name + ".pack-new");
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
    memo_out->Sync();
  }
  table_out.Sync();
  file.Close();

  // The old files stay reachable under a second name until both moves are done.
  struct Move {
    std::string from, to, old;
  };
  std::vector<Move> moves;
  if (memo_out) moves.push_back({memo_out->Name(), memo_name, memo_name + ".pack-old"});
  moves.push_back({table_out.Name(), path, path + ".pack-old"});
  for (size_t i = 0; i < moves.size(); ++i) {
    ::unlink(moves[i].old.c_str());
    if (::link(moves[i].to.c_str(), moves[i].old.c_str()) != 0) {
      const int error = errno;
      for (size_t k = 0; k < i; ++k) ::unlink(moves[k].old.c_str());
      errno = error;
      Fail("cannot keep " + moves[i].to);
    }
  }
  size_t done = 0;
  for (; done < moves.size(); ++done)
    if (::rename(moves[done].from.c_str(), moves[done].to.c_str()) != 0) break;
  if (done < moves.size()) {
    const int error = errno;
    for (size_t i = 0; i < moves.size(); ++i) {
      if (i < done)
        ::rename(moves[i].old.c_str(), moves[i].to.c_str());
      else
        ::unlink(moves[i].old.c_str());
    }
    errno = error;
    Fail("cannot replace " + moves[done].to);
  }
  table_out.Keep();
  if (memo_out) memo_out->Keep();
  SyncDirectory(path);
  for (const Move& m : moves) ::unlink(m.old.c_str());
  // The records moved: every tag of the table is built again from them.
  dbf::DbfFile packed;
  packed.SetFileName(path);
  packed.SetMode(dbf::pfExclusiveOpen);
  packed.Open();
  if (!packed.IndexFiles().empty()) packed.RebuildIndexes();
  return 0;
}

}  // namespace dbftool
