// SPDX-License-Identifier: MIT
// The scratch stacks of the decoder and the encoder (internal): a stack of
// trivially relocatable elements whose first few live inside the object.
//
// Elements move with memcpy and realloc and are never constructed, copied or
// destroyed by the stack: a caller fills in each pushed slot whole and
// destroys what needs it before forgetting it. Values qualify (a decoded
// string borrowed from the input points into the input buffer, never into
// the stack), and so do plain structs. Heap storage keeps `Headroom` bytes in
// front of the elements, so that the decoder can turn it into a block, whose
// header goes there, without copying the elements.
#ifndef DEPOTDUMP_SMALL_STACK_H
#define DEPOTDUMP_SMALL_STACK_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace p4::detail {

template <class T, std::size_t Inline, std::size_t Headroom = 0>
class SmallStack {
 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;
  // Frees the storage only: the caller has destroyed what needed it.
  ~SmallStack() { std::free(heap_); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* at(std::size_t i) noexcept { return data_ + i; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  bool onHeap() const noexcept { return heap_ != nullptr; }

  // A slot on top, for the caller to fill in whole.
  T& push() {
    if (size_ == cap_) grow();
    return data_[size_++];
  }
  // Slots free before the stack must grow.
  std::size_t room() const noexcept { return cap_ - size_; }
  // Grows the storage to hold `cap` elements (more than it holds now).
  void growTo(std::size_t cap) { reallocate(cap); }

  // Two slots on top, for the caller to fill in whole.
  T* pushTwo() {
    if (cap_ - size_ < 2) grow();
    T* at = data_ + size_;
    size_ += 2;
    return at;
  }
  void pop() noexcept { --size_; }
  // Forgets the elements from `from` on, which have been moved or destroyed.
  void truncate(std::size_t from) noexcept { size_ = from; }

  // Makes the heap storage hold exactly `cap` elements (at least size()), so
  // that storage about to be handed over holds what it will need and no
  // more, before anything else is allocated beyond it. Should the allocator
  // refuse to shrink it, the larger storage serves as well.
  void resizeTo(std::size_t cap) {
    if (heap_ == nullptr || cap == cap_ || cap < size_) return;
    if (cap > cap_) {
      reallocate(cap);
      return;
    }
    if (void* memory = std::realloc(heap_, Headroom + cap * sizeof(T))) {
      heap_ = memory;
      data_ = elementsOf(memory);
      cap_ = cap;
    }
  }

  // Hands over the heap storage as an allocation of `bytes` (at least the
  // headroom and the elements from `from` on) that holds the headroom, then
  // those elements. The stack keeps the elements below `from`, copied into
  // storage of their own. nullptr, with nothing changed, when memory runs out.
  // Precondition: onHeap().
  void* takeTop(std::size_t from, std::size_t bytes) noexcept {
    std::size_t keptCap = Inline;
    void* kept = nullptr;
    if (from > Inline) {
      while (keptCap < from) keptCap *= 2;
      kept = std::malloc(Headroom + keptCap * sizeof(T));
      if (kept == nullptr) return nullptr;
    }
    const std::size_t heldBytes = Headroom + cap_ * sizeof(T);
    void* memory = heap_;
    if (bytes > heldBytes) {
      memory = std::realloc(heap_, bytes);
      if (memory == nullptr) {
        std::free(kept);
        return nullptr;
      }
    }
    T* elements = elementsOf(memory);
    T* keptElements = kept != nullptr ? elementsOf(kept) : inlineElements();
    // With nothing kept the elements are where they belong already.
    if (from != 0) {
      std::memcpy(static_cast<void*>(keptElements), elements, from * sizeof(T));
      std::memmove(static_cast<void*>(elements), elements + from, (size_ - from) * sizeof(T));
    }
    // Should shrinking fail, the larger storage serves as well.
    if (bytes < heldBytes)
      if (void* shrunk = std::realloc(memory, bytes)) memory = shrunk;
    heap_ = kept;
    data_ = keptElements;
    size_ = from;
    cap_ = keptCap;
    return memory;
  }

 private:
  static T* elementsOf(void* memory) noexcept {
    return reinterpret_cast<T*>(static_cast<char*>(memory) + Headroom);
  }
  T* inlineElements() noexcept { return reinterpret_cast<T*>(inline_); }

  void grow() {
    // A large stack grows fourfold: each growth may copy it, and fewer
    // growths copy less in all. Capacity never used is never touched.
    constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
    reallocate(cap_ * sizeof(T) >= kLargeBytes ? cap_ * 4 : cap_ * 2);
  }

  void reallocate(std::size_t cap) {
    // realloc lets a large stack grow by remapping instead of copying.
    void* memory = std::realloc(heap_, Headroom + cap * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    if (heap_ == nullptr)
      std::memcpy(static_cast<void*>(elementsOf(memory)), data_, size_ * sizeof(T));
    heap_ = memory;
    data_ = elementsOf(memory);
    cap_ = cap;
  }

  alignas(T) unsigned char inline_[Inline * sizeof(T)];
  void* heap_ = nullptr;
  T* data_ = inlineElements();
  std::size_t size_ = 0;
  std::size_t cap_ = Inline;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_SMALL_STACK_H
