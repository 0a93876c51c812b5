// Error classes, printf-style message formatting and the byte-order helpers of
// the storage engine. No other module shuffles bytes by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "db/db_error.h"
#include "db/db_util.h"

namespace dbf {

// Errors raised by the table engine with its fixed English messages. Those
// about one file (a table, memo or index file) name it, as the table named it,
// so that a caller can say which file is concerned; the message stays as is.
class EDbfError : public db::EDatabaseError {
 public:
  explicit EDbfError(const std::string& message, std::string file_name = {})
      : db::EDatabaseError(message), file_name_(std::move(file_name)) {}
  const std::string& file_name() const { return file_name_; }  // empty: no one file
  // Names the file when the raiser could not (a check that sees bytes only).
  void SetFileNameIfUnset(const std::string& name) {
    if (file_name_.empty()) file_name_ = name;
  }

 private:
  std::string file_name_;
};

// Write failures noticed while changing a record, with the errno of the
// failed transfer (0 when the system gave none, as for a short write).
class EDbfWriteError : public EDbfError {
 public:
  explicit EDbfWriteError(const std::string& message, std::string file_name = {},
                          int error_code = 0)
      : EDbfError(message, std::move(file_name)), error_code_(error_code) {}
  int error_code() const { return error_code_; }

 private:
  int error_code_;
};

// A key that a unique or primary tag already holds; names the index file.
class EDbfKeyViolation : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// Record numbers are 32-bit in index entries, bookmarks and record locks, so a
// table holds at most this many records.
constexpr int64_t kMaxRecordCount = 2147483647;

// printf-style formatting into a std::string.
using db::Format;

// Little-endian access (table headers, descriptors, .dbt headers, index files).
inline uint16_t GetLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t GetLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint64_t(GetLE32(b)) | (uint64_t(GetLE32(b + 4)) << 32);
}
inline void PutLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void PutLE64(void* p, uint64_t v) {
  PutLE32(p, uint32_t(v));
  PutLE32(static_cast<uint8_t*>(p) + 4, uint32_t(v >> 32));
}

// Big-endian access (level-7 binary fields, .fpt headers).
inline uint16_t GetBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t GetBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t GetBE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint64_t(GetBE32(b)) << 32) | uint64_t(GetBE32(b + 4));
}
inline void PutBE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void PutBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}
inline void PutBE64(void* p, uint64_t v) {
  PutBE32(p, uint32_t(v >> 32));
  PutBE32(static_cast<uint8_t*>(p) + 4, uint32_t(v));
}

}  // namespace dbf
