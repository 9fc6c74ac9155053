// SPDX-License-Identifier: MIT
// The marshal stream decoder.
//
// Decoding is one forward pass without recursion. Open containers are frames
// on an explicit stack; the values decoded so far for every open container
// sit on one scratch stack, where long strings still point into the input
// buffer. When a container closes, its values are moved into one exactly
// sized block and the string bytes they need are copied into that block's
// pool, so a record costs one allocation and no value refers to the buffer.
#include "decoder.h"

#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <depotdump/value.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "buffer_access.h"
#include "marshal_format.h"
#include "small_stack.h"
#include "values/hashing.h"
#include "values/key_index.h"
#include "values/prefault.h"
#include "values/storage.h"
#include "values/value_access.h"

namespace p4 {

namespace detail {
namespace {

// An inline string of n bytes from a 16-byte little-endian load of them and
// what follows: the load masked by kKeptBytes[n], then the length and tag
// of kInlineTail[n] put in. Both as pairs of words, so that a 16-byte
// vector does each step in one instruction.
using Words = std::uint64_t __attribute__((vector_size(16)));
struct alignas(16) WordPair {
  std::uint64_t lo, hi;
};
constexpr auto kKeptBytes = [] {
  std::array<WordPair, kInlineMax + 1> m{};
  for (std::size_t n = 0; n <= kInlineMax; ++n)
    m[n] = {n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1, n <= 8 ? 0 : (1ULL << (8 * (n - 8))) - 1};
  return m;
}();
constexpr auto kInlineTail = [] {
  std::array<WordPair, kInlineMax + 1> m{};
  for (std::size_t n = 0; n <= kInlineMax; ++n) m[n] = {0, ValueAccess::inlineHighWord(0, n)};
  return m;
}();

// Reads fields straight from the buffer's storage, each read by the
// buffer's own rule (see ReadCursor).
class Reader {
 public:
  explicit Reader(const ReadCursor& cursor) noexcept : c_(cursor) {}

  const ReadCursor& cursor() const noexcept { return c_; }
  // The bytes of all strings read so far that were left borrowed.
  std::size_t borrowedSoFar() const noexcept { return borrowed_; }

  // The next type code, or -1 when the buffer is exhausted.
  int readCode() noexcept {
    if (c_.pos == c_.size) {
      (void)c_.take(1);
      return -1;
    }
    return static_cast<unsigned char>(c_.data[c_.pos++]);
  }

  Error readInt32(std::int32_t& out) noexcept {
    if (c_.left() >= kInt32Bytes) {
      std::memcpy(&out, c_.data + c_.pos, kInt32Bytes);
      c_.pos += kInt32Bytes;
      return Error();
    }
    return c_.takeFull(kInt32Bytes).empty() ? EndOfStream : UnexpectedEnd;
  }

  // A length or count field: EndOfStream or UnexpectedEnd as for an int32,
  // ErrParse beyond kMaxLength.
  Error readLength(std::uint32_t& out) noexcept {
    if (c_.left() >= kLengthBytes) {
      out = loadField(c_.data + c_.pos);
      c_.pos += kLengthBytes;
      return isValidLength(out) ? Error() : ErrParse;
    }
    return c_.takeFull(kLengthBytes).empty() ? EndOfStream : UnexpectedEnd;
  }

  Error readFloat64(double& out) noexcept {
    if (c_.left() >= kFloat64Bytes) {
      std::memcpy(&out, c_.data + c_.pos, kFloat64Bytes);
      c_.pos += kFloat64Bytes;
      return Error();
    }
    (void)c_.take(kFloat64Bytes);
    return ErrParse;
  }

