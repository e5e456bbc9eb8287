// PPM compressor: model, sub-allocator and carry-less range coder.
//
// Heap layout (all references inside the heap are 32-bit offsets from its
// start, 0 meaning none, so records keep their size on 64-bit builds):
//   [0, unitsStart)      text area: the bytes seen so far, growing upwards;
//                        a successor that points here is a "raw" successor
//                        (the position after the symbol in the text)
//   [unitsStart, end)    12-byte units: statistics grow up from loUnit,
//                        contexts come down from hiUnit; freed blocks go to
//                        38 free lists by size in units.
// Context record, 12 bytes: numStats u16, summFreq u16, stats u32 (offset of
// the state array), suffix u32. A context with one symbol keeps that state
// in place of summFreq and stats (bytes 2-7).
// State record, 6 bytes: symbol u8, freq u8, successor u32.
// This file is compiled with -fno-strict-aliasing: records of both kinds
// overlay the same heap bytes.
#include "db/core/ORVPPM.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include "platform/rtl/Exceptions.h"

namespace {

constexpr int kUnitSize = 12;
constexpr int kIndexCount = 38;
constexpr int kMaxOrderLimit = 16;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = 14;
constexpr int kInterval = 1 << 7;
constexpr int kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
constexpr int kVariant = 'G' - 'A';

constexpr int PPM_MO[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
constexpr int PPM_SA[9] = {2, 3, 7, 16, 22, 25, 40, 100, 100};

// Initial escape estimates of binary contexts, by the order-1 hint, and the
// escape frequency given to a new symbol after a binary-context miss.
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct Tables {
  std::uint8_t indx2Units[kIndexCount] = {};
  std::uint8_t units2Indx[128] = {};
  std::uint8_t ns2Indx[256] = {};
  std::uint8_t ns2BsIndx[256] = {};
  std::uint8_t hb2Flag[256] = {};

  constexpr Tables() {
    int k = 0;
    for (int i = 0, step = 1, n = 1; i < kIndexCount; ++i) {
      indx2Units[i] = static_cast<std::uint8_t>(n);
      // 1,2,3,4 then 6..12 by 2, 15..24 by 3, 28..128 by 4.
      if (i < 3) step = 1;
      else if (i < 7) step = 2;
      else if (i < 11) step = 3;
      else step = 4;
      n += step;
    }
    for (int u = 1; u <= 128; ++u) {
      while (indx2Units[k] < u) ++k;
      units2Indx[u - 1] = static_cast<std::uint8_t>(k);
    }
    ns2BsIndx[0] = 0;
    ns2BsIndx[1] = 2;
    for (int i = 2; i < 11; ++i) ns2BsIndx[i] = 4;
    for (int i = 11; i < 256; ++i) ns2BsIndx[i] = 6;
    int i = 0;
    for (; i < 3; ++i) ns2Indx[i] = static_cast<std::uint8_t>(i);
    for (int m = i, left = 1, step = 1; i < 256; ++i) {
      ns2Indx[i] = static_cast<std::uint8_t>(m);
      if (--left == 0) {
        left = ++step;
        ++m;
      }
    }
    for (int c = 0; c < 256; ++c) hb2Flag[c] = c < 0x40 ? 0 : 0x08;
  }
};

// Built by the compiler: the hot paths read them without a guard check.
constexpr Tables kTables;
constexpr const Tables& T() { return kTables; }

#pragma pack(push, 1)
struct State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint32_t successor;
};
struct Context {
  std::uint16_t numStats;
  std::uint16_t summFreq;
  std::uint32_t stats;
  std::uint32_t suffix;
};
#pragma pack(pop)
static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);

// Secondary escape estimation cell: an adaptive mean of escape frequencies.
struct See2 {
  std::uint16_t summ;
  std::uint8_t shift;
  std::uint8_t count;

  void Init(int value) {
    shift = kPeriodBits - 4;
    summ = static_cast<std::uint16_t>(value << shift);
    count = 4;
  }
  std::uint32_t Mean() {
    std::uint32_t r = summ >> shift;
    summ = static_cast<std::uint16_t>(summ - r);
    return r + (r == 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<std::uint16_t>(summ + summ);
      count = static_cast<std::uint8_t>(3 << shift++);
    }
  }
};

// Output of the coders: a fixed buffer, or a vector that grows (up to
// `limit` bytes). A byte that finds no room is dropped and marks it full.
class Sink {
 public:
  Sink(std::uint8_t* buf, std::size_t cap) : buf_(buf), cap_(cap), limit_(cap) {}
  Sink(std::vector<std::uint8_t>& grow, std::size_t limit) : grow_(&grow), limit_(limit) {
    buf_ = grow.data();
    cap_ = grow.size();
  }
  void Put(std::uint8_t b) {
    if (pos_ == cap_ && !Grow()) return;
    buf_[pos_++] = b;
  }
  bool Full() const { return full_; }
  std::size_t Size() const { return pos_; }

 private:
  bool Grow() {
    if (!grow_ || cap_ >= limit_) {
      full_ = true;
      return false;
    }
    grow_->resize(std::min(limit_, std::max<std::size_t>(64, cap_ + cap_ / 2)));
    buf_ = grow_->data();
    cap_ = grow_->size();
    return true;
  }
  std::uint8_t* buf_;
  std::size_t cap_;
  std::vector<std::uint8_t>* grow_ = nullptr;
  std::size_t limit_;
  std::size_t pos_ = 0;
  bool full_ = false;
};

// The carry-less range coder's registers and its normalisation, shared by
// both directions: while the top byte of low is settled, or the range has
// become too small (then cut to what keeps low + range from carrying), one
// byte moves out (encoder) or in (decoder).
struct CoderRegisters {
  std::uint32_t low = 0;
  std::uint32_t range = 0xFFFFFFFFu;

