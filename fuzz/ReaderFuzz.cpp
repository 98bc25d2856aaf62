// The reader of the text form on arbitrary text: no crash, and every reading's value, written
// again in its text form, reads back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Grammar/Abs.hpp"

namespace {

using namespace Grammar;

template <class T>
void checkReadings(int p, std::string_view text) {
  for (const Reading<T>& r : readTextForm<T>(p, text)) {
    std::string form = textForm(r.value);
    bool found = false;
    for (const Reading<T>& back : readTextForm<T>(0, form))
      if (back.rest.empty() && back.value == r.value) found = true;
    if (!found) {
      std::fprintf(stderr, "reading does not read back: %s\n", form.c_str());
      std::abort();
    }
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
  readTextFormList<Exp>(text);
  readTextFormList<Ident>(text);
  return 0;
}
