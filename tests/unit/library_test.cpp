// Function tables taken from a library while the program runs.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/library.h"

// Declared for its type only: no library has it.
extern "C" int tarnwickNoSuchFunction(int);

namespace twk {
namespace {

// The C library, which both systems have where their own programs find it.
#ifdef _WIN32
constexpr const char* cLibrary = "msvcrt.dll";
#else
constexpr const char* cLibrary = "libc.so.6";
#endif

#define TWK_PRESENT_FUNCTIONS(X) X(strlen) X(strcmp)
struct Present {
  static constexpr const char* library = cLibrary;
  TWK_FUNCTION_TABLE(TWK_PRESENT_FUNCTIONS)
};
#define TWK_ONE_MISSING_FUNCTIONS(X) X(strlen) X(tarnwickNoSuchFunction)
struct OneMissing {
  static constexpr const char* library = cLibrary;
  TWK_FUNCTION_TABLE(TWK_ONE_MISSING_FUNCTIONS)
};
struct NoLibrary {
  static constexpr const char* library = "tarnwick-no-such-library";
  TWK_FUNCTION_TABLE(TWK_PRESENT_FUNCTIONS)
};

TEST(FunctionTable, LoadsWholeOrNotAtAll) {
  const Present* present = systemFunctions<Present>();
  ASSERT_TRUE(present);
  EXPECT_EQ(present->strlen("tarnwick"), 8u);
  EXPECT_LT(present->strcmp("a", "b"), 0);
  EXPECT_EQ(systemFunctions<Present>(), present) << "loaded once";

  EXPECT_EQ(systemFunctions<OneMissing>(), nullptr);
  EXPECT_EQ(systemFunctions<NoLibrary>(), nullptr);
  EXPECT_FALSE(Library::system(NoLibrary::library));
  EXPECT_FALSE(loadFunctions<Present>(Library()));
}

}  // namespace
}  // namespace twk
