// Error classes, printf-style message formatting and the byte-order helpers of
// the storage engine. No other module shuffles bytes by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "db/db_error.h"
#include "db/db_util.h"

namespace dbf {

// Errors raised by the table engine with its fixed English messages.
class EDbfError : public db::EDatabaseError {
 public:
  explicit EDbfError(const std::string& message) : db::EDatabaseError(message) {}
};

// A key that a distinct or unique tag already holds: the change was refused
// and taken back.
class EKeyViolation : public EDbfError {
 public:
  explicit EKeyViolation(const std::string& message) : EDbfError(message) {}
};

// Write failures noticed while appending a record.
class EDbfWriteError : public EDbfError {
 public:
  explicit EDbfWriteError(const std::string& message) : EDbfError(message) {}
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
