/*
 * Runs bytes through a chain of protections and supplies the buffer helpers that go with it.
 * CodeString and CodeFile wrap their data in streams and hand them to CodeStream, which cuts them
 * into pieces for CodeBuf; CodeBuffer passes a single buffer there directly. Both CodeStream and
 * CodeBuffer bracket the work with CodeInit and CodeDone, and CodeDone also follows when coding
 * raises. In this base class those three calls only pass on to the next link, so the actual change
 * of bytes comes from descendants.
 */
#include "db/core/ORVDecUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/FileStream.h"
#include "platform/rtl/Stream.h"

TProgressEvent Progress;

namespace {

constexpr std::int64_t kPieceSize = 4096;

// True when both names exist and denote the same file (device and inode),
// whatever their spelling.
bool SameFile(const std::string& a, const std::string& b) {
  // stat follows symbolic links, so a link and its target count as the same file, as do two hard
  // links. A name that does not exist gives false.
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

void DoProgress(TObject* sender, std::int64_t current, std::int64_t maximal) {
  // Calling an empty std::function would throw, hence the test.
  if (Progress) Progress(sender, current, maximal);
}

void RaiseNotImplemented(int n) { throw Exception("Not implemented " + std::to_string(n)); }

void SwapIntegerBuffer(const void*, void*, int) { RaiseNotImplemented(8); }

void SecureFill(void* data, std::size_t size, std::uint8_t value) {
  std::memset(data, value, size);
  // The empty assembly statement claims to read the memory, so the stores
  // above cannot be removed as dead even when the memory is freed next.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void XORBuffers(const void* i1, const void* i2, std::size_t size, void* dest) {
  const auto* a = static_cast<const std::uint8_t*>(i1);
  const auto* b = static_cast<const std::uint8_t*>(i2);
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t i = 0;
  // Works in 8-byte steps and then single bytes: 13 bytes take one step and five singles. memcpy
  // allows any alignment. Both inputs are read before the write, so dest may be exactly i1 or i2,
  // but a shifted overlap would read bytes already changed.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
  for (; i < size; ++i) d[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

int MemCompare(const void* p1, const void* p2, std::size_t size) {
  const auto* a = static_cast<const std::uint8_t*>(p1);
  const auto* b = static_cast<const std::uint8_t*>(p2);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  return 0;
}

TProtection::TProtection(std::shared_ptr<TProtection> protection) { SetProtection(std::move(protection)); }

// The copy shares the next link instead of duplicating it, so both objects drive the same further
// protection and whatever state it holds.
TProtection::TProtection(const TProtection& other)
    : TObject(other), FActions(other.FActions), FProtection(other.FProtection) {}

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> value) {
  if (value == FProtection) return;
  // The walk starts at the new link itself, so linking an object to itself is caught too. It ends
  // because each existing link passed this same test. With A linked to B, giving B the link A
  // meets B on the second step and raises. Null skips the walk and ends the chain here.
  for (TProtection* link = value.get(); link != nullptr; link = link->FProtection.get()) {
    if (link == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  }
  FProtection = std::move(value);
}

void TProtection::CodeInit(TPAction action) {
  if (FProtection) FProtection->CodeInit(action);
}

void TProtection::CodeDone(TPAction action) {
  if (FProtection) FProtection->CodeDone(action);
}

void TProtection::CodeBuf(void* buffer, std::int64_t bufferSize, TPAction action) {
  if (FProtection) FProtection->CodeBuf(buffer, bufferSize, action);
}

// CodeInit stands outside the try block: if it raises, CodeDone is not called.
void TProtection::CodeBuffer(void* buffer, std::int64_t bufferSize, TPAction action) {
  CodeInit(action);
  try {
    CodeBuf(buffer, bufferSize, action);
  } catch (...) {
    CodeDone(action);
    throw;
  }
  CodeDone(action);
}

void TProtection::CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, TPAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  if (dataSize < 0) {
    dataSize = source->Size();
    source->SetPosition(0);
  }
  CodeInit(action);
  std::vector<std::uint8_t> buffer(kPieceSize, 0);
  // Runs on success and on failure alike: it resets the progress display, wipes the piece buffer,
  // which may still hold plain data, and closes the coding.
  auto finish = [&] {
    DoProgress(this, 0, 0);
    SecureWipe(buffer.data(), buffer.size());
    CodeDone(action);
  };
  try {
    DoProgress(this, 0, dataSize);
    std::int64_t done = 0;
    if (action == paCalc) {
      while (done < dataSize) {
        std::int64_t n = source->Read(buffer.data(), std::min(kPieceSize, dataSize - done));
        // A source shorter than dataSize ends the loop quietly; no error is raised for the missing
        // bytes.
        if (n <= 0) break;
        CodeBuf(buffer.data(), n, action);
        done += n;
        DoProgress(this, done, dataSize);
      }
    } else {
      // Separate source and destination positions let one stream be read
      // and written in place.
      std::int64_t sourcePos = source->Position();
      std::int64_t destPos = dest->Position();
      while (done < dataSize) {
        source->SetPosition(sourcePos);
        std::int64_t n = source->Read(buffer.data(), std::min(kPieceSize, dataSize - done));
        if (n <= 0) break;
        // Must be saved before the write, which moves the shared position when source and
        // destination are one stream.
        sourcePos = source->Position();
        CodeBuf(buffer.data(), n, action);
        dest->SetPosition(destPos);
        dest->WriteBuffer(buffer.data(), n);
        destPos = dest->Position();
        done += n;
        DoProgress(this, done, dataSize);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
  // Creating the destination empties it, so a second name for the source file must be recognized
  // first or its content would be lost. A blank dest normally means coding in place, but with
  // paCalc it takes the separate branch, where the source is opened only for reading.
  bool separate = !SameFile(source, dest) && source != dest && (!IsBlank(dest) || action == paCalc);
  if (separate) {
    TFileStream in(source, fmOpenRead | fmShareDenyNone);
    if (action == paCalc) {
      CodeStream(&in, &in, in.Size(), action);
      return;
    }
    TFileStream out(dest, fmCreate);
    CodeStream(&in, &out, in.Size(), action);
    out.SetSize(out.Position());
  } else {
    TFileStream io(source, fmOpenReadWrite);
    CodeStream(&io, &io, io.Size(), action);
  }
}

std::string TProtection::CodeString(std::string_view source, TPAction action, int format) {
  if (source.empty()) return {};
  // Decoding turns the text back into bytes before the chain sees it; the other actions apply the
  // format at the end, to the coded bytes.
  std::string bytes = action == paDecode ? FormatToStr(source, format) : std::string(source);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  SecureWipe(bytes.data(), bytes.size());
  // Writing left the position at the end, and CodeStream with a given size starts from the current
  // position, so without this it would read nothing.
  stream.SetPosition(0);
  CodeStream(&stream, &stream, stream.Size(), action);
  std::string coded(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  // The result has already been copied out, and the stream's memory is cleared before its
  // destructor releases it.
  SecureWipe(stream.Memory(), static_cast<std::size_t>(stream.Size()));
  if (action == paDecode) return coded;
  return StrToFormat(coded, format);
}

void TProtection::Identity() { RaiseNotImplemented(13); }
