// kv58ppm: PPM level 6 (order 8, 25 MiB) as a command-line program, so that
// bench_dbcore can time our side as a whole process that starts cold (heap
// mapped anew, code and tables not yet in cache), exactly as it times 7z.
//
//   kv58ppm c PLAIN PACKED   PACKED = plain size (u32, little-endian), then
//                            the PPM stream
//   kv58ppm d PACKED PLAIN
//
// One thread, no syncs; exit code 0 on success, 1 with the error on
// standard error otherwise.
//
// A fresh process pays for every page it touches for the first time, and
// on a virtual machine a page fault costs tens of microseconds: a 4 MiB
// buffer on small pages costs as much as coding several hundred KiB. So the
// input file is mapped (its bytes are already in the page cache), and the
// output is coded into one buffer on huge pages, faulted in ahead where its
// size is known, and written with one write(). The coder's own heap is the
// library's business (ORVPPM.h).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/core/ORVPPM.h"

namespace {

constexpr int kLevel = 6;

std::runtime_error Failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// An input file's bytes, mapped read-only for the life of the object.
class InputFile {
 public:
  explicit InputFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot open", path);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      throw Failure("cannot read", path);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        close(fd);
        throw Failure("cannot read", path);
      }
      data_ = static_cast<const std::uint8_t*>(p);
    }
    close(fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Zeroed anonymous memory for an output, 2 MiB-aligned and marked for huge
// pages; only the pages written are ever faulted in.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::size_t size) : size_(size) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    length_ = size + kHuge;
    base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("no memory for the output");
    const auto start = reinterpret_cast<std::uintptr_t>(base_);
    data_ = reinterpret_cast<std::uint8_t*>((start + kHuge - 1) & ~(kHuge - 1));
    madvise(data_, size, MADV_HUGEPAGE);  // advice only
  }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { munmap(base_, length_); }
  std::uint8_t* Data() { return data_; }
  std::size_t Size() const { return size_; }
  // Faults in the first `bytes` with one call instead of one fault per page
  // (advice only).
  void Populate(std::size_t bytes) {
    if (bytes > 0) madvise(data_, std::min(bytes, size_), MADV_POPULATE_WRITE);
  }

 private:
  void* base_;
  std::size_t length_;
  std::size_t size_;
  std::uint8_t* data_;
};

void Save(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure("cannot create", path);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw Failure("cannot write", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) throw Failure("cannot write", path);
}

void Compress(const std::string& from, const std::string& to) {
  const InputFile plain(from);
  if (plain.Size() > INT32_MAX) throw std::runtime_error(from + " is too large");
  // Room for what incompressible data expand to; untouched room costs nothing.
  OutputBuffer out(4 + plain.Size() + plain.Size() / 20 + 64);
  for (int i = 0; i < 4; ++i) out.Data()[i] = static_cast<std::uint8_t>(plain.Size() >> (8 * i));
  const std::int64_t packed =
      PPMCompressBuffer(plain.Data(), static_cast<std::int64_t>(plain.Size()), out.Data() + 4,
                        static_cast<std::int64_t>(out.Size() - 4), PPMMaxOrderForLevel(kLevel),
                        PPMHeapMiBForLevel(kLevel));
  if (packed <= 0) throw std::runtime_error("compression failed");
  Save(to, out.Data(), 4 + static_cast<std::size_t>(packed));
}

void Decompress(const std::string& from, const std::string& to) {
  const InputFile packed(from);
  if (packed.Size() < 4) throw std::runtime_error(from + " is not a kv58ppm file");
  const std::uint8_t* in = packed.Data();
  const std::uint32_t size = in[0] | in[1] << 8 | in[2] << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  if (size > INT32_MAX) throw std::runtime_error(from + " is not a kv58ppm file");
  OutputBuffer out(size);
  // The plain bytes fill the buffer, so it is faulted in ahead. A damaged
  // file may claim any size: only as much as its stream could plausibly
  // decode to is populated; the rest faults in if it is ever reached.
  out.Populate(std::min<std::size_t>(size, 65536 + (packed.Size() - 4) * 64));
  const std::int64_t n = PPMDecompressBuffer(in + 4, static_cast<std::int64_t>(packed.Size() - 4),
                                             out.Data(), static_cast<std::int64_t>(size));
  if (n != static_cast<std::int64_t>(size)) throw std::runtime_error("decompression failed");
  Save(to, out.Data(), size);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "c" && argc == 4) {
      Compress(argv[2], argv[3]);
      return 0;
    }
    if (command == "d" && argc == 4) {
      Decompress(argv[2], argv[3]);
      return 0;
    }
    std::fprintf(stderr, "usage: kv58ppm c PLAIN PACKED | d PACKED PLAIN\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv58ppm: %s\n", e.what());
  }
  return 1;
}
