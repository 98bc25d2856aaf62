// Slots of the syntax tree's memory: the per-thread pools that nodes and identifiers are carved
// from, and the one allocation that other modules of the front end make inline (the parser's
// pair nodes). Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Grammar/Abs.hpp"

namespace Grammar::detail {

// Nodes and identifiers come from per-thread pools of fixed-size slots carved out of large
// chunks: a parse makes millions of them, and a general-purpose allocator would add a header to
// each and a slower path to every call. There is a pool for each of two sizes: a node's, which
// also holds an identifier of up to eight bytes with its header (most identifiers of a program
// are that short), and one for identifiers of up to 32 bytes (nearly all the others). A slot
// freed on any thread joins that thread's free list of its size; a thread that ends hands its
// free slots to a shared list that other threads adopt before carving new chunks. Chunks are
// kept for reuse and never returned. Under the address sanitizer every slot is its own
// allocation, so that the sanitizer sees each one.
#if defined(__SANITIZE_ADDRESS__)
#define GRAMMAR_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAMMAR_NODE_POOL 0
#endif
#endif
#ifndef GRAMMAR_NODE_POOL
#define GRAMMAR_NODE_POOL 1
#endif

constexpr std::size_t kNodeBytes = sizeof(ExpNode);
constexpr std::size_t kTextBytes = 48;
// The longest identifier that each slot size holds with its header.
constexpr std::size_t kShortText = kNodeBytes - sizeof(IdentRep);
constexpr std::size_t kLongText = kTextBytes - sizeof(IdentRep);
static_assert(kShortText == 8 && alignof(IdentRep) <= alignof(ExpNode));
static_assert(kTextBytes % alignof(IdentRep) == 0);

struct FreeSlot {
  FreeSlot* next;
};
static_assert(sizeof(ExpNode) >= sizeof(FreeSlot));

#if GRAMMAR_NODE_POOL
template <std::size_t Bytes>
class SlotPool {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

  // Hands this thread's free slots and the unused rest of its chunk to the other threads.
  void handBack() noexcept;

  // A slot from the free list or the chunk; null when both are used up.
  void* tryAllocate() noexcept {
    if (FreeSlot* slot = free_) {
      // Freed slots lie anywhere: the next one is fetched now, so that taking it does not wait.
      free_ = slot->next;
      __builtin_prefetch(free_, 1);
      return slot;
    }
    if (bump_ + Bytes <= bumpEnd_) {
      void* p = bump_;
      bump_ += Bytes;
      return p;
    }
    return nullptr;
  }

  void* allocate() {
    if (void* slot = tryAllocate()) return slot;
    return refill();
  }

  void free(void* p) noexcept {
    FreeSlot* list = beginFrees();  // a thread that only frees hands its slots back too
    auto* slot = static_cast<FreeSlot*>(p);
    slot->next = list;
    endFrees(slot);
  }

  // The free list, for a run of frees that pushes onto it directly and gives it back through
  // endFrees. Nothing else takes or frees slots of this size on the thread in between.
  FreeSlot* beginFrees() noexcept {
    if (!handBackArmed_) armHandBack();
    return free_;
  }
  void endFrees(FreeSlot* list) noexcept { free_ = list; }

 private:
  void armHandBack() noexcept;
  void* refill();

  FreeSlot* free_ = nullptr;
  char* bump_ = nullptr;
  char* bumpEnd_ = nullptr;
  bool handBackArmed_ = false;
};

// Each pool is trivially destructible and constant-initialised, so that each allocation reaches
// it directly, without the check for first use that a thread_local with a destructor costs on
// every access. The hand-back at thread exit is a second object, first touched when the thread
// takes or frees its first slot of that size. The pools live in the static thread storage of
// the program or the library as it is loaded: code built to be position-independent then finds
// them at a fixed offset from the thread pointer instead of through a call, which would also
// make each allocation save and restore registers around it.
template <std::size_t Bytes>
[[gnu::tls_model("initial-exec")]] constinit thread_local SlotPool<Bytes> slotPool;

template <std::size_t Bytes>
void* rawSlot() {
  return slotPool<Bytes>.allocate();
}
template <std::size_t Bytes>
void* tryRawSlot() noexcept {
  return slotPool<Bytes>.tryAllocate();
}
template <std::size_t Bytes>
void freeSlot(void* p) noexcept {
  slotPool<Bytes>.free(p);
}

// The frees of one run (one tree's release): the thread's free list is read once before and
// written once after, instead of at every slot.
template <std::size_t Bytes>
class SlotFrees {
 public:
  SlotFrees() noexcept : list_(slotPool<Bytes>.beginFrees()) {}
  SlotFrees(const SlotFrees&) = delete;
  SlotFrees& operator=(const SlotFrees&) = delete;
  ~SlotFrees() { slotPool<Bytes>.endFrees(list_); }
  void add(void* p) noexcept {
    auto* slot = static_cast<FreeSlot*>(p);
    slot->next = list_;
    list_ = slot;
  }

 private:
  FreeSlot* list_;
};
#else
template <std::size_t Bytes>
void* rawSlot() {
  return ::operator new(Bytes);
}
template <std::size_t Bytes>
void* tryRawSlot() noexcept {
  return nullptr;
}
template <std::size_t Bytes>
void freeSlot(void* p) noexcept {
  ::operator delete(p);
}
template <std::size_t Bytes>
class SlotFrees {
 public:
  void add(void* p) noexcept { ::operator delete(p); }
};
#endif

// A node with refs references over the given fields, in raw memory of a node's size.
inline ExpNode* initNode(void* raw, ExpKind kind, ExpNode* left, ExpNode* right,
                         std::uint32_t refs = 1) noexcept {
  auto* node = static_cast<ExpNode*>(raw);
  new (&node->refs) std::atomic<std::uint32_t>(refs);
  node->kind = kind;
  node->bigInteger = false;
  node->pair.left = left;
  node->pair.right = right;
  return node;
}

// newPairNode when no slot is at hand.
ExpNode* newPairNodeSlowly(ExpKind kind, ExpNode* left, ExpNode* right);

// EApp, EAdd or ESub of two owned operands, whose references the node takes (on success only:
// when it throws, the caller still owns them). A slot at hand is taken inline; a refill is the
// slower call.
inline ExpNode* newPairNode(ExpKind kind, ExpNode* left, ExpNode* right) {
  if (void* raw = tryRawSlot<kNodeBytes>()) [[likely]]
    return initNode(raw, kind, left, right);
  return newPairNodeSlowly(kind, left, right);
}

}  // namespace Grammar::detail
