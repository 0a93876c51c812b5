/*
 * Records the old contents of file ranges before they are overwritten and puts them back when a
 * change is given up. Begin arms the object, and BeforeWrite then leads through StateOf and
 * SaveRange to Append, where the entries are written. Commit syncs the files if durable and
 * unlinks the journal. RollBack reads the entries back from the journal file through ReplayStream,
 * the routine Replay also uses on a leftover, so both restore in the same way. A failed append
 * sets failed_, which refuses further writes until the change is ended.
 */
#include "dbf/io/dbf_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_fileswitch.h"
#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

constexpr char kMagic[8] = {'M', 'J', '2', 'J', 'R', 'N', 'L', '1'};
constexpr int kHeaderSize = 16;
constexpr int kEntryHeaderSize = 24;
constexpr uint8_t kFileEntry = 1;
constexpr uint8_t kImageEntry = 2;
// Entry header fields.
constexpr int kKindAt = 0;
constexpr int kSlotAt = 4;
constexpr int kOffsetAt = 8;
constexpr int kLengthAt = 16;
// The CRC is the last header field: 20 + 4 gives kEntryHeaderSize, and the data follows directly.
constexpr int kCrcAt = 20;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Inverting on the way in and out lets calls be chained: Crc(Crc(0, a), b) is the CRC of a
// followed by b. EntryCrc relies on this to cover pieces that do not lie together in memory.
uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = CrcTable();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The CRC of an entry: the nonce, the header up to its CRC field, the data.
uint32_t EntryCrc(uint32_t nonce, const uint8_t* head, const uint8_t* data, size_t n) {
  // Mixing in the nonce makes an intact entry of another change fail its check under this
  // journal's header.
  uint8_t le[4];
  PutLE32(le, nonce);
  uint32_t crc = Crc(0, le, 4);
  crc = Crc(crc, head, kCrcAt);
  return Crc(crc, data, n);
}

// Keeps the slash, so the result can be put straight before a name: "data/a.dbf" gives "data/",
// and "a.dbf" gives an empty string.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void SyncDirectoryQuietly(const std::string& path) {
  try {
    SyncDirectoryOf(path);
  } catch (const EDbfError&) {
    // The files themselves are synced; their directory entry is the system's.
  }
}

namespace {

[[noreturn]] void ReplayFailed(const std::string& name, const std::string& why) {
  throw EDbfError(Format(str::kJournalReplayFailed, name.c_str(), why.c_str()));
}

// Rolls back what `journal` holds (the journal file `name`) and clears it;
// `sync`: the files it restores are synced before the journal is cleared.
void ReplayStream(Stream& journal, const std::string& name, bool sync) {
  const int64_t size = journal.Size();
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (size > 0) {
    const int64_t got = journal.ReadAt(0, bytes.data(), size);
    if (got < 0) ReplayFailed(name, std::strerror(errno));
    bytes.resize(size_t(got));
  }
  struct Slot {
    std::string path;
    int64_t length = 0;
    std::unique_ptr<Stream> stream;
  };
  std::vector<Slot> slots;
  const std::string dir = DirectoryOf(name);
  // Without a valid header no slot is filled, no file is touched and the journal is merely
  // cleared. Append sends the header in the same write as the first entry, ahead of the write
  // which that entry protects.
  const bool valid_header = bytes.size() >= size_t(kHeaderSize) &&
                            std::memcmp(bytes.data(), kMagic, 8) == 0 &&
                            GetLE32(bytes.data() + 12) == Crc(0, bytes.data(), 12);
  if (valid_header) {
    const uint32_t nonce = GetLE32(bytes.data() + 8);
    size_t pos = kHeaderSize;
    while (pos + kEntryHeaderSize <= bytes.size()) {
      const uint8_t* head = bytes.data() + pos;
      const uint8_t kind = head[kKindAt];
      const uint32_t slot = GetLE32(head + kSlotAt);
      const int64_t offset = int64_t(GetLE64(head + kOffsetAt));
      const uint32_t length = GetLE32(head + kLengthAt);
      // The loop condition guarantees that the subtraction cannot wrap below zero.
      if (length > bytes.size() - pos - kEntryHeaderSize) break;
      const uint8_t* data = head + kEntryHeaderSize;
      if (GetLE32(head + kCrcAt) != EntryCrc(nonce, head, data, length) || offset < 0) break;
      pos += kEntryHeaderSize + length;
      if (kind == kFileEntry) {
        // Slots are numbered in order of appearance, so a file entry must carry exactly the next
        // number; an image may name only a slot already seen.
        if (slot != slots.size()) break;
        Slot s;
        s.path.assign(reinterpret_cast<const char*>(data), length);
        if (s.path.find('/') == std::string::npos) s.path = dir + s.path;
        s.length = offset;
        int err = 0;
        // This is a second descriptor on a file that may be open elsewhere. Open-file-description
        // locks belong to one open, so closing this stream leaves the locks held through a
        // PagedFile in place.
        s.stream = PagedFile::OpenFileStream(s.path, O_RDWR, &err);
        // A file that is gone has nothing left to put back.
        if (!s.stream && err != ENOENT) ReplayFailed(name, s.path + ": " + std::strerror(err));
        slots.push_back(std::move(s));
      } else if (kind == kImageEntry) {
        if (slot >= slots.size()) break;
        // The order of images does not matter, because SaveRange saves no byte twice within a
        // change.
        Slot& s = slots[slot];
        if (s.stream && s.stream->WriteAt(offset, data, length) < int64_t(length))
          ReplayFailed(name, s.path + ": " + std::strerror(errno ? errno : EIO));
      } else {
        break;
      }
    }
  }
  // Lengths come after the images. A file that grew from 1000 to 1100 bytes is cut back here; one
  // that was cut to 600 has already regained bytes 600 to 1000 from its image.
  for (Slot& s : slots) {
    if (!s.stream) continue;
    if (s.stream->Size() != s.length && !s.stream->SetSize(s.length))
      ReplayFailed(name, s.path + ": " + std::strerror(errno ? errno : EIO));
    if (const int err = sync ? s.stream->Sync() : 0; err != 0)
      ReplayFailed(name, s.path + ": " + std::strerror(err));
  }
  // Cleared only once each file is restored. A failure above throws with the journal intact, and
  // repeating the replay writes the same bytes again.
  if (!journal.SetSize(0)) ReplayFailed(name, std::strerror(errno ? errno : EIO));
  if (sync) journal.Sync();
}

}  // namespace

