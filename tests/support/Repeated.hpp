// Checks of very long expected texts without building them: runs of one repeated piece.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport {

// Expects count repetitions of piece at pos in text; returns the position after the run, or
// npos (with a failure recorded) where the run breaks.
inline std::size_t skipRepeated(const std::string& text, std::size_t pos, std::string_view piece,
                                std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (text.compare(pos, piece.size(), piece) != 0) {
      ADD_FAILURE() << "repetition " << k << " of \"" << piece << "\" broken at " << pos;
      return std::string::npos;
    }
    pos += piece.size();
  }
  return pos;
}

}  // namespace testsupport
