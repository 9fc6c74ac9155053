// The marshal stream decoder.
//
// Decoding is one forward pass without recursion. Open containers are frames
// on an explicit stack; the values decoded so far for every open container
// sit on one scratch stack, where long strings still point into the input
// buffer. When a container closes, its values are moved into one exactly
// sized block and the string bytes they need are copied into that block's
// pool, so a record costs one allocation and no value refers to the buffer.
#include "decoder.h"

#include <depotdump/p4.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "error_constant.h"
#include "key_index.h"
#include "small_stack.h"
#include "storage.h"
#include "value_access.h"

namespace p4 {

namespace {
constinit const detail::ErrorRep parseRep = detail::ErrorConstant::rep("invalid data");
constinit const detail::ErrorRep unknownCodeRep = detail::ErrorConstant::rep("unknown code");
}  // namespace

constinit const Error ErrParse = detail::ErrorConstant::of(parseRep);
constinit const Error ErrUnknownCode = detail::ErrorConstant::of(unknownCodeRep);

namespace detail {

struct BufferAccess {
  static const char* data(const InputBuffer& b) noexcept { return b.data_; }
  static std::size_t& size(InputBuffer& b) noexcept { return b.size_; }
  static std::size_t& cursor(InputBuffer& b) noexcept { return b.cursor_; }
  static ChunkCursor chunks(InputBuffer& b) noexcept {
    return {b.placement_.chunk, b.placement_.chunkUsed};
  }
  // Records may take the consumed bytes below the current cursor.
  static StorageCarver storage(InputBuffer& b) noexcept {
    return {b.data_, b.placement_.carved, b.cursor_};
  }
};

namespace {

using VA = ValueAccess;

// Masks that keep the first n bytes of a 16-byte little-endian load.
constexpr auto kLowMask = [] {
  std::array<std::uint64_t, kInlineMax + 1> m{};
  for (std::size_t n = 0; n <= kInlineMax; ++n) m[n] = n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1;
  return m;
}();
constexpr auto kHighMask = [] {
  std::array<std::uint64_t, kInlineMax + 1> m{};
  for (std::size_t n = 0; n <= kInlineMax; ++n) m[n] = n <= 8 ? 0 : (1ULL << (8 * (n - 8))) - 1;
  return m;
}();

// Reads fields straight from the buffer's storage with the outcomes of the
// buffer's own operations: a read that finds the buffer exhausted empties it
// (size and cursor become 0; the bytes stay in storage, so strings decoded
// earlier in this call still point at valid bytes).
//
// A Reader is a plain copy of the buffer's position: the hot loops work on a
// local copy that stays in registers, and commit it when they return.
class Reader {
 public:
  explicit Reader(InputBuffer& buffer)
      : data_(BufferAccess::data(buffer)),
        size_(BufferAccess::size(buffer)),
        pos_(BufferAccess::cursor(buffer)) {}

  void commitTo(InputBuffer& buffer) const noexcept {
    BufferAccess::size(buffer) = size_;
    BufferAccess::cursor(buffer) = pos_;
  }

  // The next type code, or -1 when the buffer is exhausted.
  int readCode() noexcept {
    if (pos_ == size_) {
      empty();
      return -1;
    }
    return static_cast<unsigned char>(data_[pos_++]);
  }

  Error readInt32(std::int32_t& out) noexcept {
    if (size_ - pos_ >= 4) {
      std::memcpy(&out, data_ + pos_, 4);
      pos_ += 4;
      return Error();
    }
    // A full read of 4 takes what is there, then finds the buffer exhausted.
    bool none = pos_ == size_;
    empty();
    return none ? EndOfStream : UnexpectedEnd;
  }

  Error readFloat64(double& out) noexcept {
    if (size_ - pos_ >= 8) {
      std::memcpy(&out, data_ + pos_, 8);
      pos_ += 8;
      return Error();
    }
    consumeRest();
    return ErrParse;
  }