Journal::Journal(std::string file_name) : name_(std::move(file_name)) {}

Journal::~Journal() = default;

bool Journal::OpenFile() {
  if (stream_) return true;
  int err = 0;
  stream_ = PagedFile::OpenFileStream(name_, O_RDWR | O_CREAT | O_TRUNC, &err);
  if (!stream_) {
    // The caller up the chain, PagedFile::Journaled, records errno, so the error of the open is
    // put there.
    errno = err;
    return false;
  }
  // The journal's name must last as long as the bytes it protects.
  if (durable_) SyncDirectoryQuietly(name_);
  return true;
}

bool Journal::Begin() {
  // A journal found here was left by a writer that is gone (the caller holds
  // the journal lock): its change is taken back first.
  bool replayed = false;
  if (IsHot(name_)) {
    Replay(name_, durable_);
    replayed = true;
  }
  static std::mt19937 random{std::random_device{}()};
  nonce_ = uint32_t(random());
  live_ = true;
  failed_ = false;
  unsynced_ = false;
  end_ = 0;
  files_.clear();
  // Without a stream, the first Append creates the file anew and truncated.
  stream_.reset();
  return replayed;
}

void Journal::End() {
  live_ = false;
  failed_ = false;
  unsynced_ = false;
  end_ = 0;
  files_.clear();
  stream_.reset();
}

// Builds the whole entry in scratch_ and sends it with one write at end_, which advances only when
// all bytes went out.
bool Journal::Append(uint8_t kind, uint32_t slot, int64_t offset, const uint8_t* data,
                     uint32_t length) {
  // The file is made by the first entry of a change and removed by its
  // commit: no change, no journal beside the table.
  if (!stream_ && !OpenFile()) {
    failed_ = true;
    return false;
  }
  scratch_.clear();
  // The first entry brings the journal header with it: for a 12-byte file name the write is 16 +
  // 24 + 12 = 52 bytes, and end_ becomes 52.
  if (end_ == 0) {
    scratch_.resize(kHeaderSize);
    std::memcpy(scratch_.data(), kMagic, 8);
    PutLE32(scratch_.data() + 8, nonce_);
    PutLE32(scratch_.data() + 12, Crc(0, scratch_.data(), 12));
  }
  const size_t at = scratch_.size();
  // Resizing after the clear fills with zeros, so the three unused bytes behind the kind, which
  // the CRC covers, have a fixed value.
  scratch_.resize(at + kEntryHeaderSize + length);
  uint8_t* head = scratch_.data() + at;
  head[kKindAt] = kind;
  PutLE32(head + kSlotAt, slot);
  PutLE64(head + kOffsetAt, uint64_t(offset));
  PutLE32(head + kLengthAt, length);
  if (length > 0) std::memcpy(head + kEntryHeaderSize, data, length);
  PutLE32(head + kCrcAt, EntryCrc(nonce_, head, head + kEntryHeaderSize, length));
  const int64_t n = int64_t(scratch_.size());
  if (stream_->WriteAt(end_, scratch_.data(), n) < n) {
    failed_ = true;
    return false;
  }
  end_ += n;
  unsynced_ = true;
  return true;
}

