// Syntax trees of the language: Program, Exp and Ident, their text form (the constructor-term
// notation of the checker's verbose report), the quoted string form, structural equality and
// ordering, and the reader of the text form.
//
// Trees are immutable values. A tree value is a counted reference to a shared node, so copies
// are cheap and subtrees may be shared by any number of parents. Every operation on trees
// (building, copying, freeing, comparing, writing, reading) works without recursion, so trees of
// any depth are safe on a default stack.
//
// Texts are UTF-8 in std::string / std::string_view. A text of the language is a sequence of
// code points from U+0000 to U+10FFFF, surrogates included (encoded in the three-byte form);
// where a std::string holds a byte that is not part of such an encoding, the front end reads
// that byte as the code point of its value and never fails.
#pragma once

#include <gmpxx.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Grammar/TextBuilder.hpp"

namespace Grammar {

class Exp;

namespace detail {
struct IdentRep;
struct ExpNode;
ExpNode* takeNode(Exp&& e) noexcept;
Exp adoptNode(ExpNode* node) noexcept;
}  // namespace detail

// An identifier: a wrapper around its text. Any text is allowed, the empty one included.
class Ident {
 public:
  Ident() noexcept = default;
  Ident(std::string_view text);  // NOLINT: a plain text converts to an Ident, unchanged
  Ident(const char* text) : Ident(std::string_view(text)) {}         // NOLINT
  Ident(const std::string& text) : Ident(std::string_view(text)) {}  // NOLINT
  Ident(const Ident& other) noexcept;
  Ident(Ident&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  Ident& operator=(const Ident& other) noexcept;
  Ident& operator=(Ident&& other) noexcept;
  ~Ident();

  std::string_view text() const noexcept;

 private:
  friend class Exp;
  friend class IdentPool;
  friend Exp EId(Ident);
  friend Exp EAbs(Ident, Exp);
  explicit Ident(detail::IdentRep* adopted) noexcept : rep_(adopted) {}
  detail::IdentRep* rep_ = nullptr;  // null for the empty text
};

// Shares leaves between the trees made through it: the parser interns the identifiers of one
// input, so a program that names the same variable a million times holds its text once and
// one EId node for it; small integers likewise share one EInt node each. Trees are immutable,
// so a shared leaf is indistinguishable from a copy. A pool is a cache, not an owner: what it
// gave out stays valid after it is gone. A pool is used by one thread at a time (what it gives
// out may go anywhere).
class IdentPool {
 public:
  IdentPool();
  IdentPool(const IdentPool&) = delete;
  IdentPool& operator=(const IdentPool&) = delete;
  ~IdentPool();
  // The identifier spelled text.
  Ident get(std::string_view text);
  // EId of an identifier that get returned (any other identifier gets a node of its own).
  Exp identExp(Ident id);
  // EId of the identifier spelled text: identExp(get(text)) in one lookup.
  Exp identExpOf(std::string_view text);
  // The same for a text with sixteen bytes readable from its start (not all of them its own),
  // as the text of a scanned token has: a text of up to sixteen bytes is then read in whole
  // words.
  struct Padded {};
  Exp identExpOf(std::string_view text, Padded);
  // EInt of value. A small value already made is handed out without a call.
  inline Exp integerExp(std::int64_t value);
  // The references that each shared leaf holds in reserve (see Abs.cpp).
  static constexpr std::uint32_t kReserve = 1u << 30;

