// The lexer: positions, tokens and their texts, the reserved words, the scanner's input and
// longest-match loop, and the on-demand token list.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Grammar/TextBuilder.hpp"

namespace Grammar {

// ---- Positions -------------------------------------------------------------------------------

// A source position: characters before it (from 0), line (from 1), column (from 1).
struct Posn {
  std::int64_t offset = 0;
  std::int64_t line = 1;
  std::int64_t column = 1;
};
constexpr Posn Pn(std::int64_t offset, std::int64_t line, std::int64_t column) {
  return Posn{offset, line, column};
}
inline constexpr Posn startPosn = Pn(0, 1, 1);
inline constexpr int tabSize = 8;

// The position after the character c that stands at p: tabs move to the next stop of 1, 9,
// 17, ...; a line feed starts the next line; every other character moves one column.
constexpr Posn movePosn(Posn p, char32_t c) {
  if (c == U'\t') return Pn(p.offset + 1, p.line, ((p.column + 7) / 8) * 8 + 1);
  if (c == U'\n') return Pn(p.offset + 1, p.line + 1, 1);
  return Pn(p.offset + 1, p.line, p.column + 1);
}

// ---- Token kinds -----------------------------------------------------------------------------

// A reserved word or symbol: its text and its number (1 to 8 in this language).
struct TokSymbol {
  std::string tsText;
  std::int64_t tsID = 0;
};

// A token's kind and text. Reserved words of the language share one constant TokSymbol each.
class Tok {
 public:
  enum class Kind : std::uint8_t { TK, TL, TI, TV, TD, TC };

  Kind kind() const noexcept { return kind_; }
  // TK only: the symbol.
  const TokSymbol& symbol() const noexcept;
  // TL, TI, TV, TD, TC: the stored text. TK: the symbol's text.
  std::string_view text() const noexcept;

 private:
  friend Tok TK(TokSymbol);
  friend Tok TL(std::string);
  friend Tok TI(std::string);
  friend Tok TV(std::string);
  friend Tok TD(std::string);
  friend Tok TC(std::string);
  friend Tok sharedTK(int);
  Tok(Kind kind, std::shared_ptr<const TokSymbol> symbol, std::string text)
      : kind_(kind), symbol_(std::move(symbol)), text_(std::move(text)) {}
  Kind kind_;
  std::shared_ptr<const TokSymbol> symbol_;  // TK only
  std::string text_;                         // all but TK
};

Tok TK(TokSymbol symbol);
Tok TL(std::string text);
Tok TI(std::string text);
Tok TV(std::string text);
Tok TD(std::string text);
Tok TC(std::string text);
// The stored TK value of reserved word n (1 to 8); shared, never copied per occurrence.
Tok sharedTK(int n);

// TS t n builds TK (TokSymbol t n); matching a Tok against TS gives back text and number for a
// TK and nothing for every other kind.
Tok TS(std::string text, std::int64_t number);
struct TSMatch {
  std::string_view text;
  std::int64_t number;
};
std::optional<TSMatch> matchTS(const Tok& tok) noexcept;

// A positioned token, or the lexical error that ends a token list.
class Token {
 public:
  enum class Kind : std::uint8_t { PT, Err };

  Kind kind() const noexcept { return kind_; }
  const Posn& posn() const noexcept { return posn_; }
  // PT only.
  const Tok& tok() const noexcept;

 private:
  friend Token PT(Posn, Tok);
  friend Token Err(Posn);
  Token(Kind kind, Posn posn, std::optional<Tok> tok)
      : kind_(kind), posn_(posn), tok_(std::move(tok)) {}
  Kind kind_;
  Posn posn_;
  std::optional<Tok> tok_;
};

Token PT(Posn posn, Tok tok);
Token Err(Posn posn);

// ---- Token texts and positions ---------------------------------------------------------------

using LineCol = std::pair<std::int64_t, std::int64_t>;

Posn tokenPosn(const Token& t) noexcept;
LineCol posLineCol(const Posn& p) noexcept;
LineCol tokenLineCol(const Token& t) noexcept;
// TK: the symbol's text; TL: its quoted form; TI, TV, TD, TC: the text; Err: "#error".
std::string tokenText(const Token& t);
std::string prToken(const Token& t);
std::pair<LineCol, std::string> mkPosToken(const Token& t);
// "line L, column C"; the offset is not printed.
std::string printPosn(const Posn& p);
// "end of file" for an empty sequence, else printPosn of the first element's position.
std::string tokenPos(std::span<const Token> ts);

// ---- Reserved words --------------------------------------------------------------------------

// A search tree of texts: N (empty) or B key tok left right.
class BTree {
 public:
  struct Node;
  BTree() = default;  // N
  BTree(const BTree&) = default;
  BTree(BTree&&) noexcept = default;
  BTree& operator=(const BTree& other);
  BTree& operator=(BTree&& other) noexcept;
  ~BTree();  // unlinks iteratively: a tree of any depth is freed without recursion
  bool empty() const noexcept { return !node_; }
  const Node& node() const noexcept { return *node_; }

