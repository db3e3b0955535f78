#include <gtest/gtest.h>

#include "app/static_files.h"

TEST(EmbeddedFiles, HoldsThePinnedDiagramLibrary) {
  auto js = twk::staticFile("js/vendor/mermaid/dist/mermaid.min.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->size(), 2748992u);
}