 private:
  // One slot of the open-addressing table per text. The first eight bytes and the length are
  // kept in the slot, so that a text of up to eight bytes is found without reading the text
  // itself. Every text gets its shared EId when it enters the pool; the EId's identifier is the
  // text, so the slot needs no other pointer.
  struct Slot {
    std::uint64_t head;    // the text's first eight bytes, zero past its end
    detail::ExpNode* eid;  // null: an empty slot
    std::uint32_t size;
    // References given out from the pool's reserves (see Abs.cpp): counted here, without an
    // atomic operation, and settled with the shared counts when the pool goes.
    std::uint32_t handed;
    std::uint32_t eidHanded;
    bool textReserved;  // the identifier holds a reserve too (taken when first handed out)
  };
  struct SharedInteger {
    detail::ExpNode* node;  // null until asked for
    std::uint32_t handed;
  };
  static constexpr std::int64_t kSharedIntegers = 1024;
  struct SharedIntegers {
    SharedInteger shared[kSharedIntegers];
    std::uint16_t made[kSharedIntegers];  // the values made so far, so that settling is quick
    std::size_t madeCount;
  };
  Exp makeIntegerExp(std::int64_t value);
  // Cleared tables that an earlier pool of this thread left for the next: each pool clears
  // only the entries it used, so a small input does not clear whole tables. Null once the
  // thread's own objects are being destroyed.
  struct Spare;
  static Spare* spare() noexcept;
  template <bool Short, bool Padded = false, class Found, class Absent>
  auto probe(std::string_view text, Found found, Absent absent);
  [[gnu::always_inline]] Slot& insert(std::size_t at, std::string_view text, std::uint64_t head,
                                      std::uint64_t hash);
  Slot* tryInsert(std::size_t at, std::string_view text, std::uint64_t head,
                  std::uint64_t hash) noexcept;
  Slot& fill(std::size_t at, detail::IdentRep* rep, detail::ExpNode* eid,
             std::uint64_t head) noexcept;
  [[gnu::noinline]] Exp newIdentExp(std::size_t at, std::string_view text, std::uint64_t head,
                                    std::uint64_t hash);
  Ident handOutIdent(Slot& slot);
  template <bool Short, bool Padded = false>
  Exp findIdentExp(std::string_view text);
  [[gnu::noinline]] Exp otherIdentExp(std::string_view text);
  void grow();
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;               // slots_.size() - 1
  std::vector<std::uint32_t> filled_;  // the slots in use, first used_ entries, in order of use
  std::size_t used_ = 0;
  // Shared EInt 0 .. kSharedIntegers-1, once made; the table itself made at the first.
  std::unique_ptr<SharedIntegers> integers_;
};

// The alternatives of Exp, in their declared order (the order that the ordering follows).
enum class ExpKind : std::uint8_t { EId, EInt, EApp, EAdd, ESub, EAbs };

// An expression. A default-constructed Exp is EInt 0.
class Exp {
 public:
  Exp() noexcept;
  Exp(const Exp& other) noexcept;
  Exp(Exp&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Exp& operator=(const Exp& other) noexcept;
  Exp& operator=(Exp&& other) noexcept;
  ~Exp();  // inline below: a moved-from handle is dropped without a call

  ExpKind kind() const noexcept;

  // EId: the identifier. EAbs: the parameter.
  Ident ident() const;
  std::string_view identText() const noexcept;
  // EInt: the value.
  mpz_class integer() const;
  // EInt whose value fits in 64 bits: that value.
  std::optional<std::int64_t> smallInteger() const noexcept;
  // EApp: function and argument; EAdd, ESub: left and right operand. EAbs: left() is unused.
  Exp left() const;
  Exp right() const;
  // EAbs: the body (the same as right()).
  Exp body() const { return right(); }

  // Identity of the shared node, for code that walks trees without copying handles.
  const detail::ExpNode* node() const noexcept { return node_; }
  static Exp fromNode(const detail::ExpNode* node) noexcept;  // adds a reference

 private:
  friend Exp EId(Ident);
  friend Exp EInt(mpz_class);
  friend Exp EInt(std::int64_t);
  friend Exp EApp(Exp, Exp);
  friend Exp EAdd(Exp, Exp);
  friend Exp ESub(Exp, Exp);
  friend Exp EAbs(Ident, Exp);
  friend class IdentPool;
  friend detail::ExpNode* detail::takeNode(Exp&& e) noexcept;
  friend Exp detail::adoptNode(detail::ExpNode* node) noexcept;
  explicit Exp(detail::ExpNode* adopted) noexcept : node_(adopted) {}
  detail::ExpNode* node_;
};

inline Exp IdentPool::integerExp(std::int64_t value) {
  if (value >= 0 && value < kSharedIntegers && integers_) {
    SharedInteger& shared = integers_->shared[static_cast<std::size_t>(value)];
    if (shared.node && shared.handed < kReserve - 1) {
      ++shared.handed;
      return Exp(shared.node);
    }
  }
  return makeIntegerExp(value);
}

// The constructors, one per alternative; none fails.
Exp EId(Ident id);
Exp EInt(mpz_class value);
Exp EInt(std::int64_t value);
Exp EApp(Exp function, Exp argument);
Exp EAdd(Exp left, Exp right);
Exp ESub(Exp left, Exp right);
Exp EAbs(Ident parameter, Exp body);

// A whole program: its one expression.
class Program {
 public:
  Program() = default;
  explicit Program(Exp exp) noexcept : exp_(std::move(exp)) {}
  const Exp& exp() const noexcept { return exp_; }