  // A string's length and bytes. Short strings are copied with two 8-byte
  // loads and masks when the buffer holds enough bytes past them.
  Error readString(Value& out) noexcept {
    if (size_ - pos_ >= 4 + 16) {
      std::uint32_t n;
      std::memcpy(&n, data_ + pos_, 4);
      if (n <= kInlineMax) {
        const char* bytes = data_ + pos_ + 4;
        std::uint64_t lo, hi;
        std::memcpy(&lo, bytes, 8);
        std::memcpy(&hi, bytes + 8, 8);
        lo &= kLowMask[n];
        hi = (hi & kHighMask[n]) | (std::uint64_t{n} << 48) |
             (std::uint64_t{kTagInlineString} << 56);
        std::memcpy(VA::raw(out), &lo, 8);
        std::memcpy(VA::raw(out) + 8, &hi, 8);
        pos_ += 4 + n;
        return Error();
      }
    }
    VA::setInlineString(out, nullptr, 0);
    std::int32_t n = 0;
    if (Error err = readInt32(n)) return err;
    Error err = readStringBody(n, out);
    if (err) VA::setInlineString(out, nullptr, 0);
    return err;
  }

  // A string of `n` bytes; long ones are left borrowed from the buffer.
  Error readStringBody(std::int32_t n, Value& out) noexcept {
    if (n < 0) return ErrParse;
    if (n == 0) {
      if (pos_ == size_) empty();
      VA::setInlineString(out, nullptr, 0);
      return Error();
    }
    std::size_t length = static_cast<std::size_t>(n);
    if (size_ - pos_ < length) {
      consumeRest();
      return ErrParse;
    }
    const char* bytes = data_ + pos_;
    pos_ += length;
    if (length <= kInlineMax)
      VA::setInlineString(out, bytes, length);
    else
      VA::setHeapString(out, bytes, length, kTagBorrowedString);
    return Error();
  }

 private:
  void empty() noexcept { size_ = pos_ = 0; }
  // One read of what is left: an exhausted buffer empties itself instead.
  void consumeRest() noexcept {
    if (pos_ == size_)
      empty();
    else
      pos_ = size_;
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_;
};

// The position of an entry among the first n whose key equals `key`.
inline std::size_t findEarlierKey(const DictEntry* entries, std::size_t n, const Value& key) {
  if (!isEqualByBytes(VA::tag(key))) return findLinear(entries, n, key);
  std::uint64_t lo, hi;
  std::memcpy(&lo, VA::raw(key), 8);
  std::memcpy(&hi, VA::raw(key) + 8, 8);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t elo, ehi;
    std::memcpy(&elo, VA::raw(entries[i].key), 8);
    std::memcpy(&ehi, VA::raw(entries[i].key) + 8, 8);
    if (((elo ^ lo) | (ehi ^ hi)) == 0) return i;
  }
  return kNotFound;
}

bool isContainerCode(int code) noexcept {
  return code == codeTuple || code == codeList || code == codeDict;
}

// Decodes a value whose code is not a container's into `out`. On failure
// `out` holds the zero of the kind being read.
// `out` is raw storage: every path writes all of its 16 bytes.
[[gnu::always_inline]] inline Error readScalar(Reader& r, int code, Value& out) noexcept {
  switch (code) {
    case codeString:
    case codeTString:
    case codeUnicode:
      return r.readString(out);
    case codeInt:
    case codeInt2: {
      std::int32_t i = 0;
      Error err = r.readInt32(i);
      VA::setScalar(out, err ? 0 : i, kTagInt32);
      return err;
    }
    case codeFloat: {
      double d = 0;
      Error err = r.readFloat64(d);
      VA::setScalar(out, err ? 0.0 : d, kTagFloat64);
      return err;
    }
    case codeEnd:
    case codeNone:
      VA::setNone(out);
      return Error();
    default:
      VA::setNone(out);
      return ErrUnknownCode;
  }
}

struct Frame {
  bool isDict;
  std::uint32_t remaining;  // Lists: elements still to read
  std::size_t base;         // where this container's values start on the stack
  std::uint64_t* index;     // Dicts above kLinearLookupMax entries
  std::uint64_t keyBits;    // smaller Dicts: one bit per key seen, by hash
  std::size_t pending;      // Dicts with an index: entries from here on are not yet in it
};

// The values of the open containers; a block header fits in front of them,
// so that a large container's values can become its block where they are.
using ValueStack = SmallStack<Value, 64, sizeof(Block)>;
using FrameStack = SmallStack<Frame, 16>;

class Decoder {
 public:
  Decoder(const Reader& reader, InputBuffer& buffer, Placement placement)
      : r_(reader),
        chunks_(placement == Placement::detached ? ChunkCursor{noChunk_, noChunkUsed_}
                                                 : BufferAccess::chunks(buffer)),
        storage_(placement == Placement::inBuffer ? BufferAccess::storage(buffer)
                                                  : StorageCarver{nullptr, noCarved_, 0}),
        mayStartChunk_(
            placement == Placement::inChunks ||
            (placement == Placement::inBuffer && buffer.unreadLength() >= kChunkingBufferMin)) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    for (std::size_t i = 0; i < frames_.size(); ++i) std::free(frames_[i].index);
    destroyValuesFrom(0);
  }

