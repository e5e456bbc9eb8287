/*
 * Folds file name and mask into vectors of code points, so that '?' takes one character and not
 * one byte, then walks both in a single greedy pass. When that fails and the mask ends in ".*", a
 * second pass runs with those two characters cut off.
 */
#include "platform/rtl/Wildcard.h"

#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

namespace {

std::vector<char32_t> Folded(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < s.size();) out.push_back(rtl::FoldCase(rtl::NextCodePoint(s, pos)));
  return out;
}

// Classic two-pointer match with one backtrack point for the last '*'.
bool Match(const std::vector<char32_t>& name, const std::vector<char32_t>& mask) {
  size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || (mask[m] != U'*' && mask[m] == name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::string_view::npos) {
      // Let the last '*' take one character more and try again. For "abcbc" against "a*bc"
      // starName goes from 1 to 3, where the tail "bc" fits.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view fileName, std::string_view mask) {
  std::vector<char32_t> name = Folded(fileName), pattern = Folded(mask);
  if (Match(name, pattern)) return true;
  // "name.*" also stands for "name" without an extension.
  if (pattern.size() >= 2 && pattern[pattern.size() - 1] == U'*' && pattern[pattern.size() - 2] == U'.') {
    pattern.resize(pattern.size() - 2);
    return Match(name, pattern);
  }
  return false;
}
