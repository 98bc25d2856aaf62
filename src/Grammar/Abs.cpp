// Syntax-tree nodes: allocation, reference counting, iterative release, accessors, and the
// identifier pool.
#include "Grammar/Abs.hpp"

#include "Grammar/AbsSlots.hpp"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace Grammar {

namespace detail {

std::string_view identText(const IdentRep* rep) noexcept {
  return rep ? rep->text() : std::string_view();
}

namespace {

// ---- Hashing of texts ------------------------------------------------------------------------
//
// Identifiers are short (most fit in eight bytes), so a text is hashed a word at a time with one
// wide multiply per word, and its first word doubles as a cheap comparison in the pool.

std::uint64_t load64(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

std::uint64_t load32(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The first min(n, 8) bytes at p as one little-endian word, zero past them: two texts of one
// length up to eight are equal exactly when their words are. Nothing past p + n is read (short
// texts are put together from overlapping loads).
std::uint64_t headWord(const char* p, std::size_t n) noexcept {
  if (n >= 8) return load64(p);
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) return load32(p) | (load32(p + n - 4) << (8 * (n - 4)));
    if (n == 0) return 0;
    auto byte = [p](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])}; };
    return byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
  } else {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < n; ++k)
      w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    return w;
  }
}

// headWord of a text of 1 to 8 bytes with a whole word readable at p: one load, no branch.
std::uint64_t paddedHeadWord(const char* p, std::size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return load64(p) & (~std::uint64_t{0} >> (8 * (8 - n)));
  else
    return headWord(p, n);
}

// Whether two texts of n > 8 bytes, known to agree in their first eight, agree in the rest:
// a word at a time, the last word overlapping the one before.
bool sameAfterHead(const char* a, const char* b, std::size_t n) noexcept {
  for (std::size_t i = 8; i + 8 < n; i += 8)
    if (load64(a + i) != load64(b + i)) return false;
  return load64(a + n - 8) == load64(b + n - 8);
}

// The two halves of the 128-bit product folded together: one multiply that spreads every input
// bit over the whole result.
std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A text's hash: its first word and its size folded together, then each further word folded in.
[[gnu::always_inline]] inline std::uint64_t hashStart(std::uint64_t head,
                                                      std::size_t size) noexcept {
  return foldedProduct(head ^ 0xa0761d6478bd642full, size ^ 0xe7037ed1a0b428dbull);
}
[[gnu::always_inline]] inline std::uint64_t hashWord(std::uint64_t h, std::uint64_t word) noexcept {
  return foldedProduct(h ^ word, 0x8ebc6af09c88c6e3ull);
}

[[gnu::always_inline]] inline std::uint64_t hashText(std::string_view text,
                                                     std::uint64_t head) noexcept {
  std::uint64_t h = hashStart(head, text.size());
  for (std::size_t i = 8; i < text.size(); i += 8)
    h = hashWord(h, headWord(text.data() + i, text.size() - i));
  return h;
}

// hashText of a text of 9 to 16 bytes with sixteen bytes readable from its start.
[[gnu::always_inline]] inline std::uint64_t paddedHash(std::string_view text,
                                                       std::uint64_t head) noexcept {
  return hashWord(hashStart(head, text.size()), paddedHeadWord(text.data() + 8, text.size() - 8));
}

}  // namespace

// ---- Slots (see AbsSlots.hpp) ---------------------------------------------------------------

#if GRAMMAR_NODE_POOL
namespace {
class SharedSlots {
 public:
  void give(FreeSlot* first, FreeSlot* last) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    linkFree(last, slots_);
    slots_ = first;
  }
  FreeSlot* takeAll() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(slots_, nullptr);
  }
  void keepChunk(void* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back(chunk);  // reachable for leak checkers; chunks live as long as the program
  }

 private:
  std::mutex mutex_;
  FreeSlot* slots_ = nullptr;
  std::vector<void*> chunks_;
};

template <std::size_t Bytes>
SharedSlots& sharedSlots() {
  static SharedSlots* shared = new SharedSlots;  // never destroyed: threads may end after main
  return *shared;
}

}  // namespace