  template <class MoveByte>
  void Normalize(MoveByte moveByte) {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) break;
        range = (0u - low) & (kBot - 1);
      }
      moveByte();
      low <<= 8;
      range <<= 8;
    }
  }
};

class Encoder {
 public:
  explicit Encoder(Sink& out) : out_(out) {}
  void Encode(std::uint32_t cum, std::uint32_t size, std::uint32_t total) {
    r_.range /= total;
    r_.low += cum * r_.range;
    r_.range *= size;
  }
  void EncodeBin(std::uint32_t cum, std::uint32_t size) {
    r_.range >>= kTotBits;
    r_.low += cum * r_.range;
    r_.range *= size;
  }
  void Normalize() {
    r_.Normalize([this] { out_.Put(static_cast<std::uint8_t>(r_.low >> 24)); });
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.Put(static_cast<std::uint8_t>(r_.low >> 24));
      r_.low <<= 8;
    }
  }

 private:
  Sink& out_;
  CoderRegisters r_;
};

// The decoder marks the stream bad instead of inventing input: a valid
// stream never needs a byte past its end, and a count outside the coded
// total can only come from damaged data.
class Decoder {
 public:
  Decoder(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }
  bool Bad() const { return bad_; }
  std::uint32_t Count(std::uint32_t total) {
    if (total == 0) return Fail();
    r_.range /= total;
    if (r_.range == 0) return Fail();
    std::uint32_t c = (code_ - r_.low) / r_.range;
    return c < total ? c : Fail();
  }
  std::uint32_t CountBin() {
    r_.range >>= kTotBits;
    std::uint32_t c = (code_ - r_.low) / r_.range;
    return c < kBinScale ? c : Fail();
  }
  void Decode(std::uint32_t cum, std::uint32_t size) {
    r_.low += cum * r_.range;
    r_.range *= size;
  }
  void Normalize() {
    r_.Normalize([this] { code_ = (code_ << 8) | Next(); });
  }

 private:
  std::uint32_t Fail() {
    bad_ = true;
    r_.range = 1;
    return 0;
  }
  std::uint8_t Next() {
    if (pos_ < size_) return in_[pos_++];
    bad_ = true;
    return 0xFF;
  }
  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  CoderRegisters r_;
  std::uint32_t code_ = 0;
  bool bad_ = false;
};

// Byte ranges [begin, end) of a heap that a model wrote to.
struct WrittenRanges {
  std::uint32_t begin[3] = {}, end[3] = {};
};

// The model's heap: zeroed anonymous memory, 2 MiB-aligned and marked for
// huge pages. The model reaches all over it at random, so with 4 KiB pages
// most context lookups would also miss the TLB.
//
// Mapping a heap and faulting its pages in costs about as much as coding a
// few hundred KiB, and a database codes many blocks one after another. So a
// finished call hands its heap back with the ranges its model wrote, and
// the next call of the same heap size takes it with its pages already in
// place, zeroing those ranges first (so the last call of a process zeroes
// nothing). At most kCachedHeaps heaps of at most kCachedHeapLimit bytes
// each are kept, for the life of the process; larger heaps are unmapped at
// once.
class HeapMapping {
 public:
  HeapMapping() = default;
  HeapMapping(const HeapMapping&) = delete;
  HeapMapping& operator=(const HeapMapping&) = delete;
  ~HeapMapping() {
    if (held_.base) munmap(held_.base, held_.length);
  }
  // A zeroed heap of `bytes`; nullptr when the memory cannot be had.
  // `fresh` tells whether its pages are still to be faulted in (a new
  // mapping) or are all in place (a kept heap).
  std::uint8_t* Map(std::size_t bytes, bool& fresh) {
    fresh = false;
    if (Cache().Take(bytes, held_)) {
      const WrittenRanges& w = held_.written;
      for (int i = 0; i < 3; ++i)
        if (w.end[i] > w.begin[i]) std::memset(held_.heap + w.begin[i], 0, w.end[i] - w.begin[i]);
      return held_.heap;
    }
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t length = bytes + kHuge;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    held_ = Held{p, length, bytes, reinterpret_cast<std::uint8_t*>((start + kHuge - 1) & ~(kHuge - 1)), {}};
    madvise(held_.heap, bytes, MADV_HUGEPAGE);  // advice only: without it the heap works the same
    fresh = true;
    return held_.heap;
  }
  // Gives the heap to the next call; `written` is what must be zeroed then.
  void Recycle(const WrittenRanges& written) {
    if (!held_.base) return;
    held_.written = written;
    if (Cache().Put(held_)) held_ = Held{};
  }

 private:
  static constexpr int kCachedHeaps = 2;
  static constexpr std::size_t kCachedHeapLimit = std::size_t{40} << 20;

  struct Held {
    void* base = nullptr;
    std::size_t length = 0, bytes = 0;
    std::uint8_t* heap = nullptr;
    WrittenRanges written;
  };
  class HeapCache {
   public:
    bool Take(std::size_t bytes, Held& into) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& e : entries_) {
        if (!e.base || e.bytes != bytes) continue;
        into = e;
        e = Held{};
        return true;
      }
      return false;
    }
    bool Put(const Held& from) {
      if (from.bytes > kCachedHeapLimit) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& e : entries_) {
        if (e.base) continue;
        e = from;
        return true;
      }
      return false;
    }

   private:
    std::mutex mutex_;
    Held entries_[kCachedHeaps];
  };
  // Never destroyed: a call on another thread may still run at exit.
  static HeapCache& Cache() {
    static HeapCache* cache = new HeapCache;
    return *cache;
  }

  Held held_;
};