  // The value most records are made of, a string with code 's' whose bytes
  // the buffer holds (and 16 bytes past its length field), read whole with
  // its code; false, with nothing read, for any other value.
  bool readWholeString(Value& out) noexcept {
    if (c_.left() < kCodeBytes + kLengthBytes + 16 || c_.data[c_.pos] != codeString) return false;
    std::uint32_t n = loadField(c_.data + c_.pos + kCodeBytes);
    if (n <= kInlineMax) {
      setShortString(out, c_.data + c_.pos + kCodeBytes + kLengthBytes, n);
      c_.pos += kCodeBytes + kLengthBytes + n;
      return true;
    }
    if (n > c_.left() - kCodeBytes - kLengthBytes) return false;
    ValueAccess::setHeapString(out, c_.data + c_.pos + kCodeBytes + kLengthBytes, n,
                               kTagBorrowedString);
    c_.pos += kCodeBytes + kLengthBytes + n;
    borrowed_ += n;
    return true;
  }

  // A string's length and bytes. Short strings are copied with two 8-byte
  // loads and masks when the buffer holds enough bytes past them.
  Error readString(Value& out) noexcept {
    if (c_.left() >= kLengthBytes + 16) {
      std::uint32_t n = loadField(c_.data + c_.pos);
      if (n <= kInlineMax) {
        setShortString(out, c_.data + c_.pos + kLengthBytes, n);
        c_.pos += kLengthBytes + n;
        return Error();
      }
    }
    ValueAccess::setInlineString(out, nullptr, 0);
    std::uint32_t n = 0;
    if (Error err = readLength(n)) return err;
    Error err = readStringBody(n, out);
    if (err) ValueAccess::setInlineString(out, nullptr, 0);
    return err;
  }

 private:
  // A string of `length` bytes; long ones are left borrowed from the buffer.
  Error readStringBody(std::size_t length, Value& out) noexcept {
    if (length == 0 || c_.left() < length) {
      bool whole = c_.take(length).size() == length;
      ValueAccess::setInlineString(out, nullptr, 0);
      return whole ? Error() : ErrParse;
    }
    const char* bytes = c_.data + c_.pos;
    c_.pos += length;
    if (length <= kInlineMax) {
      ValueAccess::setInlineString(out, bytes, length);
    } else {
      ValueAccess::setHeapString(out, bytes, length, kTagBorrowedString);
      borrowed_ += length;
    }
    return Error();
  }

  // An inline string of the n <= kInlineMax bytes at `bytes`, of which 16
  // may be loaded.
  static void setShortString(Value& out, const char* bytes, std::uint32_t n) noexcept {
    Words v, kept, tail;
    std::memcpy(&v, bytes, 16);
    std::memcpy(&kept, &kKeptBytes[n], 16);
    std::memcpy(&tail, &kInlineTail[n], 16);
    v = (v & kept) | tail;
    std::memcpy(ValueAccess::raw(out), &v, 16);
  }

  ReadCursor c_;
  std::size_t borrowed_ = 0;
};

// The position of an entry among the first n whose key equals `key`.
inline std::size_t findEarlierKey(const DictEntry* entries, std::size_t n, const Value& key) {
  if (!isEqualByBytes(ValueAccess::tag(key))) return findLinear(entries, n, key);
  const KeyWords words = keyWords(key);
  for (std::size_t i = 0; i < n; ++i)
    if (sameWords(keyWords(entries[i].key), words)) return i;
  return kNotFound;
}

// Decodes a value whose code is not a container's into `out`. On failure
// `out` holds the zero of the kind being read.
// `out` is raw storage: every path writes all of its 16 bytes.
[[gnu::always_inline]] inline Error readScalar(Reader& r, int code, Value& out) noexcept {
  switch (scalarKindOf(static_cast<unsigned char>(code))) {
    case ScalarKind::string:
      return r.readString(out);
    case ScalarKind::int32: {
      std::int32_t i = 0;
      Error err = r.readInt32(i);
      ValueAccess::setScalar(out, err ? 0 : i, kTagInt32);
      return err;
    }
    case ScalarKind::float64: {
      double d = 0;
      Error err = r.readFloat64(d);
      ValueAccess::setScalar(out, err ? 0.0 : d, kTagFloat64);
      return err;
    }
    case ScalarKind::none:
      ValueAccess::setNone(out);
      return Error();
    case ScalarKind::unknown:
      break;
  }
  ValueAccess::setNone(out);
  return ErrUnknownCode;
}

struct DecodingContainer {
  bool isDict;
  std::uint32_t remaining;  // Lists: elements still to read
  std::size_t base;         // where this container's values start on the stack
  std::uint64_t* index;     // Dicts above kLinearLookupMax entries, once closing
  std::uint64_t keyBits;    // smaller Dicts: one bit per key seen, by hash
  bool wide;                // past kLinearLookupMax entries: keys are checked at close
  std::size_t pool;         // the bytes of the borrowed strings among its values
};

// The bytes of the borrowed strings among n values, which their block's pool
// takes.
std::size_t borrowedBytes(const Value* values, std::size_t n) noexcept {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (ValueAccess::tag(values[i]) == kTagBorrowedString)
      bytes += ValueAccess::heapLength(values[i]);
  return bytes;
}

// The values of the open containers; a block header fits in front of them,
// so that a large container's values can become its block where they are.
using ValueStack = SmallStack<Value, 64, sizeof(Block)>;
using ContainerStack = SmallStack<DecodingContainer, 16>;

class Decoder {
 public:
  // Without a shared placement every block gets storage of its own, never
  // the buffer's storage or a chunk shared with other values.
  Decoder(const Reader& reader, std::optional<SharedPlacement> shared)
      : r_(reader), shared_(shared), inputBytes_(reader.cursor().left()) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    for (std::size_t i = 0; i < frames_.size(); ++i) releaseIndex(frames_[i].index);
    destroyValuesFrom(0);
  }

