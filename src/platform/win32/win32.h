// What the Windows files of the platform layer share: UTF-16 at the edge of
// every system call, the system's error messages and owned handles.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/owned.h"
#include "platform/result.h"

namespace twk::win32 {

// UTF-8 to UTF-16 and back. Invalid sequences become U+FFFD.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's text for an error code, without the final line break.
std::string systemMessage(DWORD error);

// "<op> <path>: <system message>", the form every file failure takes.
Error failure(std::string_view op, std::string_view path, DWORD error);

// A kernel handle. The system's calls answer "none" with a null handle or
// with INVALID_HANDLE_VALUE, depending on the call; both are held as null.
struct HandleTraits {
  using Value = HANDLE;
  using Error = DWORD;
  static constexpr HANDLE none = nullptr;
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static DWORD close(HANDLE h) { return CloseHandle(h) ? 0 : GetLastError(); }
};
using Handle = Owned<HandleTraits>;

// The value of an environment variable, "" when it is not set.
std::string environmentValue(const wchar_t* name);

}  // namespace twk::win32