  const Reader& reader() const noexcept { return r_; }

  // Decodes the container whose code has just been read into `out`.
  Error decodeContainer(int code, Value& out) {
    if (Error err = open(code)) {
      out = VA::fromBlock(nullptr, code == codeDict);
      return err;
    }
    for (;;) {
      Error err = step();
      if (err) return fail(err, out);
      if (done_) {
        out = std::move(result_);
        return Error();
      }
    }
  }

 private:
  // Starts a container: reads a List's count, checks the nesting bound.
  Error open(int code) {
    if (frames_.size() >= static_cast<std::size_t>(maxNestingDepth)) return ErrParse;
    Frame f{code == codeDict, 0, values_.size(), nullptr, 0, 0};
    if (!f.isDict) {
      std::int32_t count = 0;
      if (Error err = r_.readInt32(count)) return err;
      if (count < 0) return ErrParse;
      f.remaining = static_cast<std::uint32_t>(count);
    }
    frames_.push() = f;
    return Error();
  }

  // Reads the innermost container's elements or pairs for as long as they
  // are scalars; returns when a container opens or closes, or on failure.
  Error step() {
    Frame& f = frames_.back();
    return f.isDict ? readDict(f) : readList(f);
  }

  Error readList(Frame& f) {
    Reader r = r_;
    for (;;) {
      if (f.remaining == 0) return commit(r), close();
      int code = r.readCode();
      if (code < 0) return commit(r), close();
      --f.remaining;
      if (isContainerCode(code)) return commit(r), open(code);
      if (Error err = readScalar(r, code, values_.push())) {
        destroyValuesFrom(values_.size() - 1);
        return commit(r), err;
      }
    }
  }

  void commit(const Reader& r) noexcept { r_ = r; }

  void destroyValuesFrom(std::size_t from) noexcept {
    for (std::size_t i = from; i < values_.size(); ++i) values_.at(i)->~Value();
    values_.truncate(from);
  }

  // Every pair starts with the stack holding whole pairs: a container value
  // is completed by close(), which stores the pair.
  Error readDict(Frame& f) {
    Reader r = r_;
    for (;;) {
      int code = r.readCode();
      if (code < 0 || code == codeStop) return commit(r), close();
      // Only scalars serve as keys.
      if (isContainerCode(code)) return commit(r), ErrParse;
      if (Error err = readScalar(r, code, values_.push())) {
        destroyValuesFrom(values_.size() - 1);
        return commit(r), err;
      }
      code = r.readCode();
      if (code < 0) {
        destroyValuesFrom(values_.size() - 1);  // a key without its value
        return commit(r), close();
      }
      if (isContainerCode(code)) return commit(r), open(code);
      if (Error err = readScalar(r, code, values_.push())) {
        destroyValuesFrom(values_.size() - 1);
        return commit(r), err;
      }
      storePair(f);
    }
  }

