// What the Windows files of the platform layer share: UTF-16 at the edge of
// every system call, the system's error messages and owned handles.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace twk::win32 {

// UTF-8 to UTF-16 and back. Invalid sequences become U+FFFD.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's text for an error code, without the final line break.
std::string systemMessage(DWORD error);

// "<op> <path>: <system message>", the form every file failure takes.
Error failure(std::string_view op, std::string_view path, DWORD error);

// A kernel handle owned by one value at a time. The destructor closes it
// quietly; `close` reports whether closing worked.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // 0, or the error of a failed close.
  DWORD close() {
    if (!h_) return 0;
    return CloseHandle(std::exchange(h_, nullptr)) ? 0 : GetLastError();
  }
  void reset() {
    if (h_) CloseHandle(std::exchange(h_, nullptr));
  }

 private:
  HANDLE h_ = nullptr;
};

// The value of an environment variable, "" when it is not set.
std::string environmentValue(const wchar_t* name);

}  // namespace twk::win32
