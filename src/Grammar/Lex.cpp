// The lexer's reference steps: reserved words and token actions, the packed tables and their
// lookup, the scanner's input as a value, and the longest-match scan of one token over it.
// The token list (LexList.cpp) runs the same automaton over a buffer and gives the same tokens.
#include <cstring>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/LexTables.hpp"

namespace Grammar {

// ---- Reserved words and token actions --------------------------------------------------------

BTree B(std::string key, Tok tok, BTree left, BTree right) {
  BTree t;
  // A node is made mutable and held as const: only the destructor takes its children out.
  t.node_ = std::make_shared<BTree::Node>(
      BTree::Node{std::move(key), std::move(tok), std::move(left), std::move(right)});
  return t;
}

BTree::~BTree() {
  // Nodes that only this tree holds are freed from a heap stack; their children are taken out
  // first, so no destructor runs into a subtree.
  if (!node_ || node_.use_count() != 1) return;
  std::vector<std::shared_ptr<const Node>> dying;
  dying.push_back(std::move(node_));
  while (!dying.empty()) {
    std::shared_ptr<const Node> n = std::move(dying.back());
    dying.pop_back();
    auto& node = const_cast<Node&>(*n);
    for (BTree* child : {&node.left, &node.right})
      if (child->node_ && child->node_.use_count() == 1) dying.push_back(std::move(child->node_));
  }
}

BTree& BTree::operator=(const BTree& other) {
  BTree old(std::move(*this));
  node_ = other.node_;
  return *this;
}

BTree& BTree::operator=(BTree&& other) noexcept {
  BTree old(std::move(*this));
  node_ = std::move(other.node_);
  return *this;
}

const BTree& resWords() {
  // Each key is the stored symbol's own text; the tree is balanced over the words in order.
  static const BTree tree = [] {
    auto leaf = [](int n) { return B(std::string(sharedTK(n).text()), sharedTK(n), N(), N()); };
    auto node = [](int n, BTree left, BTree right) {
      return B(std::string(sharedTK(n).text()), sharedTK(n), std::move(left), std::move(right));
    };
    return node(5, node(3, node(2, leaf(1), N()), leaf(4)), node(7, leaf(6), leaf(8)));
  }();
  return tree;
}

Tok eitherResIdent(Tok (*fallback)(std::string), std::string_view text) {
  const BTree* t = &resWords();
  while (!t->empty()) {
    const BTree::Node& n = t->node();
    int c = text.compare(n.key);  // bytewise order of UTF-8 is code-point order
    if (c == 0) return n.tok;
    t = c < 0 ? &n.left : &n.right;
  }
  return fallback(std::string(text));
}

Token tok(Tok (*f)(std::string), Posn p, std::string_view t) {
  return PT(p, f(std::string(t)));
}

Token integerAction(Posn p, std::string_view t) {
  return tok(TI, p, t);
}

namespace {
Tok reservedOrIdent(std::string text) {
  return eitherResIdent(TV, text);
}
}  // namespace

Token identAction(Posn p, std::string_view t) {
  return tok(reservedOrIdent, p, t);
}

Token symbolAction(Posn p, std::string_view t) {
  return tok(reservedOrIdent, p, t);
}

const std::array<TokenAction, 5> scanActions = {integerAction, identAction, symbolAction,
                                                symbolAction, nullptr};

// ---- The packed tables -----------------------------------------------------------------------

const TableAddr scanBase{tables::scanBaseBytes.data()};
const TableAddr scanDefault{tables::scanDefaultBytes.data()};
const TableAddr scanCheck{tables::scanCheckBytes.data()};
const TableAddr scanNext{tables::scanNextBytes.data()};

std::int64_t indexInt16(TableAddr table, std::int64_t i) noexcept {
  const std::uint8_t* at = table.bytes + 2 * i;
  auto u = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
  return static_cast<std::int16_t>(u);
}

std::int64_t indexInt32(TableAddr table, std::int64_t i) noexcept {
  const std::uint8_t* at = table.bytes + 4 * i;
  std::uint32_t u = std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) |
                    (std::uint32_t(at[2]) << 16) | (std::uint32_t(at[3]) << 24);
  return static_cast<std::int32_t>(u);
}

namespace {
constexpr std::array<AcceptCode, 30> acceptCodes() {
  std::array<AcceptCode, 30> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = tables::states[i].accept;
  return out;
}
}  // namespace

const std::array<AcceptCode, 30> scanAccept = acceptCodes();

int scanTransition(int state, std::uint8_t byte) noexcept {
  std::int64_t offset = indexInt32(scanBase, state) + byte;
  if (offset >= 0 && indexInt16(scanCheck, offset) == byte)
    return static_cast<int>(indexInt16(scanNext, offset));
  return static_cast<int>(indexInt16(scanDefault, state));
}

