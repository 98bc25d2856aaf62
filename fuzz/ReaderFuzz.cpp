// The reader of the text form on arbitrary text: no crash, no blow-up, and every reading's
// value, written again in its text form, reads back to itself in exactly one way; printed as
// program text, where program text can stand for it, it parses back to itself.
//
// Input: one byte whose value picks the context precedence (0 to 12), then the text. A short
// text can have exponentially many equal readings, so only the counted readers are used here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"

namespace {

using namespace Grammar;

void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
  }
}

bool isSuffix(std::string_view rest, std::string_view text) {
  return rest.data() >= text.data() && rest.data() + rest.size() == text.data() + text.size();
}

template <class T>
std::string textAt(int p, const T& value) {
  StringBuilder out;
  textFormAt(out, p, value);
  return out.take();
}

// Written at precedence p, the value reads back at p as itself, once, with nothing left.
template <class T>
void checkWrittenReadsBack(int p, const T& value) {
  std::string form = textAt(p, value);
  auto back = readTextFormCounted<T>(p, form);
  check(back.size() == 1 && back[0].rest.empty() && back[0].count == 1 && back[0].value == value,
        "the written value reads back", form);
}

// Whether the text lexes as one identifier (not a reserved word).
bool lexesAsIdentifier(std::string_view text) {
  TokenList list(std::string{text});
  TokenList::Cursor cursor = list.cursor();
  TokenView t;
  if (!cursor.next(t) || t.kind != kIdent || t.text != text) return false;
  return !cursor.next(t);
}

// Whether the program text can stand for the tree: its identifiers lex as identifiers and its
// integers are not negative (the printer writes other trees too, but nothing reads them back).
bool printable(const Exp& root) {
  std::vector<Exp> todo{root};
  while (!todo.empty()) {
    Exp e = std::move(todo.back());
    todo.pop_back();
    switch (e.kind()) {
      case ExpKind::EId:
        if (!lexesAsIdentifier(e.identText())) return false;
        break;
      case ExpKind::EInt:
        if (sgn(e.integer()) < 0) return false;
        break;
      case ExpKind::EAbs:
        if (!lexesAsIdentifier(e.identText())) return false;
        todo.push_back(e.body());
        break;
      default:
        todo.push_back(e.left());
        todo.push_back(e.right());
        break;
    }
  }
  return true;
}

// A tree that program text can stand for, printed, parses back to itself.
void checkPrinted(const Exp& x) {
  std::string printed = printTree(x);
  if (!printable(x)) return;
  TokenList list = myLexer(printed);
  ParseResult<Exp> back = pExp(list);
  check(back.ok() && back.value() == x, "the printed tree parses back", printed);
}
void checkPrinted(const Program& x) {
  std::string printed = printTree(x);
  if (!printable(x.exp())) return;
  TokenList list = myLexer(printed);
  ParseResult<Program> back = pProgram(list);
  check(back.ok() && back.value() == x, "the printed program parses back", printed);
}
void checkPrinted(const Ident&) {}

template <class T>
void checkReadings(int p, std::string_view text) {
  for (const CountedReading<T>& r : readTextFormCounted<T>(p, text)) {
    check(r.count >= 1, "a reading occurs at least once");
    check(isSuffix(r.rest, text), "the rest is what follows the value");
    // What was read, taken alone, reads the same.
    std::string_view used = text.substr(0, text.size() - r.rest.size());
    auto alone = readTextFormCounted<T>(p, used);
    check(alone.size() == 1 && alone[0].rest.empty() && alone[0].value == r.value &&
              alone[0].count == r.count,
          "the text read, taken alone, reads the same", used);
    checkWrittenReadsBack(0, r.value);
    checkWrittenReadsBack(11, r.value);
    check(compare(r.value, r.value) == 0 && r.value == r.value, "a value equals itself");
    checkPrinted(r.value);
  }
}

template <class T>
void checkListReadings(std::string_view text) {
  for (const auto& r : readTextFormListCounted<T>(text)) {
    check(r.count >= 1, "a list reading occurs at least once");
    check(isSuffix(r.rest, text), "the rest is what follows the list");
    std::string form = textFormList(r.value);
    auto back = readTextFormListCounted<T>(form);
    check(
        back.size() == 1 && back[0].rest.empty() && back[0].count == 1 && back[0].value == r.value,
        "the written list reads back", form);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  int p = data[0] % 13;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  checkReadings<Program>(p, text);
  checkReadings<Exp>(p, text);
  checkReadings<Ident>(p, text);
  checkListReadings<Program>(text);
  checkListReadings<Exp>(text);
  checkListReadings<Ident>(text);
  return 0;
}
