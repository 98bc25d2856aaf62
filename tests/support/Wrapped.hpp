// The expected text of a tree grown by wrapping it again and again, kept without copying the
// text at each step: the pieces put in front (the last one outermost) and the text behind.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class WrappedText {
 public:
  explicit WrappedText(std::string core) : core_(std::move(core)) {}
  void front(std::string piece) { before_.push_back(std::move(piece)); }
  void back(std::string_view piece) { after_.append(piece); }
  std::string text() const {
    std::string text;
    for (auto piece = before_.rbegin(); piece != before_.rend(); ++piece)
      text += *piece;
    return text.append(core_).append(after_);
  }

 private:
  std::string core_;
  std::vector<std::string> before_;
  std::string after_;
};

// Where two texts part, for a readable failure on texts of megabytes.
inline std::size_t firstDifference(const std::string& a, const std::string& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                  a.begin());
}

}  // namespace testsupport