// The context model with its heap. One object per compression call.
class Model {
 public:
  Model(int maxOrder, std::uint32_t heapBytes) : maxOrder_(maxOrder), heapSize_(heapBytes) {
    // One spare unit past the end keeps the last block's neighbour readable.
    bool fresh = false;
    heap_ = mapping_.Map(heapBytes + kUnitSize, fresh);
    populate_ = fresh;
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  // Hands the heap on with what the model wrote, to be zeroed before the
  // next call uses it, so that call starts as on a fresh mapping.
  ~Model() {
    if (!heap_) return;
    WrittenRanges w;
    if (allocatorUsed_) {
      NoteWritten();
      w.end[0] = std::min(written_.textEnd, heapSize_);
      w.begin[1] = written_.unitsBegin;
      w.end[1] = written_.unitsEnd;
      w.begin[2] = written_.contextsBegin;
      w.end[2] = heapSize_ + kUnitSize;
    }
    mapping_.Recycle(w);
  }

  bool Ok() const { return heap_ != nullptr; }
  void Start() {
    escCount_ = 1;
    dummySee2_.shift = kPeriodBits;
    dummySee2_.summ = 0;
    dummySee2_.count = 64;
    Restart();
  }

  // Codes one symbol (-1 for the end mark). Returns false once the symbol
  // has escaped out of the order-0 context (only the end mark does).
  bool Encode(Encoder& enc, int c) {
    Prefetch(minContext_);
    if (minContext_->numStats != 1)
      EncodeSymbol1(enc, c);
    else
      EncodeBinSymbol(enc, c);
    enc.Normalize();
    while (!foundState_) {
      do {
        ++orderFall_;
        if (!minContext_->suffix) return false;
        minContext_ = Ctx(minContext_->suffix);
      } while (minContext_->numStats == numMasked_);
      EncodeSymbol2(enc, c);
      enc.Normalize();
    }
    Advance();
    return true;
  }

  // Decodes one symbol: 0..255, -1 for the end mark, -2 for damaged input.
  int Decode(Decoder& dec) {
    Prefetch(minContext_);
    if (minContext_->numStats != 1)
      DecodeSymbol1(dec);
    else
      DecodeBinSymbol(dec);
    if (dec.Bad()) return -2;
    dec.Normalize();
    while (!foundState_) {
      do {
        ++orderFall_;
        if (!minContext_->suffix) return dec.Bad() ? -2 : -1;
        minContext_ = Ctx(minContext_->suffix);
      } while (minContext_->numStats == numMasked_);
      DecodeSymbol2(dec);
      if (dec.Bad()) return -2;
      dec.Normalize();
    }
    if (dec.Bad()) return -2;
    int symbol = foundState_->symbol;
    Advance();
    return symbol;
  }

 private:
  Context* Ctx(std::uint32_t off) { return reinterpret_cast<Context*>(heap_ + off); }
  State* St(std::uint32_t off) { return reinterpret_cast<State*>(heap_ + off); }
  std::uint32_t Off(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - heap_);
  }
  static State* OneState(Context* c) {
    return reinterpret_cast<State*>(reinterpret_cast<std::uint8_t*>(c) + 2);
  }
  State* Stats(Context* c) { return St(c->stats); }
  // The model is bound by cache misses along chains of offsets (context,
  // its states, its suffix, the next context). Both offsets of a context are
  // known as soon as the context is read, so their lines are requested at
  // once instead of one after the other. In a one-symbol context `stats`
  // overlays the state's successor, which is then the line requested: the
  // context most likely coded next. Prefetching never faults, so an offset
  // of 0 or into the text area costs nothing.
  void Prefetch(Context* c) {
    __builtin_prefetch(heap_ + c->stats);
    __builtin_prefetch(heap_ + c->suffix);
  }
  Context* Suffix(Context* c) { return c->suffix ? Ctx(c->suffix) : nullptr; }

  // ---- sub-allocator ----

  // Widens the record of heap bytes written by the allocator's current
  // extents: the text (and the byte past it, written before a step back),
  // the units grown up from unitsStart_ (which moves down into the text
  // area when units run short) and the contexts grown down from the end.
  void NoteWritten() {
    written_.textEnd = std::max(written_.textEnd, text_ + 1);
    written_.unitsBegin = std::min(written_.unitsBegin, unitsStart_);
    written_.unitsEnd = std::max(written_.unitsEnd, loUnit_);
    written_.contextsBegin = std::min(written_.contextsBegin, hiUnit_);
  }
  void InitAllocator() {
    if (allocatorUsed_) NoteWritten();
    allocatorUsed_ = true;
    std::memset(freeList_, 0, sizeof freeList_);
    hiUnit_ = heapSize_;
    std::uint32_t unitsBytes = kUnitSize * (heapSize_ / 8 / kUnitSize * 7);
    loUnit_ = unitsStart_ = hiUnit_ - unitsBytes;
    text_ = 0;
    glueCount_ = 0;
    if (!populate_) {
      ready_ = {UINT32_MAX, UINT32_MAX, 0};
    } else if (!readyInit_) {
      readyInit_ = true;
      ready_ = {0, loUnit_, hiUnit_ + kUnitSize};
    }
  }