  // The newest key and value of a Dict frame are on top of the stack: keep
  // them as a new entry, or move them over an entry with an equal key.
  [[gnu::always_inline]] void storePair(Frame& f) {
    DictEntry* entries = reinterpret_cast<DictEntry*>(values_.at(f.base));
    std::size_t pos = (values_.size() - f.base) / 2 - 1;
    if (f.index != nullptr) {
      // Wide records are checked for repeated keys in batches, so that the
      // index lookups of a batch overlap instead of waiting one by one.
      if (pos + 1 - f.pending >= kBatch) flushPending(f);
      return;
    }
    const Value& key = entries[pos].key;
    if (!isFindableKey(key)) return;
    // A small Dict keeps one bit per key hash: a key whose bit is clear is
    // new, so most keys need no comparison at all.
    std::uint64_t bit = std::uint64_t{1} << smallDictKeyBit(key);
    std::size_t at = (f.keyBits & bit) != 0 ? findEarlierKey(entries, pos, key) : kNotFound;
    f.keyBits |= bit;
    if (at != kNotFound) {
      replaceEntry(entries, at, pos);
      values_.truncate(values_.size() - 2);
    } else if (pos + 1 > kLinearLookupMax) {
      f.index = buildIndex(entries, pos + 1);
      f.pending = pos + 1;
    }
  }

  // Moves entry `from` over entry `at`, whose key is equal: the later key
  // and value win, at the earlier place.
  static void replaceEntry(DictEntry* entries, std::size_t at, std::size_t from) noexcept {
    entries[at].key.~Value();
    entries[at].value.~Value();
    std::memcpy(static_cast<void*>(&entries[at]), &entries[from], sizeof(DictEntry));
  }

  // Enters the pending entries of a Dict into its index in stream order,
  // folding each repeated key into the entry it repeats.
  [[gnu::noinline]] void flushPending(Frame& f) {
    DictEntry* entries = reinterpret_cast<DictEntry*>(values_.at(f.base));
    std::size_t count = (values_.size() - f.base) / 2;
    // Folding leaves entries on the stack twice until the stack is cut back
    // below: nothing may throw in between, so the index is grown first.
    reserveIndex(f.index, count);
    for (std::size_t start = f.pending; start < count; start += kBatch) {
      std::size_t end = start + kBatch < count ? start + kBatch : count;
      std::uint64_t hashes[kBatch];
      std::size_t mask = static_cast<std::size_t>(f.index[0]);
      for (std::size_t r = start; r < end; ++r) {
        hashes[r - start] = hashKey(entries[r].key);
        __builtin_prefetch(&f.index[1 + (static_cast<std::uint32_t>(hashes[r - start]) & mask)]);
      }
      for (std::size_t r = start; r < end; ++r) {
        std::size_t w = f.pending;
        const Value& key = entries[r].key;
        std::size_t at =
            isFindableKey(key) ? findOrAdd(f.index, entries, key, hashes[r - start], w) : kNotFound;
        if (at != kNotFound) {
          replaceEntry(entries, at, r);
          continue;
        }
        if (r != w) std::memcpy(static_cast<void*>(&entries[w]), &entries[r], sizeof(DictEntry));
        ++f.pending;
      }
    }
    values_.truncate(f.base + 2 * f.pending);
  }

  static constexpr std::size_t kBatch = 32;

  // Closes the innermost container and hands it to its parent, or makes it
  // the result when it is the outermost.
  Error close() {
    Value container = seal(frames_.back());
    frames_.pop();
    if (frames_.empty()) {
      result_ = std::move(container);
      done_ = true;
      return Error();
    }
    std::memcpy(static_cast<void*>(&values_.push()), &container, sizeof(Value));
    VA::raw(container)[15] = kTagNone;  // ownership moved onto the stack
    Frame& parent = frames_.back();
    if (parent.isDict) storePair(parent);
    return Error();
  }

  // Moves the innermost frame's values into one exactly sized block and
  // copies the bytes of its long strings into the block's pool. The block
  // takes the frame's index: the caller pops the frame next. Should this
  // throw, the frame and its values are still the decoder's to free.
  Value seal(Frame& f) {
    if (f.index != nullptr) flushPending(f);
    std::size_t n = values_.size() - f.base;
    std::size_t count = f.isDict ? n / 2 : n;
    if (count == 0) {
      std::free(f.index);
      return VA::fromBlock(nullptr, f.isDict);
    }
    Value* src = values_.at(f.base);
    std::size_t poolSize = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (VA::tag(src[i]) == kTagBorrowedString) poolSize += VA::heapLength(src[i]);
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
    char* poolAt = reinterpret_cast<char*>(dst + n);
    if (!inPlace) std::memcpy(static_cast<void*>(dst), src, n * sizeof(Value));
    for (std::size_t i = 0; i < n; ++i) {
      if (VA::tag(dst[i]) != kTagBorrowedString) continue;
      std::size_t length = VA::heapLength(dst[i]);
      std::memcpy(poolAt, VA::heapPointer(dst[i]), length);
      VA::setHeapString(dst[i], poolAt, length, kTagBorrowedString);
      poolAt += length;
    }
    if (!inPlace) values_.truncate(f.base);
    return VA::fromBlock(b, f.isDict);
  }

