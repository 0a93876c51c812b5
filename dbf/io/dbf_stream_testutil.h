// Test helper: a stream that passes everything to the one it wraps; fault
// injectors derive from it and change what they need.
#pragma once

#include <memory>
#include <utility>

#include "dbf/io/dbf_pgfile.h"

namespace dbf::testutil {

class ForwardingStream : public Stream {
 public:
  explicit ForwardingStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}
  int64_t ReadAt(int64_t pos, void* buf, int64_t len) override {
    return inner_->ReadAt(pos, buf, len);
  }
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    return inner_->WriteAt(pos, buf, len);
  }
  int64_t Size() override { return inner_->Size(); }
  bool SetSize(int64_t size) override { return inner_->SetSize(size); }
  int Lock(short type, int64_t offset, int64_t length) override {
    return inner_->Lock(type, offset, length);
  }
  int Sync() override { return inner_->Sync(); }

 private:
  std::unique_ptr<Stream> inner_;
};

}  // namespace dbf::testutil