// Hands this thread's free slots and the unused rest of its chunk to the other threads.
template <std::size_t Bytes>
void SlotPool<Bytes>::handBack() noexcept {
  while (bump_ + Bytes + kSlotGap <= bumpEnd_) {
    free_ = pushFree(free_, reinterpret_cast<void*>(bump_));
    bump_ += Bytes + kSlotGap;
  }
  if (free_) {
    FreeSlot* last = free_;
    while (FreeSlot* next = nextFree(last))
      last = next;
    sharedSlots<Bytes>().give(free_, last);
  }
  // A slot taken or freed by a destructor that runs after this one still works: it starts
  // from the shared slots or from a new chunk.
  free_ = nullptr;
  bump_ = bumpEnd_ = 0;
}

namespace {
template <std::size_t Bytes>
struct SlotPoolHandBack {
  bool armed = false;
  ~SlotPoolHandBack() { threadPool<Bytes>().handBack(); }
};
template <std::size_t Bytes>
thread_local SlotPoolHandBack<Bytes> slotPoolHandBack;

#if GRAMMAR_SLOT_CHECKS
// Run as the process ends, after the destructors of all static objects whenever they were made
// (a program may keep trees in one made before its first tree): every tree and identifier
// should be gone by then.
[[gnu::destructor]] void checkSlotsAtExit() {
  long long nodes = slotsInUse<kNodeBytes>.load(), texts = slotsInUse<kTextBytes>.load();
  if (nodes == 0 && texts == 0) return;
  std::fprintf(stderr,
               "grammar: %lld node and %lld text slots still in use at exit: a tree or "
               "identifier was never freed (with GRAMMAR_NODE_POOL=0 the leak checker shows "
               "where it was made)\n",
               nodes, texts);
  std::abort();
}
#endif

}  // namespace

template <std::size_t Bytes>
void SlotPool<Bytes>::armHandBack() noexcept {
  handBackArmed_ = true;  // once: after the hand-back has run, it stays gone
  slotPoolHandBack<Bytes>.armed = true;
}

// A chunk is plain memory in small pages, unlike the token list's largest record chunks. Chunks
// aligned and marked for huge pages were measured twice: the fastest runs got faster, but the
// typical run did not (the system's clearing, and at times compacting, of each fresh huge page
// varies a great deal), and the slowest got slower.
template <std::size_t Bytes>
void* SlotPool<Bytes>::refill() {
  if (!handBackArmed_) armHandBack();
  if ((free_ = sharedSlots<Bytes>().takeAll())) return allocate();
  void* raw = std::malloc(kChunkBytes);
  if (!raw) throw std::bad_alloc();
  sharedSlots<Bytes>().keepChunk(raw);
  slotUnused(raw, kChunkBytes);
  bump_ = reinterpret_cast<std::uintptr_t>(raw);
  bumpEnd_ = bump_ + kChunkBytes;
  return allocate();
}

template class SlotPool<kNodeBytes>;
template class SlotPool<kTextBytes>;
#endif