 private:
  friend BTree B(std::string, Tok, BTree, BTree);
  std::shared_ptr<const Node> node_;
};
struct BTree::Node {
  std::string key;
  Tok tok;
  BTree left;
  BTree right;
};
inline BTree N() {
  return BTree();
}
BTree B(std::string key, Tok tok, BTree left, BTree right);

// The constant tree of the eight reserved words and symbols.
const BTree& resWords();
// The stored Tok of the reserved word spelled text, or fallback(text).
Tok eitherResIdent(Tok (*fallback)(std::string), std::string_view text);

// Token actions: from the position of a token's first character and its text to the Token.
using TokenAction = Token (*)(Posn, std::string_view);
Token tok(Tok (*f)(std::string), Posn p, std::string_view t);
Token integerAction(Posn p, std::string_view t);
Token identAction(Posn p, std::string_view t);
Token symbolAction(Posn p, std::string_view t);
// Indexed by action number 0 to 4; slot 4 holds none (null).
extern const std::array<TokenAction, 5> scanActions;

// ---- Scanner input ---------------------------------------------------------------------------

// The scanner's input as a value: the position of the next character, the character decoded
// last, the bytes of that character not yet handed out, and the text not yet decoded.
struct ScanInput {
  Posn position = startPosn;
  char32_t prevChar = U'\n';
  std::array<std::uint8_t, 3> pending{};
  std::uint8_t pendingCount = 0;
  std::string_view remaining;
};
ScanInput startInput(std::string_view text) noexcept;

struct Utf8Bytes {
  std::array<std::uint8_t, 4> bytes{};
  std::uint8_t size = 0;
};
Utf8Bytes utf8Encode(char32_t c) noexcept;

struct ByteStep {
  std::uint8_t byte;
  ScanInput next;
};
// The next byte and the input after it; nothing at the end of the input. A byte of the
// remaining text that begins no well-formed UTF-8 sequence is handed out as it stands, as one
// character whose code point is the byte's value.
std::optional<ByteStep> nextByte(const ScanInput& input) noexcept;
char32_t inputPrevChar(const ScanInput& input) noexcept;

// ---- The scanner automaton -------------------------------------------------------------------
//
// A DFA of 30 states over UTF-8 bytes, state 0 the start of every token. Its transitions are
// packed by row displacement into four constant tables of little-endian signed integers
// (scanBase 32-bit, the others 16-bit): the transition of state s on byte b is
// scanNext[scanBase[s] + b] when that offset is not negative and scanCheck there holds b, and
// scanDefault[s] otherwise; -1 means the byte fails.

// What a state accepts: nothing, a token (with its action number), or white space / comment.
struct AcceptCode {
  enum class Kind : std::uint8_t { AcceptNone, AcceptAction, AcceptSkip };
  Kind kind = Kind::AcceptNone;
  int action = 0;  // AcceptAction only
  friend constexpr bool operator==(const AcceptCode&, const AcceptCode&) = default;
};
constexpr AcceptCode AcceptNone() {
  return AcceptCode{AcceptCode::Kind::AcceptNone, 0};
}
constexpr AcceptCode AcceptAction(int action) {
  return AcceptCode{AcceptCode::Kind::AcceptAction, action};
}
constexpr AcceptCode AcceptSkip() {
  return AcceptCode{AcceptCode::Kind::AcceptSkip, 0};
}

// The address of the first byte of one packed table.
struct TableAddr {
  const std::uint8_t* bytes = nullptr;
};
extern const TableAddr scanBase;     // 30 entries, 32-bit
extern const TableAddr scanDefault;  // 30 entries, 16-bit
extern const TableAddr scanCheck;    // 1983 entries, 16-bit
extern const TableAddr scanNext;     // 1983 entries, 16-bit

// Entry i of a 16-bit or a 32-bit table, sign-extended.
std::int64_t indexInt16(TableAddr table, std::int64_t i) noexcept;
std::int64_t indexInt32(TableAddr table, std::int64_t i) noexcept;

// Element i of an array, unchecked.
template <class T, std::size_t N>
constexpr const T& quickIndex(const std::array<T, N>& array, std::int64_t i) noexcept {
  return array[static_cast<std::size_t>(i)];
}

// What each of the 30 states accepts.
extern const std::array<AcceptCode, 30> scanAccept;

// The transition of state on byte, read from the packed tables: a state, or -1.
int scanTransition(int state, std::uint8_t byte) noexcept;

// ---- The scan loop over a ScanInput ----------------------------------------------------------
//
// These are the scanner's steps one token at a time over an input value, as offered to other
// programs. The token list below runs the same automaton over a buffer and gives the same
// tokens.

struct LastAccept {
  enum class Kind : std::uint8_t { NoAccept, LastAction, LastSkip };
  Kind kind = Kind::NoAccept;
  int action = 0;  // LastAction
  ScanInput input;
  std::int64_t length = 0;
};

struct ScanResult {
  enum class Kind : std::uint8_t { ScanEnd, ScanError, ScanSkip, ScanToken };
  Kind kind = Kind::ScanEnd;
  ScanInput input;  // ScanError: where the scan stopped; ScanSkip, ScanToken: after the match
  std::int64_t length = 0;       // ScanSkip, ScanToken: in characters
  TokenAction action = nullptr;  // ScanToken
};

struct NoUserState {};
std::pair<LastAccept, ScanInput> scanLongest(NoUserState user, const ScanInput& start,
                                             std::int64_t length, const ScanInput& input, int state,
                                             LastAccept last);
ScanResult scanTokenUser(NoUserState user, const ScanInput& input, int startCode);
ScanResult scanToken(const ScanInput& input, int startCode);

// ---- The on-demand token list ----------------------------------------------------------------

// Source text produced on demand, for a token list that reads its text as it scans.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Writes the next piece of the text into buffer (capacity is at least 4) and returns its
  // length; 0 only at the end of the text. A piece is UTF-8 made of whole characters. Whatever
  // this throws passes out of the token list unchanged; the elements produced before stay.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// The kinds of a token list's elements. 1 to 8 are the reserved words by number, so the kind
// of a lexed token is also the parser's terminal column.
enum TokenKind : std::uint8_t { kErr = 0, kIdent = 9, kInteger = 10 };

// A light view of one element of a token list; text stays valid as long as the list.
struct TokenView {
  Posn posn;
  std::uint8_t kind = kErr;  // kErr, 1..8 (reserved word number), kIdent, kInteger
  std::string_view text;     // the token's characters as written; empty for kErr
  Token token() const;       // the Token value of this element
};

// An element's kind and characters without its position: what a parser needs of it.
struct TokenText {
  const char* data;
  std::size_t size;
  std::uint8_t kind;
  std::string_view text() const noexcept { return {data, size}; }
};

// The token list of one text, produced on demand: an element is scanned when a cursor first
// reaches it and kept from then on, so a second walk replays it without scanning. The text is
// read no further than the scans so far need: a token's characters and the one after it, and
// nothing after a lexical error. White space and comments are never kept. Records are compact
// (a few bytes per token besides its characters); Token values are built when asked for.
//
// An owned text is scanned in place and token texts point into it. A source is asked for more
// text only when a scan needs the byte after the text it has; the buffer keeps only what a scan
// may still need (from the start of the token being scanned), so memory follows the tokens.
// Bytes that are not UTF-8 are scanned as the automaton's tables say; every byte that is not a
// continuation byte (80-BF) counts as one character.
class TokenList {
 public:
  struct State;  // the scanner's progress and the records; private to the lexer

