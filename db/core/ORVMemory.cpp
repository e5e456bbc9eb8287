#include "db/core/ORVMemory.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "db/core/ORVExcept.h"
#include "platform/os/SystemInfo.h"

namespace {

// The header is 16 bytes so that the caller's pointer keeps malloc's
// 16-byte alignment; the spec'd fields sit in its last 9 bytes.
constexpr std::int64_t kHeader = 16;
constexpr std::int64_t kTrailer = 4;
constexpr std::int64_t kMaxBlock = 0xFFFFFFFFLL;

TORVMemoryManager theManager;

std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

bool HasHeader(const void* buffer) {
  return Load32(static_cast<const unsigned char*>(buffer) - 4) == ORVMemorySignature;
}

}  // namespace

TORVMemoryManager* const MemoryManager = &theManager;

TGetMemType GetMemFunctionType(std::int64_t blockSize) {
  for (auto row = std::rbegin(GetMemTypes); row != std::rend(GetMemTypes); ++row)
    if (row->MaxBlockSize >= blockSize) return row->GetMemType;
  return GetMemTypes[0].GetMemType;
}

void* TORVMemoryManager::GetMem(std::int64_t bufferSize) {
  if (bufferSize == 0) throw EORVException(30286, "Cannot allocate 0 bytes");
  if (FMaxMemorySize > 0 && TotalMemAllocated() + bufferSize > FMaxMemorySize)
    throw EORVException(30004, "Memory limit exceeded (Limit = %d bytes)", {FMaxMemorySize});
  if (bufferSize < 0 || bufferSize > kMaxBlock)
    throw EORVException(30015, "GetMem error: %s",
                        {"block size " + std::to_string(bufferSize) + " is outside 1 to 4294967295"});
  const std::int64_t blockSize = bufferSize + kHeader + kTrailer;
  const TGetMemType method = GetMemFunctionType(blockSize);
  if (method != gmtGetMem)
    throw EORVException(30015, "GetMem error: %s",
                        {EORVException(30340, "Unknown GetMem method type: %d", {static_cast<int>(method)}).Message()});
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(blockSize)));
  if (!block) throw EORVException(30015, "GetMem error: %s", {"Out of memory"});
  unsigned char* p = block + kHeader;
  const TORVMemoryBlockHeader header{static_cast<std::uint32_t>(bufferSize), method, ORVMemorySignature};
  std::memcpy(p - sizeof header, &header, sizeof header);
  Store32(p + bufferSize, ORVMemoryEndSignature);
  FTotalMemAllocated.fetch_add(bufferSize, std::memory_order_relaxed);
  return p;
}

void* TORVMemoryManager::AllocMem(std::int64_t bufferSize) {
  void* p = GetMem(bufferSize);
  std::memset(p, 0, static_cast<size_t>(bufferSize));
  return p;
}

void TORVMemoryManager::FreeAndNillMem(void*& buffer) {
  if (!buffer) return;
  auto* p = static_cast<unsigned char*>(buffer);
  if (!HasHeader(p)) throw EORVException(30001, "Invalid pointer");
  std::int64_t size = Load32(p - 9);
  bool overrun = Load32(p + size) != ORVMemoryEndSignature;
  FTotalMemAllocated.fetch_sub(size, std::memory_order_relaxed);
  // Spoil the signature so a second free of the same pointer is refused
  // while the heap has not reused the block.
  Store32(p - 4, 0);
  std::free(p - kHeader);
  buffer = nullptr;
  if (overrun) throw EORVException(30137, "Memory overrun detected");
}

void TORVMemoryManager::ReallocMem(void*& buffer, bool clearTail, std::int64_t bufferSize) {
  try {
    if (!buffer || !HasHeader(buffer)) throw EORVException(30002, "Invalid pointer");
    std::int64_t oldSize = Load32(static_cast<unsigned char*>(buffer) - 9);
    void* fresh = GetMem(bufferSize);
    std::memcpy(fresh, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
    if (clearTail && bufferSize > oldSize)
      std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
    try {
      FreeAndNillMem(buffer);
    } catch (...) {
      buffer = fresh;
      throw;
    }
    buffer = fresh;
  } catch (const Exception& e) {
    throw EORVException(30014, "ReallocMem error: %s", {e.Message()});
  }
}

std::int64_t TORVMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (!buffer) return 0;
  if (!HasHeader(buffer)) throw EORVException(30005, "Invalid pointer");
  return Load32(static_cast<const unsigned char*>(buffer) - 9);
}

std::int64_t TORVMemoryManager::GetFreeMemorySize() {
  FFreeSystemMemorySize = static_cast<std::int64_t>(os::ReadMemoryInfo().AvailableBytes);
  if (FMaxMemorySize > 0 && FMaxMemorySize < FFreeSystemMemorySize) return FMaxMemorySize;
  return FFreeSystemMemorySize;
}

void ORVMove(const void* source, void* dest, std::int64_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}
