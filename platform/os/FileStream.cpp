/*
 * Turns a mode word into os::File access, share and disposition arguments, then serves byte reads
 * and writes at a position the stream keeps itself. Reads and writes start at that position and
 * advance it, while Seek and SetSize can move it without transferring data. The constructor
 * creates the file object that the other methods rely on.
 */
#include "platform/os/FileStream.h"

#include <cerrno>

#include "platform/rtl/Exceptions.h"

namespace {

os::Share ShareOf(uint16_t mode) {
  switch (mode & 0xF0) {
    case fmShareDenyWrite: return os::Share::DenyWrite;
    case fmShareDenyRead: return os::Share::DenyRead;
    case fmShareDenyNone: return os::Share::DenyNone;
    default: return os::Share::Exclusive;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) {
  // All eight high bits must match, so share flags in the low byte do not disturb the test.
  if ((mode & fmCreate) == fmCreate) {
    file_ = std::make_unique<os::File>(fileName, os::Access::ReadWrite, ShareOf(mode), os::Disposition::CreateAlways);
    return;
  }
  os::Access access = (mode & 3) == fmOpenWrite       ? os::Access::Write
                      : (mode & 3) == fmOpenReadWrite ? os::Access::ReadWrite
                                                      : os::Access::Read;
  file_ = std::make_unique<os::File>(fileName, access, ShareOf(mode), os::Disposition::OpenExisting);
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t n = static_cast<int64_t>(file_->ReadAt(position_, buffer, static_cast<size_t>(count)));
  position_ += n;
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  file_->WriteAt(position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soFromBeginning ? 0
                 : origin == soFromCurrent ? position_
                                                     : file_->Size();
  // At position 10, an offset of -11 is below -10 and raises, leaving the position unchanged; -10
  // is accepted and gives 0.
  if (offset < -base)
    throw EInOutError("Cannot seek before the start of file \"" + file_->Path() + "\"", EINVAL);
  position_ = base + offset;
  return position_;
}

int64_t TFileStream::Size() { return file_->Size(); }

void TFileStream::SetSize(int64_t size) {
  file_->SetSize(size);
  // Shrinking the file pulls the position back to the new end; growing it leaves the position
  // alone.
  if (position_ > size) position_ = size;
}
