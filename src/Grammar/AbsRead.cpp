// Reader of the text form: the constructor-term notation of trees read back into values.
//
// The reader scans lexemes on demand and keeps the constructors it has begun on an explicit
// stack, so neither a chain of ten million constructors nor a value inside a million pairs of
// parentheses recurses. Every choice in the notation is decided by one lexeme of lookahead: a
// value starts with "(" or with its constructor word, a list goes on with "," or ends with "]",
// an integer starts with a minus or a number. So the reader follows a single path and any
// failure on it means the text has no reading at all.
//
// The one place where readings branch is an identifier text written as a character list inside
// k pairs of parentheses: each pair may belong to the text or to the list. All k + 1 branches
// read the same characters and end at the same place, so the reader counts them instead of
// following them; the readings of a value are then one value, one rest and a count.
#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"

namespace Grammar {

namespace {

// ---- Characters ------------------------------------------------------------------------------

enum CharClass : std::uint8_t {
  kSpace = 1,
  kWordStart = 2,  // a letter or an underscore
  kWordChar = 4,   // a letter, a digit, an underscore or an apostrophe
  kSymbol = 8,     // a character of the runs that make up operator lexemes such as the minus
};

constexpr std::array<std::uint8_t, 128> makeAsciiClasses() {
  std::array<std::uint8_t, 128> table{};
  for (int c = '\t'; c <= '\r'; ++c)
    table[c] = kSpace;
  table[' '] = kSpace;
  for (int c = 'a'; c <= 'z'; ++c)
    table[c] = kWordStart | kWordChar;
  for (int c = 'A'; c <= 'Z'; ++c)
    table[c] = kWordStart | kWordChar;
  for (int c = '0'; c <= '9'; ++c)
    table[c] = kWordChar;
  table['_'] = kWordStart | kWordChar;
  table['\''] = kWordChar;
  for (char c : std::string_view("!#$%&*+./:<=>?@\\^|-~"))
    table[static_cast<unsigned char>(c)] = kSymbol;
  return table;
}
constexpr std::array<std::uint8_t, 128> asciiClasses = makeAsciiClasses();

// White space beyond ASCII: no-break space, ogham space mark, the spaces U+2000 to U+200A, the
// narrow no-break space, the medium mathematical space and the ideographic space.
bool isSpaceBeyondAscii(char32_t c) {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Letters are the Unicode categories L*, digits N*, symbol characters Sm, Sc, Sk, So, Pd, Po
// and Pc.
std::uint8_t classBeyondAscii(char32_t c) {
  if (isSpaceBeyondAscii(c)) return kSpace;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return kWordStart | kWordChar;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return kWordChar;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
    case U_DASH_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
      return kSymbol;
    default:
      return 0;
  }
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of c as a digit of the base (8, 10 or 16), or -1.
int digitValue(char c, int base) {
  int d;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else
    return -1;
  return d < base ? d : -1;
}

// Escapes by name; SOH stands before SO so that a backslash and SOH is always U+0001.
struct NamedEscape {
  std::string_view name;
  char32_t code;
};
constexpr std::array<NamedEscape, 34> namedEscapes = {{
    {"NUL", 0},  {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},  {"ENQ", 5},   {"ACK", 6},
    {"BEL", 7},  {"BS", 8},   {"HT", 9},   {"LF", 10},  {"VT", 11},  {"FF", 12},   {"CR", 13},
    {"SO", 14},  {"SI", 15},  {"DLE", 16}, {"DC1", 17}, {"DC2", 18}, {"DC3", 19},  {"DC4", 20},
    {"NAK", 21}, {"SYN", 22}, {"ETB", 23}, {"CAN", 24}, {"EM", 25},  {"SUB", 26},  {"ESC", 27},
    {"FS", 28},  {"GS", 29},  {"RS", 30},  {"US", 31},  {"SP", 32},  {"DEL", 127},
}};

constexpr char32_t kLastCodePoint = 0x10FFFF;

// An EInt from a number's digits in its base, negated when asked; any size.
Exp integerValue(std::string_view digits, int base, bool negative) {
  std::uint64_t magnitude = 0;
  bool fits = true;
  for (char c : digits) {
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(digitValue(c, base)),
                               &magnitude)) {
      fits = false;
      break;
    }
  }
  constexpr std::uint64_t kMaxSmall = std::numeric_limits<std::int64_t>::max();
  if (fits && magnitude <= kMaxSmall)
    return EInt(negative ? -static_cast<std::int64_t>(magnitude)
                         : static_cast<std::int64_t>(magnitude));
  if (fits && negative && magnitude == kMaxSmall + 1)
    return EInt(std::numeric_limits<std::int64_t>::min());
  mpz_class value;
  mpz_set_str(value.get_mpz_t(), std::string(digits).c_str(), base);
  if (negative) mpz_neg(value.get_mpz_t(), value.get_mpz_t());
  return EInt(std::move(value));
}

// ---- The reader ------------------------------------------------------------------------------

// A constructor of Exp begun and waiting for a field.
struct Frame {
  Exp first;                 // EApp, EAdd, ESub: the first field, once read
  Ident parameter;           // EAbs: the parameter
  std::uint64_t opens : 56;  // pairs of parentheses around the value, closed once it is built
  std::uint64_t kind : 3;
  std::uint64_t secondField : 1;  // the field being read is the second
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::string_view rest() const { return text_.substr(pos_); }