namespace {

// ---- Identifiers -----------------------------------------------------------------------------

// The identifier of text in raw memory of a slot of Slot bytes (withIdentSlot), with refs
// references; head is the text's headWord.
template <std::size_t Slot>
IdentRep* initIdentRep(void* raw, std::string_view text, std::uint64_t hash, std::uint64_t head,
                       std::uint32_t refs) noexcept {
  std::size_t n = text.size();
  auto* rep = new (raw) IdentRep{{refs}, static_cast<std::uint32_t>(n), hash};
  if constexpr (Slot == kNodeBytes)
    std::memcpy(rep->data(), &head, 8);  // the slot has room for the whole word
  else if constexpr (Slot == kTextBytes)
    copyWords(rep->data(), text.data(), n);
  else
    std::memcpy(rep->data(), text.data(), n);
  return rep;
}

// An identifier with one reference, or refs; head is the text's headWord.
IdentRep* makeIdentRep(std::string_view text, std::uint64_t hash, std::uint64_t head,
                       std::uint32_t refs = 1) {
  std::size_t n = text.size();
  return withIdentSlot(n, [&](auto slot) {
    void* raw;
    if constexpr (slot != 0) {
      raw = rawSlot<slot>();
    } else {
      if (n > UINT32_MAX) throw std::length_error("identifier longer than 4 GiB");
      raw = ::operator new(sizeof(IdentRep) + n);
    }
    return initIdentRep<slot>(raw, text, hash, head, refs);
  });
}

IdentRep* makeIdentRep(std::string_view text) {
  std::uint64_t head = headWord(text.data(), text.size());
  return makeIdentRep(text, hashText(text, head), head);
}

// Gives the memory of an identifier that has no reference left back, to the slot frees of a run
// or on its own.
template <class NodeFrees, class TextFrees>
void freeIdentRep(IdentRep* rep, NodeFrees& nodes, TextFrees& texts) noexcept {
  std::uint32_t n = rep->size;
  rep->~IdentRep();
  withIdentSlot(n, [&](auto slot) {
    if constexpr (slot == kNodeBytes)
      nodes.add(rep);
    else if constexpr (slot == kTextBytes)
      texts.add(rep);
    else
      ::operator delete(rep);
  });
}

template <std::size_t Bytes>
struct SingleFree {
  void add(void* p) noexcept { freeSlot<Bytes>(p); }
};

void freeIdentRep(IdentRep* rep) noexcept {
  SingleFree<kNodeBytes> nodes;
  SingleFree<kTextBytes> texts;
  freeIdentRep(rep, nodes, texts);
}

void retain(IdentRep* rep) noexcept {
  if (rep) rep->refs.fetch_add(1, std::memory_order_relaxed);
}

// Whether giving up one reference leaves none. A count of one is the caller's own reference
// alone: no other holder is left to take or drop one, so it dies without the locked
// read-modify-write (the acquiring load still orders the other holders' earlier drops before
// the freeing). A parser's tree is almost all such nodes.
bool lastReference(std::atomic<std::uint32_t>& refs) noexcept {
  return refs.load(std::memory_order_acquire) == 1 ||
         refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void release(IdentRep* rep) noexcept {
  if (rep && lastReference(rep->refs)) freeIdentRep(rep);
}

void retain(ExpNode* node) noexcept {
  if (node) node->refs.fetch_add(1, std::memory_order_relaxed);
}

// ---- Nodes -----------------------------------------------------------------------------------

void* rawNode() {
  return rawSlot<kNodeBytes>();
}

ExpNode* allocNode(ExpKind kind) {
  return initNode(rawNode(), kind, nullptr, nullptr);
}

bool dropReference(ExpNode* node) noexcept {
  return node && lastReference(node->refs);
}

bool isPair(ExpKind kind) noexcept {
  static_assert(int(ExpKind::EAdd) == int(ExpKind::EApp) + 1 &&
                int(ExpKind::ESub) == int(ExpKind::EApp) + 2);
  return static_cast<unsigned>(kind) - static_cast<unsigned>(ExpKind::EApp) < 3;
}

bool isLeaf(ExpKind kind) noexcept {
  return kind == ExpKind::EId || kind == ExpKind::EInt;
}

// The slot frees of one release walk, with what a dying node holds besides its children.
class TreeFrees {
 public:
  void node(ExpNode* n) noexcept { nodes_.add(n); }
  void ident(IdentRep* rep) noexcept {
    if (rep && lastReference(rep->refs)) freeIdentRep(rep, nodes_, texts_);
  }
  // An EInt's block, an EId's or EAbs's identifier.
  void ownParts(ExpNode* n) noexcept {
    if (n->kind != ExpKind::EInt) {
      ident(n->named.ident);
    } else if (n->bigInteger) {
      if (reinterpret_cast<BigInteger*>(n->big)->valued) mpz_clear(*n->big);
      std::free(n->big);
    }
  }
  // A dead EId or EInt, whole.
  void leaf(ExpNode* n) noexcept {
    ownParts(n);
    node(n);
  }

 private:
  SlotFrees<kNodeBytes> nodes_;
  SlotFrees<kTextBytes> texts_;
};

// Frees a node whose count has reached zero, and every descendant whose count reaches zero
// with it, without recursion and without allocating (a sum of ten million terms is ten
// million levels deep). A dying leaf child is freed on the spot; when both children of a
// dying node are inner nodes that die too, the node's own memory becomes a stack cell that
// holds the second child until the first subtree is gone.
void freeDeadTree(ExpNode* dead) noexcept {
  TreeFrees frees;
  ExpNode* stack = nullptr;  // cells: pair.left links to the next cell, pair.right is pending
  ExpNode* cur = dead;
  for (;;) {
    ExpNode* next = nullptr;
    ExpNode* first = nullptr;  // the child of a pair or the body of an EAbs
    ExpKind kind = cur->kind;
    if (isPair(kind)) {
      ExpNode* second = cur->pair.right;
      first = cur->pair.left;
      if (dropReference(second)) {
        if (isLeaf(second->kind)) {
          frees.leaf(second);
        } else {
          next = second;
        }
      }
    } else {
      frees.ownParts(cur);
      if (kind == ExpKind::EAbs) first = cur->named.body;
    }
    if (dropReference(first)) {
      if (isLeaf(first->kind)) {
        frees.leaf(first);
      } else if (next) {
        cur->pair.left = stack;
        cur->pair.right = next;
        stack = cur;
        cur = first;
        continue;
      } else {
        next = first;
      }
    }
    frees.node(cur);
    if (!next) {
      if (!stack) return;
      ExpNode* cell = stack;
      stack = cell->pair.left;
      next = cell->pair.right;
      frees.node(cell);
    }
    cur = next;
  }
}

void release(ExpNode* node) noexcept {
  if (dropReference(node)) freeDeadTree(node);
}

}  // namespace

void releaseNode(ExpNode* node) noexcept {
  release(node);
}

}  // namespace detail