  // The part of the list's state that a cursor at the newest element reads: the elements scanned
  // ahead with their block and written down, not yet reached by any cursor. Private to the
  // lexer; declared here so that a cursor takes the next of them without a call.
  struct Ahead {
    struct Entry {
      TokenView view;
    };
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>,
                  "elements are written into raw bytes and never destroyed");
    std::size_t count = 0;      // elements counted as scanned: those reached by a cursor
    std::size_t lastChunk = 0;  // the record chunk written last
    // The block of the ready elements (one or a few blocks of the text, scanned in one go): its
    // number (from 1), the index of its first element, the chunk of its records, and where a
    // cursor goes on before its first element and after its last.
    std::uint64_t generation = 0;
    std::size_t blockFirst = 0;
    std::size_t blockChunk = 0;
    Posn blockPrevEnd, blockEnd;
    std::uint64_t blockPrevEndByte = 0, blockEndByte = 0;
    const std::uint8_t* blockRecords = nullptr;
    const std::uint8_t* blockRecordsEnd = nullptr;
    unsigned readyAt = 0, readyCount = 0;
    // Room for the elements of a few blocks scanned in one go (a block gives at most 62). Its
    // bytes are left as they are until elements are written there: a list made for a small
    // input would otherwise spend more on them than on its scan.
    static constexpr unsigned readyRoom = 256;
    alignas(Entry) unsigned char readyBytes[readyRoom * sizeof(Entry)];
    Entry* ready() noexcept { return std::launder(reinterpret_cast<Entry*>(readyBytes)); }
    const Entry* ready() const noexcept {
      return std::launder(reinterpret_cast<const Entry*>(readyBytes));
    }
  };