  const Reader& reader() const noexcept { return r_; }

  // Decodes the container whose code has just been read into `out`.
  Error decodeContainer(int code, Value& out) {
    if (Error err = open(code)) {
      out = ValueAccess::fromBlock(nullptr, code == codeDict);
      return err;
    }
    for (;;) {
      Error err = step();
      if (err) return fail(err, out);
      if (done_) {
        relocate(result_, out);
        return Error();
      }
    }
  }

 private:
  // Starts a container: checks the nesting bound, reads a List's count.
  Error open(int code) {
    if (!mayOpenContainer(frames_.size())) return ErrParse;
    DecodingContainer f{code == codeDict, 0, values_.size(), nullptr, 0, false, 0};
    if (!f.isDict) {
      if (Error err = r_.readLength(f.remaining)) return err;
    }
    frames_.push() = f;
    return Error();
  }

  // What ended a run of scalars in the innermost container.
  struct Pause {
    enum What : std::uint8_t { closes, opens, fails } what;
    int code;   // opens: the code of the container that opens
    Error err;  // fails
  };

  // Reads the innermost container's elements or pairs for as long as they
  // are scalars; returns when a container opens or closes, or on failure.
  // The loops read through a local copy of the reader, kept in registers.
  Error step() {
    DecodingContainer& f = frames_.back();
    Reader r = r_;
    Pause pause = f.isDict ? readDict(r, f) : readList(r, f);
    f.pool += r.borrowedSoFar() - r_.borrowedSoFar();
    r_ = r;
    switch (pause.what) {
      case Pause::closes:
        return close();
      case Pause::opens:
        return open(pause.code);
      case Pause::fails:
        break;
    }
    return pause.err;
  }

  Pause readList(Reader& r, DecodingContainer& f) {
    for (;;) {
      if (f.remaining == 0) return {Pause::closes, 0, Error()};
      int code = r.readCode();
      if (code < 0) return {Pause::closes, 0, Error()};
      --f.remaining;
      if (isContainerCode(static_cast<unsigned char>(code))) return {Pause::opens, code, Error()};
      if (values_.room() == 0) growValues(r);
      if (Error err = readScalar(r, code, values_.push())) {
        destroyValuesFrom(values_.size() - 1);
        return {Pause::fails, 0, err};
      }
    }
  }

  // Moves a value into `to`, which holds none, leaving `from` none: bytes
  // copied, nothing to free.
  static void relocate(Value& from, Value& to) noexcept {
    assert(to.isNone());
    std::memcpy(static_cast<void*>(&to), &from, sizeof(Value));
    ValueAccess::setNone(from);
  }

  void destroyValuesFrom(std::size_t from) noexcept {
    for (std::size_t i = from; i < values_.size(); ++i) values_.at(i)->~Value();
    values_.truncate(from);
  }

