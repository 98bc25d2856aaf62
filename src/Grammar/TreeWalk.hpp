// Helpers for the front end's own walks over tree nodes: a stack that lives on the machine stack
// while it is small and moves to the heap when a deep tree needs more, the one-word cells of the
// right operands that the writing walks put aside, and the reading of a node pointer that may be
// null (a null node is EInt 0). Not part of the library's interface.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Grammar/Abs.hpp"
#include "Grammar/TextBuilder.hpp"

namespace Grammar::detail {

// A LIFO of trivially copyable cells. Walks over deep trees keep their pending work here instead
// of on the call stack; most trees stay within the inline cells and never allocate. Past those,
// cells go into heap blocks chained one above the other, so growing never copies what is held
// and a deep walk needs no more memory than its cells and the one block it is filling. One
// emptied block is kept above the one in use, so a walk that keeps crossing a block's edge does
// not churn; any further up are freed as the stack comes down, so that the memory of a deep
// walk goes back while the walk writes the rest of its output.
template <class T, std::size_t Inline = 64>
class WalkStack {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(Inline > 0);

 public:
  WalkStack() = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;
  ~WalkStack() {
    for (Block* b = first_; b;)
      delete std::exchange(b, b->above);
  }

  bool empty() const noexcept { return cur_ == inline_; }

  // A walk's hold on the top of the stack: the position, and the edges of the block it is in,
  // kept in local variables of the walk (in registers), not in the stack, where every store of
  // the walk's output might alias them. While a hand is held, the stack is used through it alone.
  class Hand {
   public:
    explicit Hand(WalkStack& stack) noexcept
        : stack_(stack), cur_(stack.cur_), begin_(stack.begin_), end_(stack.end_) {}
    Hand(const Hand&) = delete;
    Hand& operator=(const Hand&) = delete;
    ~Hand() { stack_.cur_ = cur_; }

    [[gnu::always_inline]] void push(const T& cell) {
      if (cur_ == end_) [[unlikely]]
        enter(stack_.enterBlockAbove());
      *cur_++ = cell;
    }
    // The top cell of a stack that is not empty.
    [[gnu::always_inline]] T pop() noexcept {
      if (cur_ == begin_) [[unlikely]]
        enter(stack_.enterBlockBelow());
      return *--cur_;
    }
    // The top cell into cell; false when the stack is empty.
    [[gnu::always_inline]] bool pop(T& cell) noexcept {
      if (cur_ == begin_) [[unlikely]] {
        if (!stack_.block_) return false;
        enter(stack_.enterBlockBelow());
      }
      cell = *--cur_;
      return true;
    }

   private:
    void enter(T* at) noexcept {
      cur_ = at;
      begin_ = stack_.begin_;
      end_ = stack_.end_;
    }

    WalkStack& stack_;
    T* cur_;
    T* begin_;
    T* end_;
  };

  void push(const T& cell) { Hand(*this).push(cell); }
  T pop() noexcept { return Hand(*this).pop(); }
  bool pop(T& cell) noexcept { return Hand(*this).pop(cell); }

 private:
  // Blocks double from twice the inline cells up to about a mebibyte.
  static constexpr std::size_t kLargestBlock = std::max<std::size_t>(1, (1u << 20) / sizeof(T));

  struct Block {
    explicit Block(std::size_t n) : cells(std::make_unique_for_overwrite<T[]>(n)), count(n) {}
    std::unique_ptr<T[]> cells;
    std::size_t count;
    Block* below = nullptr;  // null: the inline cells are below
    Block* above = nullptr;
  };

  // The position in the block above the full one (or the inline cells), which is now the one
  // being filled.
  T* enterBlockAbove() {
    Block* next = block_ ? block_->above : first_;
    if (!next) {
      std::size_t n =
          block_ ? std::min(block_->count * 2, kLargestBlock) : std::min(Inline * 2, kLargestBlock);
      next = new Block(n);
      next->below = block_;
      (block_ ? block_->above : first_) = next;
    }
    block_ = next;
    begin_ = next->cells.get();
    end_ = begin_ + next->count;
    return begin_;
  }
  // The position at the top of the block below an emptied one. Only called on a stack that is
  // not empty, so the current block is a heap block.
  T* enterBlockBelow() noexcept {
    // The emptied block stays for the next crossing of this edge; those above it go, so that
    // what a deep walk holds shrinks with its stack.
    for (Block* b = std::exchange(block_->above, nullptr); b;)
      delete std::exchange(b, b->above);
    block_ = block_->below;
    begin_ = block_ ? block_->cells.get() : inline_;
    end_ = begin_ + (block_ ? block_->count : Inline);
    return end_;
  }