  mpz_class count() const {
    if (bigCount_) return *bigCount_;
    mpz_class value;
    mpz_import(value.get_mpz_t(), 1, 1, sizeof count_, 0, 0, &count_);
    return value;
  }

  // A value at context precedence p: bare only at 10 or below, else inside parentheses.
  bool read(int p, Exp& out);
  bool read(int p, Ident& out);
  bool read(int p, Program& out);

  // "[", no element or elements at precedence 0 separated by ",", "]"; the whole inside any
  // number of parentheses.
  template <class T>
  bool readList(std::vector<T>& out);

 private:
  std::size_t size() const { return text_.size(); }

  // ---- Lexemes: each skips the white space before it

  void skipSpace() {
    while (pos_ < size()) {
      auto b = static_cast<unsigned char>(text_[pos_]);
      if (b < 0x80) {
        if (!(asciiClasses[b] & kSpace)) return;
        ++pos_;
        continue;
      }
      std::size_t next = pos_;
      if (!isSpaceBeyondAscii(decodeCodePoint(text_, next))) return;
      pos_ = next;
    }
  }

  bool spaceAt(std::size_t i) const {
    auto b = static_cast<unsigned char>(text_[i]);
    if (b < 0x80) return asciiClasses[b] & kSpace;
    return isSpaceBeyondAscii(decodeCodePoint(text_, i));
  }

  // The class of the character at pos_, and where it ends.
  std::uint8_t classAt(std::size_t& next) const {
    auto b = static_cast<unsigned char>(text_[pos_]);
    next = pos_;
    if (b < 0x80) {
      ++next;
      return asciiClasses[b];
    }
    return classBeyondAscii(decodeCodePoint(text_, next));
  }