  // Every pair starts with the stack holding whole pairs: a container value
  // is completed by close(), which stores the pair. Each pair gets two slots
  // at once; keys and values that are whole strings take the short way, and
  // a slot left over (at the end, or for a container) is popped unfilled.
  // The frame's pool loses the borrowed bytes of a key dropped here; the
  // reader counts those of the strings it reads.
  Pause readDict(Reader& r, DecodingContainer& f) {
    for (;;) {
      if (values_.room() < 2) growValues(r);
      Value* pair = values_.pushTwo();
      if (!r.readWholeString(pair[0])) {
        int code = r.readCode();
        if (code < 0 || code == codeStop) return popped(2, {Pause::closes, 0, Error()});
        if (!mayBeDictKey(static_cast<unsigned char>(code)))
          return popped(2, {Pause::fails, 0, ErrParse});
        if (Error err = readScalar(r, code, pair[0])) {
          values_.pop();
          destroyValuesFrom(values_.size() - 1);
          return {Pause::fails, 0, err};
        }
      }
      if (!r.readWholeString(pair[1])) {
        int code = r.readCode();
        if (code < 0) {
          values_.pop();
          f.pool -= borrowedBytes(pair, 1);
          destroyValuesFrom(values_.size() - 1);  // a key without its value
          return {Pause::closes, 0, Error()};
        }
        if (isContainerCode(static_cast<unsigned char>(code)))
          return popped(1, {Pause::opens, code, Error()});
        if (Error err = readScalar(r, code, pair[1])) {
          destroyValuesFrom(values_.size() - 1);
          return {Pause::fails, 0, err};
        }
      }
      storePair(f, r.borrowedSoFar());
    }
  }

  // Grows the value stack ahead of a push. Past 1 MiB it grows to what the
  // values so far, per input byte read, predict for the whole input, within
  // 1.25 to 4 times what it holds: a large record that fills the buffer gets
  // about its final size in one or two steps, each of which may copy the
  // stack, without holding much more than its values. The part of the new
  // capacity that the values so far predict is backed ahead in one call,
  // rather than by a fault per page as the values reach it.
  [[gnu::noinline]] void growValues(const Reader& r) {
    constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
    std::size_t cap = values_.size() + values_.room();
    if (cap * sizeof(Value) < kLargeBytes) {
      values_.growTo(2 * cap);
      return;
    }
    std::size_t consumed = inputBytes_ - r.cursor().left();
    double perByte = static_cast<double>(values_.size()) / static_cast<double>(consumed + 1);
    auto predicted = static_cast<std::size_t>(perByte * static_cast<double>(inputBytes_) * 1.0625);
    std::size_t grown = std::clamp(predicted, cap + cap / 4, 4 * cap);
    values_.growTo(grown);
    // What the values so far predict, without the margin, is backed.
    auto expected = static_cast<std::size_t>(perByte * static_cast<double>(inputBytes_));
    std::size_t backedEnd = std::min(expected, grown);
    if (backedEnd > values_.size())
      prefaultForWriting(values_.at(values_.size()), (backedEnd - values_.size()) * sizeof(Value));
  }

  // Forgets the `slots` top slots, pushed but never filled.
  Pause popped(std::size_t slots, Pause pause) noexcept {
    values_.truncate(values_.size() - slots);
    return pause;
  }