using detail::ExpNode;
using detail::IdentRep;

// ---- Ident -----------------------------------------------------------------------------------

Ident::Ident(std::string_view text) : rep_(text.empty() ? nullptr : detail::makeIdentRep(text)) {}
Ident::Ident(const Ident& other) noexcept : rep_(other.rep_) {
  detail::retain(rep_);
}
Ident& Ident::operator=(const Ident& other) noexcept {
  detail::retain(other.rep_);
  detail::release(rep_);
  rep_ = other.rep_;
  return *this;
}
Ident& Ident::operator=(Ident&& other) noexcept {
  if (this != &other) {
    detail::release(rep_);
    rep_ = std::exchange(other.rep_, nullptr);
  }
  return *this;
}
Ident::~Ident() {
  detail::release(rep_);
}
std::string_view Ident::text() const noexcept {
  return detail::identText(rep_);
}

// ---- IdentPool -------------------------------------------------------------------------------
//
// Each EId in the pool carries a reserve of references in its shared count, taken when its text
// enters the pool; the identifier takes one when the pool first hands it out on its own (only
// abstractions ask for that). Handing out a leaf spends one from its reserve with a plain
// increment of the slot's tally instead of an atomic operation on the shared count; the count
// can never reach zero while the reserve is there. When the pool goes, the unspent part of each
// reserve is given back in one step.

namespace {
constexpr std::uint32_t kReserve = IdentPool::kReserve;

// Most inputs are small and most runs check many of them: the table starts small and doubles
// as texts come, and a pool's end visits only the slots it filled. A table of the first size
// is left, cleared, to the next pool of the thread.
constexpr std::size_t kFirstSlots = 256;

// Set when the thread's spare tables are destroyed: a pool that lives longer (a static one,
// say) finds no spare. Trivially destructible, so it can still be read then.
constinit thread_local bool spareGone = false;
}  // namespace

struct IdentPool::Spare {
  std::vector<Slot> slots;                   // of the first size, or empty
  std::vector<std::uint32_t> filled;         // with slots
  std::unique_ptr<SharedIntegers> integers;  // or null
  Spare() = default;
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;
  ~Spare() { spareGone = true; }
};

IdentPool::Spare* IdentPool::spare() noexcept {
  if (spareGone) return nullptr;
  thread_local Spare tables;
  return &tables;
}

IdentPool::IdentPool() {
  if (Spare* s = spare()) {
    slots_.swap(s->slots);
    filled_.swap(s->filled);
  }
  if (slots_.size() != kFirstSlots) {
    slots_.assign(kFirstSlots, Slot{});
    filled_.resize(kFirstSlots / 2);
  }
  mask_ = kFirstSlots - 1;
}

namespace {
// Gives back the unspent part of a reserve; frees the node if nothing else holds it.
void settleReserve(ExpNode* node, std::uint32_t handed) {
  std::uint32_t unspent = kReserve - handed;
  if (node->refs.fetch_sub(unspent, std::memory_order_acq_rel) == unspent)
    detail::freeDeadTree(node);
}

ExpNode* reservedNode(ExpKind kind) {
  return detail::initNode(detail::rawNode(), kind, nullptr, nullptr, kReserve);
}

// One more reference to a node that carries a reserve, spent from the reserve while it lasts.
ExpNode* handOut(ExpNode* node, std::uint32_t& handed) noexcept {
  if (handed < kReserve - 1) {
    ++handed;
  } else {
    detail::retain(node);
  }
  return node;
}
}  // namespace