  // One of the punctuation characters ( ) [ ] ,
  bool takePunct(char c) {
    skipSpace();
    if (pos_ < size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::uint64_t takeOpens() {
    std::uint64_t opens = 0;
    while (takePunct('('))
      ++opens;
    return opens;
  }

  bool takeCloses(std::uint64_t closes) {
    for (; closes > 0; --closes)
      if (!takePunct(')')) return false;
    return true;
  }

  // A whole word, or an empty view when no word starts here.
  std::string_view takeWord() {
    skipSpace();
    std::size_t start = pos_;
    std::uint8_t wanted = kWordStart;
    while (pos_ < size()) {
      std::size_t next;
      if (!(classAt(next) & wanted)) break;
      pos_ = next;
      wanted = kWordChar;
    }
    return text_.substr(start, pos_ - start);
  }

  // A number that denotes an integer (no fraction, no exponent), negated when asked.
  bool takeInteger(bool negative, Exp& out);
  // "-" standing alone as a symbol run: 1; no symbol run: 0; any other run: -1.
  int takeMinus();
  bool takeStringLiteral();
  bool takeCharLiteral(char32_t& out);
  // After a backslash: the escape, one character.
  bool takeEscape(char32_t& out);
  bool takeNumericEscape(int base, char32_t& out);

  // ---- Fields

  bool readIntegerField(Exp& out);
  // The text of an Ident, into text_buffer_.
  bool readIdentText();
  bool readCharacterList();
  Ident makeIdent();

  void countReadings(std::uint64_t factor);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string identText_;
  std::optional<IdentPool> pool_;
  unsigned identsMade_ = 0;
  std::uint64_t count_ = 1;
  std::optional<mpz_class> bigCount_;  // the count, once it outgrows 64 bits
};

int Reader::takeMinus() {
  skipSpace();
  std::size_t start = pos_;
  while (pos_ < size()) {
    std::size_t next;
    if (!(classAt(next) & kSymbol)) break;
    pos_ = next;
  }
  if (pos_ == start) return 0;
  return (pos_ - start == 1 && text_[start] == '-') ? 1 : -1;
}

bool Reader::takeInteger(bool negative, Exp& out) {
  skipSpace();
  if (pos_ >= size() || !isAsciiDigit(text_[pos_])) return false;
  auto digitAt = [&](std::size_t i, int base) {
    return i < size() && digitValue(text_[i], base) >= 0;
  };
  int base = 10;
  std::size_t start = pos_;
  // 0x1F and 0o17; a 0x or 0o without a digit of its base is the number 0 before a word.
  if (text_[pos_] == '0' && pos_ + 1 < size()) {
    char marker = text_[pos_ + 1];
    if ((marker == 'x' || marker == 'X') && digitAt(pos_ + 2, 16))
      base = 16;
    else if ((marker == 'o' || marker == 'O') && digitAt(pos_ + 2, 8))
      base = 8;
    if (base != 10) start = pos_ + 2;
  }
  std::size_t end = start;
  while (digitAt(end, base))
    ++end;
  if (base == 10) {
    // A fraction or an exponent makes a number that is not an integer; it is never read as the
    // shorter number before it.
    if (end + 1 < size() && text_[end] == '.' && isAsciiDigit(text_[end + 1])) return false;
    if (end < size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t i = end + 1;
      if (i < size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i < size() && isAsciiDigit(text_[i])) return false;
    }
  }
  out = integerValue(text_.substr(start, end - start), base, negative);
  pos_ = end;
  return true;
}

bool Reader::takeNumericEscape(int base, char32_t& out) {
  std::size_t start = pos_;
  char32_t value = 0;
  bool tooBig = false;
  // Every digit that follows belongs to the escape, however many there are.
  for (; pos_ < size(); ++pos_) {
    int d = digitValue(text_[pos_], base);
    if (d < 0) break;
    if (!tooBig) {
      value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
      tooBig = value > kLastCodePoint;
    }
  }
  if (pos_ == start || tooBig) return false;
  out = value;
  return true;
}

bool Reader::takeEscape(char32_t& out) {
  if (pos_ >= size()) return false;
  char c = text_[pos_];
  switch (c) {
    case 'a':
      out = 7;
      break;
    case 'b':
      out = 8;
      break;
    case 'f':
      out = 12;
      break;
    case 'n':
      out = 10;
      break;
    case 'r':
      out = 13;
      break;
    case 't':
      out = 9;
      break;
    case 'v':
      out = 11;
      break;
    case '\\':
    case '"':
    case '\'':
      out = static_cast<char32_t>(c);
      break;
    case '^': {
      // \^@ is U+0000, \^A to \^Z are U+0001 to U+001A, then \^[ \^\ \^] \^^ \^_
      if (pos_ + 1 >= size() || text_[pos_ + 1] < '@' || text_[pos_ + 1] > '_') return false;
      out = static_cast<char32_t>(text_[pos_ + 1] - '@');
      pos_ += 2;
      return true;
    }
    case 'o':
    case 'O':
      ++pos_;
      return takeNumericEscape(8, out);
    case 'x':
    case 'X':
      ++pos_;
      return takeNumericEscape(16, out);
    default:
      if (isAsciiDigit(c)) return takeNumericEscape(10, out);
      for (const NamedEscape& e : namedEscapes) {
        if (text_.substr(pos_, e.name.size()) == e.name) {
          out = e.code;
          pos_ += e.name.size();
          return true;
        }
      }
      return false;
  }
  ++pos_;
  return true;
}

// A double quote, characters and escapes, a double quote; the characters go to identText_.
// Inside a string a backslash and an ampersand, and a gap (a backslash, white space, a
// backslash), stand for nothing.
bool Reader::takeStringLiteral() {
  ++pos_;  // the opening double quote
  for (;;) {
    std::size_t run = pos_;
    while (run < size()) {
      auto b = static_cast<unsigned char>(text_[run]);
      if (b == '"' || b == '\\' || b >= 0x80) break;
      ++run;
    }
    identText_.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= size()) return false;  // never closed
    auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b >= 0x80) {
      appendCodePoint(identText_, decodeCodePoint(text_, pos_));
      continue;
    }
    ++pos_;  // the backslash
    if (pos_ >= size()) return false;
    if (text_[pos_] == '&') {
      ++pos_;
      continue;
    }
    if (spaceAt(pos_)) {
      skipSpace();
      if (pos_ >= size() || text_[pos_] != '\\') return false;
      ++pos_;
      continue;
    }
    char32_t c;
    if (!takeEscape(c)) return false;
    appendCodePoint(identText_, c);
  }
}

// An apostrophe, one character other than an apostrophe or a backslash, or one escape, and an
// apostrophe.
bool Reader::takeCharLiteral(char32_t& out) {
  skipSpace();
  if (pos_ >= size() || text_[pos_] != '\'') return false;
  ++pos_;
  if (pos_ >= size() || text_[pos_] == '\'') return false;
  if (text_[pos_] == '\\') {
    ++pos_;
    if (!takeEscape(out)) return false;
  } else {
    out = decodeCodePoint(text_, pos_);
  }
  if (pos_ >= size() || text_[pos_] != '\'') return false;
  ++pos_;
  return true;
}

void Reader::countReadings(std::uint64_t factor) {
  if (factor == 1) return;
  std::uint64_t product;
  if (!bigCount_ && !__builtin_mul_overflow(count_, factor, &product)) {
    count_ = product;
    return;
  }
  if (!bigCount_) bigCount_ = count();
  mpz_class f;
  mpz_import(f.get_mpz_t(), 1, 1, sizeof factor, 0, 0, &factor);
  *bigCount_ *= f;
}

// An integer: a number, or a minus and a number, inside any number of parentheses.
bool Reader::readIntegerField(Exp& out) {
  std::uint64_t opens = takeOpens();
  int minus = takeMinus();
  if (minus < 0) return false;
  return takeInteger(minus == 1, out) && takeCloses(opens);
}

// An identifier text: a string literal or a character list, inside any number of parentheses.
// With k pairs around a character list there are k + 1 readings: the list has parentheses of
// its own, and each pair may be the text's or the list's.
bool Reader::readIdentText() {
  identText_.clear();
  std::uint64_t opens = takeOpens();
  skipSpace();
  if (pos_ >= size()) return false;
  if (text_[pos_] == '"') {
    if (!takeStringLiteral()) return false;
  } else if (text_[pos_] == '[') {
    ++pos_;
    if (!readCharacterList()) return false;
    countReadings(opens + 1);
  } else {
    return false;
  }
  return takeCloses(opens);
}

// After "[": "]" at once, or character literals, each inside any number of parentheses,
// separated by ",", then "]".
bool Reader::readCharacterList() {
  if (takePunct(']')) return true;
  for (;;) {
    std::uint64_t opens = takeOpens();
    char32_t c;
    if (!takeCharLiteral(c) || !takeCloses(opens)) return false;
    appendCodePoint(identText_, c);
    if (takePunct(',')) continue;
    return takePunct(']');
  }
}

Ident Reader::makeIdent() {
  // A text form that names one variable a million times holds its text once; a small one
  // does not pay for the pool.
  if (!pool_ && ++identsMade_ <= 8) return Ident(identText_);
  if (!pool_) pool_.emplace();
  return pool_->get(identText_);
}

// Ident -> "Ident" text
bool Reader::read(int p, Ident& out) {
  std::uint64_t opens = takeOpens();
  if (opens == 0 && p > 10) return false;
  if (takeWord() != "Ident" || !readIdentText()) return false;
  out = makeIdent();
  return takeCloses(opens);
}

// Program -> "Program" Exp
bool Reader::read(int p, Program& out) {
  std::uint64_t opens = takeOpens();
  if (opens == 0 && p > 10) return false;
  Exp exp;
  if (takeWord() != "Program" || !read(11, exp)) return false;
  out = Program(std::move(exp));
  return takeCloses(opens);
}

// Exp -> "EId" Ident | "EInt" Integer | "EApp" Exp Exp | "EAdd" Exp Exp | "ESub" Exp Exp
//      | "EAbs" Ident Exp
// with every field at precedence 11. The constructors begun wait on stack_ for their fields.
bool Reader::read(int p, Exp& out) {
  const std::size_t base = stack_.size();
  int precedence = p;
  for (;;) {
    // Start a value: its parentheses, its word, and the fields that hold no Exp.
    std::uint64_t opens = takeOpens();
    if (opens == 0 && precedence > 10) return false;
    std::string_view word = takeWord();
    Exp value;
    if (word == "EId") {
      Ident id;
      if (!read(11, id)) return false;
      value = EId(std::move(id));
    } else if (word == "EInt") {
      if (!readIntegerField(value)) return false;
    } else {
      Frame frame{Exp(), Ident(), opens, 0, 0};
      if (word == "EApp") {
        frame.kind = static_cast<std::uint64_t>(ExpKind::EApp);
      } else if (word == "EAdd") {
        frame.kind = static_cast<std::uint64_t>(ExpKind::EAdd);
      } else if (word == "ESub") {
        frame.kind = static_cast<std::uint64_t>(ExpKind::ESub);
      } else if (word == "EAbs") {
        frame.kind = static_cast<std::uint64_t>(ExpKind::EAbs);
        frame.secondField = 1;
        if (!read(11, frame.parameter)) return false;
      } else {
        return false;
      }
      stack_.push_back(std::move(frame));
      precedence = 11;
      continue;
    }
    // A value is complete: close its parentheses and hand it to the constructor waiting for it,
    // which may complete in turn.
    for (;;) {
      if (!takeCloses(opens)) return false;
      if (stack_.size() == base) {
        out = std::move(value);
        return true;
      }
      Frame& top = stack_.back();
      if (!top.secondField) {
        top.first = std::move(value);
        top.secondField = 1;
        break;
      }
      switch (static_cast<ExpKind>(top.kind)) {
        case ExpKind::EApp:
          value = EApp(std::move(top.first), std::move(value));
          break;
        case ExpKind::EAdd:
          value = EAdd(std::move(top.first), std::move(value));
          break;
        case ExpKind::ESub:
          value = ESub(std::move(top.first), std::move(value));
          break;
        default:
          value = EAbs(std::move(top.parameter), std::move(value));
          break;
      }
      opens = top.opens;
      stack_.pop_back();
    }
    precedence = 11;
  }
}

template <class T>
bool Reader::readList(std::vector<T>& out) {
  std::uint64_t opens = takeOpens();
  if (!takePunct('[')) return false;
  if (!takePunct(']')) {
    for (;;) {
      T value;
      if (!read(0, value)) return false;
      out.push_back(std::move(value));
      if (takePunct(',')) continue;
      if (!takePunct(']')) return false;
      break;
    }
  }
  return takeCloses(opens);
}

// Lists every copy of the counted readings.
template <class T>
std::vector<Reading<T>> listReadings(std::vector<CountedReading<T>> counted) {
  std::vector<Reading<T>> readings;
  for (CountedReading<T>& reading : counted) {
    if (!mpz_fits_ulong_p(reading.count.get_mpz_t()) ||
        mpz_get_ui(reading.count.get_mpz_t()) > readings.max_size() - readings.size())
      throw std::length_error("too many readings of the text form to list");
    std::size_t copies = mpz_get_ui(reading.count.get_mpz_t());
    readings.reserve(readings.size() + copies);
    for (std::size_t i = 1; i < copies; ++i)
      readings.push_back(Reading<T>{reading.value, reading.rest});
    readings.push_back(Reading<T>{std::move(reading.value), reading.rest});
  }
  return readings;
}

}  // namespace