  // A fresh heap's pages would fault in one at a time as the model first
  // writes them, and on a virtual machine a fault costs tens of
  // microseconds, more than coding the bytes on the page. So the three
  // regions the model grows (text up from 0, units up from unitsStart,
  // contexts down from the end) are populated ahead of use, a chunk at a
  // time, many pages per call. `ready` marks how far a region is in place.
  // Advice only: where the kernel refuses, pages fault in as before (and no
  // more calls are made). A kept heap has all its pages and skips this.
  static constexpr std::uint32_t kReadyChunk = 256 << 10;
  void ReadyUp(std::uint32_t& ready, std::uint32_t need) {
    const std::uint32_t end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{need} + kReadyChunk, heapSize_ + kUnitSize));
    Populate(ready, end);
    ready = end;
  }
  void ReadyDown(std::uint32_t& ready, std::uint32_t need) {
    const std::uint32_t begin = need > kReadyChunk ? need - kReadyChunk : 0;
    Populate(begin, ready);
    ready = begin;
  }
  void Populate(std::uint32_t begin, std::uint32_t end) {
    if (!populate_) return;
    // Whole pages only, those partly outside included: they are the heap's.
    const auto first = reinterpret_cast<std::uintptr_t>(heap_ + begin) & ~std::uintptr_t{4095};
    const auto last = reinterpret_cast<std::uintptr_t>(heap_ + end);
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0)
      populate_ = false;
  }
  void InsertNode(std::uint32_t off, int indx) {
    std::memcpy(heap_ + off + 4, &freeList_[indx], 4);
    freeList_[indx] = off;
  }
  std::uint32_t RemoveNode(int indx) {
    std::uint32_t off = freeList_[indx];
    std::memcpy(&freeList_[indx], heap_ + off + 4, 4);
    return off;
  }
  static std::uint32_t U2B(int units) { return static_cast<std::uint32_t>(units) * kUnitSize; }

  // Puts the tail of a block of indx2Units[oldIndx] units, past its first
  // indx2Units[newIndx] units, on the free lists.
  void SplitBlock(std::uint32_t off, int oldIndx, int newIndx) {
    const Tables& t = T();
    int diff = t.indx2Units[oldIndx] - t.indx2Units[newIndx];
    std::uint32_t p = off + U2B(t.indx2Units[newIndx]);
    int i = t.units2Indx[diff - 1];
    if (t.indx2Units[i] != diff) {
      InsertNode(p, --i);
      p += U2B(t.indx2Units[i]);
      diff -= t.indx2Units[i];
    }
    InsertNode(p, t.units2Indx[diff - 1]);
  }

  // Merges neighbouring free blocks and sorts them back into the lists.
  void GlueFreeBlocks() {
    const Tables& t = T();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (int i = 0; i < kIndexCount; ++i)
      while (freeList_[i]) blocks.emplace_back(RemoveNode(i), t.indx2Units[i]);
    std::sort(blocks.begin(), blocks.end());
    std::size_t n = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (n && blocks[n - 1].first + U2B(blocks[n - 1].second) == blocks[i].first)
        blocks[n - 1].second += blocks[i].second;
      else
        blocks[n++] = blocks[i];
    }
    for (std::size_t b = 0; b < n; ++b) {
      std::uint32_t p = blocks[b].first;
      std::uint32_t units = blocks[b].second;
      for (; units > 128; units -= 128, p += U2B(128)) InsertNode(p, kIndexCount - 1);
      int i = t.units2Indx[units - 1];
      if (t.indx2Units[i] != units) {
        int rest = static_cast<int>(units) - t.indx2Units[--i];
        InsertNode(p + U2B(static_cast<int>(units) - rest), rest - 1);
      }
      InsertNode(p, i);
    }
  }

  std::uint32_t AllocUnitsRare(int indx) {
    const Tables& t = T();
    if (!glueCount_) {
      glueCount_ = 255;
      GlueFreeBlocks();
      if (freeList_[indx]) return RemoveNode(indx);
    }
    int i = indx;
    do {
      if (++i == kIndexCount) {
        --glueCount_;
        std::uint32_t bytes = U2B(t.indx2Units[indx]);
        if (unitsStart_ - text_ > bytes) return unitsStart_ -= bytes;
        return 0;
      }
    } while (!freeList_[i]);
    std::uint32_t block = RemoveNode(i);
    SplitBlock(block, i, indx);
    return block;
  }
  std::uint32_t AllocUnits(int units) {
    const Tables& t = T();
    int indx = t.units2Indx[units - 1];
    if (freeList_[indx]) return RemoveNode(indx);
    std::uint32_t bytes = U2B(t.indx2Units[indx]);
    if (hiUnit_ - loUnit_ >= bytes) {
      std::uint32_t block = loUnit_;
      loUnit_ += bytes;
      if (loUnit_ > ready_.units) ReadyUp(ready_.units, loUnit_);
      return block;
    }
    return AllocUnitsRare(indx);
  }
  std::uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) {
      hiUnit_ -= kUnitSize;
      if (hiUnit_ < ready_.contexts) ReadyDown(ready_.contexts, hiUnit_);
      return hiUnit_;
    }
    if (freeList_[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  // Grows a state array of oldUnits units by one unit; 0 when full.
  std::uint32_t ExpandUnits(std::uint32_t old, int oldUnits) {
    const Tables& t = T();
    int i0 = t.units2Indx[oldUnits - 1];
    int i1 = t.units2Indx[oldUnits];
    if (i0 == i1) return old;
    std::uint32_t block = AllocUnits(oldUnits + 1);
    if (block) {
      std::memmove(heap_ + block, heap_ + old, U2B(oldUnits));
      InsertNode(old, i0);
    }
    return block;
  }
  std::uint32_t ShrinkUnits(std::uint32_t old, int oldUnits, int newUnits) {
    const Tables& t = T();
    int i0 = t.units2Indx[oldUnits - 1];
    int i1 = t.units2Indx[newUnits - 1];
    if (i0 == i1) return old;
    if (freeList_[i1]) {
      std::uint32_t block = RemoveNode(i1);
      std::memmove(heap_ + block, heap_ + old, U2B(newUnits));
      InsertNode(old, i0);
      return block;
    }
    SplitBlock(old, i0, i1);
    return old;
  }

  // ---- model ----

  void Restart() {
    std::memset(charMask_, 0, sizeof charMask_);
    InitAllocator();
    initRL_ = -std::min(maxOrder_, 12) - 1;
    std::uint32_t root = AllocContext();
    minContext_ = maxContext_ = Ctx(root);
    minContext_->suffix = 0;
    orderFall_ = maxOrder_;
    minContext_->numStats = 256;
    minContext_->summFreq = 257;
    minContext_->stats = AllocUnits(256 / 2);
    State* s = Stats(minContext_);
    for (int i = 0; i < 256; ++i) {
      s[i].symbol = static_cast<std::uint8_t>(i);
      s[i].freq = 1;
      s[i].successor = 0;
    }
    foundState_ = s;
    runLength_ = initRL_;
    prevSuccess_ = 0;
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 64; m += 8)
          binSumm_[i][k + m] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 16; ++k) see2_[i][k].Init(5 * i + 10);
  }

  // After the heap ran full: a new model, and every mask cleared.
  void RestartAfterFull() {
    Restart();
    escCount_ = 0;
  }

  void ClearMask() {
    escCount_ = 1;
    std::memset(charMask_, 0, sizeof charMask_);
  }

  // Moves to the next context after a coded symbol.
  void Advance() {
    // The next context (or its text byte), wanted while the model updates.
    __builtin_prefetch(heap_ + foundState_->successor);
    if (!orderFall_ && foundState_->successor > text_) {
      minContext_ = maxContext_ = Ctx(foundState_->successor);
    } else {
      UpdateModel();
      if (escCount_ == 0) ClearMask();
    }
  }

  std::uint16_t& BinProbability() {
    const Tables& t = T();
    State* rs = OneState(minContext_);
    hiBitsFlag_ = t.hb2Flag[foundState_->symbol];
    Context* suffix = Suffix(minContext_);
    int freq = std::clamp<int>(rs->freq, 1, 128);
    return binSumm_[freq - 1][prevSuccess_ + (suffix ? t.ns2BsIndx[suffix->numStats - 1] : 0) +
                              hiBitsFlag_ + 2 * t.hb2Flag[rs->symbol] +
                              ((runLength_ >> 26) & 0x20)];
  }
  static int BinMean(int bs) { return (bs + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

  void BinHit(std::uint16_t& bs) {
    State* rs = OneState(minContext_);
    foundState_ = rs;
    rs->freq = static_cast<std::uint8_t>(rs->freq + (rs->freq < 128));
    bs = static_cast<std::uint16_t>(bs + kInterval - BinMean(bs));
    prevSuccess_ = 1;
    ++runLength_;
  }
  void BinMiss(std::uint16_t& bs) {
    State* rs = OneState(minContext_);
    bs = static_cast<std::uint16_t>(bs - BinMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }

  void EncodeBinSymbol(Encoder& enc, int c) {
    std::uint16_t& bs = BinProbability();
    if (OneState(minContext_)->symbol == c) {
      enc.EncodeBin(0, bs);
      BinHit(bs);
    } else {
      enc.EncodeBin(bs, kBinScale - bs);
      BinMiss(bs);
    }
  }
  void DecodeBinSymbol(Decoder& dec) {
    std::uint16_t& bs = BinProbability();
    if (dec.CountBin() < bs) {
      dec.Decode(0, bs);
      BinHit(bs);
    } else {
      dec.Decode(bs, kBinScale - bs);
      BinMiss(bs);
    }
  }

  // The first (most probable) symbol of a context was coded.
  void FirstHit(State* p) {
    Context* mc = minContext_;
    prevSuccess_ = 2 * p->freq > mc->summFreq;
    runLength_ += prevSuccess_;
    foundState_ = p;
    p->freq = static_cast<std::uint8_t>(p->freq + 4);
    mc->summFreq = static_cast<std::uint16_t>(mc->summFreq + 4);
    if (p->freq > kMaxFreq) Rescale();
  }
  // Escape from the first context tried: every symbol of it is masked.
  void FirstMiss() {
    Context* mc = minContext_;
    hiBitsFlag_ = T().hb2Flag[foundState_->symbol];
    State* s = Stats(mc);
    for (int i = 0; i < mc->numStats; ++i) charMask_[s[i].symbol] = escCount_;
    numMasked_ = mc->numStats;
    foundState_ = nullptr;
  }
  void Update1(State* p) {
    Context* mc = minContext_;
    foundState_ = p;
    p->freq = static_cast<std::uint8_t>(p->freq + 4);
    mc->summFreq = static_cast<std::uint16_t>(mc->summFreq + 4);
    if (p[0].freq > p[-1].freq) {
      std::swap(p[0], p[-1]);
      foundState_ = --p;
      if (p->freq > kMaxFreq) Rescale();
    }
  }

  void EncodeSymbol1(Encoder& enc, int c) {
    Context* mc = minContext_;
    State* p = Stats(mc);
    if (p->symbol == c) {
      enc.Encode(0, p->freq, mc->summFreq);
      FirstHit(p);
      return;
    }
    prevSuccess_ = 0;
    std::uint32_t lo = p->freq;
    for (int i = mc->numStats - 1; i > 0; --i) {
      ++p;
      if (p->symbol == c) {
        enc.Encode(lo, p->freq, mc->summFreq);
        Update1(p);
        return;
      }
      lo += p->freq;
    }
    enc.Encode(lo, mc->summFreq - lo, mc->summFreq);
    FirstMiss();
  }
  void DecodeSymbol1(Decoder& dec) {
    Context* mc = minContext_;
    State* p = Stats(mc);
    std::uint32_t count = dec.Count(mc->summFreq);
    std::uint32_t hi = p->freq;
    if (count < hi) {
      dec.Decode(0, hi);
      FirstHit(p);
      return;
    }
    prevSuccess_ = 0;
    for (int i = mc->numStats - 1; i > 0; --i) {
      ++p;
      hi += p->freq;
      if (hi > count) {
        dec.Decode(hi - p->freq, p->freq);
        Update1(p);
        return;
      }
    }
    dec.Decode(hi, mc->summFreq - hi);
    FirstMiss();
  }

  // Escape estimate for a context after masked symbols (Diff unmasked).
  See2* EscapeContext(int diff, std::uint32_t& scale) {
    Context* mc = minContext_;
    if (mc->numStats != 256) {
      Context* suffix = Suffix(mc);
      int suffixStats = suffix ? suffix->numStats : 0;
      See2* see = &see2_[T().ns2Indx[diff - 1]][(diff < suffixStats - mc->numStats) +
                                                 2 * (mc->summFreq < 11 * mc->numStats) +
                                                 4 * (numMasked_ > diff) + hiBitsFlag_];
      scale = see->Mean();
      return see;
    }
    scale = 1;
    return &dummySee2_;
  }
  void Update2(State* p) {
    Context* mc = minContext_;
    foundState_ = p;
    p->freq = static_cast<std::uint8_t>(p->freq + 4);
    mc->summFreq = static_cast<std::uint16_t>(mc->summFreq + 4);
    if (p->freq > kMaxFreq) Rescale();
    ++escCount_;
    runLength_ = initRL_;
  }

  // Collects the unmasked states of the current context; returns their
  // frequency sum.
  std::uint32_t Unmasked(State** out, int diff) {
    State* p = Stats(minContext_);
    std::uint32_t sum = 0;
    for (int n = 0; n < diff; ++p) {
      if (charMask_[p->symbol] == escCount_) continue;
      out[n++] = p;
      sum += p->freq;
    }
    return sum;
  }
  void MaskAll(State** states, int n) {
    for (int i = 0; i < n; ++i) charMask_[states[i]->symbol] = escCount_;
    numMasked_ = minContext_->numStats;
  }

  void EncodeSymbol2(Encoder& enc, int c) {
    int diff = minContext_->numStats - numMasked_;
    std::uint32_t scale;
    See2* see = EscapeContext(diff, scale);
    State* states[256];
    std::uint32_t hi = Unmasked(states, diff);
    std::uint32_t lo = 0;
    for (int i = 0; i < diff; ++i) {
      if (states[i]->symbol == c) {
        enc.Encode(lo, states[i]->freq, hi + scale);
        see->Update();
        Update2(states[i]);
        return;
      }
      lo += states[i]->freq;
    }
    enc.Encode(hi, scale, hi + scale);
    see->summ = static_cast<std::uint16_t>(see->summ + hi + scale);
    MaskAll(states, diff);
  }
  void DecodeSymbol2(Decoder& dec) {
    int diff = minContext_->numStats - numMasked_;
    std::uint32_t scale;
    See2* see = EscapeContext(diff, scale);
    State* states[256];
    std::uint32_t hi = Unmasked(states, diff);
    std::uint32_t count = dec.Count(hi + scale);
    if (count < hi) {
      std::uint32_t lo = 0;
      int i = 0;
      while (lo + states[i]->freq <= count) lo += states[i++]->freq;
      dec.Decode(lo, states[i]->freq);
      see->Update();
      Update2(states[i]);
      return;
    }
    dec.Decode(hi, scale);
    see->summ = static_cast<std::uint16_t>(see->summ + hi + scale);
    MaskAll(states, diff);
  }

  // Halves the frequencies of the current context, keeps the states sorted
  // by frequency and drops those that fall to 0.
  void Rescale() {
    const Tables& t = T();
    Context* mc = minContext_;
    int oldNs = mc->numStats;
    State* stats = Stats(mc);
    State* p = foundState_;
    for (; p != stats; --p) std::swap(p[0], p[-1]);
    stats->freq = static_cast<std::uint8_t>(stats->freq + 4);
    mc->summFreq = static_cast<std::uint16_t>(mc->summFreq + 4);
    int escFreq = mc->summFreq - p->freq;
    int adder = orderFall_ != 0;
    p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
    int summ = p->freq;
    for (int i = 1; i < oldNs; ++i) {
      ++p;
      escFreq -= p->freq;
      p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
      summ += p->freq;
      if (p[0].freq > p[-1].freq) {
        State tmp = *p;
        State* q = p;
        do {
          q[0] = q[-1];
        } while (--q != stats && tmp.freq > q[-1].freq);
        *q = tmp;
      }
    }
    if (p->freq == 0) {
      int zeros = 0;
      do {
        ++zeros;
      } while ((--p)->freq == 0);
      escFreq += zeros;
      mc->numStats = static_cast<std::uint16_t>(mc->numStats - zeros);
      if (mc->numStats == 1) {
        State tmp = *stats;
        do {
          tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
          escFreq >>= 1;
        } while (escFreq > 1);
        InsertNode(mc->stats, t.units2Indx[((oldNs + 1) >> 1) - 1]);
        *(foundState_ = OneState(mc)) = tmp;
        return;
      }
      int n0 = (oldNs + 1) >> 1, n1 = (mc->numStats + 1) >> 1;
      if (n0 != n1) mc->stats = ShrinkUnits(mc->stats, n0, n1);
    }
    mc->summFreq = static_cast<std::uint16_t>(summ + escFreq - (escFreq >> 1));
    foundState_ = Stats(mc);
  }

  // Builds the chain of contexts that the found symbol leads to, from the
  // deepest one that exists; 0 when the heap is full.
  std::uint32_t CreateSuccessors(bool skip, State* p1) {
    std::uint32_t upBranch = foundState_->successor;
    std::uint8_t symbol = foundState_->symbol;
    Context* pc = minContext_;
    State* chain[kMaxOrderLimit + 2];
    int n = 0;
    bool walk = true;
    if (!skip) {
      chain[n++] = foundState_;
      if (!pc->suffix) walk = false;
    }
    State* p = p1;
    if (walk) {
      for (;;) {
        pc = Ctx(pc->suffix);
        Prefetch(pc);
        if (!p) {
          if (pc->numStats != 1) {
            p = Stats(pc);
            while (p->symbol != symbol) ++p;
          } else {
            p = OneState(pc);
          }
        }
        if (p->successor != upBranch) {
          if (!p->successor) return 0;
          pc = Ctx(p->successor);
          break;
        }
        if (n == kMaxOrderLimit + 2) return 0;
        chain[n++] = p;
        p = nullptr;
        if (!pc->suffix) break;
      }
    }
    if (n == 0) return Off(pc);
    State up;
    up.symbol = heap_[upBranch];
    up.successor = upBranch + 1;
    if (pc->numStats != 1) {
      State* s = Stats(pc);
      while (s->symbol != up.symbol) ++s;
      std::uint32_t cf = s->freq - 1u;
      std::uint32_t s0 = pc->summFreq - pc->numStats - cf;
      if (s0 == 0) s0 = 1;
      up.freq = static_cast<std::uint8_t>(
          1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
      up.freq = OneState(pc)->freq;
    }
    do {
      std::uint32_t c = AllocContext();
      if (!c) return 0;
      Context* child = Ctx(c);
      child->numStats = 1;
      *OneState(child) = up;
      child->suffix = Off(pc);
      chain[--n]->successor = c;
      pc = child;
    } while (n);
    return Off(pc);
  }

  void UpdateModel() {
    State fs = *foundState_;
    State* p = nullptr;
    if (fs.freq < kMaxFreq / 4 && minContext_->suffix) {
      Context* pc = Ctx(minContext_->suffix);
      if (pc->numStats != 1) {
        p = Stats(pc);
        if (p->symbol != fs.symbol) {
          do {
            ++p;
          } while (p->symbol != fs.symbol);
          if (p[0].freq >= p[-1].freq) {
            std::swap(p[0], p[-1]);
            --p;
          }
        }
        if (p->freq < kMaxFreq - 9) {
          p->freq = static_cast<std::uint8_t>(p->freq + 2);
          pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + 2);
        }
      } else {
        p = OneState(pc);
        p->freq = static_cast<std::uint8_t>(p->freq + (p->freq < 32));
      }
    }
    if (!orderFall_) {
      std::uint32_t s = CreateSuccessors(true, p);
      if (!s) return RestartAfterFull();
      foundState_->successor = s;
      minContext_ = maxContext_ = Ctx(s);
      return;
    }
    if (text_ >= ready_.text) ReadyUp(ready_.text, text_ + 1);
    heap_[text_++] = fs.symbol;
    std::uint32_t successor = text_;
    if (text_ >= unitsStart_) return RestartAfterFull();
    if (fs.successor) {
      if (fs.successor <= text_) {
        fs.successor = CreateSuccessors(false, p);
        if (!fs.successor) return RestartAfterFull();
      }
      if (--orderFall_ == 0) {
        successor = fs.successor;
        text_ -= (maxContext_ != minContext_);
      }
    } else {
      foundState_->successor = successor;
      fs.successor = Off(minContext_);
    }
    // A one-symbol context has no summFreq; its bytes are read as one all
    // the same, as the reference model does.
    std::uint32_t ns = minContext_->numStats;
    std::uint32_t s0 = minContext_->summFreq - ns - (fs.freq - 1u);
    for (Context* pc = maxContext_; pc != minContext_; pc = Ctx(pc->suffix)) {
      Prefetch(pc);
      std::uint32_t ns1 = pc->numStats;
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          std::uint32_t st = ExpandUnits(pc->stats, static_cast<int>(ns1 >> 1));
          if (!st) return RestartAfterFull();
          pc->stats = st;
        }
        pc->summFreq = static_cast<std::uint16_t>(
            pc->summFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (pc->summFreq <= 8 * ns1)));
      } else {
        std::uint32_t st = AllocUnits(1);
        if (!st) return RestartAfterFull();
        State* s = St(st);
        *s = *OneState(pc);
        pc->stats = st;
        if (s->freq < kMaxFreq / 4 - 1)
          s->freq = static_cast<std::uint8_t>(s->freq * 2);
        else
          s->freq = kMaxFreq - 4;
        pc->summFreq = static_cast<std::uint16_t>(s->freq + initEsc_ + (ns > 3));
      }
      std::uint32_t cf = 2u * fs.freq * (pc->summFreq + 6u);
      std::uint32_t sf = s0 + pc->summFreq;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + cf);
      }
      State* ns1State = Stats(pc) + ns1;
      ns1State->successor = successor;
      ns1State->symbol = fs.symbol;
      ns1State->freq = static_cast<std::uint8_t>(cf);
      pc->numStats = static_cast<std::uint16_t>(ns1 + 1);
    }
    maxContext_ = minContext_ = Ctx(fs.successor);
  }

  int maxOrder_;
  std::uint32_t heapSize_;
  HeapMapping mapping_;
  std::uint8_t* heap_ = nullptr;
  std::uint32_t freeList_[kIndexCount] = {};
  bool allocatorUsed_ = false;
  bool populate_ = false, readyInit_ = false;
  struct {
    std::uint32_t text, units, contexts;
  } ready_ = {UINT32_MAX, UINT32_MAX, 0};
  struct {
    std::uint32_t textEnd = 0, unitsBegin = UINT32_MAX, unitsEnd = 0, contextsBegin = UINT32_MAX;
  } written_;
  std::uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
  int glueCount_ = 0;

  Context* minContext_ = nullptr;
  Context* maxContext_ = nullptr;
  State* foundState_ = nullptr;
  int numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, runLength_ = 0, initRL_ = 0;
  int prevSuccess_ = 0, hiBitsFlag_ = 0;
  std::uint8_t escCount_ = 1;
  std::uint8_t charMask_[256] = {};
  std::uint16_t binSumm_[128][64] = {};
  See2 see2_[25][16] = {};
  See2 dummySee2_ = {};
};

