// Storage for large numeric buffers that are filled right after they are allocated (decoded audio):
// the elements are left uninitialised, and a large buffer is placed so that the kernel can back it
// with huge pages.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace vonel::base {

// Memory for `bytes`: at least 8 MiB starts on a huge-page boundary and, where the platform has
// transparent huge pages, is advised to use them (a 40 MB buffer then takes under two hundred
// page faults instead of ten thousand); smaller sizes come from the ordinary allocator.
void* allocate_large(size_t bytes);
// Gives back what allocate_large(bytes) returned, with the same `bytes`.
void free_large(void* p, size_t bytes) noexcept;

// A std::vector allocator over allocate_large whose value-less construction leaves an element
// uninitialised (default-initialised), so that resize() does not write what a read is about to
// overwrite. Only for trivial element types.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { free_large(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vonel::base
