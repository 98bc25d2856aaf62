// Input decoding on arbitrary bytes split into arbitrary chunks: the same characters, and the
// same first undecodable byte at the same place, as decoding the whole input at once, in UTF-8,
// ASCII, Latin-1 and some codesets of several bytes per character; and for UTF-8, ASCII and
// Latin-1 the text that a plain reading of each encoding gives.
//
// Input: one byte whose value picks how many of the next bytes give the piece sizes (0 to 7)
// and the output size (4 to 10), then those bytes, then the raw input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// Feeds the raw bytes in pieces whose sizes cycle through `pieces` (empty: all at once) to a
// decoder whose raw buffer grows in steps of rawChunk, and takes text in pieces of outSize
// bytes.
Outcome decode(const Codeset& codeset, const std::string& bytes, const std::string& pieces,
               std::size_t rawChunk, std::size_t outSize) {
  Decoder decoder(codeset, rawChunk);
  Outcome result;
  std::string out(outSize, '\0');
  std::size_t fed = 0, turn = 0;
  for (;;) {
    std::size_t written = 0;
    Decoder::Status s = decoder.decode(out.data(), out.size(), written);
    if (s == Decoder::Status::Text) {
      if (written == 0 || written > out.size()) std::abort();
      result.text.append(out.data(), written);
      continue;
    }
    if (s == Decoder::Status::End) return result;
    if (s == Decoder::Status::Undecodable) {
      result.badByte = decoder.badByte();
      return result;
    }
    if (fed == bytes.size()) {
      if (decoder.ended()) std::abort();  // asks for input after the end was announced
      decoder.endOfInput();
      continue;
    }
    std::size_t room = 0;
    char* space = decoder.rawSpace(room);
    std::size_t want = pieces.empty()
                           ? bytes.size()
                           : 1 + static_cast<unsigned char>(pieces[turn++ % pieces.size()]) % 16;
    std::size_t n = std::min({room, want, bytes.size() - fed});
    std::memcpy(space, bytes.data() + fed, n);
    decoder.commitRaw(n);
    fed += n;
  }
}

// Length of the well-formed UTF-8 sequence at the start of s, from the definition: the lead
// byte gives the length, the rest are continuation bytes, and the code point is the shortest
// encoding of a scalar value (no surrogates, nothing above U+10FFFF). 0 when ill-formed or cut
// short.
std::size_t wellFormedLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  std::size_t n;
  char32_t c;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

Outcome plainUtf8(const std::string& bytes) {
  Outcome o;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = wellFormedLength(std::string_view(bytes).substr(i));
    if (n == 0) {
      o.badByte = static_cast<unsigned char>(bytes[i]);
      break;
    }
    i += n;
  }
  o.text = bytes.substr(0, i);
  return o;
}

Outcome plainAscii(const std::string& bytes) {
  Outcome o;
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
    ++i;
  if (i < bytes.size()) o.badByte = static_cast<unsigned char>(bytes[i]);
  o.text = bytes.substr(0, i);
  return o;
}

Outcome plainLatin1(const std::string& bytes) {
  Outcome o;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      o.text.push_back(ch);
    } else {
      o.text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      o.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t split = std::min<std::size_t>(data[0] % 8, size - 1);
  std::string pieces(reinterpret_cast<const char*>(data + 1), split);
  std::string bytes(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  // Three with a plain reading to compare with, then codesets of locales whose characters take
  // several bytes, one of them stateful, for chunks against whole alone.
  static const Codeset codesets[] = {Codeset::named("UTF-8"),      Codeset::named("ANSI_X3.4-1968"),
                                     Codeset::named("ISO-8859-1"), Codeset::named("GB18030"),
                                     Codeset::named("SHIFT_JIS"),  Codeset::named("EUC-JP"),
                                     Codeset::named("BIG5-HKSCS")};
  const Outcome plain[] = {plainUtf8(bytes), plainAscii(bytes), plainLatin1(bytes)};
  for (std::size_t k = 0; k < std::size(codesets); ++k) {
    const Codeset& codeset = codesets[k];
    Outcome whole = decode(codeset, bytes, "", bytes.size() + 8, bytes.size() + 8);
    Outcome chunked = decode(codeset, bytes, pieces.empty() ? std::string("\x03") : pieces,
                             8 + (data[0] >> 3) % 8, 4 + (data[0] >> 3) % 7);
    if (!(whole == chunked)) {
      std::fprintf(stderr, "chunked decoding differs in %s\n", codeset.name.c_str());
      std::abort();
    }
    if (k < std::size(plain) && !(whole == plain[k])) {
      std::fprintf(stderr, "decoding differs from the plain reading of %s\n", codeset.name.c_str());
      std::abort();
    }
  }
  return 0;
}