IdentPool::~IdentPool() {
  if (SharedIntegers* integers = integers_.get()) {
    for (std::size_t k = 0, made = integers->madeCount; k < made; ++k) {
      SharedInteger& shared = integers->shared[integers->made[k]];
      settleReserve(shared.node, shared.handed);
      shared = SharedInteger{nullptr, 0};
    }
    integers->madeCount = 0;
  }
  Spare* keep = spare();
  if (keep && integers_ && !keep->integers) keep->integers = std::move(integers_);
  Slot* slots = slots_.data();
  const std::uint32_t* filled = filled_.data();
  for (std::size_t k = 0, used = used_; k < used; ++k) {
    Slot& slot = slots[filled[k]];
    ExpNode* eid = std::exchange(slot.eid, nullptr);  // null marks an empty slot
    std::uint32_t unspent = kReserve - slot.handed;
    IdentRep* rep = slot.textReserved ? eid->named.ident : nullptr;
    settleReserve(eid, slot.eidHanded);  // may drop the EId's own reference to rep
    if (rep && rep->refs.fetch_sub(unspent, std::memory_order_acq_rel) == unspent)
      detail::freeIdentRep(rep);
  }
  if (keep && slots_.size() == kFirstSlots && keep->slots.empty()) {
    slots_.swap(keep->slots);
    filled_.swap(keep->filled);
  }
}

// Twice the slots, the texts placed again in the order they came.
void IdentPool::grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{});
  filled_.resize(old.size() / 2);  // first, so that a failure leaves the pool as it was
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (std::size_t k = 0; k < used_; ++k) {
    const Slot& slot = old[filled_[k]];
    std::size_t i = slot.eid->named.ident->hash & mask_;
    while (slots_[i].eid)
      i = (i + 1) & mask_;
    slots_[i] = slot;
    filled_[k] = static_cast<std::uint32_t>(i);
  }
}

// Finds text: found(slot) with its slot, or absent(at, head, hash) with the empty slot where
// it belongs, its head word and its hash. Texts of up to eight bytes compare by the slot's word
// and length alone; longer ones compare the rest of their bytes too. With Short the text is
// known to be of one to eight bytes.
template <bool Short, bool Padded, class Found, class Absent>
inline auto IdentPool::probe(std::string_view text, Found found, Absent absent) {
  if (Short && (text.empty() || text.size() > 8)) __builtin_unreachable();
  // Padded and not short: a text of 9 to 16 bytes with sixteen bytes readable from its start.
  if (Padded && !Short && (text.size() <= 8 || text.size() > 16)) __builtin_unreachable();
  std::uint64_t head = Short && Padded ? detail::paddedHeadWord(text.data(), text.size())
                       : Padded        ? detail::load64(text.data())
                                       : detail::headWord(text.data(), text.size());
  std::uint64_t hash =
      Padded && !Short ? detail::paddedHash(text, head) : detail::hashText(text, head);
  std::size_t mask = mask_;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.eid) return absent(i, head, hash);
    if (slot.head == head && slot.size == text.size() &&
        (text.size() <= 8 ||
         detail::sameAfterHead(slot.eid->named.ident->data(), text.data(), text.size())))
      return found(slot);
  }
}

// A new text at the empty slot at: its identifier and its EId with the pool's reserve. The
// identifier's one reference is the EId's.
inline IdentPool::Slot& IdentPool::insert(std::size_t at, std::string_view text, std::uint64_t head,
                                          std::uint64_t hash) {
  if ((used_ + 1) * 2 > slots_.size()) {
    grow();
    for (at = hash & mask_; slots_[at].eid; at = (at + 1) & mask_) {
    }
  }
  IdentRep* rep = detail::makeIdentRep(text, hash, head);
  ExpNode* eid;
  try {
    eid = reservedNode(ExpKind::EId);
  } catch (...) {
    detail::freeIdentRep(rep);
    throw;
  }
  return fill(at, rep, eid, head);
}