int ClampLevel(int level) { return std::clamp(level, 1, 9); }

std::uint32_t HeaderWord(int maxOrder, int heapMiB) {
  return static_cast<std::uint32_t>((maxOrder - 1) | ((heapMiB - 1) << 4) | (kVariant << 12));
}

// Shared by both compressor entries: codes into `sink`.
bool CompressInto(const std::uint8_t* in, std::int64_t inSize, Sink& sink, int maxOrder,
                  int heapMiB) {
  if (inSize < 0 || maxOrder < 2 || maxOrder > kMaxOrderLimit || heapMiB < 1 || heapMiB > 256)
    return false;
  std::uint32_t header = HeaderWord(maxOrder, heapMiB);
  for (int i = 0; i < 4; ++i) sink.Put(static_cast<std::uint8_t>(header >> (8 * i)));
  Model model(maxOrder, static_cast<std::uint32_t>(heapMiB) << 20);
  if (!model.Ok()) return false;
  model.Start();
  Encoder enc(sink);
  for (std::int64_t i = 0; i < inSize && !sink.Full(); ++i) model.Encode(enc, in[i]);
  while (model.Encode(enc, -1)) {
    // The end mark is never held by a context: it escapes down to order 0.
  }
  enc.Flush();
  return !sink.Full();
}