template <class T>
std::vector<CountedReading<T>> readTextFormCounted(int p, std::string_view text) {
  Reader reader(text);
  T value;
  if (!reader.read(p, value)) return {};
  std::vector<CountedReading<T>> readings;
  readings.push_back(CountedReading<T>{std::move(value), reader.rest(), reader.count()});
  return readings;
}

template <class T>
std::vector<CountedReading<std::vector<T>>> readTextFormListCounted(std::string_view text) {
  Reader reader(text);
  std::vector<T> values;
  if (!reader.readList(values)) return {};
  std::vector<CountedReading<std::vector<T>>> readings;
  readings.push_back(
      CountedReading<std::vector<T>>{std::move(values), reader.rest(), reader.count()});
  return readings;
}

template std::vector<CountedReading<Program>> readTextFormCounted<Program>(int, std::string_view);
template std::vector<CountedReading<Exp>> readTextFormCounted<Exp>(int, std::string_view);
template std::vector<CountedReading<Ident>> readTextFormCounted<Ident>(int, std::string_view);
template std::vector<CountedReading<std::vector<Program>>> readTextFormListCounted<Program>(
    std::string_view);
template std::vector<CountedReading<std::vector<Exp>>> readTextFormListCounted<Exp>(
    std::string_view);
template std::vector<CountedReading<std::vector<Ident>>> readTextFormListCounted<Ident>(
    std::string_view);

std::vector<Reading<Program>> readTextFormProgram(int p, std::string_view text) {
  return listReadings(readTextFormCounted<Program>(p, text));
}
std::vector<Reading<Exp>> readTextFormExp(int p, std::string_view text) {
  return listReadings(readTextFormCounted<Exp>(p, text));
}
std::vector<Reading<Ident>> readTextFormIdent(int p, std::string_view text) {
  return listReadings(readTextFormCounted<Ident>(p, text));
}
std::vector<Reading<std::vector<Program>>> readTextFormListProgram(std::string_view text) {
  return listReadings(readTextFormListCounted<Program>(text));
}
std::vector<Reading<std::vector<Exp>>> readTextFormListExp(std::string_view text) {
  return listReadings(readTextFormListCounted<Exp>(text));
}
std::vector<Reading<std::vector<Ident>>> readTextFormListIdent(std::string_view text) {
  return listReadings(readTextFormListCounted<Ident>(text));
}

}  // namespace Grammar
