// Slots of the syntax tree's memory: the per-thread pools that nodes and identifiers are carved
// from, and the one allocation that other modules of the front end make inline (the parser's
// pair nodes). Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "Grammar/Abs.hpp"

namespace Grammar::detail {

// Nodes and identifiers come from per-thread pools of fixed-size slots carved out of large
// chunks: a parse makes millions of them, and a general-purpose allocator would add a header to
// each and a slower path to every call. There is a pool for each of two sizes: a node's, which
// also holds an identifier of up to eight bytes with its header (most identifiers of a program
// are that short), and one for identifiers of up to 32 bytes (nearly all the others). A slot
// freed on any thread joins that thread's free list of its size; a thread that ends hands its
// free slots to a shared list that other threads adopt before carving new chunks. Chunks are
// kept for reuse and never returned. A build with GRAMMAR_NODE_POOL set to 0 makes every slot
// its own allocation instead.
#ifndef GRAMMAR_NODE_POOL
#define GRAMMAR_NODE_POOL 1
#endif

// Under the address sanitizer the pools check their own slots (GRAMMAR_SLOT_CHECKS): the
// memory of a slot is off limits from its freeing until it is handed out again, and so is
// every part of a chunk not yet handed out, with a gap after each slot that is never handed out
// at all, so that a read or write past a slot's end is caught too. The leak checker cannot see
// into chunks, which stay reachable to the end, so the slots in use are counted instead: a
// process that ends through exit with some still in use (a tree or an identifier never freed)
// says so and aborts.
#if defined(__SANITIZE_ADDRESS__)
#define GRAMMAR_SLOT_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAMMAR_SLOT_CHECKS 1
#endif
#endif
#if !defined(GRAMMAR_SLOT_CHECKS) || !GRAMMAR_NODE_POOL
#undef GRAMMAR_SLOT_CHECKS
#define GRAMMAR_SLOT_CHECKS 0
#endif
#if GRAMMAR_SLOT_CHECKS
#include <sanitizer/asan_interface.h>
#endif

constexpr std::size_t kNodeBytes = sizeof(ExpNode);
constexpr std::size_t kTextBytes = 48;
// The longest identifier that each slot size holds with its header.
constexpr std::size_t kShortText = kNodeBytes - sizeof(IdentRep);
constexpr std::size_t kLongText = kTextBytes - sizeof(IdentRep);
static_assert(kShortText == 8 && alignof(IdentRep) <= alignof(ExpNode));
static_assert(kTextBytes % alignof(IdentRep) == 0);

// Calls f with the size of the slot that an identifier of n bytes takes with its header, as a
// std::integral_constant: a node's, a text's, or 0 for a text too long for either, which is an
// allocation of its own.
template <class F>
[[gnu::always_inline]] inline decltype(auto) withIdentSlot(std::size_t n, F&& f) {
  if (n <= kShortText) [[likely]]  // most identifiers
    return f(std::integral_constant<std::size_t, kNodeBytes>());
  if (n <= kLongText) return f(std::integral_constant<std::size_t, kTextBytes>());
  return f(std::integral_constant<std::size_t, 0>());
}

struct FreeSlot {
  FreeSlot* next;
};
static_assert(sizeof(ExpNode) >= sizeof(FreeSlot));

#if GRAMMAR_NODE_POOL
// The bytes of a chunk left after each slot: under the slot checks, a fence never handed out.
#if GRAMMAR_SLOT_CHECKS
constexpr std::size_t kSlotGap = 16;
#else
constexpr std::size_t kSlotGap = 0;
#endif

// A slot's memory from its hand-out to its freeing, and the pools' own reads and writes of the
// link of a free one: all that may touch a slot's memory under the slot checks.
inline void slotInUse([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if GRAMMAR_SLOT_CHECKS
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}
inline void slotUnused([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if GRAMMAR_SLOT_CHECKS
  ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}
inline FreeSlot* nextFree(FreeSlot* slot) noexcept {
  slotInUse(slot, sizeof(FreeSlot));
  FreeSlot* next = slot->next;
  slotUnused(slot, sizeof(FreeSlot));
  return next;
}
inline void linkFree(FreeSlot* slot, FreeSlot* next) noexcept {
  slotInUse(slot, sizeof(FreeSlot));
  slot->next = next;
  slotUnused(slot, sizeof(FreeSlot));
}

#if GRAMMAR_SLOT_CHECKS
// The slots of each size that are handed out and not yet freed, over all threads.
template <std::size_t Bytes>
inline std::atomic<std::int64_t> slotsInUse{0};
#endif
template <std::size_t Bytes>
void countSlots([[maybe_unused]] std::int64_t change) noexcept {
#if GRAMMAR_SLOT_CHECKS
  slotsInUse<Bytes>.fetch_add(change, std::memory_order_relaxed);
#endif
}

template <std::size_t Bytes>
class SlotPool {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

  // Hands this thread's free slots and the unused rest of its chunk to the other threads.
  void handBack() noexcept;

  // A slot from the free list or the chunk; null when both are used up.
  void* tryAllocate() noexcept {
    if (FreeSlot* slot = free_) {
      slotInUse(slot, Bytes);
      // Freed slots lie anywhere: the next one is fetched now, so that taking it does not wait.
      free_ = slot->next;
      __builtin_prefetch(free_, 1);
      countSlots<Bytes>(1);
      return slot;
    }
    if (bump_ + Bytes + kSlotGap <= bumpEnd_) {
      auto* p = reinterpret_cast<void*>(bump_);
      bump_ += Bytes + kSlotGap;
      slotInUse(p, Bytes);
      countSlots<Bytes>(1);
      return p;
    }
    return nullptr;
  }

  void* allocate() {
    if (void* slot = tryAllocate()) return slot;
    return refill();
  }

  void free(void* p) noexcept {
    countSlots<Bytes>(-1);
    endFrees(pushFree(beginFrees(), p));  // a thread that only frees hands its slots back too
  }

  // The free list, for a run of frees that pushes onto it directly and gives it back through
  // endFrees. Nothing else takes or frees slots of this size on the thread in between.
  FreeSlot* beginFrees() noexcept {
    if (!handBackArmed_) armHandBack();
    return free_;
  }
  void endFrees(FreeSlot* list) noexcept { free_ = list; }
  // The free list with the slot at p on top.
  static FreeSlot* pushFree(FreeSlot* list, void* p) noexcept {
    auto* slot = static_cast<FreeSlot*>(p);
    slotUnused(slot, Bytes);
    linkFree(slot, list);
    return slot;
  }

 private:
  void armHandBack() noexcept;
  void* refill();

  FreeSlot* free_ = nullptr;
  // The unused part of the chunk, as addresses: before the first chunk both are 0, and a
  // pointer could not be moved from null to be compared.
  std::uintptr_t bump_ = 0;
  std::uintptr_t bumpEnd_ = 0;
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

// This thread's pool. Under the slot checks its address is hidden from the optimiser: GCC 12
// with both sanitizers folds the null check on the address of a thread-local object into the
// instruction that adds the thread pointer, then moves that computation into one that sets no
// flags, and the check goes by whatever flags the instruction before left (a shadow-memory
// check's, usually: a false report of a null pointer).
template <std::size_t Bytes>
[[gnu::always_inline]] inline SlotPool<Bytes>& threadPool() noexcept {
  SlotPool<Bytes>* pool = &slotPool<Bytes>;
#if GRAMMAR_SLOT_CHECKS
  asm("" : "+r"(pool));
#endif
  return *pool;
}

template <std::size_t Bytes>
void* rawSlot() {
  return threadPool<Bytes>().allocate();
}
template <std::size_t Bytes>
void* tryRawSlot() noexcept {
  return threadPool<Bytes>().tryAllocate();
}
template <std::size_t Bytes>
void freeSlot(void* p) noexcept {
  threadPool<Bytes>().free(p);
}

// The frees of one run (one tree's release): the thread's free list is read once before and
// written once after, instead of at every slot.
template <std::size_t Bytes>
class SlotFrees {
 public:
  SlotFrees() noexcept : list_(threadPool<Bytes>().beginFrees()) {}
  SlotFrees(const SlotFrees&) = delete;
  SlotFrees& operator=(const SlotFrees&) = delete;
  ~SlotFrees() { threadPool<Bytes>().endFrees(list_); }
  void add(void* p) noexcept {
    countSlots<Bytes>(-1);
    list_ = SlotPool<Bytes>::pushFree(list_, p);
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

// EApp, EAdd or ESub of two owned operands, whose references the node takes (on success only:
// when it throws, the caller still owns them). The slot is taken inline; a refill is the pool's
// one call.
inline ExpNode* newPairNode(ExpKind kind, ExpNode* left, ExpNode* right) {
  return initNode(rawSlot<kNodeBytes>(), kind, left, right);
}

}  // namespace Grammar::detail
