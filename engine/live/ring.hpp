// Bounded single-producer single-consumer rings, lock-free: the links between the audio callback,
// the consumer thread and the dispatch side of a live session. A push into a full ring fails at
// once and the element is dropped; nothing blocks, nothing is overwritten, nothing allocates.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vonel::live {

namespace detail {

template <class T>
struct RingState {
  explicit RingState(size_t capacity) : slots(capacity) {}
  std::vector<T> slots;
  // Positions count every element ever pushed or popped; slot = position % capacity. Each sits on
  // its own cache line so that the two ends do not contend.
  alignas(64) std::atomic<uint64_t> written{0};
  alignas(64) std::atomic<uint64_t> read{0};
};

}  // namespace detail

// The writing end. One thread at a time may use it.
template <class T>
class RingWriter {
 public:
  explicit RingWriter(std::shared_ptr<detail::RingState<T>> ring) : ring_(std::move(ring)) {}

  size_t capacity() const { return ring_->slots.size(); }

  // Queues one element; false (and the element untouched) when the ring is full.
  bool push(T&& value) {
    if (free_space() == 0) return false;
    ring_->slots[written_ % capacity()] = std::move(value);
    ring_->written.store(++written_, std::memory_order_release);
    return true;
  }

  // Queues as many leading elements as fit, publishing them together; returns how many did not
  // fit (the tail of `values`, dropped).
  size_t push(std::span<const T> values)
    requires std::is_trivially_copyable_v<T>
  {
    const size_t n = std::min<size_t>(values.size(), free_space_for(values.size()));
    const size_t cap = capacity();
    const size_t start = written_ % cap;
    const size_t first = std::min(n, cap - start);
    std::copy_n(values.data(), first, ring_->slots.data() + start);
    std::copy_n(values.data() + first, n - first, ring_->slots.data());
    written_ += n;
    if (n > 0) ring_->written.store(written_, std::memory_order_release);
    return values.size() - n;
  }

 private:
  // The reader's position is re-read only when the ring looks too full, so that a writer with
  // room does not touch the reader's cache line.
  size_t free_space_for(size_t wanted) {
    size_t free = capacity() - static_cast<size_t>(written_ - read_seen_);
    if (free < wanted) {
      read_seen_ = ring_->read.load(std::memory_order_acquire);
      free = capacity() - static_cast<size_t>(written_ - read_seen_);
    }
    return free;
  }
  size_t free_space() { return free_space_for(1); }

  std::shared_ptr<detail::RingState<T>> ring_;
  uint64_t written_ = 0;
  uint64_t read_seen_ = 0;
};

// The reading end. One thread at a time may use it.
template <class T>
class RingReader {
 public:
  explicit RingReader(std::shared_ptr<detail::RingState<T>> ring) : ring_(std::move(ring)) {}

  // Takes the oldest element into `out`; false when the ring is empty.
  bool pop(T& out) {
    if (available() == 0) return false;
    out = std::move(ring_->slots[read_ % ring_->slots.size()]);
    ring_->read.store(++read_, std::memory_order_release);
    return true;
  }

  // Moves up to out.size() of the oldest elements into `out`; returns how many.
  size_t pop(std::span<T> out)
    requires std::is_trivially_copyable_v<T>
  {
    size_t taken = 0;
    const size_t cap = ring_->slots.size();
    while (taken < out.size()) {
      const size_t n = std::min(out.size() - taken, available());
      if (n == 0) break;
      const size_t start = read_ % cap;
      const size_t first = std::min(n, cap - start);
      std::copy_n(ring_->slots.data() + start, first, out.data() + taken);
      std::copy_n(ring_->slots.data(), n - first, out.data() + taken + first);
      taken += n;
      read_ += n;
      ring_->read.store(read_, std::memory_order_release);
    }
    return taken;
  }

 private:
  // The writer's position is re-read only when what was last seen is used up.
  size_t available() {
    size_t available = static_cast<size_t>(written_seen_ - read_);
    if (available == 0) {
      written_seen_ = ring_->written.load(std::memory_order_acquire);
      available = static_cast<size_t>(written_seen_ - read_);
    }
    return available;
  }

  std::shared_ptr<detail::RingState<T>> ring_;
  uint64_t read_ = 0;
  uint64_t written_seen_ = 0;
};

// A new ring of `capacity` elements (at least 1), as its two ends.
template <class T>
std::pair<RingWriter<T>, RingReader<T>> make_ring(size_t capacity) {
  auto ring = std::make_shared<detail::RingState<T>>(std::max<size_t>(capacity, 1));
  return {RingWriter<T>(ring), RingReader<T>(ring)};
}

}  // namespace vonel::live
