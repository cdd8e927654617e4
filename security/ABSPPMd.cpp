// PPMd variant G coder.
//
// The model is PPM with information inheritance (PPMII): a tree of contexts
// up to the model order, each holding the symbols seen after it with their
// frequencies. A context with one symbol ("binary context") codes with an
// adaptive probability taken from a 128 x 16 table indexed by the symbol's
// frequency, whether the previous symbol was predicted well, and the number
// of symbols of the shorter context; a context with several symbols codes by
// plain frequencies; after an escape the shorter contexts code with the
// already seen symbols masked out and the escape frequency taken from one of
// 43 x 8 secondary escape estimation (SEE) cells. New contexts inherit their
// first symbol's frequency from the shorter context. The coded stream is
// produced by a carry-less range coder (32-bit low and range, byte output,
// 2^24 top and 2^15 bottom limits) and ends with an escape out of every
// context (the end mark), followed by the four bytes of the coder's low end.
//
// The model starts as the order-0 context of all 256 symbols under a chain of
// one-symbol contexts for symbol 0 up to the model order, the longest of them
// not yet built; coding begins one below it. A context that is only reached
// but not yet built is a placeholder (no symbols): the placeholders of the
// bytes seen last form a chain, each keeping the byte that followed it and
// the next placeholder, from which the contexts are built once they are
// needed.
//
// Memory. One block of `memoryMB` megabytes holds everything the model
// grows, served in 12-byte units by a sub-allocator with 38 size classes
// (1-4, 6-12 by 2, 15-24 by 3, 28-128 by 4 units). Contexts are taken from
// the top down, symbol tables from the bottom up, above a reserve of
// 128 x 128 units kept at the very bottom. Freed blocks go to per-class free
// lists. When the two ends meet, the reserve is handed out as 128-unit
// blocks; when a request can then be met neither from its own list nor by
// splitting a larger free block, the model restarts from scratch. Encoder
// and decoder do so at the same symbol.
//
// All links inside the block are 32-bit offsets from its start (0 = none), so
// a context is 12 bytes and a symbol state 6 bytes on every platform:
//   context: u16 NumStats, u16 SummFreq, u32 Stats, u32 Suffix
//            (a one-symbol context keeps its state at offset 2 instead)
//   state:   u8 Symbol, u8 Freq, u32 Successor
#include "security/ABSPPMd.h"

#include <cstring>
#include <mutex>
#include <new>

