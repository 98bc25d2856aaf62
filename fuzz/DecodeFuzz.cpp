// Input decoding on arbitrary bytes split into arbitrary chunks: the same characters, and the
// same first undecodable byte at the same place, as decoding the whole input at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Source.hpp"

namespace {

using Checker::Codeset;
using Checker::Decoder;

struct Outcome {
  std::string text;
  int badByte = -1;
  bool operator==(const Outcome&) const = default;
};

// Feeds the raw bytes in pieces whose sizes cycle through `pieces`, and takes text in pieces
// of outSize bytes.
Outcome decode(const Codeset& codeset, const std::string& bytes, const std::string& pieces,
               std::size_t outSize) {
  Decoder decoder(codeset);
  Outcome result;
  std::string out(outSize, '\0');
  std::size_t fed = 0, turn = 0;
  for (;;) {
    std::size_t written = 0;
    Decoder::Status s = decoder.decode(out.data(), out.size(), written);
    if (s == Decoder::Status::Text) {
      result.text.append(out.data(), written);
      continue;
    }
    if (s == Decoder::Status::End) return result;
    if (s == Decoder::Status::Undecodable) {
      result.badByte = decoder.badByte();
      return result;
    }
    if (fed == bytes.size()) {
      decoder.endOfInput();
      continue;
    }
    std::size_t room = 0;
    char* space = decoder.rawSpace(room);
    std::size_t want = pieces.empty() ? bytes.size()
                                      : 1 + static_cast<unsigned char>(pieces[turn++ % pieces.size()]) % 16;
    std::size_t n = std::min({room, want, bytes.size() - fed});
    std::memcpy(space, bytes.data() + fed, n);
    decoder.commitRaw(n);
    fed += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t split = std::min<std::size_t>(data[0] % 8, size - 1);
  std::string pieces(reinterpret_cast<const char*>(data + 1), split);
  std::string bytes(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  static const Codeset codesets[] = {Codeset::named("UTF-8"), Codeset::named("ANSI_X3.4-1968"),
                                     Codeset::named("ISO-8859-1")};
  for (const Codeset& codeset : codesets) {
    Outcome whole = decode(codeset, bytes, "", 1 << 16);
    Outcome chunked = decode(codeset, bytes, pieces.empty() ? std::string("\x03") : pieces,
                             4 + data[0] % 7);
    if (!(whole == chunked)) {
      std::fprintf(stderr, "chunked decoding differs in %s\n", codeset.name.c_str());
      std::abort();
    }
  }
  return 0;
}