// Finds the state of a file or, at its first write in this change, notes its length in the
// journal. The state is added only after its entry is written, so slot numbers match the entries.
// The pointer is good until another file is added.
Journal::FileState* Journal::StateOf(PagedFile& file) {
  for (FileState& s : files_)
    if (s.file == &file) return &s;
  FileState s;
  s.file = &file;
  s.slot = uint32_t(files_.size());
  s.length = file.stream_->Size();
  std::string name = file.FileName();
  if (DirectoryOf(name) == DirectoryOf(name_)) name = name.substr(DirectoryOf(name).size());
  if (!Append(kFileEntry, s.slot, s.length, reinterpret_cast<const uint8_t*>(name.data()),
              uint32_t(name.size())))
    return nullptr;
  files_.push_back(std::move(s));
  return &files_.back();
}

// Saves only the gaps that earlier calls left. With 100-200 and 300-400 saved, a request for
// 150-350 moves cur to 200, saves 200-300, then jumps to 400 and ends.
bool Journal::SaveRange(FileState& state, int64_t from, int64_t to) {
  std::vector<uint8_t> bytes;
  auto save = [&](int64_t a, int64_t b) {
    bytes.resize(size_t(b - a));
    const int64_t got = state.file->stream_->ReadAt(a, bytes.data(), b - a);
    if (got < 0) {
      failed_ = true;
      return false;
    }
    if (!Append(kImageEntry, state.slot, a, bytes.data(), uint32_t(got))) return false;
    state.saved[a] = b;
    return true;
  };
  int64_t cur = from;
  auto it = state.saved.upper_bound(cur);
  if (it != state.saved.begin()) cur = std::max(cur, std::prev(it)->second);
  while (cur < to) {
    auto next = state.saved.lower_bound(cur);
    const int64_t gap_end = next == state.saved.end() ? to : std::min(to, next->first);
    if (gap_end > cur && !save(cur, gap_end)) return false;
    if (next == state.saved.end()) break;
    cur = std::max(gap_end, next->second);
  }
  return true;
}

bool Journal::BeforeWrite(PagedFile& file, int64_t pos, int64_t len) {
  if (!live_) return true;
  if (failed_) return false;
  FileState* state = StateOf(file);
  if (state == nullptr) return false;
  // Bytes beyond the original length need no image, as a rollback cuts them off: with length 1000,
  // a write of 950 to 1050 saves 950 to 1000.
  const int64_t to = std::min(pos + len, state->length);
  if (pos < to && !SaveRange(*state, pos, to)) return false;
  // The caller writes to the file as soon as this returns, so the entries must be on disk by now.
  // This includes a file entry written without any image.
  if (durable_ && unsynced_) {
    if (stream_->Sync() != 0) {
      failed_ = true;
      return false;
    }
    unsynced_ = false;
  }
  return true;
}

bool Journal::Commit() {
  if (!live_) return true;
  if (stream_) {
    // The files must be on disk before the journal goes. Returning false here leaves the change
    // live, so RollBack can still undo it.
    if (durable_)
      for (FileState& s : files_)
        if (!s.file->Sync()) return false;
    // Removing the journal commits; truncating it does as well where it
    // cannot be removed.
    if (::unlink(name_.c_str()) != 0 && !stream_->SetSize(0)) return false;
    // Done in the system's cache the change is whole; the sync makes it last
    // across a power cut, and a failed one leaves it whole either way.
    if (durable_) SyncDirectoryQuietly(name_);
  }
  End();
  return true;
}

bool Journal::RollBack() {
  if (!live_) return true;
  bool ok = true;
  if (stream_) {
    try {
      // A half-written last entry does no harm: it fails its length or CRC check and ends the
      // replay.
      ReplayStream(*stream_, name_, durable_);
      ::unlink(name_.c_str());
    } catch (const EDbfError&) {
      ok = false;
    }
  }
  // Forgets only the state in memory; after a failed replay the journal file stays.
  End();
  return ok;
}

// An empty file is not hot, which is why truncating the journal commits as well as removing it.
bool Journal::IsHot(const std::string& file_name) {
  struct stat st;
  return ::stat(file_name.c_str(), &st) == 0 && st.st_size > 0;
}

void Journal::Replay(const std::string& file_name, bool sync) {
  int err = 0;
  std::unique_ptr<Stream> stream = PagedFile::OpenFileStream(file_name, O_RDWR, &err);
  if (!stream) {
    // Another process may have removed it since it was seen; then nothing is left to undo.
    if (err == ENOENT) return;
    ReplayFailed(file_name, std::strerror(err));
  }
  ReplayStream(*stream, file_name, sync);
  ::unlink(file_name.c_str());
}

void Journal::RemoveIfEmpty(const std::string& file_name) {
  struct stat st;
  if (::stat(file_name.c_str(), &st) == 0 && st.st_size == 0) ::unlink(file_name.c_str());
}

}  // namespace dbf