#include "support/ABSException.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {
namespace {

// The accessors below are the inner loop of the coder: inlined even in
// unoptimised builds, which keeps sanitizer test runs fast.
#define PPMD_INLINE inline __attribute__((always_inline))

constexpr int32_t kErrPPMCompress = 30507;
constexpr int32_t kErrPPMCompressLost = 30508;
constexpr int32_t kErrPPMCompressParams = 30509;

constexpr uint32_t kUnitSize = 12;
constexpr int kNumIndexes = 38;
constexpr int kMaxOrder = 16;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = 14;
constexpr uint32_t kInterval = 1u << 7;
constexpr uint32_t kBinScale = 1u << kTotBits;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kReserveUnits = 128 * 128;
constexpr int kSeeRows = 43;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

struct Tables {
  uint8_t indx2Units[kNumIndexes];
  uint8_t units2Indx[128];
  uint8_t ns2Indx[256];
  uint8_t ns2BSIndx[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  int units = 0;
  for (int i = 0; i < kNumIndexes; ++i) {
    int step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    units += step;
    t.indx2Units[i] = static_cast<uint8_t>(units);
  }
  for (int k = 0, i = 0; k < 128; ++k) {
    if (t.indx2Units[i] < k + 1) ++i;
    t.units2Indx[k] = static_cast<uint8_t>(i);
  }
  // SEE row by the number of symbols left unmasked (less one): one row each
  // for 1 to 4, then rows of 2, 4 and 8 counts.
  for (int i = 0; i < 256; ++i) {
    int row = i < 4 ? i : i < 12 ? 4 + (i - 4) / 2 : i < 44 ? 8 + (i - 12) / 4 : 16 + (i - 44) / 8;
    t.ns2Indx[i] = static_cast<uint8_t>(row);
  }
  // Binary-context column by the shorter context's symbol count (less one).
  for (int i = 0; i < 256; ++i) t.ns2BSIndx[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
  return t;
}
constexpr Tables kT = MakeTables();
static_assert(kT.indx2Units[kNumIndexes - 1] == 128);
static_assert(kT.ns2Indx[255] == kSeeRows - 1);

// Secondary escape estimation cell.
struct See {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
  void Init(uint32_t initVal) {
    shift = kPeriodBits - 4;
    summ = static_cast<uint16_t>(initVal << shift);
    count = 3;
  }
  uint32_t Mean() {
    uint32_t r = summ >> shift;
    summ = static_cast<uint16_t>(summ - r);
    r &= 0x3FF;
    return r + (r == 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

// A symbol state copied out of the block.
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}
  void Encode(uint32_t lo, uint32_t size, uint32_t total) {
    if (total == 0) {  // a broken model: reported by Sound()
      range_ = 0;
      return;
    }
    range_ /= total;
    low_ += lo * range_;
    range_ *= size;
    Normalize();
  }
  void EncodeBin(uint32_t lo, uint32_t size) {
    range_ >>= kTotBits;
    low_ += lo * range_;
    range_ *= size;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  bool Sound() const { return range_ != 0; }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      if (range_ == 0) return;  // only after a broken interval; reported by Sound()
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

// Reads exactly the bytes the encoder wrote: four at the start and one for
// each byte the encoder shifted out, so a whole stream is used up precisely
// when its end mark has been decoded.
class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* src, size_t size) : p_(src), end_(src + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }
  // Cumulative count of the next symbol in [0, total); total when damaged.
  uint32_t Count(uint32_t total) {
    if (total == 0) return 0;
    range_ /= total;
    if (range_ == 0) return total;
    uint32_t c = (code_ - low_) / range_;
    return c < total ? c : total;
  }
  uint32_t CountBin() {
    range_ >>= kTotBits;
    uint32_t c = (code_ - low_) / range_;
    return c < kBinScale ? c : kBinScale;
  }
  void Remove(uint32_t lo, uint32_t size) {
    low_ += lo * range_;
    range_ *= size;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      if (range_ == 0) {
        broken_ = true;
        range_ = 0xFFFFFFFFu;  // any sound state: the result is discarded
        return;
      }
      code_ = (code_ << 8) | Next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  // False once the input is overrun or the intervals stop making sense.
  bool Sound() const { return !broken_ && !overrun_; }
  // True when every byte of the input has been read, and no more.
  bool UsedUp() const { return Sound() && p_ == end_; }

 private:
  uint32_t Next() {
    if (p_ < end_) return *p_++;
    overrun_ = true;
    return 0;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool overrun_ = false;
  bool broken_ = false;
};

// The model together with its sub-allocator.
class Model {
 public:
  Model(int order, uint32_t memoryBytes)
      : maxOrder_(order),
        units_(memoryBytes / kUnitSize),
        // Offset 0 means "none": the units start one unit into the block.
        // The model reads only what it has written since its last start,
        // so the block needs no clearing.
        mem_(static_cast<uint64_t>(units_ + 1) * kUnitSize) {
    h_ = mem_.data();
    StartModel();
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  bool Encode(const uint8_t* src, size_t size, RangeEncoder& rc);
  bool Decode(RangeDecoder& rc, uint8_t* out, size_t outSize);

 private:
  // ---- raw access to the block ----
  PPMD_INLINE uint16_t Ld16(uint32_t o) const { uint16_t v; std::memcpy(&v, h_ + o, 2); return v; }
  PPMD_INLINE uint32_t Ld32(uint32_t o) const { uint32_t v; std::memcpy(&v, h_ + o, 4); return v; }
  PPMD_INLINE void St16(uint32_t o, uint32_t v) { uint16_t x = static_cast<uint16_t>(v); std::memcpy(h_ + o, &x, 2); }
  PPMD_INLINE void St32(uint32_t o, uint32_t v) { std::memcpy(h_ + o, &v, 4); }

  // context fields
  PPMD_INLINE uint32_t NumStats(uint32_t c) const { return Ld16(c); }
  PPMD_INLINE void SetNumStats(uint32_t c, uint32_t v) { St16(c, v); }
  PPMD_INLINE uint32_t SummFreq(uint32_t c) const { return Ld16(c + 2); }
  PPMD_INLINE void SetSummFreq(uint32_t c, uint32_t v) { St16(c + 2, v); }
  PPMD_INLINE uint32_t Stats(uint32_t c) const { return Ld32(c + 4); }
  PPMD_INLINE void SetStats(uint32_t c, uint32_t v) { St32(c + 4, v); }
  PPMD_INLINE uint32_t Suffix(uint32_t c) const { return Ld32(c + 8); }
  PPMD_INLINE void SetSuffix(uint32_t c, uint32_t v) { St32(c + 8, v); }
  static PPMD_INLINE uint32_t OneState(uint32_t c) { return c + 2; }

  // state fields (6 bytes)
  PPMD_INLINE uint8_t& Sym(uint32_t s) { return h_[s]; }
  PPMD_INLINE uint8_t& Freq(uint32_t s) { return h_[s + 1]; }
  PPMD_INLINE uint32_t Succ(uint32_t s) const { return Ld32(s + 2); }
  PPMD_INLINE void SetSucc(uint32_t s, uint32_t v) { St32(s + 2, v); }
  PPMD_INLINE State Get(uint32_t s) const { return {h_[s], h_[s + 1], Ld32(s + 2)}; }
  PPMD_INLINE void Put(uint32_t s, const State& st) { h_[s] = st.symbol; h_[s + 1] = st.freq; St32(s + 2, st.successor); }
  PPMD_INLINE void Swap(uint32_t a, uint32_t b) { State t = Get(a); Put(a, Get(b)); Put(b, t); }

  // The state of `symbol` in the many-symbol context c, or 0 when c lacks it
  // (which a sound model never asks for).
  uint32_t FindState(uint32_t c, uint8_t symbol) {
    uint32_t p = Stats(c);
    for (uint32_t left = NumStats(c); left; --left, p += 6)
      if (Sym(p) == symbol) return p;
    return 0;
  }

  // ---- sub-allocator ----
  static uint32_t U2B(uint32_t nu) { return nu * kUnitSize; }
  static uint32_t I2B(int indx) { return U2B(kT.indx2Units[indx]); }
  void InsertNode(uint32_t p, int indx) {
    St32(p, freeList_[indx]);
    freeList_[indx] = p;
  }
  uint32_t RemoveNode(int indx) {
    uint32_t p = freeList_[indx];
    freeList_[indx] = Ld32(p);
    return p;
  }
  void InitSubAllocator();
  void SplitBlock(uint32_t p, int oldIndx, int newIndx);
  uint32_t AllocUnits(uint32_t nu);
  uint32_t AllocContext();
  uint32_t ExpandUnits(uint32_t p, uint32_t oldNU);
  uint32_t ShrinkUnits(uint32_t p, uint32_t oldNU, uint32_t newNU);
  void FreeUnits(uint32_t p, uint32_t nu) { InsertNode(p, kT.units2Indx[nu - 1]); }

  // ---- model ----
  void StartModel();
  void ClearMask() {
    escCount_ = 1;
    std::memset(charMask_, 0, sizeof charMask_);
  }
  bool MakeRoot(int skip, uint32_t p1);
  bool UpdateModel();
  void Rescale();
  // Moves on after a coded symbol; false when the model is broken.
  bool NextContext() {
    uint32_t succ = Succ(foundState_);
    if (orderFall_ == 0 && succ && NumStats(succ)) {
      minContext_ = medContext_ = succ;
      return true;
    }
    if (!UpdateModel()) return false;
    if (escCount_ == 0) ClearMask();
    return true;
  }
  uint16_t* BinSumm() {
    uint32_t suffix = Suffix(minContext_);
    if (!suffix) return nullptr;
    uint32_t ns = NumStats(suffix);
    if (ns == 0) return nullptr;
    return &binSumm_[(Freq(OneState(minContext_)) - 1) & 127][prevSuccess_ + kT.ns2BSIndx[(ns - 1) & 0xFF]];
  }
  void BinFound(uint16_t& bs) {
    uint32_t rs = OneState(minContext_);
    foundState_ = rs;
    Freq(rs) = static_cast<uint8_t>(Freq(rs) + (Freq(rs) < 128));
    bs = static_cast<uint16_t>(bs + kInterval - ((bs + 32) >> kPeriodBits));
    prevSuccess_ = 1;
  }
  void BinEscape(uint16_t& bs) {
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> kPeriodBits));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[Sym(OneState(minContext_))] = escCount_;
    prevSuccess_ = 0;
    foundState_ = 0;
  }
  void Update1(uint32_t p) {
    foundState_ = p;
    Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(p) > Freq(p - 6)) {
      Swap(p, p - 6);
      foundState_ = p - 6;
      if (Freq(p - 6) > kMaxFreq) Rescale();
    }
  }
  void Update1First(uint32_t p) {
    foundState_ = p;
    Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(p) > kMaxFreq) Rescale();
  }
  void Update2(uint32_t p) {
    foundState_ = p;
    Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(p) > kMaxFreq) Rescale();
    ++escCount_;
  }
  // Escape frequency and SEE cell for the current context with `diff`
  // symbols left unmasked; the context of all 256 symbols escapes with 1.
  See* MakeEscFreq2(uint32_t diff, uint32_t& escFreq) {
    uint32_t mc = minContext_;
    uint32_t ns = NumStats(mc);
    if (ns != 256) {
      uint32_t suffix = Suffix(mc);
      int suffixNs = suffix ? static_cast<int>(NumStats(suffix)) : 0;
      See* see = &see_[kT.ns2Indx[(diff - 1) & 0xFF]][0] + (static_cast<int>(diff) < suffixNs - static_cast<int>(ns)) +
                 2 * (SummFreq(mc) < 11 * ns) + 4 * (numMasked_ > diff);
      escFreq = see->Mean();
      return see;
    }
    escFreq = 1;
    return &dummySee_;
  }
  void MaskAll(uint32_t mc) {
    const uint8_t* p = h_ + Stats(mc);
    const uint8_t* const end = p + 6 * NumStats(mc);
    const uint8_t esc = escCount_;
    for (; p != end; p += 6) charMask_[p[0]] = esc;
  }

  int maxOrder_;
  uint32_t units_;
  TABSBuffer mem_;
  uint8_t* h_ = nullptr;

  // sub-allocator
  uint32_t freeList_[kNumIndexes] = {};
  uint32_t loUnit_ = 0, hiUnit_ = 0, reserve_ = 0;

  // model
  uint32_t minContext_ = 0, medContext_ = 0, maxContext_ = 0, foundState_ = 0;
  int orderFall_ = 0, initEsc_ = 0;
  uint32_t numMasked_ = 0;
  uint8_t escCount_ = 1, prevSuccess_ = 0;
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[128][16] = {};
  See see_[kSeeRows][8] = {};
  See dummySee_ = {};
};

// ---------------------------------------------------------------- sub-allocator

void Model::InitSubAllocator() {
  std::memset(freeList_, 0, sizeof freeList_);
  reserve_ = kUnitSize;
  hiUnit_ = kUnitSize + U2B(units_);
  loUnit_ = reserve_ + U2B(kReserveUnits);
}

void Model::SplitBlock(uint32_t p, int oldIndx, int newIndx) {
  uint32_t uDiff = kT.indx2Units[oldIndx] - kT.indx2Units[newIndx];
  p += I2B(newIndx);
  int i = kT.units2Indx[uDiff - 1];
  if (kT.indx2Units[i] != uDiff) {
    --i;
    InsertNode(p, i);
    p += I2B(i);
    uDiff -= kT.indx2Units[i];
  }
  InsertNode(p, kT.units2Indx[uDiff - 1]);
}

// A block of nu units (1..128): from its free list, else from the bottom
// end, else (the reserve handed out first) split from a larger free block;
// 0 when none is left.
uint32_t Model::AllocUnits(uint32_t nu) {
  const int indx = kT.units2Indx[nu - 1];
  if (freeList_[indx]) return RemoveNode(indx);
  const uint32_t bytes = I2B(indx);
  if (hiUnit_ - loUnit_ >= bytes) {
    uint32_t p = loUnit_;
    loUnit_ += bytes;
    return p;
  }
  if (reserve_) {
    for (uint32_t i = 0; i < kReserveUnits / 128; ++i, reserve_ += U2B(128)) InsertNode(reserve_, kNumIndexes - 1);
    reserve_ = 0;
  }
  int i = indx;
  do {
    if (++i == kNumIndexes) return 0;
  } while (!freeList_[i]);
  uint32_t p = RemoveNode(i);
  SplitBlock(p, i, indx);
  return p;
}

uint32_t Model::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  return AllocUnits(1);
}

uint32_t Model::ExpandUnits(uint32_t p, uint32_t oldNU) {
  int i0 = kT.units2Indx[oldNU - 1];
  int i1 = kT.units2Indx[oldNU];
  if (i0 == i1) return p;
  uint32_t np = AllocUnits(oldNU + 1);
  if (np) {
    std::memcpy(h_ + np, h_ + p, I2B(i0));
    InsertNode(p, i0);
  }
  return np;
}

uint32_t Model::ShrinkUnits(uint32_t p, uint32_t oldNU, uint32_t newNU) {
  int i0 = kT.units2Indx[oldNU - 1];
  int i1 = kT.units2Indx[newNU - 1];
  if (i0 == i1) return p;
  if (freeList_[i1]) {
    uint32_t np = RemoveNode(i1);
    std::memcpy(h_ + np, h_ + p, I2B(i1));
    InsertNode(p, i0);
    return np;
  }
  SplitBlock(p, i0, i1);
  return p;
}

// ---------------------------------------------------------------- model

void Model::StartModel() {
  InitSubAllocator();
  uint32_t root = AllocContext();
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  SetSummFreq(root, 257);
  uint32_t stats = AllocUnits(256 / 2);
  SetStats(root, stats);
  for (uint32_t i = 0; i < 256; ++i) Put(stats + 6 * i, {static_cast<uint8_t>(i), 1, 0});
  prevSuccess_ = 0;
  // The chain of one-symbol contexts for symbol 0; the longest stays a
  // placeholder.
  uint32_t p = stats;
  uint32_t c = root;
  orderFall_ = 1;
  for (int i = 1;; ++i) {
    uint32_t next = AllocContext();
    SetNumStats(next, 1);
    SetSuffix(next, c);
    SetSucc(p, next);
    c = next;
    if (i == maxOrder_) break;
    p = OneState(c);
    Sym(p) = 0;
    Freq(p) = 1;
  }
  SetNumStats(c, 0);
  maxContext_ = c;
  medContext_ = minContext_ = Suffix(c);
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (int i = 0; i < kSeeRows; ++i)
    for (int k = 0; k < 8; ++k) see_[i][k].Init(4 * i + 10);
  dummySee_.shift = kPeriodBits;
  ClearMask();
}

// Builds the contexts that the found symbol leads to, from the placeholder
// chain: skip 0 includes the current context, 1 starts at its suffix from
// the suffix state p1, 2 starts two orders down. False when memory runs out
// (or the model is broken).
bool Model::MakeRoot(int skip, uint32_t p1) {
  uint32_t pc = minContext_;
  const uint32_t upBranch = Succ(foundState_);
  const uint8_t fsSymbol = Sym(foundState_);
  uint32_t ps[kMaxOrder + 2];
  int n = 0;
  uint32_t p = 0;
  if (skip == 0) {
    ps[n++] = foundState_;
    if (!Suffix(pc)) goto noLoop;
  } else if (skip == 2) {
    pc = Suffix(pc);
    if (!pc) return false;
  }
  if (p1) {
    p = p1;
    pc = Suffix(pc);
    goto loopEntry;
  }
  do {
    pc = Suffix(pc);
    if (!pc) return false;
    if (NumStats(pc) != 1) {
      p = FindState(pc, fsSymbol);
      if (!p) return false;
    } else {
      p = OneState(pc);
    }
  loopEntry:
    if (Succ(p) != upBranch) {
      pc = Succ(p);
      break;
    }
    if (n >= kMaxOrder + 1) return false;
    ps[n++] = p;
  } while (Suffix(pc));
noLoop:
  if (!pc || !upBranch) return false;
  {
    const uint32_t up = OneState(upBranch);
    if (NumStats(pc) != 1) {
      uint32_t q = FindState(pc, Sym(up));
      if (!q) return false;
      uint32_t cf = Freq(q) - 1u;
      uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
      if (2 * cf > s0 && s0 == 0) return false;  // frequencies above their sum: broken
      Freq(up) = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
      Freq(up) = Freq(OneState(pc));
    }
    const State upState = Get(up);
    while (n) {
      uint32_t c = AllocContext();
      if (!c) return false;
      SetNumStats(c, 1);
      SetSuffix(c, pc);
      SetSucc(ps[--n], c);
      Put(OneState(c), upState);
      pc = c;
    }
    if (orderFall_ == 0) {
      SetNumStats(upBranch, 1);
      SetSuffix(upBranch, pc);
    }
  }
  return true;
}

bool Model::UpdateModel() {
  const State fs = Get(foundState_);
  uint32_t p1 = 0;
  uint32_t pc;
  uint32_t successor;
  int skip = 0;
  if (fs.freq < kMaxFreq / 4 && (pc = Suffix(minContext_)) != 0) {
    if (NumStats(pc) != 1) {
      p1 = Stats(pc);
      if (Sym(p1) != fs.symbol) {
        p1 = FindState(pc, fs.symbol);
        if (!p1) return false;
        if (Freq(p1) >= Freq(p1 - 6)) {
          Swap(p1, p1 - 6);
          p1 -= 6;
        }
      }
      if (Freq(p1) < 7 * kMaxFreq / 8) {
        Freq(p1) = static_cast<uint8_t>(Freq(p1) + 2);
        SetSummFreq(pc, SummFreq(pc) + 2);
      }
    } else {
      p1 = OneState(pc);
      Freq(p1) = static_cast<uint8_t>(Freq(p1) + (Freq(p1) < 32));
    }
  }
  if (orderFall_ == 0) {
    if (!MakeRoot(2, 0)) goto restart;
    minContext_ = medContext_ = fs.successor;
    return true;
  }
  if (--orderFall_ == 0) {
    successor = fs.successor;
    skip = 1;
  } else {
    successor = AllocContext();
    if (!successor) goto restart;
    SetNumStats(successor, 0);
  }
  if (NumStats(maxContext_) == 0) {
    Sym(OneState(maxContext_)) = fs.symbol;
    SetSucc(OneState(maxContext_), successor);
  }
  {
    const uint32_t ns = NumStats(minContext_);
    const uint32_t s0 = SummFreq(minContext_) - ns - (fs.freq - 1u);
    int depth = 0;
    for (pc = medContext_; pc != minContext_; pc = Suffix(pc)) {
      if (!pc || ++depth > kMaxOrder + 1) return false;
      uint32_t ns1 = NumStats(pc);
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          uint32_t st = ExpandUnits(Stats(pc), ns1 >> 1);
          if (!st) goto restart;
          SetStats(pc, st);
        }
        uint32_t sf = SummFreq(pc);
        SetSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
      } else {
        uint32_t st = AllocUnits(1);
        if (!st) goto restart;
        State one = Get(OneState(pc));
        if (one.freq < kMaxFreq / 4 - 1)
          one.freq = static_cast<uint8_t>(one.freq * 2);
        else
          one.freq = kMaxFreq - 4;
        Put(st, one);
        SetStats(pc, st);
        SetSummFreq(pc, one.freq + initEsc_ + (ns > 3));
      }
      uint32_t sf = SummFreq(pc);
      uint32_t cf = 2 * fs.freq * (sf + 6);
      uint32_t total = s0 + sf;
      if (cf < 6 * total) {
        cf = 1 + (cf > total) + (cf >= 4 * total);
        SetSummFreq(pc, sf + 3);
      } else {
        cf = 4 + (cf >= 9 * total) + (cf >= 12 * total) + (cf >= 15 * total);
        SetSummFreq(pc, sf + cf);
      }
      Put(Stats(pc) + 6 * ns1, {fs.symbol, static_cast<uint8_t>(cf), successor});
      SetNumStats(pc, ns1 + 1);
    }
  }
  if (fs.successor) {
    if (NumStats(fs.successor) == 0 && !MakeRoot(skip, p1)) goto restart;
    minContext_ = Succ(foundState_);
  } else {
    SetSucc(foundState_, successor);
    ++orderFall_;
  }
  medContext_ = minContext_;
  maxContext_ = successor;
  return minContext_ != 0;
