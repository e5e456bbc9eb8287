/*
 * Does byte-wise arithmetic on colours and simple tests and repairs on rectangles; the functions
 * work on their arguments alone and keep no state between calls.
 */
#include "lib/util/AGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

using vcl::TColor;
using vcl::TRect;

TColor ChangeColor(TColor Color, int Percent) {
  if (Percent == 0) return Color;
  Percent = std::clamp(Percent, -100, 100);
  // Round half to even (the default rounding mode); integer percentages
  // never fall on a half anyway.
  const int d = static_cast<int>(std::nearbyint(std::abs(Percent) * 256.0 / 100.0));
  // Only the bytes at shifts 0, 8 and 16 are put into the result, so the fourth byte ends up 0.
  // With Percent 10, d is 26 (25.6 rounded): a byte of 100 becomes 126 and one of 240 stops at
  // 255.
  TColor result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int byte = static_cast<int>((Color >> shift) & 0xFF);
    const int changed = std::clamp(Percent > 0 ? byte + d : byte - d, 0, 255);
    result |= static_cast<TColor>(changed) << shift;
  }
  return result;
}

TColor ColorToGray(TColor Color) {
  const TColor g = ((Color & 0xFF) + ((Color >> 8) & 0xFF) + ((Color >> 16) & 0xFF)) / 3;
  return g | g << 8 | g << 16;
}

bool RectInRect(const TRect& MainRect, const TRect& TestRect) {
  if (MainRect.IsEmpty() || TestRect.IsEmpty()) return false;
  return MainRect.Contains({TestRect.Left, TestRect.Top}) && MainRect.Contains({TestRect.Right, TestRect.Top}) &&
         MainRect.Contains({TestRect.Left, TestRect.Bottom}) &&
         MainRect.Contains({TestRect.Right, TestRect.Bottom});
}

TRect FixRect(const TRect& Rect) {
  TRect r = Rect;
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  return r;
}

// The result is complete before it is assigned, so Rect and Fixed may be the same object.
void FixRect(const TRect& Rect, TRect& Fixed) { Fixed = FixRect(Rect); }
