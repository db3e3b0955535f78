// Where the window goes on a screen. Its sizes are given in pixels of the
// desktop's base scale (96 dots per inch) and grow with the screen's scale,
// so the window takes the same share of every screen; at 100 % they are
// plain pixels.
#pragma once

namespace twk {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// `size`, given at 96 dpi, in pixels of a screen of `dpi`, rounded to the
// nearest pixel.
int scaleForDpi(int size, unsigned dpi);

// A window of `width` × `height` centred in `area`; a window larger than the
// area is shrunk to it, so its title bar and borders stay within reach.
ScreenRect centredIn(const ScreenRect& area, int width, int height);

}  // namespace twk
