// The text form of trees: the constructor-term notation of the checker's verbose report, written
// in one pass straight into a TextBuilder, with an explicit stack so any depth is safe.
#include <charconv>
#include <cstring>

#include "Grammar/Abs.hpp"
#include "Grammar/TreeWalk.hpp"

namespace Grammar {

namespace {

using detail::ExpNode;
using detail::IdentRep;

// Every field stands at precedence 11, and above 6 a negative number is put in parentheses.
constexpr int fieldPrecedence = 11;
constexpr bool parenthesised(int p) {
  return p >= fieldPrecedence;
}

void writeBigInteger(TextBuilder& out, mpz_srcptr value) {
  // mpz_sizeinbase may count one digit too many; mpz_get_str says how many it wrote.
  std::size_t room = mpz_sizeinbase(value, 10) + 4;
  char* start = out.reserve(room);
  bool negative = mpz_sgn(value) < 0;
  char* digits = start + (negative ? 1 : 0);
  mpz_get_str(digits, 10, value);
  char* cur = digits + std::strlen(digits);
  if (negative) {
    start[0] = '(';
    *cur++ = ')';
  }
  out.advance(static_cast<std::size_t>(cur - start));
}

// Copies a piece whose length is small and known at compile time.
template <std::size_t N>
char* copyLiteral(char* to, const char (&text)[N]) {
  std::memcpy(to, text, N - 1);
  return to + N - 1;
}

// Whether the quoted form of the text is the text itself between double quotes.
bool quotesAsItStands(std::string_view t) {
  for (char c : t) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126 || b == '"' || b == '\\') return false;
  }
  return true;
}

// An EId node: EId (Ident "..."), in parentheses when parens. An identifier that needs no
// escape, as every identifier of the language, goes out in one piece.
void writeEId(TextBuilder& out, bool parens, const IdentRep* rep) {
  std::string_view text = detail::identText(rep);
  if (text.size() <= 256 && quotesAsItStands(text)) {
    char* start = out.reserve(text.size() + 20);
    char* cur = parens ? copyLiteral(start, "(EId (Ident \"") : copyLiteral(start, "EId (Ident \"");
    if (!text.empty()) std::memcpy(cur, text.data(), text.size());
    cur += text.size();
    cur = parens ? copyLiteral(cur, "\"))") : copyLiteral(cur, "\")");
    out.advance(static_cast<std::size_t>(cur - start));
    return;
  }
  out.append(parens ? std::string_view("(EId (Ident ") : std::string_view("EId (Ident "));
  quotedText(out, text);
  out.append(parens ? std::string_view("))") : std::string_view(")"));
}

// An EInt node: EInt and the integer as a field, in parentheses when parens.
void writeEInt(TextBuilder& out, bool parens, const ExpNode* node) {
  if (!detail::isSmallInteger(node)) {
    out.append(parens ? std::string_view("(EInt ") : std::string_view("EInt "));
    writeBigInteger(out, *node->big);
    if (parens) out.put(')');
    return;
  }
  std::int64_t value = detail::smallValue(node);
  char* start = out.reserve(40);
  char* cur = parens ? copyLiteral(start, "(EInt ") : copyLiteral(start, "EInt ");
  if (value < 0) *cur++ = '(';
  cur = std::to_chars(cur, start + 40, value).ptr;
  if (value < 0) *cur++ = ')';
  if (parens) *cur++ = ')';
  out.advance(static_cast<std::size_t>(cur - start));
}

// Ident "..." at precedence p.
void writeIdent(TextBuilder& out, int p, const IdentRep* rep) {
  out.append(parenthesised(p) ? std::string_view("(Ident ") : std::string_view("Ident "));
  quotedText(out, detail::identText(rep));
  if (parenthesised(p)) out.put(')');
}