  // The newest key and value of a Dict frame are on top of the stack: keep
  // them as a new entry, or move them over an entry with an equal key.
  // `borrowedSoFar` is that of the reader in use: the bytes of the strings
  // it has read in this step are not yet counted in the frame's pool.
  [[gnu::always_inline]] void storePair(DecodingContainer& f, std::size_t borrowedSoFar) {
    DictEntry* entries = reinterpret_cast<DictEntry*>(values_.at(f.base));
    std::size_t pos = (values_.size() - f.base) / 2 - 1;
    // A wide record's repeated keys are folded, and its index is built, once
    // when it closes, at its final size: an index grown key by key would be
    // rebuilt at every doubling and probed at random for every key. Until
    // then its repeated keys hold scratch memory as any of its values do.
    if (f.wide) {
      if (holdsManyRepeatedKeys(pos + 1)) foldRepeatedKeys(f, borrowedSoFar - r_.borrowedSoFar());
      return;
    }
    const Value& key = entries[pos].key;
    if (isFindableKey(key)) {
      // A small Dict keeps one bit per key hash: a key whose bit is clear is
      // new, so most keys need no comparison at all.
      std::uint64_t bit = std::uint64_t{1} << smallDictKeyBit(key);
      std::size_t at = (f.keyBits & bit) != 0 ? findEarlierKey(entries, pos, key) : kNotFound;
      f.keyBits |= bit;
      if (at != kNotFound) {
        f.pool -= borrowedBytes(&entries[at].key, 2);
        replaceEntry(entries, at, pos);
        values_.truncate(values_.size() - 2);
        return;
      }
    }
    if (needsIndex(pos + 1)) f.wide = true;
  }

  // Distinct keys take at least 6 stream bytes a pair (a 5-byte int32 key
  // and a 1-byte value; strings and NaN keys take more), so their entries
  // hold at most 32 / 6 scratch bytes per input byte. A wide Dict found
  // holding more, checked every 4096 entries, is made of repeated keys:
  // folding them then keeps a stream of `N` keys and values from taking
  // 16 scratch bytes per input byte, and 36 at its close.
  bool holdsManyRepeatedKeys(std::size_t count) const noexcept {
    constexpr std::size_t kScratchPerInputByteMax = 6;
    return count % 4096 == 0 && count * sizeof(DictEntry) > kScratchPerInputByteMax * inputBytes_;
  }

  // Folds a wide Dict's repeated keys before it closes. The step under way
  // adds the `uncounted` borrowed bytes its reader has read to the pool when
  // it ends, so the pool counted here leaves them out.
  void foldRepeatedKeys(DecodingContainer& f, std::size_t uncounted) {
    releaseIndex(foldAndIndex(f, uncounted));
  }

  // Folds a wide Dict's repeated keys and builds its index. When the
  // Dict's values end the stack's heap storage, that storage becomes its
  // block (see seal): it is cut to the block's size before the index is
  // allocated, so that the spare capacity of the stack's growth is not held
  // beside the index, and it is grown to a block larger than the stack only
  // once the repeated keys are folded, so that their strings never count in
  // it. A large index is mapped on its own, so that the growth happens
  // where the stack is rather than copying it past the index.
  void indexWideDict(DecodingContainer& f) {
    const bool becomesBlock = endsStackAsBlock(f);
    if (becomesBlock) values_.resizeTo(std::min(blockValues(f), values_.size() + values_.room()));
    f.index = foldAndIndex(f, 0);
    if (becomesBlock) values_.resizeTo(blockValues(f));
  }

  // Whether seal will take the stack's storage as the block of the Dict
  // whose values end it (when it is on the heap).
  bool endsStackAsBlock(const DecodingContainer& f) const noexcept {
    std::size_t n = values_.size() - f.base;
    return f.base <= n && n * sizeof(Value) > kChunkedBlockMax;
  }

  // The stack's size, in values, once the top Dict's pool is appended.
  std::size_t blockValues(const DecodingContainer& f) const noexcept {
    return values_.size() + (f.pool + sizeof(Value) - 1) / sizeof(Value);
  }

  // The index of a wide Dict's entries, its repeated keys folded first.
  // `uncounted`: borrowed bytes among the values that the pool is yet to
  // count.
  std::uint64_t* foldAndIndex(DecodingContainer& f, std::size_t uncounted) {
    DictEntry* entries = reinterpret_cast<DictEntry*>(values_.at(f.base));
    const std::size_t stored = (values_.size() - f.base) / 2;
    std::size_t count = stored;
    std::uint64_t* index = detail::buildIndexFolding(entries, count);
    if (count != stored) {
      values_.truncate(f.base + 2 * count);
      f.pool = borrowedBytes(values_.at(f.base), 2 * count) - uncounted;
    }
    return index;
  }

