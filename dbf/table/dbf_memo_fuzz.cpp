// Reads memos from a memo file image of any flavour: every block of the file
// and a few block numbers taken from the input, which may lie anywhere.
//
// Input: one byte choosing the table variant (dBASE III, IV, 7, FoxPro, Visual
// FoxPro), two 32-bit little-endian block numbers, then the memo file image.
// The engine's errors are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "db/db_error.h"
#include "dbf/table/dbf_memo.h"

namespace {

constexpr dbf::XBaseVersion kVersions[] = {dbf::xBaseIII, dbf::xBaseIV, dbf::xBaseVII, dbf::xFoxPro,
                                           dbf::xVisualFoxPro};
constexpr int kMaxBlocks = 1024;  // blocks read in order from the first

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const dbf::XBaseVersion version = kVersions[data[0] % 5];
  uint32_t far[2];
  std::memcpy(far, data + 1, 8);
  auto image = std::make_shared<dbf::MemoryStream>();
  image->data().assign(data + 9, data + size);

  std::unique_ptr<dbf::MemoFile> memo = dbf::NewMemoFile(version, true);
  memo->SetStream(image);
  memo->SetMode(dbf::pfMemoryOpen);
  std::string text;
  try {
    memo->Open();
    const int64_t blocks = int64_t(image->data().size()) / memo->BlockSize() + 1;
    for (int64_t b = 0; b <= blocks && b < kMaxBlocks; ++b) {
      try {
        memo->ReadMemo(b, &text);
      } catch (const db::EDatabaseError&) {
      }
    }
    for (uint32_t b : far) memo->ReadMemo(int64_t(b), &text);
  } catch (const db::EDatabaseError&) {
  }
  return 0;
}
