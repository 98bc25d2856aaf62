// Syntax-tree nodes: allocation, reference counting, iterative release, accessors, and the
// identifier pool.
#include "Grammar/Abs.hpp"

#include <bit>
#include <cassert>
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

// The two halves of the 128-bit product folded together: one multiply that spreads every input
// bit over the whole result.
std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t hashText(std::string_view text, std::uint64_t head) noexcept {
  std::uint64_t h =
      foldedProduct(head ^ 0xa0761d6478bd642full, text.size() ^ 0xe7037ed1a0b428dbull);
  for (std::size_t i = 8; i < text.size(); i += 8)
    h = foldedProduct(h ^ headWord(text.data() + i, text.size() - i), 0x8ebc6af09c88c6e3ull);
  return h;
}

std::uint64_t hashText(std::string_view text) noexcept {
  return hashText(text, headWord(text.data(), text.size()));
}

void* rawNode();
void freeNode(ExpNode* node) noexcept;

// An identifier of up to eight bytes fits a node's slot, header and text together: most
// identifiers of a program are that short, and a slot costs far less to take and give back
// than a general allocation.
constexpr std::size_t kSlotText = sizeof(ExpNode) - sizeof(IdentRep);
static_assert(kSlotText == 8 && alignof(IdentRep) <= alignof(ExpNode));

IdentRep* makeIdentRep(std::string_view text, std::uint64_t hash) {
  if (text.size() > UINT32_MAX) throw std::length_error("identifier longer than 4 GiB");
  void* raw =
      text.size() <= kSlotText ? rawNode() : ::operator new(sizeof(IdentRep) + text.size());
  auto* rep = new (raw) IdentRep{{1}, static_cast<std::uint32_t>(text.size()), hash};
  if (!text.empty()) std::memcpy(rep->data(), text.data(), text.size());
  return rep;
}

