#include "db/core/ORVStrUtils.h"

#include <string_view>

namespace {

std::u16string_view View(const char16_t* text, int length) {
  if (length >= 0) return {text, static_cast<size_t>(length)};
  return std::u16string_view(text);
}

int DefaultCompare(std::uint32_t, std::uint32_t flags, const char16_t* text1, int length1, const char16_t* text2,
                   int length2) {
  std::u16string_view a = View(text1, length1), b = View(text2, length2);
  int c = (flags & NORM_IGNORECASE) ? WideCompareText(a, b) : WideCompareStr(a, b);
  return c < 0 ? 1 : c == 0 ? 2 : 3;
}

// The mapped text replaces the buffer only where it has the same length in
// UTF-16 units (a simple mapping across planes would not fit in place).
template <std::u16string (*Map)(std::u16string_view)>
std::uint32_t MapInPlace(char16_t* buffer, std::uint32_t length) {
  std::u16string mapped = Map(std::u16string_view(buffer, length));
  if (mapped.size() == length) mapped.copy(buffer, length);
  return length;
}

}  // namespace

TCompareStringW CompareStringW = DefaultCompare;
TCharUpperBuffW CharUpperBuffW = MapInPlace<WideUpperCase>;
TCharLowerBuffW CharLowerBuffW = MapInPlace<WideLowerCase>;

namespace dbcore {
void ResetStringFunctions() {
  CompareStringW = DefaultCompare;
  CharUpperBuffW = MapInPlace<WideUpperCase>;
  CharLowerBuffW = MapInPlace<WideLowerCase>;
}
}  // namespace dbcore