// insert when the table has room and slots are at hand for both (null otherwise): no call. Kept
// beside insert because a new text is common in small inputs: insert inline, with allocations
// that may refill and a handler for a failed one, made the parse of small files cost more.
inline IdentPool::Slot* IdentPool::tryInsert(std::size_t at, std::string_view text,
                                             std::uint64_t head, std::uint64_t hash) noexcept {
  if ((used_ + 1) * 2 > slots_.size()) return nullptr;
  return detail::withIdentSlot(text.size(), [&](auto slot) -> Slot* {
    if constexpr (slot == 0) {
      return nullptr;
    } else {
      void* node = detail::tryRawSlot<detail::kNodeBytes>();
      if (!node) return nullptr;
      void* raw = detail::tryRawSlot<slot>();
      if (!raw) {
        detail::freeSlot<detail::kNodeBytes>(node);
        return nullptr;
      }
      IdentRep* rep = detail::initIdentRep<slot>(raw, text, hash, head, 1);
      return &fill(at, rep, detail::initNode(node, ExpKind::EId, nullptr, nullptr, kReserve), head);
    }
  });
}

// The empty slot at holds a new text from now on: its identifier and its EId, which holds the
// identifier's one reference.
inline IdentPool::Slot& IdentPool::fill(std::size_t at, IdentRep* rep, ExpNode* eid,
                                        std::uint64_t head) noexcept {
  eid->named.ident = rep;
  filled_[used_++] = static_cast<std::uint32_t>(at);
  return slots_[at] = Slot{head, eid, rep->size, 0, 0, false};
}

Ident IdentPool::handOutIdent(Slot& slot) {
  IdentRep* rep = slot.eid->named.ident;
  if (!slot.textReserved) {
    // The EId's reference keeps rep alive while the pool holds the EId's reserve.
    rep->refs.fetch_add(kReserve, std::memory_order_relaxed);
    slot.textReserved = true;
  }
  if (slot.handed < kReserve - 1) {
    ++slot.handed;
  } else {
    detail::retain(rep);
  }
  return Ident(rep);
}

Ident IdentPool::get(std::string_view text) {
  if (text.empty()) return Ident();
  return probe<false>(
      text, [this](Slot& slot) { return handOutIdent(slot); },
      [&](std::size_t at, std::uint64_t head, std::uint64_t hash) {
        return handOutIdent(insert(at, text, head, hash));
      });
}

// The new text's EId when the table must grow or a slot pool refill, out of line.
Exp IdentPool::newIdentExp(std::size_t at, std::string_view text, std::uint64_t head,
                           std::uint64_t hash) {
  Slot& slot = insert(at, text, head, hash);
  return Exp(handOut(slot.eid, slot.eidHanded));
}

template <bool Short, bool Padded>
Exp IdentPool::findIdentExp(std::string_view text) {
  return probe<Short, Padded>(
      text, [](Slot& slot) { return Exp(handOut(slot.eid, slot.eidHanded)); },
      [&](std::size_t at, std::uint64_t head, std::uint64_t hash) {
        if (Slot* slot = tryInsert(at, text, head, hash)) {
          slot->eidHanded = 1;
          return Exp(slot->eid);
        }
        return newIdentExp(at, text, head, hash);
      });
}

// The texts that do not fit a word (and the empty one), out of line: most are short.
Exp IdentPool::otherIdentExp(std::string_view text) {
  if (text.empty()) return EId(Ident());
  return findIdentExp<false>(text);
}

Exp IdentPool::identExpOf(std::string_view text) {
  if (text.size() - 1 >= 8) return otherIdentExp(text);
  return findIdentExp<true>(text);
}

Exp IdentPool::identExpOf(std::string_view text, Padded) {
  if (text.size() - 1 < 8) return findIdentExp<true, true>(text);
  if (text.size() - 1 < 16) return findIdentExp<false, true>(text);
  return otherIdentExp(text);
}

Exp IdentPool::identExp(Ident id) {
  IdentRep* rep = id.rep_;
  if (!rep) return EId(std::move(id));
  for (std::size_t i = rep->hash & mask_; slots_[i].eid; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.eid->named.ident != rep) continue;
    if (slot.handed > 0) {
      id.rep_ = nullptr;  // id's reference goes back to the reserve
      --slot.handed;
    }
    return Exp(handOut(slot.eid, slot.eidHanded));
  }
  return EId(std::move(id));
}

