// Where the Windows host puts its window: sizes grow with the screen's scale
// and the window is centred in the part of the screen the taskbar leaves.
#include <gtest/gtest.h>

#include "shell/internal_placement.h"

namespace twk {
namespace {

TEST(Placement, SizesGrowWithTheScreensScale) {
  struct Case {
    int size;
    unsigned dpi;
    int scaled;
  };
  for (const Case& c : {Case{720, 96, 720}, Case{480, 120, 600}, Case{720, 144, 1080},
                        Case{820, 168, 1435}, Case{1280, 192, 2560},
                        // 125 % of an odd size rounds to the nearer pixel.
                        Case{7, 120, 9}, Case{5, 120, 6}}) {
    EXPECT_EQ(scaleForDpi(c.size, c.dpi), c.scaled) << c.size << " @ " << c.dpi;
  }
}

TEST(Placement, CentresInTheWorkArea) {
  // A taskbar at the bottom, and one at the left of a screen whose origin is
  // not the primary's corner.
  EXPECT_EQ(centredIn({0, 0, 1920, 1040}, 1280, 820), (ScreenRect{320, 110, 1600, 930}));
  EXPECT_EQ(centredIn({48, -200, 1968, 880}, 1280, 820), (ScreenRect{368, -70, 1648, 750}));
}

TEST(Placement, AWindowLargerThanTheWorkAreaIsShrunkToIt) {
  EXPECT_EQ(centredIn({0, 0, 1366, 728}, 1600, 1025), (ScreenRect{0, 0, 1366, 728}));
  EXPECT_EQ(centredIn({0, 0, 1024, 728}, 1280, 600), (ScreenRect{0, 64, 1024, 664}));
}

}  // namespace
}  // namespace twk