  T inline_[Inline];
  Block* first_ = nullptr;  // the lowest heap block
  Block* block_ = nullptr;  // the block being filled; null: the inline cells
  T* begin_ = inline_;
  T* cur_ = inline_;  // the top, when no hand holds it
  T* end_ = inline_ + Inline;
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

// The text of an identifier of at most kLongest bytes, read in two eight-byte moves whatever
// its length: its first eight bytes and its last eight (for a shorter text, the first eight
// again, of which only size belong to the text). The node pool keeps a text of up to eight
// bytes in a node's slot, with eight bytes for the text, and any longer text has eight bytes of
// its own, so eight bytes may be read from the start of any identifier's text. The words are
// little-endian: the first byte of the text is the low byte of head.
struct ShortText {
  static constexpr std::size_t kLongest = 16;  // bytes; not the eight that a node's slot holds
  std::uint64_t head;
  std::uint64_t tail;
  std::size_t size;
};
static_assert(sizeof(ExpNode) - sizeof(IdentRep) >= 8, "a node's slot holds eight bytes of text");
static_assert(std::endian::native == std::endian::little, "short texts are read as words");
// Where the last eight bytes of a short text begin, by its size (0 for a text shorter than
// that). Looked up rather than computed, so that the compiler cannot turn it into a branch:
// text sizes vary from one identifier to the next.
inline constexpr std::uint8_t kTailOffsets[ShortText::kLongest + 1] = {0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  1, 2, 3, 4, 5, 6, 7, 8};
inline std::size_t tailOffset(std::size_t size) noexcept {
  return kTailOffsets[size];
}
inline bool isShort(const IdentRep* rep) noexcept {
  return rep && rep->size <= ShortText::kLongest;
}
// rep: isShort.
inline ShortText shortText(const IdentRep* rep) noexcept {
  ShortText t{0, 0, rep->size};
  std::memcpy(&t.head, rep->data(), 8);
  std::memcpy(&t.tail, rep->data() + tailOffset(t.size), 8);
  return t;
}
// The text at to, which has room for ShortText::kLongest bytes (those after the text are scratch).
inline char* copyShortText(char* to, const ShortText& t) noexcept {
  std::memcpy(to, &t.head, 8);
  std::memcpy(to + tailOffset(t.size), &t.tail, 8);
  return to + t.size;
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

// The right operands that a walk puts aside while it writes their left ones, for the walks that
// count the parentheses they open instead of stacking a cell for each. Each operand keeps its
// kind (the operator before it, say: one of Kinds values) and how many parentheses the walk
// opened between putting aside the operand below it (or starting) and putting it aside; the
// walk itself counts those opened since the operand on top was put aside. When that operand's
// turn comes, that many close, and its own count becomes the walk's again.
//
// An operand takes one tagged word, its node with the code kind + (count << KindBits) in the low
// three bits, while its count is below Direct; a larger count goes, with the kind, in a word of
// its own below the operand's, whose code is then Escape. The stack only grows deep along left
// spines, and there the counts are small: one at most for a pair on a spine of pairs, in both
// walks. Counts grow along right-nested operands, which take their cells off again one by one.
template <unsigned Kinds>
class PendingOperands {
  static_assert(Kinds >= 1 && Kinds <= 4);
  static constexpr unsigned KindBits = Kinds == 1 ? 0 : Kinds == 2 ? 1 : 2;

 public:
  static constexpr unsigned Escape = 7;
  // The counts that fit in the code: every code below Escape, for every kind.
  static constexpr std::size_t Direct = ((Escape - Kinds) >> KindBits) + 1;

  struct Operand {
    const ExpNode* node;
    unsigned kind;
    std::size_t opened;  // parentheses opened between the operand below and this one
  };

  // A walk's hold on the top (see WalkStack::Hand).
  class Hand {
   public:
    explicit Hand(PendingOperands& operands) noexcept : cells_(operands.cells_) {}

    void push(const ExpNode* node, unsigned kind, std::size_t opened) {
      if (opened < Direct) [[likely]]
        return cells_.push(tagged(node, kind + (static_cast<unsigned>(opened) << KindBits)));
      cells_.push(kind + (static_cast<std::uintptr_t>(opened) << KindBits));
      cells_.push(tagged(node, Escape));
    }
    // The operand on top into next; false when there is none.
    bool pop(Operand& next) noexcept {
      std::uintptr_t cell;
      if (!cells_.pop(cell)) return false;
      std::uintptr_t code = tagOf(cell);
      if (code == Escape) [[unlikely]]
        code = cells_.pop();
      next = {untagged(cell), static_cast<unsigned>(code & ((1u << KindBits) - 1)),
              static_cast<std::size_t>(code >> KindBits)};
      return true;
    }

   private:
    WalkStack<std::uintptr_t>::Hand cells_;
  };

  void push(const ExpNode* node, unsigned kind, std::size_t opened) {
    Hand(*this).push(node, kind, opened);
  }
  bool pop(Operand& next) noexcept { return Hand(*this).pop(next); }

 private:
  WalkStack<std::uintptr_t> cells_;
};

// The right operands of one walk that two walkers share (see BothWalkers), each with its kind
// (one of three) and the parentheses that each walker opened since the operand below, as in
// PendingOperands: one stack for both, so that a deep left spine costs one word per operand.
//
// The first walker is the text form, which opens a parenthesis for every pair, so on a spine of
// pairs its count is one, and at the top pair of a right operand that is itself a pair it is two
// (that pair's and the one its parent opened); the printer, whose operators are left-nested,
// opens none at either for most operands (in the checker's mixed input, four of five
// operands are one of these cases, and those with a printer's count of one about a sixth).
// Those six cases take one tagged word, the code kind + 3 * (first - 1). Any other takes one word
// more below it, with the kind and both counts (code Packed), or two when a count is too large
// to share a word (code Escape).
class PendingOperandPairs {
 public:
  static constexpr unsigned Packed = 6, Escape = 7;
  // The counts packed in one word: each below this.
  static constexpr std::size_t PackedCount = std::size_t{1} << 31;

  struct Operand {
    const ExpNode* node;
    unsigned kind;
    std::size_t first;   // the first walker's parentheses opened between the operand below
    std::size_t second;  // and this one; the second walker's
  };

  // A walk's hold on the top (see WalkStack::Hand).
  class Hand {
   public:
    explicit Hand(PendingOperandPairs& operands) noexcept : cells_(operands.cells_) {}

    void push(const ExpNode* node, unsigned kind, std::size_t first, std::size_t second) {
      if ((first - 1 <= 1) & (second == 0)) [[likely]]
        return cells_.push(tagged(node, kind + 3 * static_cast<unsigned>(first - 1)));
      if ((first < PackedCount) & (second < PackedCount)) {
        cells_.push(kind | first << 2 | second << 33);
        return cells_.push(tagged(node, Packed));
      }
      cells_.push(second);
      cells_.push(kind | first << 2);
      cells_.push(tagged(node, Escape));
    }
    // The operand on top into next; false when there is none.
    bool pop(Operand& next) noexcept {
      std::uintptr_t cell;
      if (!cells_.pop(cell)) return false;
      unsigned code = tagOf(cell);
      next.node = untagged(cell);
      if (code < Packed) [[likely]] {
        // Looked up and divided, not branched on: which of the two counts it is follows the
        // tree, and a branch on it goes wrong about as often as not (more instructions, less
        // time).
        static constexpr std::uint8_t kinds[Packed] = {0, 1, 2, 0, 1, 2};
        next.kind = kinds[code];
        next.first = 1 + code / 3;
        next.second = 0;
        return true;
      }
      std::uintptr_t word = cells_.pop();
      next.kind = static_cast<unsigned>(word & 3);
      if (code == Packed) {
        next.first = (word >> 2) & (PackedCount - 1);
        next.second = word >> 33;
      } else {
        next.first = word >> 2;
        next.second = cells_.pop();
      }
      return true;
    }

   private:
    WalkStack<std::uintptr_t>::Hand cells_;
  };

  void push(const ExpNode* node, unsigned kind, std::size_t first, std::size_t second) {
    Hand(*this).push(node, kind, first, second);
  }
  bool pop(Operand& next) noexcept { return Hand(*this).pop(next); }

 private:
  WalkStack<std::uintptr_t> cells_;
};

// Walks down the left operands of a long sum meet one node after another that nothing else
// points to ahead of time, each a wait for memory. The parser makes a left operand before its
// parent and the node pool hands out memory in the order the nodes are made, so the next nodes
// of such a chain usually lie a little below the current one: reading that memory ahead turns
// the chain of waits into a stream. Only a hint: a prefetch never faults, whatever the address.
inline void prefetchLeftSpine(const ExpNode* node) noexcept {
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node) - 2048;
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at - 64));
  __builtin_prefetch(node->pair.right);
}