restart:
  StartModel();
  escCount_ = 0;
  return true;
}

void Model::Rescale() {
  uint32_t mc = minContext_;
  uint32_t stats = Stats(mc);
  uint32_t oldNS = NumStats(mc);
  // The found symbol goes first.
  for (uint32_t p = foundState_; p != stats; p -= 6) Swap(p, p - 6);
  Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
  uint32_t summ = SummFreq(mc) + 4;
  uint32_t escFreq = summ - Freq(stats);
  uint32_t adder = (orderFall_ != 0);
  Freq(stats) = static_cast<uint8_t>((Freq(stats) + adder) >> 1);
  summ = Freq(stats);
  uint32_t p = stats;
  for (uint32_t i = oldNS - 1; i; --i) {
    p += 6;
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - 6)) {
      State tmp = Get(p);
      uint32_t p1 = p;
      do {
        Put(p1, Get(p1 - 6));
        p1 -= 6;
      } while (p1 != stats && tmp.freq > Freq(p1 - 6));
      Put(p1, tmp);
    }
  }
  uint32_t numStats = oldNS;
  if (Freq(p) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      p -= 6;
    } while (Freq(p) == 0);
    escFreq += zeros;
    numStats -= zeros;
    SetNumStats(mc, numStats);
    if (numStats == 1) {
      State tmp = Get(stats);
      do {
        tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FreeUnits(stats, (oldNS + 1) >> 1);
      foundState_ = OneState(mc);
      Put(foundState_, tmp);
      return;
    }
  }
  summ += escFreq - (escFreq >> 1);
  SetSummFreq(mc, summ);
  uint32_t n0 = (oldNS + 1) >> 1, n1 = (numStats + 1) >> 1;
  if (n0 != n1) SetStats(mc, ShrinkUnits(stats, n0, n1));
  foundState_ = Stats(mc);
}