// ---- Scanner input ---------------------------------------------------------------------------

ScanInput startInput(std::string_view text) noexcept {
  ScanInput in;
  in.position = startPosn;
  in.prevChar = U'\n';
  in.pendingCount = 0;
  in.remaining = text;
  return in;
}

Utf8Bytes utf8Encode(char32_t c) noexcept {
  auto n = static_cast<std::uint32_t>(c);
  Utf8Bytes out;
  auto put = [&](std::uint32_t v) { out.bytes[out.size++] = static_cast<std::uint8_t>(v); };
  if (n <= 0x7F) {
    put(n);
  } else if (n <= 0x7FF) {
    put(0xC0 + (n >> 6));
    put(0x80 + (n & 0x3F));
  } else if (n <= 0xFFFF) {
    put(0xE0 + (n >> 12));
    put(0x80 + ((n >> 6) & 0x3F));
    put(0x80 + (n & 0x3F));
  } else {
    put(0xF0 + (n >> 18));
    put(0x80 + ((n >> 12) & 0x3F));
    put(0x80 + ((n >> 6) & 0x3F));
    put(0x80 + (n & 0x3F));
  }
  return out;
}

std::optional<ByteStep> nextByte(const ScanInput& input) noexcept {
  if (input.pendingCount > 0) {
    ScanInput next = input;
    next.pending = {input.pending[1], input.pending[2], 0};
    next.pendingCount = static_cast<std::uint8_t>(input.pendingCount - 1);
    return ByteStep{input.pending[0], next};
  }
  if (input.remaining.empty()) return std::nullopt;
  std::size_t used = 0;
  char32_t ch = decodeCodePoint(input.remaining, used);
  Utf8Bytes bytes = utf8Encode(ch);
  auto first = static_cast<std::uint8_t>(input.remaining[0]);
  if (used == 1 && first >= 0x80) {
    // A byte that begins no well-formed encoding is handed out as it stands, as a character
    // of its own; the automaton's tables decide what becomes of it.
    bytes = Utf8Bytes{{first, 0, 0, 0}, 1};
  }
  ScanInput next;
  next.position = movePosn(input.position, ch);
  next.prevChar = ch;
  next.pending = {bytes.bytes[1], bytes.bytes[2], bytes.bytes[3]};
  next.pendingCount = static_cast<std::uint8_t>(bytes.size - 1);
  next.remaining = input.remaining.substr(used);
  return ByteStep{bytes.bytes[0], next};
}

char32_t inputPrevChar(const ScanInput& input) noexcept {
  return input.prevChar;
}

// ---- The longest-match scan of one token -----------------------------------------------------

std::pair<LastAccept, ScanInput> scanLongest(NoUserState, const ScanInput&, std::int64_t length,
                                             const ScanInput& from, int state, LastAccept last) {
  ScanInput input = from;
  for (;;) {
    const AcceptCode& accept = quickIndex(scanAccept, state);
    if (accept.kind == AcceptCode::Kind::AcceptAction)
      last = LastAccept{LastAccept::Kind::LastAction, accept.action, input, length};
    else if (accept.kind == AcceptCode::Kind::AcceptSkip)
      last = LastAccept{LastAccept::Kind::LastSkip, 0, input, length};
    std::optional<ByteStep> step = nextByte(input);
    if (!step) return {last, input};
    int target = scanTransition(state, step->byte);
    if (target == -1) return {last, input};
    if (step->byte < 0x80 || step->byte >= 0xC0) ++length;
    input = step->next;
    state = target;
  }
}

ScanResult scanTokenUser(NoUserState user, const ScanInput& input, int startCode) {
  auto [last, stop] = scanLongest(user, input, 0, input, startCode, LastAccept{});
  switch (last.kind) {
    case LastAccept::Kind::NoAccept:
      if (!nextByte(input)) return ScanResult{ScanResult::Kind::ScanEnd, input, 0, nullptr};
      return ScanResult{ScanResult::Kind::ScanError, stop, 0, nullptr};
    case LastAccept::Kind::LastSkip:
      return ScanResult{ScanResult::Kind::ScanSkip, last.input, last.length, nullptr};
    case LastAccept::Kind::LastAction: {
      auto a = static_cast<std::size_t>(last.action);
      TokenAction act = a < scanActions.size() ? scanActions[a] : nullptr;
      return ScanResult{ScanResult::Kind::ScanToken, last.input, last.length, act};
    }
  }
  return ScanResult{};
}

ScanResult scanToken(const ScanInput& input, int startCode) {
  return scanTokenUser(NoUserState{}, input, startCode);
}

}  // namespace Grammar
