// Helpers for the front end's own walks over tree nodes: a stack that lives on the machine stack
// while it is small and moves to the heap when a deep tree needs more, and the reading of a node
// pointer that may be null (a null node is EInt 0). Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "Grammar/Abs.hpp"

namespace Grammar::detail {

// A LIFO of trivially copyable cells. Walks over deep trees keep their pending work here instead
// of on the call stack; most trees stay within the inline cells and never allocate.
template <class T, std::size_t Inline = 64>
class WalkStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  WalkStack() = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  void push(const T& cell) {
    if (size_ == capacity_) grow();
    data_[size_++] = cell;
  }
  T pop() noexcept { return data_[--size_]; }
  T& top() noexcept { return data_[size_ - 1]; }

 private:
  void grow() {
    std::size_t capacity = capacity_ * 2;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    std::memcpy(bigger.get(), data_, size_ * sizeof(T));
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  T inline_[Inline];
  std::unique_ptr<T[]> heap_;
  T* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = Inline;
};

// A null node pointer stands for EInt 0 (default and moved-from expressions).
inline ExpKind kindOf(const ExpNode* node) noexcept {
  return node ? node->kind : ExpKind::EInt;
}

// The value of an EInt node that holds it in 64 bits (null: zero).
inline bool isSmallInteger(const ExpNode* node) noexcept {
  return !node || !node->bigInteger;
}
inline std::int64_t smallValue(const ExpNode* node) noexcept {
  return node ? node->small : 0;
}

// The text of an identifier (null: the empty text), read in place without a call.
inline std::string_view textOf(const IdentRep* rep) noexcept {
  return rep ? rep->text() : std::string_view();
}

// Node pointers are at least 8-aligned, so a walk can keep a small tag in the low bits.
inline std::uintptr_t tagged(const ExpNode* node, unsigned tag) noexcept {
  return reinterpret_cast<std::uintptr_t>(node) | tag;
}
inline const ExpNode* untagged(std::uintptr_t cell) noexcept {
  return reinterpret_cast<const ExpNode*>(cell & ~std::uintptr_t{7});
}
inline unsigned tagOf(std::uintptr_t cell) noexcept {
  return static_cast<unsigned>(cell & 7);
}
static_assert(alignof(ExpNode) >= 8, "the low three bits of a node pointer must be free");

// Walks down the left operands of a long sum meet one node after another that nothing else
// points to ahead of time, each a wait for memory. The parser makes a left operand before its
// parent and the node pool hands out memory in the order the nodes are made, so the next nodes
// of such a chain usually lie a little below the current one: reading that memory ahead turns
// the chain of waits into a stream. Only a hint: a prefetch never faults, whatever the address.
inline void prefetchLeftSpine(const ExpNode* node) noexcept {
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node) - 2048;
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at - 64));
}

}  // namespace Grammar::detail