// ---------------------------------------------------------------- coding

bool Model::Encode(const uint8_t* src, size_t size, RangeEncoder& rc) {
  // Symbol -1 past the data is the end mark: it escapes out of every context.
  for (size_t pos = 0; pos <= size; ++pos) {
    const int symbol = pos < size ? src[pos] : -1;
    uint32_t mc = minContext_;
    if (NumStats(mc) == 0) return false;  // a placeholder: the model is broken
    if (NumStats(mc) != 1) {
      uint32_t p = Stats(mc);
      uint32_t scale = SummFreq(mc);
      if (Sym(p) == symbol) {
        uint32_t f = Freq(p);
        rc.Encode(0, f, scale);
        prevSuccess_ = (2 * f > scale);
        Update1First(p);
      } else {
        prevSuccess_ = 0;
        uint32_t lo = Freq(p);
        uint32_t i = NumStats(mc) - 1;
        for (;;) {
          p += 6;
          if (Sym(p) == symbol) break;
          lo += Freq(p);
          if (--i == 0) break;
        }
        if (i) {
          rc.Encode(lo, Freq(p), scale);
          Update1(p);
        } else {
          rc.Encode(lo, scale - lo, scale);
          MaskAll(mc);
          numMasked_ = NumStats(mc);
          foundState_ = 0;
        }
      }
    } else {
      uint16_t* bs = BinSumm();
      if (!bs) return false;
      if (Sym(OneState(mc)) == symbol) {
        rc.EncodeBin(0, *bs);
        BinFound(*bs);
      } else {
        rc.EncodeBin(*bs, kBinScale - *bs);
        BinEscape(*bs);
      }
    }
    while (!foundState_) {
      do {
        ++orderFall_;
        minContext_ = Suffix(minContext_);
        if (!minContext_) {
          if (symbol >= 0) return false;  // every byte lives in the order-0 context
          return rc.Sound();
        }
      } while (NumStats(minContext_) == numMasked_);
      mc = minContext_;
      uint32_t ns = NumStats(mc);
      if (ns < numMasked_) return false;
      uint32_t diff = ns - numMasked_;
      uint32_t escFreq;
      See* see = MakeEscFreq2(diff, escFreq);
      uint32_t lo = 0, found = 0, total = 0, seen = 0;
      {
        const uint32_t stats = Stats(mc);
        const uint8_t* p = h_ + stats;
        const uint8_t* const end = p + 6 * ns;
        const uint8_t esc = escCount_;
        for (; p != end && seen < diff; p += 6) {
          if (charMask_[p[0]] == esc) continue;
          if (p[0] == symbol) {
            found = stats + static_cast<uint32_t>(p - (h_ + stats));
            lo = total;
          }
          total += p[1];
          ++seen;
        }
      }
      if (seen != diff) return false;  // the masked symbols must all be here
      uint32_t scale = total + escFreq;
      if (found) {
        rc.Encode(lo, Freq(found), scale);
        see->Update();
        Update2(found);
      } else {
        rc.Encode(total, escFreq, scale);
        see->summ = static_cast<uint16_t>(see->summ + scale);
        MaskAll(mc);
        numMasked_ = NumStats(mc);
      }
    }
    if (!rc.Sound() || !NextContext()) return false;
  }
  return false;  // not reached: the end mark always leaves the loop above
}