 private:
  Exp exp_;
};

// Node layout. Public so that the front end's own modules can walk trees without touching
// reference counts; other programs should use the accessors above.
namespace detail {

struct IdentRep {
  std::atomic<std::uint32_t> refs;
  std::uint32_t size;
  std::uint64_t hash;
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  std::string_view text() const noexcept { return {data(), size}; }
};

struct ExpNode;
struct NodePair {  // EApp, EAdd, ESub
  ExpNode* left;
  ExpNode* right;
};
struct NodeNamed {
  IdentRep* ident;  // EId: the identifier; EAbs: the parameter (null: empty text)
  ExpNode* body;    // EAbs only
};

struct ExpNode {
  std::atomic<std::uint32_t> refs;
  ExpKind kind;
  bool bigInteger;  // EInt: the value lives in *big, else in small
  union {
    NodePair pair;
    NodeNamed named;
    std::int64_t small;
    mpz_t* big;
  };
};

std::string_view identText(const IdentRep* rep) noexcept;

// The block that a big EInt's `big` points to. A node made from a number holds the value and
// no digits. A node made from a literal's digits holds only the digits, followed by a zero
// byte: writing it needs no conversion at all, and the value, which only comparisons with
// other kinds of big integers and the integer() accessor need, is read from them when asked.
struct BigInteger {
  mpz_t value;  // only when valued
  std::size_t digitsLength;
  bool valued;
  const char* digits() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
// The decimal text kept with a big EInt node; empty when there is none.
std::string_view bigDigits(const ExpNode* node) noexcept;
// EInt of the value of decimal digits with no leading zero (a literal's).
Exp digitsIntegerExp(std::string_view digits);

// Trees held by plain owning pointers, for code that builds many nodes at once (the parser's
// value stack): each pointer owns one reference, as an Exp does. takeNode ends a handle's
// ownership and gives its pointer (null for EInt 0); adoptNode makes a handle of an owning
// pointer; releaseNode gives a reference up.
inline ExpNode* takeNode(Exp&& e) noexcept {
  return std::exchange(e.node_, nullptr);
}
inline Exp adoptNode(ExpNode* node) noexcept {
  return Exp(node);
}
void releaseNode(ExpNode* node) noexcept;

}  // namespace detail

inline Exp::~Exp() {
  if (node_) detail::releaseNode(node_);
}

// ---- Quoted string form ----------------------------------------------------------------------

// Appends t between double quotes with backslash escapes, as printable ASCII.
void quotedText(TextBuilder& out, std::string_view t);
std::string quotedText(std::string_view t);

// ---- Text form -------------------------------------------------------------------------------

// textFormAt appends the text form of x at context precedence p: bare at 10 or below, in
// parentheses at 11 or more. textForm is textFormAt at precedence 0. textFormList writes
// "[", the elements at precedence 0 separated by ",", "]".
void textFormAt(TextBuilder& out, int p, const Program& x);
void textFormAt(TextBuilder& out, int p, const Exp& x);
void textFormAt(TextBuilder& out, int p, const Ident& x);
void textForm(TextBuilder& out, const Program& x);
void textForm(TextBuilder& out, const Exp& x);
void textForm(TextBuilder& out, const Ident& x);
std::string textForm(const Program& x);
std::string textForm(const Exp& x);
std::string textForm(const Ident& x);
void textFormList(TextBuilder& out, const std::vector<Program>& xs);
void textFormList(TextBuilder& out, const std::vector<Exp>& xs);
void textFormList(TextBuilder& out, const std::vector<Ident>& xs);
std::string textFormList(const std::vector<Program>& xs);
std::string textFormList(const std::vector<Exp>& xs);
std::string textFormList(const std::vector<Ident>& xs);

// ---- Equality and ordering -------------------------------------------------------------------
//
// Alternatives compare by declared rank (EId < EInt < EApp < EAdd < ESub < EAbs), then fields
// from left to right; identifiers by code point with a proper prefix first; integers
// numerically. The operators work in std::map, std::set and std::sort.

std::strong_ordering compare(const Ident& x, const Ident& y) noexcept;
std::strong_ordering compare(const Exp& x, const Exp& y) noexcept;
std::strong_ordering compare(const Program& x, const Program& y) noexcept;
bool operator==(const Ident& x, const Ident& y) noexcept;
bool operator==(const Exp& x, const Exp& y) noexcept;
bool operator==(const Program& x, const Program& y) noexcept;
inline std::strong_ordering operator<=>(const Ident& x, const Ident& y) noexcept {
  return compare(x, y);
}
inline std::strong_ordering operator<=>(const Exp& x, const Exp& y) noexcept {
  return compare(x, y);
}
inline std::strong_ordering operator<=>(const Program& x, const Program& y) noexcept {
  return compare(x, y);
}

// Of two values that compare equal, max returns the second argument and min the first.
// (std::max returns the first on a tie; use these where the tie matters.)
template <class T>
const T& max(const T& x, const T& y) noexcept(noexcept(y < x)) {
  return (y < x) ? x : y;
}
template <class T>
const T& min(const T& x, const T& y) noexcept(noexcept(y < x)) {
  return (y < x) ? y : x;
}

// ---- Reader of the text form -----------------------------------------------------------------

// One way of reading a value at the start of a text: the value and the rest of the text.
template <class T>
struct Reading {
  T value;
  std::string_view rest;
};

// Every reading of one value at the start of text, at context precedence p, each with the rest
// of the text (white space after the value stays in the rest). Empty when the text cannot be
// read; bad input never throws. Time is linear in the text read and nothing recurses, so any
// nesting depth that memory holds is read.
//
// Several readings arise only from identifier texts written as character lists inside
// parentheses: k pairs around a list can each belong to the text or to the list, so such a text
// reads k + 1 times, with the same value and rest; a value holding several of them reads as
// often as the product. These readings are all equal, and their number can outgrow any memory
// (a short text can have 2^100 of them): readTextFormCounted gives them as one reading with its
// count. The functions below list every copy, and throw std::length_error when the count is
// more than a vector can hold (like std::bad_alloc, that is a limit of resources, not of input).
std::vector<Reading<Program>> readTextFormProgram(int p, std::string_view text);
std::vector<Reading<Exp>> readTextFormExp(int p, std::string_view text);
std::vector<Reading<Ident>> readTextFormIdent(int p, std::string_view text);
// Every reading of a bracketed list of values, read at precedence 0.
std::vector<Reading<std::vector<Program>>> readTextFormListProgram(std::string_view text);
std::vector<Reading<std::vector<Exp>>> readTextFormListExp(std::string_view text);
std::vector<Reading<std::vector<Ident>>> readTextFormListIdent(std::string_view text);

// Equal readings gathered into one, with the number of times that it occurs (at least 1). For
// these types there is at most one distinct reading.
template <class T>
struct CountedReading {
  T value;
  std::string_view rest;
  mpz_class count;
};
// Defined for Program, Exp and Ident.
template <class T>
std::vector<CountedReading<T>> readTextFormCounted(int p, std::string_view text);
template <class T>
std::vector<CountedReading<std::vector<T>>> readTextFormListCounted(std::string_view text);

template <class T>
std::vector<Reading<T>> readTextForm(int p, std::string_view text);
template <>
inline std::vector<Reading<Program>> readTextForm<Program>(int p, std::string_view text) {
  return readTextFormProgram(p, text);
}
template <>
inline std::vector<Reading<Exp>> readTextForm<Exp>(int p, std::string_view text) {
  return readTextFormExp(p, text);
}
template <>
inline std::vector<Reading<Ident>> readTextForm<Ident>(int p, std::string_view text) {
  return readTextFormIdent(p, text);
}
template <class T>
std::vector<Reading<std::vector<T>>> readTextFormList(std::string_view text);
template <>
inline std::vector<Reading<std::vector<Program>>> readTextFormList<Program>(std::string_view text) {
  return readTextFormListProgram(text);
}
template <>
inline std::vector<Reading<std::vector<Exp>>> readTextFormList<Exp>(std::string_view text) {
  return readTextFormListExp(text);
}
template <>
inline std::vector<Reading<std::vector<Ident>>> readTextFormList<Ident>(std::string_view text) {
  return readTextFormListIdent(text);
}

// ---- Code points -----------------------------------------------------------------------------

// Decodes the code point at text[i] and advances i past it. Accepts the encodings of every code
// point up to U+10FFFF, surrogates included; any other byte is taken as the code point of its
// own value and consumes one byte.
char32_t decodeCodePoint(std::string_view text, std::size_t& i) noexcept;
// Appends the UTF-8 encoding of a code point (the three-byte form for surrogates).
void appendCodePoint(std::string& out, char32_t c);

}  // namespace Grammar
