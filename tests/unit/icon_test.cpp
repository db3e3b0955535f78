// The executable's icon group: five 32-bit images, from 256 down to 16
// pixels, so Windows never scales the artwork itself at the common sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::uint32_t little(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + i]);
  return v;
}

std::uint32_t big32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(b[at + i]);
  return v;
}

struct IconImage {
  std::uint32_t side = 0;  // from the directory, where 0 stands for 256
  std::uint32_t bitsPerPixel = 0;
  std::string_view data;
};

TEST(Icon, HoldsTheFiveSizesAsThirtyTwoBitImages) {
  std::ifstream in(TARNWICK_SOURCE_DIR "/resources/tarnwick.ico", std::ios::binary);
  ASSERT_TRUE(in) << "no resources/tarnwick.ico";
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  const std::string_view b = file;
  ASSERT_GE(b.size(), 6u);
  EXPECT_EQ(little(b, 0, 2), 0u);
  EXPECT_EQ(little(b, 2, 2), 1u) << "not an icon";
  const std::uint32_t count = little(b, 4, 2);
  ASSERT_EQ(count, 5u);
  ASSERT_GE(b.size(), 6 + 16 * count);

  std::vector<IconImage> images;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    std::uint32_t width = little(b, entry, 1), height = little(b, entry + 1, 1);
    EXPECT_EQ(width, height);
    EXPECT_EQ(little(b, entry + 4, 2), 1u) << "planes";
    std::uint32_t size = little(b, entry + 8, 4), offset = little(b, entry + 12, 4);
    ASSERT_LE(std::uint64_t(offset) + size, b.size()) << "image " << i << " runs past the file";
    images.push_back({width == 0 ? 256 : width, little(b, entry + 6, 2), b.substr(offset, size)});
  }

  const std::uint32_t sides[] = {256, 64, 48, 32, 16};
  for (std::uint32_t i = 0; i < count; ++i) {
    const IconImage& image = images[i];
    SCOPED_TRACE("image of " + std::to_string(sides[i]));
    EXPECT_EQ(image.side, sides[i]);
    EXPECT_EQ(image.bitsPerPixel, 32u);
    std::string_view d = image.data;
    ASSERT_GE(d.size(), 40u);
    if (d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
      // A PNG image: 8 bits per channel, red, green, blue and alpha.
      ASSERT_EQ(d.substr(12, 4), "IHDR");
      EXPECT_EQ(big32(d, 16), image.side);
      EXPECT_EQ(big32(d, 20), image.side);
      EXPECT_EQ(std::uint8_t(d[24]), 8u) << "bit depth";
      EXPECT_EQ(std::uint8_t(d[25]), 6u) << "colour type";
    } else {
      // A device-independent bitmap: twice the height, for its AND mask.
      ASSERT_EQ(little(d, 0, 4), 40u) << "header size";
      EXPECT_EQ(little(d, 4, 4), image.side);
      EXPECT_EQ(little(d, 8, 4), 2 * image.side);
      EXPECT_EQ(little(d, 14, 2), 32u) << "bits per pixel";
      EXPECT_GE(d.size(), 40 + std::size_t(image.side) * image.side * 4) << "pixels missing";
    }
  }
}

}  // namespace