  explicit TokenList(std::string text);
  explicit TokenList(std::unique_ptr<TextSource> source);
  TokenList(TokenList&&) noexcept;
  TokenList& operator=(TokenList&&) noexcept;
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;
  ~TokenList();

  // A reading position in the list. Cursors are independent; each stays valid as long as the
  // list, also when the list object is moved.
  class Cursor {
   public:
    // The next element; false at the end of the list. Scans when no cursor has been this far.
    // A failure of the text source passes out unchanged; the cursor stays where it was.
    inline bool next(TokenView& out);
    // Up to n next elements without their positions, much cheaper per element than next:
    // those scanned together with the first. 0 only at the end of the list. A failure of the
    // text source passes out only before any element is taken; the cursor stays where it was.
    std::size_t nextTexts(TokenText* out, std::size_t n);
    // For a reader that goes through the elements in order and needs no positions: the rest of
    // the newest block, when the cursor is at an element scanned with it and not yet reached,
    // passed in one step (an empty run otherwise). The views stay valid until the list scans
    // again. unread(n) makes the last n elements of the run unread again; it is allowed only
    // while nothing else has used the list since the run was taken.
    struct Run {
      const Ahead::Entry* first = nullptr;
      const Ahead::Entry* end = nullptr;
    };
    inline Run takeRun() noexcept;
    // At the newest element, with no block ready: the next block scanned (one or a few blocks of
    // the text) and taken whole as a run. An empty run when the block scan can't go on here
    // (next then takes what comes).
    Run takeNextBlock();
    inline void unread(std::size_t n) noexcept;
    // Whether the list ends here (scans the next element if needed, but does not move).
    bool atEnd();
    // Elements passed so far.
    std::size_t index() const noexcept { return index_; }

   private:
    friend class TokenList;
    explicit Cursor(Ahead* state) : state_(state) {}
    bool nextScanned(TokenView& out);  // an element scanned before, or one not scanned yet
    bool nextNewest(TokenView& out);
    bool replay(TokenView& out);  // decodes an element scanned before
    // Decodes the short record r, whose first byte is head, and moves past it: the element's
    // kind, characters and position.
    struct Short {
      std::uint8_t kind;
      const char* data;
      unsigned length;
      Posn posn;
    };
    Short takeShort(const std::uint8_t* r, std::uint8_t head);
    bool replayLong(const std::uint8_t* record, TokenView& out);
    bool replayMoved(const std::uint8_t* record, TokenView& out);
    bool place(const std::uint8_t* text, std::uint8_t kind, std::uint64_t dOffset,
               std::uint64_t dLine, std::int64_t column, std::uint64_t byteAt, std::size_t length,
               std::size_t conts, TokenView& out);
    State* state() const noexcept;
    Ahead* state_;
    // Where the cursor goes on is kept in the next four fields, but not while it takes the
    // elements of a block as they are scanned: then it only counts them, and the fields hold
    // where the block begins (its generation in block_, its first element in blockFirst_). The
    // fields are filled in when needed: at once after the whole block, else by decoding the
    // block's records up to the cursor.
    void enterBlock();
    void settle();
    std::size_t index_ = 0;                 // elements passed so far
    std::size_t chunk_ = 0;                 // the record chunk of the next element
    const std::uint8_t* record_ = nullptr;  // where its record starts (null: at the start)
    Posn prevEnd_ = startPosn;              // where the previous element ends
    std::uint64_t prevEndByte_ = 0;         // its byte offset in an owned text
    std::uint64_t block_ = 0;               // 0, or the block whose elements the cursor counts
    std::size_t blockFirst_ = 0;
  };
  Cursor cursor();

  // Input iteration over Token values, for range-for.
  class iterator;
  iterator begin();
  iterator end();

  // Elements scanned so far.
  std::size_t scanned() const noexcept;
  // The text of a list made from a text (empty for a list made from a source).
  std::string_view ownedText() const noexcept;
  // Bytes held for the records and for the text buffer of a source (an owned text not counted).
  std::size_t memoryUse() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

class TokenList::iterator {
 public:
  using value_type = Token;
  using difference_type = std::ptrdiff_t;
  iterator() = default;
  Token operator*() const { return view_.token(); }
  iterator& operator++() {
    advance();
    return *this;
  }
  void operator++(int) { advance(); }
  bool operator==(const iterator& other) const { return done() == other.done(); }

