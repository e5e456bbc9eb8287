/*
 * Checks the colour and rectangle helpers against tables of worked results, with no state shared
 * between the tests.
 */
#include <gtest/gtest.h>

#include "lib/util/AGraphics.h"

using vcl::TColor;
using vcl::TRect;

// The percentage is taken of 255, rounded, and added to each of the three colour bytes, which are
// then clamped: 10 percent is 25.5, so 26, and 0x80 + 26 gives 0x9A. A change other than 0 clears
// the fourth byte.
TEST(AGraphicsTest, ChangeColorTable) {
  struct Case {
    TColor color;
    int percent;
    TColor expected;
  };
  const Case cases[] = {
      {0x808080, 10, 0x9A9A9A},   {0x000000, -10, 0x000000}, {0xFFFFFF, 200, 0xFFFFFF},
      {0x102030, 40, 0x768696},   {0x808080, -10, 0x666666}, {0x808080, 1, 0x838383},
      {0x123456, 0, 0x123456},    {0xFF123456, 0, 0xFF123456},  // 0 keeps even the fourth byte
      {0xFF000010, 10, 0x001A1A2A}, {0x00FF00, -100, 0x000000}, {0x000000, -300, 0x000000},
      {0x0000F0, 100, 0xFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChangeColor(c.color, c.percent), c.expected) << std::hex << c.color << " " << std::dec << c.percent;
}

// Gray is the mean of the three low bytes, (255 + 0 + 0) / 3 = 85 = 0x55; the fourth byte is
// dropped.
TEST(AGraphicsTest, ColorToGrayTable) {
  EXPECT_EQ(ColorToGray(0x0000FF), 0x555555u);
  EXPECT_EQ(ColorToGray(0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(ColorToGray(0xFF010203), 0x020202u);
}

// Left and top edges may coincide, but a right edge of 10 against 10 already counts as outside.
TEST(AGraphicsTest, RectInRectTable) {
  struct Case {
    TRect main, test;
    bool expected;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {2, 2, 10, 8}, false},  // right edge is outside
      {{0, 0, 10, 10}, {2, 2, 9, 9}, true},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, false},  // equal rectangles
      {{0, 0, 10, 10}, {0, 0, 9, 9}, true},
      {{0, 0, 10, 10}, {3, 3, 3, 5}, false},  // empty test rectangle
      {{0, 0, 0, 10}, {0, 0, 0, 0}, false},
      {{0, 0, 10, 10}, {-1, 2, 5, 5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RectInRect(c.main, c.test), c.expected);
}

TEST(AGraphicsTest, FixRectBothForms) {
  const TRect cases[][2] = {
      {{10, 20, 0, 5}, {0, 5, 10, 20}},
      {{0, 20, 10, 5}, {0, 5, 10, 20}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixRect(c[0]), c[1]);
    TRect fixed{};
    FixRect(c[0], fixed);
    EXPECT_EQ(fixed, c[1]);
  }
}
