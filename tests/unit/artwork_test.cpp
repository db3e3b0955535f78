#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/static_files.h"

namespace {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The size from the IHDR chunk, which a valid PNG must carry first.
std::optional<PngSize> pngSize(std::string_view b) {
  constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  if (b.size() < 24 || b.substr(0, 8) != signature || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return PngSize{bigEndian32(b, 16), bigEndian32(b, 20)};
}

// The about dialog shows the product logo 312 px wide and the maker's mark
// 56 px high; anything below twice that is blurry on a high-density screen.
TEST(Artwork, ImagesAreValidPngsOfUsableSize) {
  struct Case {
    std::string_view name;
    std::uint32_t minWidth, minHeight;
    bool exact;
  };
  for (const Case& c : {Case{"favicon.png", 64, 64, true}, Case{"logo_tarnwick.png", 624, 0, false},
                        Case{"logo_brenholt_hd.png", 0, 112, false}}) {
    SCOPED_TRACE(c.name);
    auto bytes = twk::staticFile(c.name);
    ASSERT_TRUE(bytes);
    auto size = pngSize(*bytes);
    ASSERT_TRUE(size);
    if (c.exact) {
      EXPECT_EQ(size->width, c.minWidth);
      EXPECT_EQ(size->height, c.minHeight);
    } else {
      EXPECT_GE(size->width, c.minWidth);
      EXPECT_GE(size->height, c.minHeight);
    }
  }
}

}  // namespace