 private:
  friend class TokenList;
  explicit iterator(TokenList* list) : cursor_(list->cursor()), live_(true) { advance(); }
  void advance() { live_ = cursor_ && cursor_->next(view_); }
  bool done() const { return !live_; }
  std::optional<Cursor> cursor_;
  TokenView view_;
  bool live_ = false;
};

inline bool TokenList::Cursor::next(TokenView& out) {
  Ahead* a = state_;
  if (!a || index_ != a->count || a->readyAt == a->readyCount || block_ != a->generation)
    return nextScanned(out);
  // Read whole before anything is written: out may be anywhere.
  TokenView view = a->ready()[a->readyAt].view;
  ++a->readyAt;
  ++a->count;
  out = view;
  ++index_;
  return true;
}

inline TokenList::Cursor::Run TokenList::Cursor::takeRun() noexcept {
  Ahead* a = state_;
  if (!a || index_ != a->count || a->readyAt == a->readyCount || block_ != a->generation) return {};
  const Ahead::Entry* first = a->ready() + a->readyAt;
  unsigned n = a->readyCount - a->readyAt;
  a->readyAt = a->readyCount;
  a->count += n;
  index_ += n;
  return {first, first + n};
}

inline void TokenList::Cursor::unread(std::size_t n) noexcept {
  if (!n) return;
  state_->readyAt -= static_cast<unsigned>(n);
  state_->count -= n;
  index_ -= n;
}

inline TokenList::iterator TokenList::begin() {
  return iterator(this);
}
inline TokenList::iterator TokenList::end() {
  return iterator();
}

// The token list of a text.
TokenList tokens(std::string text);
TokenList tokens(std::unique_ptr<TextSource> source);

// ---- Equality, ordering and text form of the token types -------------------------------------
//
// TokSymbol compares by tsID alone; Tok and Token inherit that for TK. max returns the second
// argument on a tie and min the first (see Grammar::max and Grammar::min in Abs.hpp).

std::strong_ordering compare(const Posn& x, const Posn& y) noexcept;
std::strong_ordering compare(const TokSymbol& x, const TokSymbol& y) noexcept;
std::strong_ordering compare(const Tok& x, const Tok& y) noexcept;
std::strong_ordering compare(const Token& x, const Token& y) noexcept;
inline bool operator==(const Posn& x, const Posn& y) noexcept {
  return compare(x, y) == 0;
}
inline bool operator==(const TokSymbol& x, const TokSymbol& y) noexcept {
  return compare(x, y) == 0;
}
inline bool operator==(const Tok& x, const Tok& y) noexcept {
  return compare(x, y) == 0;
}
inline bool operator==(const Token& x, const Token& y) noexcept {
  return compare(x, y) == 0;
}
inline std::strong_ordering operator<=>(const Posn& x, const Posn& y) noexcept {
  return compare(x, y);
}
inline std::strong_ordering operator<=>(const TokSymbol& x, const TokSymbol& y) noexcept {
  return compare(x, y);
}
inline std::strong_ordering operator<=>(const Tok& x, const Tok& y) noexcept {
  return compare(x, y);
}
inline std::strong_ordering operator<=>(const Token& x, const Token& y) noexcept {
  return compare(x, y);
}

void textFormAt(TextBuilder& out, int p, const Posn& x);
void textFormAt(TextBuilder& out, int p, const TokSymbol& x);
void textFormAt(TextBuilder& out, int p, const Tok& x);
void textFormAt(TextBuilder& out, int p, const Token& x);
void textFormAt(TextBuilder& out, int p, const BTree& x);
std::string textForm(const Posn& x);
std::string textForm(const TokSymbol& x);
std::string textForm(const Tok& x);
std::string textForm(const Token& x);
std::string textForm(const BTree& x);
std::string textFormList(const std::vector<Posn>& xs);
std::string textFormList(const std::vector<TokSymbol>& xs);
std::string textFormList(const std::vector<Tok>& xs);
std::string textFormList(const std::vector<Token>& xs);
std::string textFormList(const std::vector<BTree>& xs);

// ---- String literals -------------------------------------------------------------------------

// The characters that a string literal's source text denotes: drops the first character and a
// final double quote, resolves \" \\ \' \n \t \r \f. The empty text gives the empty text.
std::string unescapeInitTail(std::string_view text);

}  // namespace Grammar