void freeIdentRep(IdentRep* rep) noexcept {
  bool inSlot = rep->size <= kSlotText;
  rep->~IdentRep();
  if (inSlot) {
    freeNode(reinterpret_cast<ExpNode*>(rep));
  } else {
    ::operator delete(rep);
  }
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

// Nodes come from per-thread pools of fixed-size slots carved out of large chunks: a parse
// makes millions of them, and a general-purpose allocator would add a header to each and a
// slower path to every call. A node freed on any thread joins that thread's free list; a
// thread that ends hands its free slots to a shared list that other threads adopt before
// carving new chunks. Chunks are kept for reuse and never returned. Under the address
// sanitizer every node is its own allocation, so that the sanitizer sees each one.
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

#if GRAMMAR_NODE_POOL
struct FreeSlot {
  FreeSlot* next;
};
static_assert(sizeof(ExpNode) >= sizeof(FreeSlot));

class SharedSlots {
 public:
  void give(FreeSlot* first, FreeSlot* last) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    last->next = slots_;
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

SharedSlots& sharedSlots() {
  static SharedSlots* shared = new SharedSlots;  // never destroyed: threads may end after main
  return *shared;
}

class NodePool {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

  // Hands this thread's free slots and the unused rest of its chunk to the other threads.
  void handBack() noexcept {
    while (bump_ + sizeof(ExpNode) <= bumpEnd_) {
      free(reinterpret_cast<ExpNode*>(bump_));
      bump_ += sizeof(ExpNode);
    }
    if (free_) {
      FreeSlot* last = free_;
      while (last->next)
        last = last->next;
      sharedSlots().give(free_, last);
    }
    // A node made or freed by a destructor that runs after this one still works: it starts
    // from the shared slots or from a new chunk.
    free_ = nullptr;
    bump_ = bumpEnd_ = nullptr;
  }

  void* allocate() {
    if (FreeSlot* slot = free_) {
      // Freed slots lie anywhere: the next one is fetched now, so that taking it does not wait.
      free_ = slot->next;
      __builtin_prefetch(free_, 1);
      return slot;
    }
    if (bump_ + sizeof(ExpNode) <= bumpEnd_) {
      void* p = bump_;
      bump_ += sizeof(ExpNode);
      return p;
    }
    return refill();
  }

  void free(ExpNode* node) noexcept {
    if (!handBackArmed_) armHandBack();  // a thread that only frees hands its slots back too
    auto* slot = reinterpret_cast<FreeSlot*>(node);
    slot->next = free_;
    free_ = slot;
  }

 private:
  void armHandBack() noexcept;
  void* refill();

  FreeSlot* free_ = nullptr;
  char* bump_ = nullptr;
  char* bumpEnd_ = nullptr;
  bool handBackArmed_ = false;
};

// The pool is trivially destructible and constant-initialised, so that each allocation reaches
// it directly, without the check for first use that a thread_local with a destructor costs on
// every access. The hand-back at thread exit is a second object, first touched when the thread
// takes its first slots.
constinit thread_local NodePool nodePool;

struct NodePoolHandBack {
  bool armed = false;
  ~NodePoolHandBack() { nodePool.handBack(); }
};
thread_local NodePoolHandBack nodePoolHandBack;

void NodePool::armHandBack() noexcept {
  handBackArmed_ = true;  // once: after the hand-back has run, it stays gone
  nodePoolHandBack.armed = true;
}

// A chunk is plain memory in small pages. Asking for huge pages was measured to cost more than
// it saves: the system's clearing of each fresh huge page took two to three times the system
// time of the same memory faulted in small pages, and the parse ran no faster.
char* newChunk() {
  void* raw = std::malloc(NodePool::kChunkBytes);
  if (!raw) throw std::bad_alloc();
  auto* chunk = static_cast<char*>(raw);
  sharedSlots().keepChunk(chunk);
  return chunk;
}

void* NodePool::refill() {
  if (!handBackArmed_) armHandBack();
  if ((free_ = sharedSlots().takeAll())) return allocate();
  char* chunk = newChunk();
  bump_ = chunk;
  bumpEnd_ = chunk + kChunkBytes;
  return allocate();
}

void* rawNode() {
  return nodePool.allocate();
}
void freeNode(ExpNode* node) noexcept {
  nodePool.free(node);
}
#else
void* rawNode() {
  return ::operator new(sizeof(ExpNode));
}
void freeNode(ExpNode* node) noexcept {
  ::operator delete(node);
}
#endif

ExpNode* allocNode(ExpKind kind) {
  auto* node = static_cast<ExpNode*>(rawNode());
  new (&node->refs) std::atomic<std::uint32_t>(1);
  node->kind = kind;
  node->bigInteger = false;
  node->pair.left = nullptr;
  node->pair.right = nullptr;
  return node;
}

bool dropReference(ExpNode* node) noexcept {
  return node && lastReference(node->refs);
}

// Frees a node whose count has reached zero, and every descendant whose count reaches zero
// with it, without recursion and without allocating (a sum of ten million terms is ten
// million levels deep). When both children of a dying node die too, the node's own memory
// becomes a stack cell that holds the second child until the first subtree is gone.
void freeDeadTree(ExpNode* dead) noexcept {
  ExpNode* stack = nullptr;  // cells: pair.left links to the next cell, pair.right is pending
  ExpNode* cur = dead;
  for (;;) {
    while (cur) {
      ExpNode* first = nullptr;
      ExpNode* second = nullptr;
      switch (cur->kind) {
        case ExpKind::EId:
          release(cur->named.ident);
          break;
        case ExpKind::EInt:
          if (cur->bigInteger) {
            if (reinterpret_cast<BigInteger*>(cur->big)->valued) mpz_clear(*cur->big);
            std::free(cur->big);
          }
          break;
        case ExpKind::EApp:
        case ExpKind::EAdd:
        case ExpKind::ESub:
          first = cur->pair.left;
          second = cur->pair.right;
          break;
        case ExpKind::EAbs:
          release(cur->named.ident);
          first = cur->named.body;
          break;
      }
      bool firstDies = dropReference(first);
      bool secondDies = dropReference(second);
      if (firstDies && secondDies) {
        cur->pair.left = stack;
        cur->pair.right = second;
        stack = cur;
        cur = first;
      } else {
        freeNode(cur);
        cur = firstDies ? first : secondDies ? second : nullptr;
      }
    }
    if (!stack) return;
    ExpNode* cell = stack;
    stack = cell->pair.left;
    cur = cell->pair.right;
    freeNode(cell);
  }
}

void release(ExpNode* node) noexcept {
  if (dropReference(node)) freeDeadTree(node);
}

}  // namespace

void releaseNode(ExpNode* node) noexcept {
  release(node);
}

ExpNode* newPairNode(ExpKind kind, ExpNode* left, ExpNode* right) {
  auto* node = static_cast<ExpNode*>(rawNode());
  new (&node->refs) std::atomic<std::uint32_t>(1);
  node->kind = kind;
  node->bigInteger = false;
  node->pair.left = left;
  node->pair.right = right;
  return node;
}
}  // namespace detail

using detail::ExpNode;
using detail::IdentRep;

// ---- Ident -----------------------------------------------------------------------------------

Ident::Ident(std::string_view text)
    : rep_(text.empty() ? nullptr : detail::makeIdentRep(text, detail::hashText(text))) {}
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
// Each text in the pool carries a reserve of references in its shared count, taken when the
// text enters the pool. Handing out an identifier spends one from the reserve with a plain
// increment of the slot's tally instead of an atomic operation on the shared count; the count
// can never reach zero while the reserve is there. When the pool goes, the unspent part of the
// reserve is given back in one step.

namespace {
constexpr std::uint32_t kReserve = IdentPool::kReserve;

// Most inputs are small and most runs check many of them: the table starts small (making,
// scanning and freeing it is a cost of every input) and doubles as texts come. A table of the
// first size is left, cleared, to the next pool of the thread.
constexpr std::size_t kFirstSlots = 256;

// Set when the thread's spare tables are destroyed: a pool that lives longer (a static one,
// say) finds no spare. Trivially destructible, so it can still be read then.
constinit thread_local bool spareGone = false;
}  // namespace

