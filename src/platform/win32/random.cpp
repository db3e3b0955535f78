#include "platform/random.h"

#include <windows.h>

#include <cstdio>

#include "platform/system_library.h"
#include "platform/win32/win32.h"

namespace twk {

namespace {

// BCryptGenRandom with the system's preferred generator.
using GenRandom = LONG(WINAPI*)(void* algorithm, unsigned char* buffer, ULONG size, ULONG flags);
constexpr ULONG useSystemPreferredRng = 0x00000002;

}  // namespace

Result<void> randomBytes(std::span<unsigned char> out) {
  static const auto genRandom = systemFunction<GenRandom>(L"bcrypt.dll", "BCryptGenRandom");
  if (!genRandom) return fail("BCryptGenRandom: " + win32::systemMessage(ERROR_PROC_NOT_FOUND));
  LONG status =
      genRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), useSystemPreferredRng);
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return fail(std::string("BCryptGenRandom: ") + code);
  }
  return {};
}

}  // namespace twk
