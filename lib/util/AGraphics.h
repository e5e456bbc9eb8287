// The library's small colour and rectangle functions and the embossed-text
// styles shared by buttons and labels. Colours are the raw 32-bit values
// ($00BBGGRR): the functions work on the three low bytes as stored, so a
// system-colour constant is treated as its bytes, never resolved.
//
// Threads: any. Failure: none.
#pragma once

#include "platform/vcl/Graphics.h"

enum TTextStyle { tsNormal, tsRaised, tsRecessed, tsShadow, tsHiLite };

// Percent 0 returns Color as it is. Otherwise Percent is limited to
// -100..100 and D = round(|Percent| * 256 / 100) is added to (or, for a
// negative Percent, taken from) each of the three low bytes, each limited to
// 0..255; the fourth byte of the result is 0.
vcl::TColor ChangeColor(vcl::TColor Color, int Percent);

// The mean of the three low bytes in all three bytes.
vcl::TColor ColorToGray(vcl::TColor Color);

// False when either rectangle is empty; otherwise whether all four corners
// (Left, Top), (Right, Top), (Left, Bottom), (Right, Bottom) of TestRect lie
// in MainRect by the point-in-rectangle rule (right and bottom edges count as
// outside, so a rectangle is not inside itself).
bool RectInRect(const vcl::TRect& MainRect, const vcl::TRect& TestRect);

// The rectangle with Left and Right, and Top and Bottom, exchanged where the
// first exceeds the second.
vcl::TRect FixRect(const vcl::TRect& Rect);
void FixRect(const vcl::TRect& Rect, vcl::TRect& Fixed);