  Block* allocateSealed(std::size_t slotSize, std::size_t count, std::size_t poolSize) {
    std::size_t bytes = blockBytes(slotSize, count, poolSize);
    if (bytes <= kChunkedBlockMax) {
      Block* b = carveFromStorage(storage_, bytes, count, poolSize);
      if (b != nullptr) return b;
      b = carveBlock(chunks_, bytes, count, poolSize);
      if (b == nullptr && mayStartChunk_) {
        startChunk(chunks_);
        b = carveBlock(chunks_, bytes, count, poolSize);
      }
      if (b != nullptr) return b;
    }
    return allocateBlock(slotSize, count, poolSize);
  }

  // After a failure only the outermost container is kept, with the values
  // it had completed before the failing one.
  Error fail(const Error& err, Value& out) {
    Frame& outer = frames_[0];
    std::size_t end = frames_.size() > 1 ? frames_[1].base : values_.size();
    if (outer.isDict && (end - outer.base) % 2 != 0) --end;  // drop a key without its value
    for (std::size_t i = frames_.size(); i-- > 1;) {
      std::free(frames_[i].index);
      frames_.pop();
    }
    destroyValuesFrom(end);
    out = seal(frames_.back());
    frames_.pop();
    return err;
  }

  Reader r_;
  void* noChunk_ = nullptr;
  std::size_t noChunkUsed_ = 0;
  std::size_t noCarved_ = 0;
  ChunkCursor chunks_;
  StorageCarver storage_;
  bool mayStartChunk_;
  ValueStack values_;
  FrameStack frames_;
  Value result_;
  bool done_ = false;
};

}  // namespace
}  // namespace detail

namespace detail {
namespace {
Unmarshal2Result unmarshal(InputBuffer& buffer, Placement placement) {
  Unmarshal2Result result;
  {
    detail::Reader reader(buffer);
    int code = reader.readCode();
    if (code >= 0) {
      if (detail::isContainerCode(code)) {
        detail::Decoder decoder(reader, buffer, placement);
        result.retErr = decoder.decodeContainer(code, result.ret);
        reader = decoder.reader();
      } else {
        result.retErr = detail::readScalar(reader, code, result.ret);
        // A long string read at top level must not point into the buffer.
        if (detail::ValueAccess::tag(result.ret) == detail::kTagBorrowedString)
          result.ret = Value(result.ret.asString());
      }
    }
    reader.commitTo(buffer);
  }
  result.remainder = buffer.unreadView();
  return result;
}
}  // namespace

UnmarshalResult unmarshalPlaced(InputBuffer& buffer, Placement placement) {
  Unmarshal2Result r = unmarshal(buffer, placement);
  return {std::move(r.ret), std::move(r.retErr)};
}

std::optional<UnmarshalResult> unmarshalBeforeEnd(InputBuffer& buffer, Placement placement) {
  assert(placement != Placement::inBuffer);
  const std::size_t size = buffer.size();
  const std::size_t cursor = buffer.cursor();
  UnmarshalResult r = unmarshalPlaced(buffer, placement);
  // Every read that finds too few bytes leaves the buffer exhausted, and so
  // does a value that ends exactly at the end; nothing was placed in the
  // storage, so its bytes are still there to be read again.
  if (buffer.unreadLength() != 0) return r;
  BufferAccess::size(buffer) = size;
  BufferAccess::cursor(buffer) = cursor;
  return std::nullopt;
}
}  // namespace detail

Unmarshal2Result Unmarshal2(InputBuffer& buffer) {
  return detail::unmarshal(buffer, detail::Placement::inBuffer);
}

UnmarshalResult Unmarshal(InputBuffer& buffer) {
  return detail::unmarshalPlaced(buffer, detail::Placement::inBuffer);
}

}  // namespace p4
