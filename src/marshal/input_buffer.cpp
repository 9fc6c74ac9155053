// SPDX-License-Identifier: MIT
// InputBuffer: bytes with a read cursor, in counted storage that decoded
// records may share.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "buffer_access.h"
#include "values/storage.h"

namespace p4 {

namespace {
// The least storage a buffer allocates.
constexpr std::size_t kMinimumCapacity = 4096;
// The most storage a buffer takes up front for bytes yet to come when its
// records keep the old storage; longer streams grow it as usual.
constexpr std::size_t kFreshStorageMax = std::size_t{1} << 20;

char* storageStart(char* data) noexcept { return data - detail::kChunkHeaderBytes; }

// Records placed in the storage hold references to it.
bool storageHoldsRecords(char* data) noexcept {
  auto* header = reinterpret_cast<detail::ChunkHeader*>(storageStart(data));
  return header->refs.load(std::memory_order_acquire) > 1;
}

char* newStorage(std::size_t capacity) {
  return static_cast<char*>(detail::newChunk(detail::kChunkHeaderBytes + capacity)) +
         detail::kChunkHeaderBytes;
}

void releaseStorage(char* data) noexcept {
  if (data != nullptr) detail::releaseChunk(storageStart(data));
}
}  // namespace

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cursor_(std::exchange(other.cursor_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      placement_(std::exchange(other.placement_, {})) {}

InputBuffer& InputBuffer::operator=(InputBuffer&& other) noexcept {
  InputBuffer taken(std::move(other));
  std::swap(data_, taken.data_);
  std::swap(size_, taken.size_);
  std::swap(cursor_, taken.cursor_);
  std::swap(capacity_, taken.capacity_);
  std::swap(placement_, taken.placement_);
  return *this;
}

InputBuffer::~InputBuffer() {
  releaseStorage(data_);
  if (placement_.chunk != nullptr) detail::releaseChunk(placement_.chunk);
}

std::span<char> InputBuffer::prepareAppend(std::size_t minimum) {
  if (data_ != nullptr && storageHoldsRecords(data_)) {
    // Records live in the consumed bytes: move the unread ones to storage
    // of their own rather than write over or move the records. The new
    // storage is sized by what arrived in the old one (up to a limit), so
    // that a stream decoded as it arrives keeps reading in pieces of the
    // size it comes in.
    std::size_t arrived = std::min(size_, kFreshStorageMax);
    std::size_t capacity = std::max({kMinimumCapacity, unreadLength() + minimum, arrived});
    moveUnreadTo(newStorage(capacity), capacity);
  } else if (capacity_ - size_ < minimum && cursor_ != 0 && capacity_ - unreadLength() >= minimum) {
    // The consumed bytes make room: move the unread ones to the front
    // rather than grow, so that a buffer read and refilled in turns stays
    // the size of what it holds unread.
    std::size_t unread = unreadLength();
    std::memmove(data_, data_ + cursor_, unread);
    size_ = unread;
    cursor_ = 0;
    placement_.carved = 0;
  } else if (capacity_ - size_ < minimum) {
    grow(std::max({kMinimumCapacity, capacity_ * 2, size_ + minimum}));
  }
  return {data_ + size_, capacity_ - size_};
}

void InputBuffer::grow(std::size_t capacity) {
  if (data_ == nullptr) {
    data_ = newStorage(capacity);
  } else if (size_ < capacity_ / 2) {
    // Mostly never written: realloc would copy the whole old block, so
    // copy only the unread bytes into fresh storage.
    moveUnreadTo(newStorage(capacity), capacity);
    return;
  } else {
    // Mostly written, so realloc copies little that was not; large blocks
    // it grows by remapping their pages instead of copying them. No record
    // lives in the storage, so it may move.
    void* moved = std::realloc(storageStart(data_), detail::kChunkHeaderBytes + capacity);
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved) + detail::kChunkHeaderBytes;
  }
  capacity_ = capacity;
}

void InputBuffer::moveUnreadTo(char* fresh, std::size_t capacity) noexcept {
  std::size_t unread = unreadLength();
  if (unread != 0) std::memcpy(fresh, data_ + cursor_, unread);
  releaseStorage(data_);
  data_ = fresh;
  size_ = unread;
  cursor_ = 0;
  capacity_ = capacity;
  placement_.carved = 0;
}

void InputBuffer::commitAppend(std::size_t n) noexcept { size_ += n; }

void InputBuffer::shrinkToFit() noexcept {
  if (data_ == nullptr || capacity_ == size_ || storageHoldsRecords(data_)) return;
  void* moved = std::realloc(storageStart(data_), detail::kChunkHeaderBytes + size_);
  if (moved == nullptr) return;  // the larger storage serves as well
  data_ = static_cast<char*>(moved) + detail::kChunkHeaderBytes;
  capacity_ = size_;
}

void InputBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::span<char> space = prepareAppend(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  commitAppend(bytes.size());
}

InputBuffer::ByteResult InputBuffer::readByte() noexcept {
  detail::ReadCursor c = detail::BufferAccess::readCursor(*this);
  std::string_view bytes = c.take(1);
  detail::BufferAccess::commit(*this, c);
  if (bytes.empty()) return {0, EndOfStream};
  return {static_cast<std::uint8_t>(bytes[0]), Error()};
}

InputBuffer::ReadResult InputBuffer::read(char* destination, std::size_t n) noexcept {
  detail::ReadCursor c = detail::BufferAccess::readCursor(*this);
  std::string_view bytes = c.take(n);
  detail::BufferAccess::commit(*this, c);
  if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
  return {bytes.size(), bytes.empty() && n != 0 ? EndOfStream : Error()};
}

InputBuffer::FullResult InputBuffer::readFull(std::size_t n) {
  // The buffer is never refilled here, so no more than it holds can arrive:
  // a length read from a hostile stream allocates nothing beyond that.
  FullResult result{std::string(n < unreadLength() ? n : unreadLength(), '\0'), Error()};
  detail::ReadCursor c = detail::BufferAccess::readCursor(*this);
  std::string_view bytes = c.takeFull(n);
  detail::BufferAccess::commit(*this, c);
  if (!bytes.empty()) std::memcpy(result.bytes.data(), bytes.data(), bytes.size());
  if (bytes.size() < n) result.err = bytes.empty() ? EndOfStream : UnexpectedEnd;
  return result;
}

}  // namespace p4