// The one order in which the writing walks visit an expression: a pair's left operand is
// written while its right one waits on the walk's stack, an abstraction's body after its
// parameter. A walker writes what each node stands for and counts the parentheses it opens:
//   pair(node, kind)    a pair (EApp, EAdd, ESub) before its left operand; gives the count to
//                       keep with the right operand, which is put aside, and starts again at 0
//   abs(node)           an abstraction before its body
//   ident(node)         an identifier (EId)
//   integer(node)       an integer (EInt; node may be null)
//   resume(kind, count) after a leaf: what goes between it and the right operand put aside
//                       last, of kind (EApp, EAdd, ESub as 0, 1, 2), kept with count
//   finish()            after the last leaf
// The walk's stack of right operands belongs to the walk (OneWalker, BothWalkers), not to the
// walkers, so that when two write at once each node is read, its kind decided and its right
// operand put aside once for both of their texts.
template <class Walk>
[[gnu::always_inline]] inline void walkExp(Walk& w, const ExpNode* root) {
  const ExpNode* node = root;
  for (;;) {
    ExpKind kind = kindOf(node);
    if (kind == ExpKind::EApp || kind == ExpKind::EAdd || kind == ExpKind::ESub) {
      prefetchLeftSpine(node);
      w.pair(node, kind);
      node = node->pair.left;
      continue;
    }
    if (kind == ExpKind::EAbs) {
      w.abs(node);
      node = node->named.body;
      continue;
    }
    if (kind == ExpKind::EId)
      w.ident(node);
    else
      w.integer(node);
    if (!w.next(node)) break;
  }
  w.finish();
}