// Decodes outSize symbols and then the end mark, which must use up the
// input exactly.
bool Model::Decode(RangeDecoder& rc, uint8_t* out, size_t outSize) {
  for (size_t pos = 0;; ++pos) {
    uint32_t mc = minContext_;
    if (NumStats(mc) == 0) return false;  // a placeholder: the model is broken
    if (NumStats(mc) != 1) {
      uint32_t p = Stats(mc);
      uint32_t scale = SummFreq(mc);
      uint32_t count = rc.Count(scale);
      if (count >= scale) return false;
      uint32_t hi = Freq(p);
      if (count < hi) {
        rc.Remove(0, hi);
        prevSuccess_ = (2 * hi > scale);
        Update1First(p);
      } else {
        prevSuccess_ = 0;
        uint32_t i = NumStats(mc) - 1;
        for (;;) {
          p += 6;
          hi += Freq(p);
          if (hi > count) break;
          if (--i == 0) break;
        }
        if (hi > count) {
          rc.Remove(hi - Freq(p), Freq(p));
          Update1(p);
        } else {
          rc.Remove(hi, scale - hi);
          MaskAll(mc);
          numMasked_ = NumStats(mc);
          foundState_ = 0;
        }
      }
    } else {
      uint16_t* bs = BinSumm();
      if (!bs) return false;
      uint32_t count = rc.CountBin();
      if (count >= kBinScale) return false;
      if (count < *bs) {
        rc.Remove(0, *bs);
        BinFound(*bs);
      } else {
        rc.Remove(*bs, kBinScale - *bs);
        BinEscape(*bs);
      }
    }
    while (!foundState_) {
      do {
        ++orderFall_;
        minContext_ = Suffix(minContext_);
        if (!minContext_) return pos == outSize && rc.UsedUp();  // the end mark
      } while (NumStats(minContext_) == numMasked_);
      mc = minContext_;
      uint32_t ns = NumStats(mc);
      if (ns < numMasked_ || ns > 256) return false;
      uint32_t diff = ns - numMasked_;
      uint32_t escFreq;
      See* see = MakeEscFreq2(diff, escFreq);
      uint32_t ps[256];
      uint32_t total = 0, seen = 0;
      {
        const uint32_t stats = Stats(mc);
        const uint8_t* const base = h_ + stats;
        const uint8_t esc = escCount_;
        for (uint32_t off = 0, end = 6 * ns; off != end && seen < diff; off += 6) {
          if (charMask_[base[off]] == esc) continue;
          ps[seen++] = stats + off;
          total += base[off + 1];
        }
      }
      if (seen != diff) return false;  // the masked symbols must all be here
      uint32_t scale = total + escFreq;
      uint32_t count = rc.Count(scale);
      if (count >= scale) return false;
      if (count < total) {
        uint32_t hi = 0, k = 0;
        for (;; ++k) {
          hi += Freq(ps[k]);
          if (hi > count) break;
        }
        uint32_t f = Freq(ps[k]);
        rc.Remove(hi - f, f);
        see->Update();
        Update2(ps[k]);
      } else {
        rc.Remove(total, escFreq);
        see->summ = static_cast<uint16_t>(see->summ + scale);
        for (uint32_t k = 0; k < diff; ++k) charMask_[Sym(ps[k])] = escCount_;
        numMasked_ = NumStats(mc);
      }
    }
    // A symbol where the end mark belongs: the stream runs past the size.
    if (pos == outSize || !rc.Sound()) return false;
    out[pos] = Sym(foundState_);
    if (!NextContext()) return false;
  }
}