// The text form of the expression at root, at precedence p; every node below it is a field.
void writeExp(TextBuilder& out, int p, const ExpNode* root) {
  // Pending work: the right field of a pair (write a blank, then the field, then the pair's
  // closing parenthesis when it has one) or the closing parenthesis of a finished node.
  enum : unsigned { RightThenClose = 1, RightBare = 2, Close = 3 };
  detail::WalkStack<std::uintptr_t> pending;
  const ExpNode* node = root;
  int context = p;
  for (;;) {
    bool parens = parenthesised(context);
    ExpKind kind = detail::kindOf(node);
    if (kind == ExpKind::EId) {
      writeEId(out, parens, node->named.ident);
    } else if (kind == ExpKind::EInt) {
      writeEInt(out, parens, node);
    } else {
      if (parens) out.put('(');
    }
    switch (kind) {
      case ExpKind::EId:
      case ExpKind::EInt:
        break;
      case ExpKind::EApp:
      case ExpKind::EAdd:
      case ExpKind::ESub: {
        static constexpr std::string_view names[] = {"EApp ", "EAdd ", "ESub "};
        out.append(names[static_cast<int>(node->kind) - static_cast<int>(ExpKind::EApp)]);
        pending.push(detail::tagged(node->pair.right, parens ? RightThenClose : RightBare));
        node = node->pair.left;
        context = fieldPrecedence;
        continue;
      }
      case ExpKind::EAbs:
        out.append("EAbs ");
        writeIdent(out, fieldPrecedence, node->named.ident);
        out.put(' ');
        if (parens) pending.push(detail::tagged(nullptr, Close));
        node = node->named.body;
        context = fieldPrecedence;
        continue;
    }
    // The node is written; resume the innermost pending work.
    for (;;) {
      if (pending.empty()) return;
      std::uintptr_t cell = pending.pop();
      unsigned tag = detail::tagOf(cell);
      if (tag == Close) {
        out.put(')');
        continue;
      }
      out.put(' ');
      if (tag == RightThenClose) pending.push(detail::tagged(nullptr, Close));
      node = detail::untagged(cell);
      context = fieldPrecedence;
      break;
    }
  }
}

template <class T>
void writeList(TextBuilder& out, const std::vector<T>& xs) {
  out.put('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out.put(',');
    textFormAt(out, 0, xs[i]);
  }
  out.put(']');
}

template <class T>
std::string toText(const T& x) {
  StringBuilder out;
  textForm(out, x);
  return out.take();
}

template <class T>
std::string listToText(const std::vector<T>& xs) {
  StringBuilder out;
  textFormList(out, xs);
  return out.take();
}

}  // namespace

void textFormAt(TextBuilder& out, int p, const Program& x) {
  bool parens = parenthesised(p);
  out.append(parens ? std::string_view("(Program ") : std::string_view("Program "));
  writeExp(out, fieldPrecedence, x.exp().node());
  if (parens) out.put(')');
}

void textFormAt(TextBuilder& out, int p, const Exp& x) {
  writeExp(out, p, x.node());
}

void textFormAt(TextBuilder& out, int p, const Ident& x) {
  bool parens = parenthesised(p);
  out.append(parens ? std::string_view("(Ident ") : std::string_view("Ident "));
  quotedText(out, x.text());
  if (parens) out.put(')');
}

void textForm(TextBuilder& out, const Program& x) {
  textFormAt(out, 0, x);
}
void textForm(TextBuilder& out, const Exp& x) {
  textFormAt(out, 0, x);
}
void textForm(TextBuilder& out, const Ident& x) {
  textFormAt(out, 0, x);
}

std::string textForm(const Program& x) {
  return toText(x);
}
std::string textForm(const Exp& x) {
  return toText(x);
}
std::string textForm(const Ident& x) {
  return toText(x);
}

void textFormList(TextBuilder& out, const std::vector<Program>& xs) {
  writeList(out, xs);
}
void textFormList(TextBuilder& out, const std::vector<Exp>& xs) {
  writeList(out, xs);
}
void textFormList(TextBuilder& out, const std::vector<Ident>& xs) {
  writeList(out, xs);
}

std::string textFormList(const std::vector<Program>& xs) {
  return listToText(xs);
}
std::string textFormList(const std::vector<Exp>& xs) {
  return listToText(xs);
}
std::string textFormList(const std::vector<Ident>& xs) {
  return listToText(xs);
}

}  // namespace Grammar