Exp IdentPool::makeIntegerExp(std::int64_t value) {
  if (value < 0 || value >= kSharedIntegers) return EInt(value);
  if (!integers_) {
    if (Spare* s = spare()) integers_ = std::move(s->integers);
    if (!integers_) {
      integers_.reset(new SharedIntegers);
      std::memset(integers_.get(), 0, sizeof(SharedIntegers));
    }
  }
  SharedInteger& shared = integers_->shared[static_cast<std::size_t>(value)];
  if (!shared.node) {
    shared.node = reservedNode(ExpKind::EInt);
    shared.node->small = value;
    integers_->made[integers_->madeCount++] = static_cast<std::uint16_t>(value);
  }
  return Exp(handOut(shared.node, shared.handed));
}

// ---- Exp -------------------------------------------------------------------------------------

namespace {
// A null node stands for EInt 0, so that default and moved-from values need no allocation.
struct ZeroNode {
  ExpNode node{};
  ZeroNode() {
    node.kind = ExpKind::EInt;
    node.bigInteger = false;
    node.small = 0;
  }
};
const ZeroNode zero;
const ExpNode& zeroNode = zero.node;
const ExpNode& view(const ExpNode* node) {
  return node ? *node : zeroNode;
}
}  // namespace

Exp::Exp() noexcept : node_(nullptr) {}
Exp::Exp(const Exp& other) noexcept : node_(other.node_) {
  detail::retain(node_);
}
Exp& Exp::operator=(const Exp& other) noexcept {
  detail::retain(other.node_);
  detail::release(node_);
  node_ = other.node_;
  return *this;
}
Exp& Exp::operator=(Exp&& other) noexcept {
  if (this != &other) {
    detail::release(node_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

Exp Exp::fromNode(const ExpNode* node) noexcept {
  auto* n = const_cast<ExpNode*>(node);
  detail::retain(n);
  return Exp(n);
}

ExpKind Exp::kind() const noexcept {
  return view(node_).kind;
}

std::string_view Exp::identText() const noexcept {
  const ExpNode& n = view(node_);
  if (n.kind != ExpKind::EId && n.kind != ExpKind::EAbs) return {};
  return detail::identText(n.named.ident);
}

Ident Exp::ident() const {
  const ExpNode& n = view(node_);
  if (n.kind != ExpKind::EId && n.kind != ExpKind::EAbs) return Ident();
  detail::retain(n.named.ident);
  return Ident(n.named.ident);
}

mpz_class Exp::integer() const {
  const ExpNode& n = view(node_);
  if (n.kind != ExpKind::EInt) return mpz_class(0);
  if (n.bigInteger) {
    const auto* block = reinterpret_cast<const detail::BigInteger*>(n.big);
    if (block->valued) return mpz_class(*n.big);
    return mpz_class(block->digits(), 10);  // the digits end in a zero byte
  }
  mpz_class value;
  // mpz has no int64 setter on every platform; go through the two halves.
  std::uint64_t magnitude =
      n.small < 0 ? 0 - static_cast<std::uint64_t>(n.small) : static_cast<std::uint64_t>(n.small);
  mpz_import(value.get_mpz_t(), 1, 1, sizeof magnitude, 0, 0, &magnitude);
  if (n.small < 0) mpz_neg(value.get_mpz_t(), value.get_mpz_t());
  return value;
}

std::optional<std::int64_t> Exp::smallInteger() const noexcept {
  const ExpNode& n = view(node_);
  if (n.kind != ExpKind::EInt || n.bigInteger) return std::nullopt;
  return n.small;
}

Exp Exp::left() const {
  const ExpNode& n = view(node_);
  switch (n.kind) {
    case ExpKind::EApp:
    case ExpKind::EAdd:
    case ExpKind::ESub:
      return fromNode(n.pair.left);
    default:
      return Exp();
  }
}

Exp Exp::right() const {
  const ExpNode& n = view(node_);
  switch (n.kind) {
    case ExpKind::EApp:
    case ExpKind::EAdd:
    case ExpKind::ESub:
      return fromNode(n.pair.right);
    case ExpKind::EAbs:
      return fromNode(n.named.body);
    default:
      return Exp();
  }
}

// ---- Constructors ----------------------------------------------------------------------------

Exp EId(Ident id) {
  ExpNode* n = detail::allocNode(ExpKind::EId);
  n->named.ident = std::exchange(id.rep_, nullptr);
  return Exp(n);
}

Exp EInt(std::int64_t value) {
  ExpNode* n = detail::allocNode(ExpKind::EInt);
  n->small = value;
  return Exp(n);
}

namespace {
// A big EInt node over a block made with malloc (of at least sizeof(BigInteger) bytes, its
// fields set but for the value); the block is freed if the node cannot be made.
Exp bigIntegerNode(detail::BigInteger* block) {
  ExpNode* n;
  try {
    n = detail::allocNode(ExpKind::EInt);
  } catch (...) {
    std::free(block);
    throw;
  }
  n->bigInteger = true;
  n->big = &block->value;  // the block's first member: freeing big frees the block
  return detail::adoptNode(n);
}

Exp makeBigInteger(mpz_class& value) {
  auto* block = static_cast<detail::BigInteger*>(std::malloc(sizeof(detail::BigInteger)));
  if (!block) throw std::bad_alloc();
  block->digitsLength = 0;
  block->valued = false;  // until the node holds it: nothing to clear if it cannot be made
  Exp e = bigIntegerNode(block);
  mpz_init(block->value);
  mpz_swap(block->value, value.get_mpz_t());
  block->valued = true;
  return e;
}
}  // namespace

Exp EInt(mpz_class value) {
  if (mpz_fits_slong_p(value.get_mpz_t()) && sizeof(long) == sizeof(std::int64_t))
    return EInt(static_cast<std::int64_t>(mpz_get_si(value.get_mpz_t())));
  return makeBigInteger(value);
}

namespace detail {

Exp digitsIntegerExp(std::string_view digits) {
  // Nineteen digits fit 64 unsigned bits; a value within 63 of them is a small integer.
  if (digits.size() <= 19) {
    std::uint64_t value = 0;
    for (char c : digits)
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value <= static_cast<std::uint64_t>(INT64_MAX))
      return EInt(static_cast<std::int64_t>(value));
  }
  auto* block = static_cast<BigInteger*>(std::malloc(sizeof(BigInteger) + digits.size() + 1));
  if (!block) throw std::bad_alloc();
  block->digitsLength = digits.size();
  block->valued = false;
  auto* text = reinterpret_cast<char*>(block + 1);
  std::memcpy(text, digits.data(), digits.size());
  text[digits.size()] = '\0';
  return bigIntegerNode(block);
}

std::string_view bigDigits(const ExpNode* node) noexcept {
  if (!node || node->kind != ExpKind::EInt || !node->bigInteger) return {};
  const auto* block = reinterpret_cast<const BigInteger*>(node->big);
  return {block->digits(), block->digitsLength};
}

}  // namespace detail

namespace {
Exp pairExp(ExpKind kind, Exp&& left, Exp&& right) {
  ExpNode* n = detail::newPairNode(kind, nullptr, nullptr);
  n->pair.left = detail::takeNode(std::move(left));
  n->pair.right = detail::takeNode(std::move(right));
  return detail::adoptNode(n);
}
}  // namespace

Exp EApp(Exp function, Exp argument) {
  return pairExp(ExpKind::EApp, std::move(function), std::move(argument));
}

Exp EAdd(Exp left, Exp right) {
  return pairExp(ExpKind::EAdd, std::move(left), std::move(right));
}

Exp ESub(Exp left, Exp right) {
  return pairExp(ExpKind::ESub, std::move(left), std::move(right));
}

Exp EAbs(Ident parameter, Exp body) {
  ExpNode* n = detail::allocNode(ExpKind::EAbs);
  n->named.ident = std::exchange(parameter.rep_, nullptr);
  n->named.body = std::exchange(body.node_, nullptr);
  return Exp(n);
}

// ---- Code points -----------------------------------------------------------------------------

char32_t decodeCodePoint(std::string_view text, std::size_t& i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t left = text.size() - i;
  auto cont = [&](std::size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  // U+0080..U+07FF: C2..DF 80..BF
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    char32_t c = (char32_t(b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    i += 2;
    return c;
  }
  // U+0800..U+FFFF, surrogates included: E0 A0..BF 80..BF | E1..EF 80..BF 80..BF
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2) && (b0 != 0xE0 || byte(i + 1) >= 0xA0)) {
    char32_t c =
        (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    i += 3;
    return c;
  }
  // U+10000..U+10FFFF: F0 90..BF | F1..F3 80..BF | F4 80..8F, then 80..BF 80..BF
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3) &&
      (b0 != 0xF0 || byte(i + 1) >= 0x90) && (b0 != 0xF4 || byte(i + 1) <= 0x8F)) {
    char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
                 (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    i += 4;
    return c;
  }
  i += 1;
  return b0;
}

void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace Grammar