// The kind of a pair as the stacks keep it: EApp, EAdd, ESub as 0, 1, 2.
inline unsigned pairIndex(ExpKind kind) noexcept {
  return static_cast<unsigned>(kind) - static_cast<unsigned>(ExpKind::EApp);
}

// One walker's walk, over its own stack. With Kinds 1 the kinds are not kept, and the walker is
// told 0 for each.
template <class Walker, unsigned Kinds>
struct OneWalker {
  Walker walker;
  typename PendingOperands<Kinds>::Hand pending;

  [[gnu::always_inline]] void pair(const ExpNode* node, ExpKind kind) {
    std::size_t opened = walker.pair(node, kind);
    pending.push(node->pair.right, Kinds == 1 ? 0 : pairIndex(kind), opened);
  }
  [[gnu::always_inline]] void abs(const ExpNode* node) { walker.abs(node); }
  [[gnu::always_inline]] void ident(const ExpNode* node) { walker.ident(node); }
  [[gnu::always_inline]] void integer(const ExpNode* node) { walker.integer(node); }
  [[gnu::always_inline]] bool next(const ExpNode*& node) {
    typename PendingOperands<Kinds>::Operand next;
    if (!pending.pop(next)) return false;
    walker.resume(next.kind, next.opened);
    node = next.node;
    return true;
  }
  [[gnu::always_inline]] void finish() { walker.finish(); }
};

// Two walkers in one walk, over one stack whose cells carry both of their counts.
template <class First, class Second>
struct BothWalkers {
  First first;
  Second second;
  PendingOperandPairs::Hand pending;

  [[gnu::always_inline]] void pair(const ExpNode* node, ExpKind kind) {
    std::size_t a = first.pair(node, kind);
    std::size_t b = second.pair(node, kind);
    pending.push(node->pair.right, pairIndex(kind), a, b);
  }
  // A leaf's text, or an abstraction's parameter, is read once for both: a store of the first
  // walker's output may alias the identifier's text, so the second would read it again.
  [[gnu::always_inline]] void abs(const ExpNode* node) {
    if (const IdentRep* rep = node->named.ident; isShort(rep)) [[likely]] {
      ShortText parameter = shortText(rep);
      first.shortAbs(node, parameter);
      second.shortAbs(node, parameter);
      return;
    }
    first.abs(node);
    second.abs(node);
  }
  [[gnu::always_inline]] void ident(const ExpNode* node) {
    if (const IdentRep* rep = node->named.ident; isShort(rep)) [[likely]] {
      ShortText text = shortText(rep);
      first.shortIdent(node, text);
      second.shortIdent(node, text);
      return;
    }
    first.ident(node);
    second.ident(node);
  }
  [[gnu::always_inline]] void integer(const ExpNode* node) {
    if (isSmallInteger(node)) [[likely]] {
      std::int64_t value = smallValue(node);
      DecimalText digits(value);
      first.smallInteger(value, digits);
      second.smallInteger(value, digits);
      return;
    }
    first.integer(node);
    second.integer(node);
  }
  [[gnu::always_inline]] bool next(const ExpNode*& node) {
    PendingOperandPairs::Operand next;
    if (!pending.pop(next)) return false;
    first.resume(next.kind, next.first);
    second.resume(next.kind, next.second);
    node = next.node;
    return true;
  }
  [[gnu::always_inline]] void finish() {
    first.finish();
    second.finish();
  }
};

}  // namespace Grammar::detail