std::mutex& PPMdLock() {
  static std::mutex lock;
  return lock;
}

bool ValidParams(int order, int memoryMB) {
  return order >= 2 && order <= kMaxOrder && memoryMB >= 1 && memoryMB <= 2047;
}

}  // namespace

void PPMdEncode(const uint8_t* src, size_t size, int order, int memoryMB, std::vector<uint8_t>& out) {
  if (!ValidParams(order, memoryMB) || (size && !src)) throw EABSException(kErrPPMCompressParams, "PPM Compression error");
  std::lock_guard<std::mutex> guard(PPMdLock());
  const size_t start = out.size();
  bool ok = false;
  try {
    out.reserve(start + size / 3 + 64);
    Model model(order, static_cast<uint32_t>(memoryMB) << 20);
    RangeEncoder rc(out);
    ok = model.Encode(src, size, rc);
    if (ok) rc.Flush();
  } catch (const EABSException&) {
    out.resize(start);
    throw EABSException(kErrPPMCompressLost, "PPM Compression error");
  } catch (const std::bad_alloc&) {
    out.resize(start);
    throw EABSException(kErrPPMCompressLost, "PPM Compression error");
  }
  if (!ok) {
    out.resize(start);
    throw EABSException(kErrPPMCompress, "PPM Compression error");
  }
}

bool PPMdDecode(const uint8_t* src, size_t srcSize, int order, int memoryMB, uint8_t* out, size_t outSize) {
  if (!ValidParams(order, memoryMB) || (srcSize && !src) || (outSize && !out)) return false;
  std::lock_guard<std::mutex> guard(PPMdLock());
  try {
    Model model(order, static_cast<uint32_t>(memoryMB) << 20);
    RangeDecoder rc(src, srcSize);
    return model.Decode(rc, out, outSize);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvelon
