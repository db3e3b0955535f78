#include "platform/random.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "platform/library.h"
#include "platform/win32/win32.h"

namespace twk {

namespace {

#define TWK_BCRYPT_FUNCTIONS(X) X(BCryptGenRandom)
struct Bcrypt {
  static constexpr const char* library = "bcrypt.dll";
  TWK_FUNCTION_TABLE(TWK_BCRYPT_FUNCTIONS)
};

}  // namespace

Result<void> randomBytes(std::span<unsigned char> out) {
  const Bcrypt* bcrypt = systemFunctions<Bcrypt>();
  if (!bcrypt) return fail("BCryptGenRandom: " + win32::systemMessage(ERROR_PROC_NOT_FOUND));
  // With the system's preferred generator, no algorithm handle.
  NTSTATUS status = bcrypt->BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return fail(std::string("BCryptGenRandom: ") + code);
  }
  return {};
}

}  // namespace twk