  // Closes the innermost container and hands it to its parent, or makes it
  // the result when it is the outermost.
  Error close() {
    Value container = seal(frames_.back());
    frames_.pop();
    if (frames_.empty()) {
      relocate(container, result_);
      done_ = true;
      return Error();
    }
    if (values_.room() == 0) growValues(r_);
    std::memcpy(static_cast<void*>(&values_.push()), &container, sizeof(Value));
    ValueAccess::setTagOnly(container, kTagNone);  // ownership moved onto the stack
    DecodingContainer& parent = frames_.back();
    if (parent.isDict) storePair(parent, r_.borrowedSoFar());
    return Error();
  }

  // Moves the innermost frame's values into one exactly sized block and
  // copies the bytes of its long strings into the block's pool. The block
  // takes the frame's index: the caller pops the frame next. Should this
  // throw, the frame and its values are still the decoder's to free.
  Value seal(DecodingContainer& f) {
    if (f.wide) indexWideDict(f);
    std::size_t n = values_.size() - f.base;
    std::size_t count = f.isDict ? n / 2 : n;
    if (count == 0) {
      releaseIndex(f.index);
      return ValueAccess::fromBlock(nullptr, f.isDict);
    }
    Value* src = values_.at(f.base);
    std::size_t poolSize = f.pool;
    assert(poolSize == borrowedBytes(src, n));
    std::size_t slotSize = f.isDict ? sizeof(DictEntry) : sizeof(Value);
    std::size_t bytes = blockBytes(slotSize, count, poolSize);
    Block* b = nullptr;
    // A large container's values on the stack's heap storage become its
    // block where they are whenever the values below them are no more than
    // they: those are copied to storage of their own instead, so that the
    // scratch copy is the smaller of the two (a stream of one-byte values
    // would otherwise cost a second copy of them all).
    bool inPlace = f.base <= n && values_.onHeap() && bytes > kChunkedBlockMax;
    if (inPlace) {
      b = static_cast<Block*>(values_.takeTop(f.base, bytes));
      inPlace = b != nullptr;
      if (inPlace) {
        b->cap = static_cast<std::uint32_t>(count);
        b->poolSize = poolSize;
      }
    }
    if (!inPlace) b = allocateSealed(slotSize, count, poolSize);
    b->size = static_cast<std::uint32_t>(count);
    b->index = f.index;
    Value* dst = reinterpret_cast<Value*>(reinterpret_cast<char*>(b) + sizeof(Block));
    if (!inPlace) std::memcpy(static_cast<void*>(dst), src, n * sizeof(Value));
    // A large pool taken on with the stack's storage is fresh memory that
    // placeStrings fills from end to end.
    if (inPlace && poolSize > kChunkedBlockMax) prefaultForWriting(dst + n, poolSize);
    if (poolSize != 0) placeStrings(dst, n, reinterpret_cast<char*>(dst + n), poolSize);
    if (!inPlace) values_.truncate(f.base);
    return ValueAccess::fromBlock(b, f.isDict);
  }

  // Copies the bytes of the borrowed strings among n values into the pool
  // at `poolAt`, each string then pointing there; the pool is full once the
  // last of them is in it.
  static void placeStrings(Value* values, std::size_t n, char* poolAt,
                           std::size_t poolSize) noexcept {
    const char* poolEnd = poolAt + poolSize;
    for (std::size_t i = 0; i < n; ++i) {
      if (ValueAccess::tag(values[i]) != kTagBorrowedString) continue;
      std::size_t length = ValueAccess::heapLength(values[i]);
      std::memcpy(poolAt, ValueAccess::heapPointer(values[i]), length);
      ValueAccess::setHeapString(values[i], poolAt, length, kTagBorrowedString);
      poolAt += length;
      if (poolAt == poolEnd) return;
    }
  }

  Block* allocateSealed(std::size_t slotSize, std::size_t count, std::size_t poolSize) {
    std::size_t bytes = blockBytes(slotSize, count, poolSize);
    if (shared_ && bytes <= kChunkedBlockMax) {
      Block* b = carveFromStorage(shared_->storage, bytes, count, poolSize);
      if (b != nullptr) return b;
      b = carveBlock(shared_->chunks, bytes, count, poolSize);
      if (b == nullptr && shared_->mayStartChunk) {
        startChunk(shared_->chunks);
        b = carveBlock(shared_->chunks, bytes, count, poolSize);
      }
      if (b != nullptr) return b;
    }
    return allocateBlock(slotSize, count, poolSize);
  }

