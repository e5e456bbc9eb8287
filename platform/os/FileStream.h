// The class library's file stream over os::File: the share modes and
// creation rules of File.h with the stream's position.
//
// Mode: one of fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite, combined
// with one of the share flags. fmShareCompat (no flag) counts as exclusive,
// as it did on the class library's original platform. fmCreate creates or
// empties the file with read-write access; it never empties a file that
// another handle holds in a conflicting mode.
//
// Errors: the constructor raises EFCreateError / EFOpenError; Read raises
// EReadError on an I/O error (a short count only at the end of the file);
// Write raises EWriteError unless it wrote everything; Seek before the start
// raises EInOutError.
// Threads: one thread at a time per stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Stream.h"

#include "platform/os/File.h"

constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_->Path(); }
  os::File& Handle() { return *file_; }

 private:
  std::unique_ptr<os::File> file_;
  int64_t position_ = 0;
};