struct IdentPool::Spare {
  std::vector<Slot> slots;                  // of the first size, or empty
  std::unique_ptr<SharedInteger[]> integers;  // or null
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
  if (Spare* s = spare()) slots_.swap(s->slots);
  if (slots_.size() != kFirstSlots) slots_.assign(kFirstSlots, Slot{0, nullptr, 0, 0, 0});
}

namespace {
// Gives back the unspent part of a node's reserve; frees the node if nothing else holds it.
void settleReserve(ExpNode* node, std::uint32_t handed) {
  std::uint32_t unspent = kReserve - handed;
  if (node->refs.fetch_sub(unspent, std::memory_order_acq_rel) == unspent)
    detail::freeDeadTree(node);
}

ExpNode* reservedNode(ExpNode* node) {
  node->refs.store(kReserve, std::memory_order_relaxed);
  return node;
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
  for (std::uint16_t v : madeIntegers_) {
    settleReserve(integers_[v].node, integers_[v].handed);
    integers_[v] = SharedInteger{nullptr, 0};
  }
  Spare* keep = spare();
  if (keep && integers_ && !keep->integers) keep->integers = std::move(integers_);
  std::size_t left = used_;  // the scan ends at the last text, not at the table's end
  for (std::size_t i = 0; left > 0; ++i) {
    Slot& slot = slots_[i];
    if (!slot.eid) continue;
    --left;
    IdentRep* rep = slot.eid->named.ident;
    settleReserve(slot.eid, slot.eidHanded);  // may drop the EId's own reference to rep
    std::uint32_t unspent = kReserve - slot.handed;
    if (rep->refs.fetch_sub(unspent, std::memory_order_acq_rel) == unspent)
      detail::freeIdentRep(rep);
    slot = Slot{0, nullptr, 0, 0, 0};
  }
  if (keep && slots_.size() == kFirstSlots && keep->slots.empty()) slots_.swap(keep->slots);
}

void IdentPool::grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{0, nullptr, 0, 0, 0});
  old.swap(slots_);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.eid) continue;
    std::size_t i = slot.eid->named.ident->hash & mask;
    while (slots_[i].eid)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// The slot of text, made if the text is new. Texts of up to eight bytes compare by the slot's
// word and length alone; longer ones compare the rest of their bytes too.
inline IdentPool::Slot& IdentPool::find(std::string_view text) {
  std::uint64_t head = detail::headWord(text.data(), text.size());
  std::uint64_t hash = detail::hashText(text, head);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.eid) return insert(text, head, hash);
    if (slot.head == head && slot.size == text.size() &&
        (text.size() <= 8 ||
         std::memcmp(slot.eid->named.ident->data() + 8, text.data() + 8, text.size() - 8) == 0))
      return slot;
  }
}

// A new text: its identifier and EId, each with the pool's reserve. The identifier's count also
// holds the EId's own reference to it.
IdentPool::Slot& IdentPool::insert(std::string_view text, std::uint64_t head, std::uint64_t hash) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  IdentRep* rep = detail::makeIdentRep(text, hash);
  ExpNode* eid;
  try {
    eid = reservedNode(detail::allocNode(ExpKind::EId));
  } catch (...) {
    detail::release(rep);
    throw;
  }
  rep->refs.store(kReserve + 1, std::memory_order_relaxed);
  eid->named.ident = rep;
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].eid)
    i = (i + 1) & mask;
  ++used_;
  return slots_[i] = Slot{head, eid, static_cast<std::uint32_t>(text.size()), 0, 0};
}

Ident IdentPool::get(std::string_view text) {
  if (text.empty()) return Ident();
  Slot& slot = find(text);
  IdentRep* rep = slot.eid->named.ident;
  if (slot.handed < kReserve - 1) {
    ++slot.handed;
  } else {
    detail::retain(rep);
  }
  return Ident(rep);
}

Exp IdentPool::identExpOf(std::string_view text) {
  if (text.empty()) return EId(Ident());
  Slot& slot = find(text);
  return Exp(handOut(slot.eid, slot.eidHanded));
}

Exp IdentPool::identExp(Ident id) {
  IdentRep* rep = id.rep_;
  if (!rep) return EId(std::move(id));
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = rep->hash & mask; slots_[i].eid; i = (i + 1) & mask) {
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
    madeIntegers_.reserve(kSharedIntegers);  // first: then no push below can fail
    if (Spare* s = spare()) integers_ = std::move(s->integers);
    if (!integers_) {
      integers_.reset(new SharedInteger[kSharedIntegers]);
      std::memset(integers_.get(), 0, kSharedIntegers * sizeof(SharedInteger));
    }
  }
  SharedInteger& shared = integers_[static_cast<std::size_t>(value)];
  if (!shared.node) {
    shared.node = reservedNode(detail::allocNode(ExpKind::EInt));
    shared.node->small = value;
    madeIntegers_.push_back(static_cast<std::uint16_t>(value));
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
