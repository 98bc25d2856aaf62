// The printer's second stage: the layout of tokens as program text, streamed.
//
// The layout rules are stated over the whole remaining output: a token that is not a bracket,
// brace or semicolon gets a blank after it when the text after it begins with a visible
// character, and the white space after it is dropped when nothing visible follows at all. Both
// questions are settled here while writing forwards: a blank is owed until the next character
// shows whether it is visible, and white space that follows such a token is held back until a
// visible character (keep it) or the end (drop it) decides. One token of lookahead serves the
// rules that look at the next token (a closing bracket or punctuation mark glues to the token
// before it; "}" joins a ";" after it).
#include <charconv>
#include <cstring>

#include "Grammar/Print.hpp"

namespace Grammar {

namespace {

// ")", "]", "," and ";": one-character tokens that glue to the token before them.
bool isCloserOrPunct(std::string_view t) {
  if (t.size() != 1) return false;
  char c = t[0];
  return c == ')' || c == ']' || c == ',' || c == ';';
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length in bytes of the longest prefix of t made of white space only.
std::size_t whiteSpacePrefix(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      if (b != ' ' && (b < 0x09 || b > 0x0D)) return i;
      ++i;
      continue;
    }
    std::size_t next = i;
    if (!isWhiteSpace(decodeCodePoint(t, next))) return i;
    i = next;
  }
  return i;
}

}  // namespace

// White space goes out at once unless it may turn out to be trailing.
void Layout::writeSpace(std::string_view space) {
  if (space.empty()) return;
  blankOwed_ = false;
  if (dropping_)
    heldSpace_.append(space);
  else
    out_.append(space);
}

void Layout::writeBlanks(std::int64_t count) {
  static constexpr std::string_view blanks = "                                ";
  while (count > 0) {
    std::size_t n = count < static_cast<std::int64_t>(blanks.size())
                        ? static_cast<std::size_t>(count)
                        : blanks.size();
    writeSpace(blanks.substr(0, n));
    count -= static_cast<std::int64_t>(n);
  }
}

// Two blanks per level; nothing at level 0 or below.
void Layout::writeIndentation(std::int64_t level) {
  if (level > 0) writeBlanks(2 * level);
}

// A visible character is coming: the owed blank or the held white space goes before it.
void Layout::beginVisible() {
  if (blankOwed_) {
    out_.put(' ');
    blankOwed_ = false;
  } else if (!heldSpace_.empty()) {
    out_.append(heldSpace_);
    heldSpace_.clear();
  }
  dropping_ = false;
}

// The indentation a token owes when it is the first one after a line break.
void Layout::startToken() {
  if (indentOwed_) {
    writeIndentation(level_);
    indentOwed_ = false;
  }
}

// Completes the output of the held token now that the next token is known. Returns true when
// the next token was consumed with it (the ";" of "};").
bool Layout::settle(std::string_view next) {
  Held held = held_;
  held_ = Held::Nothing;
  switch (held) {
    case Held::Nothing:
      return false;
    case Held::Word:
      // Before a closing bracket or punctuation mark the word stands as it is; otherwise a blank
      // follows it if the next character is visible, and trailing white space is dropped.
      if (!isCloserOrPunct(next)) {
        dropping_ = true;
        blankOwed_ = true;
      }
      return false;
    case Held::WhiteSpace:
      // Kept as it is before a closing bracket; otherwise kept only if something visible follows.
      if (!isCloserOrPunct(next)) dropping_ = true;
      writeSpace(heldToken_);
      return false;
    case Held::Semicolon:
      out_.put('\n');
      indentOwed_ = true;
      return false;
    case Held::CloseBrace: {
      bool joined = next.size() == 1 && next[0] == ';';
      if (joined) out_.put(';');
      out_.put('\n');
      indentOwed_ = true;
      return joined;
    }
  }
  return false;
}

void Layout::token(std::string_view t) {
  if (settle(t)) return;
  if (t.size() == 1) {
    switch (t[0]) {
      case '[':
      case '(':
        startToken();
        beginVisible();
        out_.put(t[0]);
        return;
      case '{':
        // A brace starts a fresh line unless the layout is at the start of one, and a line
        // break follows it; the tokens after it are one level deeper.
        if (!indentOwed_) writeSpace("\n");
        writeIndentation(level_);
        beginVisible();
        out_.append("{\n");
        ++level_;
        indentOwed_ = true;
        return;
      case '}':
        if (!indentOwed_) writeSpace("\n");
        writeIndentation(level_ - 1);
        beginVisible();
        out_.put('}');
        --level_;
        indentOwed_ = false;
        held_ = Held::CloseBrace;
        return;
      case ';':
        startToken();
        beginVisible();
        out_.put(';');
        held_ = Held::Semicolon;
        return;
      default:
        break;
    }
  }
  startToken();
  std::size_t space = whiteSpacePrefix(t);
  if (space == t.size()) {
    heldToken_.assign(t);
    held_ = Held::WhiteSpace;
    return;
  }
  writeSpace(t.substr(0, space));
  beginVisible();
  out_.append(t.substr(space));
  held_ = Held::Word;
}

void Layout::integerToken(mpz_srcptr value) {
  settle(std::string_view());
  startToken();
  beginVisible();
  std::size_t room = mpz_sizeinbase(value, 10) + 2;
  char* digits = out_.reserve(room);
  mpz_get_str(digits, 10, value);
  out_.advance(std::strlen(digits));
  held_ = Held::Word;
}

void Layout::finish() {
  // The last token: a word or a semicolon ends the text, white space is dropped, and a closing
  // brace is followed by its line break.
  if (held_ == Held::CloseBrace) out_.put('\n');
  held_ = Held::Nothing;
  heldSpace_.clear();
  heldToken_.clear();
  dropping_ = false;
  blankOwed_ = false;
  indentOwed_ = false;
  level_ = 0;
}

void render(TextBuilder& out, const TokenDoc& d) {
  Layout layout(out);
  for (std::size_t i = 0; i < d.size(); ++i)
    layout.token(d.at(i));
  layout.finish();
}

std::string render(const TokenDoc& d) {
  StringBuilder out;
  render(out, d);
  return out.take();
}

}  // namespace Grammar