  // After a failure only the outermost container is kept, with the values
  // it had completed before the failing one.
  Error fail(const Error& err, Value& out) {
    DecodingContainer& outer = frames_[0];
    std::size_t end = frames_.size() > 1 ? frames_[1].base : values_.size();
    if (outer.isDict && (end - outer.base) % 2 != 0) --end;  // drop a key without its value
    for (std::size_t i = frames_.size(); i-- > 1;) {
      releaseIndex(frames_[i].index);
      frames_.pop();
    }
    destroyValuesFrom(end);
    outer.pool = borrowedBytes(values_.at(outer.base), end - outer.base);
    out = seal(frames_.back());
    frames_.pop();
    return err;
  }

  Reader r_;
  std::optional<SharedPlacement> shared_;
  std::size_t inputBytes_;  // what is left of the buffer: more than any record in it
  ValueStack values_;
  ContainerStack frames_;
  Value result_;
  bool done_ = false;
};

// Where the containers of a value decoded from `buffer` may go besides
// allocations of their own.
std::optional<SharedPlacement> sharedPlacement(InputBuffer& buffer, Placement placement) noexcept {
  if (placement == Placement::detached) return std::nullopt;
  SharedPlacement shared = BufferAccess::placement(buffer);
  if (placement == Placement::inChunks) {
    // Never in the buffer's storage, which may be refilled while they live.
    shared.storage.data = nullptr;
    shared.mayStartChunk = true;
  }
  return shared;
}

}  // namespace

Error unmarshalInto(InputBuffer& buffer, Placement placement, Value& out) {
  assert(out.isNone());
  Error err;
  Reader reader(BufferAccess::readCursor(buffer));
  int code = reader.readCode();
  if (code >= 0 && isContainerCode(static_cast<unsigned char>(code))) {
    Decoder decoder(reader, sharedPlacement(buffer, placement));
    err = decoder.decodeContainer(code, out);
    reader = decoder.reader();
  } else if (code >= 0) {
    err = readScalar(reader, code, out);
    // A long string read at top level must not point into the buffer.
    if (ValueAccess::tag(out) == kTagBorrowedString) out = Value(out.asString());
  }
  BufferAccess::commit(buffer, reader.cursor());
  return err;
}

UnmarshalResult unmarshalPlaced(InputBuffer& buffer, Placement placement) {
  UnmarshalResult r;
  r.retErr = unmarshalInto(buffer, placement, r.ret);
  return r;
}

bool unmarshalBeforeEndInto(InputBuffer& buffer, Placement placement, Value& out, Error& err) {
  assert(placement != Placement::inBuffer);
  const ReadCursor before = BufferAccess::readCursor(buffer);
  err = unmarshalInto(buffer, placement, out);
  // Every read that finds too few bytes leaves the buffer exhausted, and so
  // does a value that ends exactly at the end; nothing was placed in the
  // storage, so its bytes are still there to be read again.
  if (buffer.unreadLength() != 0) return true;
  BufferAccess::commit(buffer, before);
  out = Value();
  err = Error();
  return false;
}

std::optional<UnmarshalResult> unmarshalBeforeEnd(InputBuffer& buffer, Placement placement) {
  UnmarshalResult r;
  if (!unmarshalBeforeEndInto(buffer, placement, r.ret, r.retErr)) return std::nullopt;
  return r;
}
}  // namespace detail

Unmarshal2Result Unmarshal2(InputBuffer& buffer) {
  Unmarshal2Result result;
  result.retErr = detail::unmarshalInto(buffer, detail::Placement::inBuffer, result.ret);
  result.remainder = buffer.unreadView();
  return result;
}

UnmarshalResult Unmarshal(InputBuffer& buffer) {
  return detail::unmarshalPlaced(buffer, detail::Placement::inBuffer);
}

}  // namespace p4