// Shared by both decompressor entries: decodes into `sink`; the decoded
// size, or 0 when the stream is refused, damaged or finds no room.
std::int64_t DecompressInto(const std::uint8_t* in, std::int64_t inSize, Sink& sink) {
  if (inSize < 4) return 0;
  std::uint32_t header = in[0] | in[1] << 8 | in[2] << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  if (((header >> 12) & 0xF) != kVariant) return 0;
  int maxOrder = static_cast<int>(header & 0xF) + 1;
  int heapMiB = static_cast<int>((header >> 4) & 0xFF) + 1;
  if (maxOrder < 2) return 0;
  Model model(maxOrder, static_cast<std::uint32_t>(heapMiB) << 20);
  if (!model.Ok()) return 0;
  model.Start();
  Decoder dec(in + 4, static_cast<std::size_t>(inSize - 4));
  for (;;) {
    int c = model.Decode(dec);
    if (c == -1) return static_cast<std::int64_t>(sink.Size());
    if (c < 0) return 0;
    sink.Put(static_cast<std::uint8_t>(c));
    if (sink.Full()) return 0;
  }
}

}  // namespace

int PPMMaxOrderForLevel(int level) { return PPM_MO[ClampLevel(level) - 1]; }
int PPMHeapMiBForLevel(int level) { return PPM_SA[ClampLevel(level) - 1]; }

