#include "shell/internal_placement.h"

#include <algorithm>
#include <cstdint>

namespace twk {

int scaleForDpi(int size, unsigned dpi) {
  std::int64_t scaled = std::int64_t(size) * dpi;
  return int((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

ScreenRect centredIn(const ScreenRect& area, int width, int height) {
  width = std::min(width, area.right - area.left);
  height = std::min(height, area.bottom - area.top);
  int left = area.left + (area.right - area.left - width) / 2;
  int top = area.top + (area.bottom - area.top - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace twk