std::int64_t PPMCompressBuffer(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out,
                               std::int64_t outCapacity, int maxOrder, int heapMiB) {
  if (outCapacity < 0) return 0;
  Sink sink(out, static_cast<std::size_t>(outCapacity));
  if (!CompressInto(in, inSize, sink, maxOrder, heapMiB)) return 0;
  return static_cast<std::int64_t>(sink.Size());
}

std::int64_t PPMDecompressBuffer(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out,
                                 std::int64_t outCapacity) {
  if (outCapacity < 0) return 0;
  Sink sink(out, static_cast<std::size_t>(outCapacity));
  return DecompressInto(in, inSize, sink);
}

void PPMCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out,
                    int compressionMode) {
  int level = ClampLevel(compressionMode);
  std::int64_t size = std::max<std::int32_t>(inSize, 0);
  // Room for what the data may expand to is reserved but not touched: the
  // output grows into it as it is coded, so pages past the (usually much
  // smaller) result are never faulted in or zeroed.
  const auto room = static_cast<std::size_t>(size + size / 20 + 50);
  out.clear();
  out.reserve(room);
  out.resize(std::min<std::size_t>(room, 65536));
  Sink sink(out, SIZE_MAX);
  if (!CompressInto(static_cast<const std::uint8_t*>(in), size, sink, PPM_MO[level - 1],
                    PPM_SA[level - 1]))
    throw Exception("PPM Compression error");
  out.resize(sink.Size());
}

void PPMDecompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out,
                      std::int32_t& outSize) {
  if (outSize <= 0) throw Exception("PPM DecpmpressBuf: OutSize must be set");
  // The output grows as symbols decode, up to the expected size, so a
  // damaged block that claims a large size costs only what it decodes to.
  // Room is reserved for as much as the stream can plausibly hold, so the
  // output grows in place without copies.
  std::size_t limit = static_cast<std::size_t>(outSize);
  const std::size_t inBytes = static_cast<std::size_t>(std::max(inSize, 0));
  out.clear();
  out.reserve(std::min(limit, 65536 + inBytes * 64));
  out.resize(std::min<std::size_t>(limit, 65536));
  Sink sink(out, limit);
  std::int64_t n = DecompressInto(static_cast<const std::uint8_t*>(in), inSize, sink);
  if (n <= 0) {
    outSize = 0;
    throw Exception("PPM Decompression error");
  }
  out.resize(static_cast<std::size_t>(n));
  outSize = static_cast<std::int32_t>(n);
}
